#pragma once
// Helpers of the capture tests: a log recorder, a runner for coroutines on the virtual clock, a
// recorder that keeps what it was given, and a scripted virtual-display host.

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "Zorv_Host/Media/VideoRecorder.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"

namespace zorv::capturetest {

class LogLines {
public:
    LogLines() {
        Logger::setSinkForTesting([this](const LogRecord& r) {
            std::lock_guard lock(mutex_);
            lines_.push_back(r.message);
            levels_.push_back(r.level);
        });
    }
    ~LogLines() { Logger::setSinkForTesting({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        for (auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // The level of the first line holding `text`.
    std::optional<LogLevel> levelOf(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].find(text) != std::string::npos) return levels_[i];
        return std::nullopt;
    }
    int count(const std::string& text) const {
        int n = 0;
        for (auto& l : lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    // The lines logged at `level` or above.
    std::vector<std::string> atOrAbove(LogLevel level) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (levels_[i] >= level) out.push_back(lines_[i]);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<LogLevel> levels_;
};

// Runs a task to completion, moving the virtual clock in steps while it sleeps.
template <class T>
T runOnClock(boost::asio::io_context& io, VirtualClock& clock, Task<T> task, Duration step = std::chrono::milliseconds(10)) {
    std::optional<T> out;
    spawnDetached(io.get_executor(), [](Task<T> t, std::optional<T>& o) -> Task<void> { o.emplace(co_await std::move(t)); }(std::move(task), out));
    io.restart();
    io.poll();
    for (int i = 0; !out && i < 100000; ++i) clock.advance(step, io);
    return std::move(*out);
}

inline void runOnClock(boost::asio::io_context& io, VirtualClock& clock, Task<void> task, Duration step = std::chrono::milliseconds(10)) {
    bool done = false;
    spawnDetached(io.get_executor(), [](Task<void> t, bool& d) -> Task<void> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done));
    io.restart();
    io.poll();
    for (int i = 0; !done && i < 100000; ++i) clock.advance(step, io);
}

// Waits (in real time, bounded) until pred holds; for frames that come from capture threads.
class Signal {
public:
    void notify() {
        std::lock_guard lock(mutex_);
        ++count_;
        cv_.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

struct RecorderLog {
    std::mutex mutex;
    int started = 0;
    int appended = 0;
    bool finished = false;
    bool cancelled = false;
    std::optional<double> sessionStart;
    VideoRecorder::Settings settings;
    std::shared_ptr<const rtc::PixelBuffer> lastFrame;  // the latest appended
    int readyEvery = 1;  // takes one frame in this many; the others find it busy
    int readyAsked = 0;
};

class FakeRecorder final : public VideoRecorder {
public:
    FakeRecorder(std::shared_ptr<RecorderLog> log, bool failStart, bool ready) : log_(std::move(log)), failStart_(failStart), ready_(ready) {}
    Status status() const override { return status_; }
    bool startWriting() override {
        std::lock_guard lock(log_->mutex);
        ++log_->started;
        status_ = failStart_ ? Status::failed : Status::writing;
        return !failStart_;
    }
    void startSession(double pts) override {
        std::lock_guard lock(log_->mutex);
        log_->sessionStart = pts;
    }
    bool isReadyForMoreMediaData() const override {
        std::lock_guard lock(log_->mutex);
        return ready_ && ++log_->readyAsked % log_->readyEvery == 0;
    }
    bool append(std::shared_ptr<const rtc::PixelBuffer> frame, double) override {
        std::lock_guard lock(log_->mutex);
        ++log_->appended;
        log_->lastFrame = std::move(frame);
        return true;
    }
    std::string errorText() const override { return failStart_ ? "encoder refused" : ""; }
    void finishWriting() override {
        std::lock_guard lock(log_->mutex);
        log_->finished = true;
        status_ = Status::completed;
    }
    void cancelWriting() override {
        std::lock_guard lock(log_->mutex);
        log_->cancelled = true;
        status_ = Status::cancelled;
    }

private:
    std::shared_ptr<RecorderLog> log_;
    bool failStart_;
    bool ready_;
    Status status_ = Status::unknown;
};

inline VideoRecorderFactory fakeRecorderFactory(std::shared_ptr<RecorderLog> log, bool failStart = false, bool ready = true) {
    return [=](const VideoRecorder::Settings& s) -> Result<std::unique_ptr<VideoRecorder>, std::string> {
        {
            std::lock_guard lock(log->mutex);
            log->settings = s;
        }
        return std::unique_ptr<VideoRecorder>(std::make_unique<FakeRecorder>(log, failStart, ready));
    };
}

// A virtual-display host that brings a display online a set time after it was made.
class FakeVirtualDisplayHost final : public VirtualDisplayHost {
public:
    explicit FakeVirtualDisplayHost(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

    bool isAvailable = true;
    bool refuseHiDPI = false;
    std::optional<Duration> onlineAfter = Duration(0);  // nothing: never
    std::vector<VirtualDisplayMode> modesTried;
    std::vector<Duration> boundsPolls;
    std::set<DisplayId> removed;
    std::map<std::uint32_t, double> windowAlpha;
    std::vector<std::uint32_t> closedWindows;
    int curtainDraws = 0;
    int cursorMoves = 0;

    bool available() override { return isAvailable; }
    std::optional<DisplayId> createDisplay(const VirtualDisplayDescriptor& d, const VirtualDisplayMode& mode, double) override {
        modesTried.push_back(mode);
        lastDescriptor = d;
        if (refuseHiDPI && mode.hiDPI) return std::nullopt;
        const DisplayId id = 900 + static_cast<DisplayId>(modesTried.size());
        createdAt_[id] = clock_->monotonic();
        size_[id] = {d.maxPixelsWide, d.maxPixelsHigh};
        return id;
    }
    void removeDisplay(DisplayId id) override {
        removed.insert(id);
        createdAt_.erase(id);
    }
    ScreenRect displayBounds(DisplayId id) override {
        boundsPolls.push_back(clock_->monotonic());
        if (!isOnline(id)) return {};
        return ScreenRect{0, 0, double(size_[id].first), double(size_[id].second)};
    }
    std::set<DisplayId> onlineDisplayIDs() override {
        std::set<DisplayId> out;
        for (auto& [id, at] : createdAt_)
            if (isOnline(id)) out.insert(id);
        return out;
    }
    std::string connection(DisplayId id) override { return ":" + std::to_string(id); }
    void moveCursor(DisplayId, ScreenPoint) override { ++cursorMoves; }
    bool configureMirror(DisplayId) override { return false; }
    std::optional<std::uint32_t> createWindow(DisplayId, ScreenRect, double alpha, bool) override {
        windowAlpha[nextWindow_] = alpha;
        return nextWindow_++;
    }
    void setWindowFrame(std::uint32_t, ScreenRect) override {}
    void setWindowAlpha(std::uint32_t w, double alpha) override { windowAlpha[w] = alpha; }
    void orderFront(std::uint32_t) override {}
    void drawCurtain(std::uint32_t, const PrivacyCurtainGeometry&, DisplayId) override { ++curtainDraws; }
    void closeWindow(std::uint32_t w) override {
        closedWindows.push_back(w);
        windowAlpha.erase(w);
    }

    VirtualDisplayDescriptor lastDescriptor;

private:
    bool isOnline(DisplayId id) {
        auto it = createdAt_.find(id);
        return it != createdAt_.end() && onlineAfter && clock_->monotonic() - it->second >= *onlineAfter;
    }
    std::shared_ptr<Clock> clock_;
    std::map<DisplayId, Duration> createdAt_;
    std::map<DisplayId, std::pair<int, int>> size_;
    std::uint32_t nextWindow_ = 7001;
};

}  // namespace zorv::capturetest
