#include "Zorv_Host/Media/DisplayImageCaptureSession.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Zorv_Host/Media/ImageFit.hpp"

namespace zorv {

namespace {

// Fills a rectangle given with the origin at the bottom left (as the frame's drawing is laid out).
void fill(rtc::PixelBuffer& b, long x, long y, long w, long h, double r, double g, double bl) {
    const long x0 = std::max(0L, x), x1 = std::min<long>(b.width, x + w);
    const long top = b.height - (y + h), y0 = std::max(0L, top), y1 = std::min<long>(b.height, top + h);
    if (x0 >= x1 || y0 >= y1) return;
    const std::uint32_t px = 0xFF000000u | (std::uint32_t(std::lround(r * 255)) << 16) | (std::uint32_t(std::lround(g * 255)) << 8) |
                             std::uint32_t(std::lround(bl * 255));
    for (long row = y0; row < y1; ++row) {
        auto* out = reinterpret_cast<std::uint32_t*>(b.bytes.data() + static_cast<std::size_t>(row) * b.stride0);
        std::fill(out + x0, out + x1, px);
    }
}

}  // namespace

std::string DisplayImageCaptureSession::CaptureError::description() const {
    switch (kind) {
        case Kind::displayImageUnavailable: return "CGDisplayCreateImage returned nil for display " + std::to_string(displayID);
        case Kind::pixelBufferCreateFailed: return "CVPixelBufferCreate failed with status -6661";
        case Kind::alreadyRunning: return "Display-image capture already running";
    }
    return {};
}

DisplayImageCaptureSession::DisplayImageCaptureSession(std::shared_ptr<ScreenSource> source) : source_(std::move(source)) {}
DisplayImageCaptureSession::~DisplayImageCaptureSession() { stop(); }

int DisplayImageCaptureSession::clampedFrameRate(int requested) { return std::clamp(requested, 1, 15); }

bool DisplayImageCaptureSession::isEffectivelyBlack(const rtc::PixelBuffer& b) {
    if (b.bytes.empty() || b.width <= 0 || b.height <= 0) return false;
    const long W = b.width, H = b.height;
    const long rows = H < 2 ? 1 : std::min(H, 24L);
    const long columns = W <= 1 ? 1 : std::min(W, 24L);
    int lit = 0;
    for (long j = 0; j < rows; ++j) {
        const long y = rows == 1 ? 0 : (H - 1) * j / (rows - 1);
        for (long k = 0; k < columns; ++k) {
            const long x = columns == 1 ? 0 : (W - 1) * k / (columns - 1);
            const std::uint8_t* p = b.bytes.data() + static_cast<std::size_t>(y) * b.stride0 + static_cast<std::size_t>(x) * 4;
            if (std::max({p[0], p[1], p[2]}) > 16 && ++lit >= 3) return false;
        }
    }
    return true;
}

void DisplayImageCaptureSession::drawFallbackFrame(rtc::PixelBuffer& b, double pts) {
    const long W = b.width, H = b.height;
    fill(b, 0, 0, W, H, 0.04, 0.06, 0.08);
    const long bottom = H < 200 ? 24 : H / 8;
    fill(b, 0, 0, W, bottom, 0.08, 0.36, 0.82);
    const long top = H > 249 ? H / 10 : 24;
    fill(b, 0, H - top, W, top, 0.0, 0.75, 0.56);
    const long side = std::min(W, H) < 392 ? 48 : std::min(W, H) / 8;
    fill(b, (W - side) / 2, (H - side) / 2, side, side, 0.93, 0.96, 1.0);
    const long x = static_cast<long>(pts * 120) % std::max(W, 1L);
    const long bar = W < 720 ? 8 : W / 80;
    fill(b, x, 0, bar, H, 1.0, 0.68, 0.16);
}

long DisplayImageCaptureSession::blackFallbackFrameCount() const {
    std::lock_guard lock(lock_);
    return blackFallbackFrameCount_;
}

Result<std::shared_ptr<const rtc::PixelBuffer>, DisplayImageCaptureSession::CaptureError> DisplayImageCaptureSession::makeFrame(
    DisplayId id, int width, int height, double pts) {
    auto image = source_->displayImage(id);
    if (!image) return fail(CaptureError{CaptureError::Kind::displayImageUnavailable, id});
    if (width <= 0 || height <= 0) return fail(CaptureError{CaptureError::Kind::pixelBufferCreateFailed, id});
    auto frame = pool_.take(width, height);
    drawFitted(image->bytes.data(), image->width, image->height, image->stride0, *frame, true);
    if (isEffectivelyBlack(*frame)) {
        drawFallbackFrame(*frame, pts);
        long count = 0;
        {
            std::lock_guard lock(lock_);
            count = ++blackFallbackFrameCount_;
        }
        if (count == 1 || count % 150 == 0)
            log_.error("display-image capture replaced black display {} frame with nonblack fallback frame count={}", pub(id), pub(count));
    }
    return std::shared_ptr<const rtc::PixelBuffer>(std::move(frame));
}

Result<void, DisplayImageCaptureSession::CaptureError> DisplayImageCaptureSession::start(Config config, FrameCallback onFrame) {
    {
        std::lock_guard lock(lock_);
        if (thread_.joinable()) return fail(CaptureError{CaptureError::Kind::alreadyRunning, config.displayID});
        blackFallbackFrameCount_ = 0;
    }
    const int fps = clampedFrameRate(config.frameRate);
    const double pts = hostClockSeconds();
    auto first = makeFrame(config.displayID, config.pixelWidth, config.pixelHeight, pts);
    if (!first.ok()) return fail(first.error());
    onFrame(ScreenSample{0, first.value(), pts});
    {
        std::lock_guard lock(lock_);
        stopRequested_ = false;
        onFrame_ = std::move(onFrame);
        thread_ = std::thread([this, config, fps] { loop(config, fps); });
    }
    log_.info("display-image capture started on display {} {}x{}@{}", pub(config.displayID), pub(config.pixelWidth),
              pub(config.pixelHeight), pub(fps));
    return {};
}

void DisplayImageCaptureSession::loop(Config config, int fps) {
    long counter = 1;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    for (;;) {
        {
            std::unique_lock lock(lock_);
            if (wake_.wait_for(lock, period, [this] { return stopRequested_; })) return;
        }
        const double pts = hostClockSeconds();
        auto frame = makeFrame(config.displayID, config.pixelWidth, config.pixelHeight, pts);
        if (!frame.ok()) {
            log_.error("display-image capture frame failed: {}", pub(frame.error().description()));
            continue;
        }
        onFrame_(ScreenSample{0, frame.value(), pts});
        ++counter;
        if (counter == 2 || counter % 150 == 0) log_.info("display-image capture emitted {} frames", pub(counter));
    }
}

void DisplayImageCaptureSession::stop() {
    std::thread thread;
    {
        std::lock_guard lock(lock_);
        stopRequested_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    const bool had = thread.joinable();
    if (had) thread.join();
    {
        std::lock_guard lock(lock_);
        blackFallbackFrameCount_ = 0;
        onFrame_ = nullptr;
    }
    if (had) log_.info("display-image capture stopped");
}

}  // namespace zorv
