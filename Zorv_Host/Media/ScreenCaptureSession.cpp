#include "Zorv_Host/Media/ScreenCaptureSession.hpp"

#include <algorithm>
#include <chrono>

namespace zorv {

namespace {

std::string joined(const std::vector<DisplayId>& ids) {
    std::string out;
    for (auto id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

template <class Set>
std::string joinedSet(const Set& ids) {
    std::string out;
    for (auto id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

constexpr const char* kSourceNames[] = {"excludingDesktopWindows", "current"};

}  // namespace

std::string ScreenCaptureSession::CaptureError::description() const {
    switch (kind) {
        case Kind::windowNotFound: return "Capture exclusion window(s) not found in SCShareableContent: " + joinedSet(windowIDs);
        case Kind::alreadyRunning: return "Capture already running";
        case Kind::displayNotFound: return "Target display not found in SCShareableContent";
        case Kind::cancelled: return "Capture start cancelled";
        case Kind::contentQueryFailed:
        case Kind::streamFailed: return text;
    }
    return text;
}

ScreenCaptureSession::ScreenCaptureSession(std::shared_ptr<ScreenSource> source, std::shared_ptr<Clock> clock, AudioSourceFactory audio)
    : source_(std::move(source)), clock_(std::move(clock)), audioFactory_(std::move(audio)) {}

ScreenCaptureSession::~ScreenCaptureSession() { stop(); }

std::string ScreenCaptureSession::statusLabel(int key) {
    switch (key) {
        case -1: return "missing";
        case 0: return "complete";
        case 1: return "idle";
        case 2: return "blank";
        case 3: return "suspended";
        case 4: return "started";
        case 5: return "stopped";
        default: return "unknown(" + std::to_string(key) + ")";
    }
}

ScreenCaptureSession::ContentSources ScreenCaptureSession::shareableContentSources(bool withLog) {
    ContentSources out;
    const ContentQuery queries[] = {ContentQuery::excludingDesktopWindows, ContentQuery::current};
    for (int i = 0; i < 2; ++i) {
        auto displays = source_->shareableDisplays(queries[i]);
        if (displays.ok()) {
            out.sources.emplace_back(kSourceNames[i], std::move(displays).value());
        } else {
            if (withLog)
                log_.error(std::string("X11 capture display list (") + kSourceNames[i] + ") failed: {}",
                           pub(displays.error()));
            out.lastError = displays.error();
        }
    }
    return out;
}

Task<Result<DisplayId, ScreenCaptureSession::CaptureError>> ScreenCaptureSession::findDisplay(DisplayId id, CancelToken cancel) {
    std::optional<std::string> lastError;
    for (int attempt = 0; attempt < kFindDisplayAttempts; ++attempt) {
        auto content = shareableContentSources(true);
        if (content.lastError) lastError = content.lastError;
        bool sawAny = false;
        for (auto& [name, ids] : content.sources) {
            log_.info("findDisplay attempt {}: {} looking for {}, saw [{}]", pub(attempt), pub(name), pub(id), pub(joined(ids)));
            sawAny = sawAny || !ids.empty();
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) co_return id;
        }
        if (!sawAny)
            log_.error("findDisplay attempt {}: X11 capture saw no displays; online X displays [{}]",
                       pub(attempt), pub(joined(source_->onlineDisplayIDs())));
        if (cancel.cancelled()) co_return fail(CaptureError{CaptureError::Kind::cancelled, {}, {}});
        co_await clock_->sleep(std::chrono::milliseconds(250));
    }
    if (lastError) co_return fail(CaptureError{CaptureError::Kind::contentQueryFailed, {}, *lastError});
    co_return fail(CaptureError{CaptureError::Kind::displayNotFound, {}, {}});
}

Task<Result<void, ScreenCaptureSession::CaptureError>> ScreenCaptureSession::start(Config config, FrameCallback onFrame,
                                                                                   AudioCallback onAudio, CancelToken cancel) {
    if (running_.load() || stream_) co_return fail(CaptureError{CaptureError::Kind::alreadyRunning, {}, {}});
    // A rate outside 1…240 cannot be paced; the host always asks for 60.
    if (config.frameRate < 1 || config.frameRate > 240)
        co_return fail(CaptureError{CaptureError::Kind::streamFailed, {}, "Invalid capture frame rate " + std::to_string(config.frameRate)});
    auto display = co_await findDisplay(config.displayID, cancel);
    if (!display.ok()) co_return fail(display.error());
    if (running_.load() || stream_) co_return fail(CaptureError{CaptureError::Kind::alreadyRunning, {}, {}});

    auto stream = source_->openStream(StreamConfig{config.displayID, config.pixelWidth, config.pixelHeight,
                                                   config.preservesAspectRatio, false});
    if (!stream.ok()) co_return fail(CaptureError{CaptureError::Kind::streamFailed, {}, stream.error()});
    stream_ = std::move(stream).value();
    onFrame_ = std::move(onFrame);
    onAudio_ = std::move(onAudio);
    displayID_ = config.displayID;
    {
        std::lock_guard lock(wakeMutex_);
        stopRequested_ = false;
    }
    running_ = true;
    {
        std::lock_guard lock(wakeMutex_);
        loopEnded_ = false;
    }
    thread_ = std::thread([this, rate = config.frameRate] {
        captureLoop(rate);
        {
            std::lock_guard lock(wakeMutex_);
            loopEnded_ = true;
        }
        wake_.notify_all();
    });
    if (config.capturesAudio && audioFactory_) {
        audio_ = audioFactory_();
        // A machine without a sound server still streams its screen; audio simply stays silent. That
        // is an ordinary state, not a failure of the session: the source says once why it cannot
        // record, and the line below says each session that it runs without audio.
        if (audio_ && !audio_->start([this](const AudioSampleBuffer& b) { deliverAudio(b); })) audio_.reset();
    }
    log_.info("capture started on display {} {}x{}@{} audio={}", pub(config.displayID), pub(config.pixelWidth),
              pub(config.pixelHeight), pub(config.frameRate), pub(audio_ != nullptr));
    co_return Result<void, CaptureError>{};
}

void ScreenCaptureSession::captureLoop(int frameRate) {
    using clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / frameRate));
    auto next = clock::now();
    for (;;) {
        ScreenSample sample;
        {
            std::lock_guard lock(streamMutex_);
            sample = stream_->grab();
        }
        (void)deliverScreenSample(sample);
        if (sample.status == static_cast<int>(ScreenFrameStatus::stopped)) {
            {
                std::lock_guard lock(wakeMutex_);
                if (stopRequested_) return;  // cut off by stop(): no loss
            }
            const std::string error = "the display's window-system connection ended";
            log_.error("stream stopped with error: {}", pub(error));
            if (onStopped_) onStopped_(error);
            return;
        }
        next += interval;
        const auto now = clock::now();
        if (next < now - interval) next = now;  // fell behind: do not burst to catch up
        std::unique_lock lock(wakeMutex_);
        if (wake_.wait_until(lock, next, [this] { return stopRequested_; })) return;
    }
}

bool ScreenCaptureSession::deliverScreenSample(const ScreenSample& sample) {
    const bool hasImage = sample.image != nullptr;
    bool forwarded = hasImage;
    if (sample.status) {
        const int s = *sample.status;
        if (s == 3 || s == 5 || s > 5) forwarded = false;
    }
    recordScreenBuffer(sample.status, hasImage, forwarded);
    if (forwarded && onFrame_) onFrame_(sample);
    return forwarded;
}

void ScreenCaptureSession::deliverAudio(const AudioSampleBuffer& buffer) {
    {
        std::lock_guard lock(audioLogLock_);
        ++audioBuffersSeen_;
        if (audioBuffersSeen_ == 1 || audioBuffersSeen_ % 200 == 0)
            log_.info("capture audio buffers seen: {} sink={}", pub(audioBuffersSeen_),
                      pub(static_cast<bool>(onAudio_)));
    }
    if (onAudio_) onAudio_(buffer);
}

void ScreenCaptureSession::recordScreenBuffer(std::optional<int> status, bool hasImage, bool forwarded) {
    std::lock_guard lock(screenLogLock_);
    ++screenBuffersSeen_;
    if (forwarded) ++screenBuffersForwarded_;
    const int key = status.value_or(-1);
    ++screenStatusCounts_[key];
    const bool logIt = screenBuffersSeen_ == 1 || screenBuffersSeen_ % 200 == 0 ||
                       (forwarded && (screenBuffersForwarded_ == 1 || screenBuffersForwarded_ % 120 == 0));
    if (!logIt) return;
    std::string counts;
    for (auto& [k, n] : screenStatusCounts_) counts += (counts.empty() ? "" : ",") + std::to_string(k) + ":" + std::to_string(n);
    // The first line says the capture runs; the running counts after it are for debugging.
    const bool first = screenBuffersSeen_ == 1 || (forwarded && screenBuffersForwarded_ == 1);
    log_.log(first ? LogLevel::info : LogLevel::debug,
             "X11 capture screen buffers seen: {} forwarded={} status={} hasImage={} counts=[{}]",
             pub(screenBuffersSeen_), pub(screenBuffersForwarded_), pub(statusLabel(key)), pub(hasImage),
             pub(counts));
}

void ScreenCaptureSession::stop() {
    if (!stream_ && !thread_.joinable()) return;
    if (audio_) audio_->stop();
    {
        std::lock_guard lock(wakeMutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // A grab normally ends within a frame. One waiting on a window system that stopped
        // answering (a stopped X server) would hold this stop, and the session's end with it, for as
        // long as it stands still: after a moment the stream is ended under it.
        std::unique_lock lock(wakeMutex_);
        const bool ended = wake_.wait_for(lock, kGrabEndWait, [this] { return loopEnded_; });
        lock.unlock();
        if (!ended)
            log_.error("capture did not stop within {} ms; its stream is cut off", pub(kGrabEndWait.count()));
    }
    // Closing the stream would otherwise wait on such a window system too.
    if (stream_) stream_->interrupt();
    if (thread_.joinable()) thread_.join();
    running_ = false;
    audio_.reset();
    stream_.reset();
    displayID_.reset();
    windowsExcluded_ = false;
    onFrame_ = nullptr;
    onAudio_ = nullptr;
    log_.info("capture stopped");
}

Task<Result<void, ScreenCaptureSession::CaptureError>> ScreenCaptureSession::updateExcludedWindowIDs(std::set<std::uint32_t> windowIDs,
                                                                                                     CancelToken cancel) {
    if (!stream_ || !displayID_) co_return Result<void, CaptureError>{};
    const DisplayId display = *displayID_;
    if (windowIDs.empty()) {
        // The whole display is captured already.
        if (!windowsExcluded_) co_return Result<void, CaptureError>{};
        auto found = co_await findDisplay(display, cancel);
        if (!found.ok()) co_return fail(found.error());
        if (!stream_) co_return Result<void, CaptureError>{};  // stopped meanwhile
        {
            std::lock_guard lock(streamMutex_);
            stream_->setExcludedWindows({});
        }
        windowsExcluded_ = false;
        log_.info("capture filter cleared excluded windows");
        co_return Result<void, CaptureError>{};
    }
    std::set<std::uint32_t> matched;
    for (int attempt = 0; attempt < kExclusionAttempts; ++attempt) {
        matched.clear();
        const ContentQuery queries[] = {ContentQuery::excludingDesktopWindows, ContentQuery::current};
        for (auto q : queries)
            for (auto w : source_->excludableWindows(q))
                if (windowIDs.count(w)) matched.insert(w);
        if (matched.size() == windowIDs.size()) break;
        log_.info("waiting for curtain window in the X display list attempt={} matched={} expected={}",
                  pub(attempt), pub(matched.size()), pub(windowIDs.size()));
        co_await clock_->sleep(std::chrono::milliseconds(50));
    }
    if (matched.size() != windowIDs.size()) {
        std::set<std::uint32_t> missing;
        for (auto w : windowIDs)
            if (!matched.count(w)) missing.insert(w);
        co_return fail(CaptureError{CaptureError::Kind::windowNotFound, missing, {}});
    }
    auto found = co_await findDisplay(display, cancel);
    if (!found.ok()) co_return fail(found.error());
    if (!stream_) co_return Result<void, CaptureError>{};
    bool applied = false;
    {
        std::lock_guard lock(streamMutex_);
        applied = stream_->setExcludedWindows(std::vector<std::uint32_t>(matched.begin(), matched.end()));
    }
    if (!applied) co_return fail(CaptureError{CaptureError::Kind::streamFailed, {}, "The capture cannot leave windows out"});
    windowsExcluded_ = true;
    log_.info("capture filter updated; excluded windows [{}]", pub(joinedSet(windowIDs)));
    co_return Result<void, CaptureError>{};
}

std::vector<DisplayId> ScreenCaptureSession::rankDisplays(const std::vector<DisplayId>& candidates, const std::vector<DisplayId>& online,
                                                          DisplayId preferred) {
    std::vector<DisplayId> out;
    auto add = [&](DisplayId id) {
        if (id != 0 && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    };
    auto contains = [](const std::vector<DisplayId>& v, DisplayId id) { return std::find(v.begin(), v.end(), id) != v.end(); };
    const bool preferredCapturable = contains(candidates, preferred);
    if (preferredCapturable) add(preferred);
    for (auto id : candidates)
        if (online.empty() || contains(online, id)) add(id);
    for (auto id : candidates) add(id);
    for (auto id : online) add(id);
    if (!preferredCapturable) add(preferred);
    return out;
}

std::vector<DisplayId> ScreenCaptureSession::capturableDisplayIDs(ScreenSource& source, DisplayId preferred) {
    std::vector<DisplayId> candidates;
    for (auto q : {ContentQuery::excludingDesktopWindows, ContentQuery::current}) {
        auto ids = source.shareableDisplays(q);
        if (!ids.ok()) continue;
        for (auto id : ids.value())
            if (id != 0 && std::find(candidates.begin(), candidates.end(), id) == candidates.end()) candidates.push_back(id);
    }
    return rankDisplays(candidates, source.onlineDisplayIDs(), preferred);
}

}  // namespace zorv
