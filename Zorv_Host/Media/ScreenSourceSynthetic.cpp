// The synthetic screen source: displays painted with a known pattern, for headless runs and tests.

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "Zorv_Host/Media/FramePool.hpp"
#include "Zorv_Host/Media/ImageFit.hpp"
#include "Zorv_Host/Media/ScreenSource.hpp"

namespace zorv {

void SyntheticScreenSource::paintPattern(rtc::PixelBuffer& bgra, int frameNumber) {
    for (int y = 0; y < bgra.height; ++y) {
        std::uint8_t* row = bgra.bytes.data() + static_cast<std::size_t>(y) * bgra.stride0;
        for (int x = 0; x < bgra.width; ++x) {
            row[4 * x + 0] = static_cast<std::uint8_t>(x + frameNumber);
            row[4 * x + 1] = static_cast<std::uint8_t>(y);
            row[4 * x + 2] = static_cast<std::uint8_t>(x ^ y);
            row[4 * x + 3] = 0xFF;
        }
    }
}

namespace {

class Synthetic final : public SyntheticScreenSource, public std::enable_shared_from_this<Synthetic> {
public:
    explicit Synthetic(std::vector<Display> displays) {
        for (auto& d : displays) displays_.push_back(Entry{d, std::nullopt});
    }

    Result<std::vector<DisplayId>, std::string> shareableDisplays(ContentQuery query) override {
        std::lock_guard lock(mutex_);
        auto& failures = failures_[query];
        if (failures.first > 0) {
            --failures.first;
            return fail(failures.second);
        }
        std::vector<DisplayId> out;
        for (auto& e : displays_)
            if (!e.onlyIn || *e.onlyIn == query) out.push_back(e.display.id);
        return out;
    }
    std::vector<std::uint32_t> excludableWindows(ContentQuery) override {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    std::vector<DisplayId> onlineDisplayIDs() override {
        std::lock_guard lock(mutex_);
        std::vector<DisplayId> out;
        for (auto& e : displays_) out.push_back(e.display.id);
        return out;
    }
    std::optional<ScreenRect> pixelBounds(DisplayId id) override {
        std::lock_guard lock(mutex_);
        if (auto* e = find(id)) return ScreenRect{0, 0, double(e->display.width), double(e->display.height)};
        return std::nullopt;
    }
    Result<std::unique_ptr<ScreenStream>, std::string> openStream(const StreamConfig& config) override;
    std::shared_ptr<const rtc::PixelBuffer> displayImage(DisplayId id) override {
        std::lock_guard lock(mutex_);
        auto* e = find(id);
        if (!e) return nullptr;
        auto image = std::make_shared<rtc::PixelBuffer>();
        image->width = e->display.width;
        image->height = e->display.height;
        image->stride0 = image->width * 4;
        image->bytes.assign(static_cast<std::size_t>(image->stride0) * image->height, 0);
        if (!black_) paintPattern(*image, frame_);
        return image;
    }
    void attachDisplay(DisplayId, const std::string&) override {}
    void detachDisplay(DisplayId) override {}

    void addDisplay(Display display) override {
        std::lock_guard lock(mutex_);
        displays_.push_back(Entry{display, std::nullopt});
    }
    void removeDisplay(DisplayId id) override {
        std::lock_guard lock(mutex_);
        std::erase_if(displays_, [id](const Entry& e) { return e.display.id == id; });
    }
    void setStill(bool still) override {
        std::lock_guard lock(mutex_);
        still_ = still;
    }
    void failQueries(ContentQuery query, int n, std::string error) override {
        std::lock_guard lock(mutex_);
        failures_[query] = {n, std::move(error)};
    }
    void listOnlyIn(DisplayId id, ContentQuery query) override {
        std::lock_guard lock(mutex_);
        if (auto* e = find(id)) e->onlyIn = query;
    }
    void setExcludableWindows(std::vector<std::uint32_t> ids) override {
        std::lock_guard lock(mutex_);
        windows_ = std::move(ids);
    }
    void setDisplayImageBlack(bool black) override {
        std::lock_guard lock(mutex_);
        black_ = black;
    }
    int grabs() const override {
        std::lock_guard lock(mutex_);
        return grabs_;
    }

    // One grab of a stream: the next pattern frame, or idle while still (after the first).
    ScreenSample grab(const StreamConfig& config, bool first, FramePool& pool) {
        std::unique_lock lock(mutex_);
        ++grabs_;
        ScreenSample sample;
        sample.presentationSeconds = hostClockSeconds();
        auto* e = find(config.displayID);
        if (!e) {
            sample.status = static_cast<int>(ScreenFrameStatus::stopped);
            return sample;
        }
        if (still_ && !first) {
            sample.status = static_cast<int>(ScreenFrameStatus::idle);
            return sample;
        }
        const int n = ++frame_;
        const Display d = e->display;
        lock.unlock();
        sample.status = static_cast<int>(ScreenFrameStatus::complete);
        auto image = pool.take(config.pixelWidth, config.pixelHeight);
        if (d.width == config.pixelWidth && d.height == config.pixelHeight) {
            paintPattern(*image, n);
        } else {
            rtc::PixelBuffer full;
            full.width = d.width;
            full.height = d.height;
            full.stride0 = d.width * 4;
            full.bytes.resize(static_cast<std::size_t>(full.stride0) * d.height);
            paintPattern(full, n);
            drawFitted(full.bytes.data(), d.width, d.height, full.stride0, *image, config.preservesAspectRatio);
        }
        sample.image = std::move(image);
        return sample;
    }

private:
    struct Entry {
        Display display;
        std::optional<ContentQuery> onlyIn;
    };
    Entry* find(DisplayId id) {
        for (auto& e : displays_)
            if (e.display.id == id) return &e;
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<Entry> displays_;
    std::map<ContentQuery, std::pair<int, std::string>> failures_;
    std::vector<std::uint32_t> windows_;
    bool still_ = false;
    bool black_ = false;
    int frame_ = 0;
    int grabs_ = 0;
};

class SyntheticStream final : public ScreenStream {
public:
    SyntheticStream(std::shared_ptr<Synthetic> source, StreamConfig config) : source_(std::move(source)), config_(config) {}
    ScreenSample grab() override {
        auto sample = source_->grab(config_, first_, pool_);
        first_ = false;
        return sample;
    }
    bool setExcludedWindows(const std::vector<std::uint32_t>&) override { return true; }

private:
    std::shared_ptr<Synthetic> source_;
    StreamConfig config_;
    FramePool pool_;
    bool first_ = true;
};

Result<std::unique_ptr<ScreenStream>, std::string> Synthetic::openStream(const StreamConfig& config) {
    if (config.pixelWidth <= 0 || config.pixelHeight <= 0) return fail(std::string("invalid stream size"));
    {
        std::lock_guard lock(mutex_);
        if (!find(config.displayID)) return fail(std::string("display not found"));
    }
    return std::unique_ptr<ScreenStream>(std::make_unique<SyntheticStream>(shared_from_this(), config));
}

}  // namespace

std::shared_ptr<SyntheticScreenSource> makeSyntheticScreenSource(std::vector<SyntheticScreenSource::Display> displays) {
    return std::make_shared<Synthetic>(std::move(displays));
}

std::shared_ptr<ScreenSource> makeScreenSource(const std::string& displayName) {
    if (auto x11 = makeX11ScreenSource(displayName)) return x11;
    return makeSyntheticScreenSource({{1, 1920, 1080}});
}

}  // namespace zorv
