#include "Zorv_Host/Media/StreamingPipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "Platform/Files.hpp"
#include "Zorv_Host/Media/CaptureSizeLimits.hpp"

namespace zorv {

using namespace std::chrono_literals;

namespace {
constexpr const char* kExclusionFailedReason = "capture exclusion failed";
}  // namespace

std::shared_ptr<StreamingPipeline> StreamingPipeline::create(std::filesystem::path recordingsDirectory, Services services) {
    return std::shared_ptr<StreamingPipeline>(new StreamingPipeline(std::move(recordingsDirectory), std::move(services)));
}

StreamingPipeline::StreamingPipeline(std::filesystem::path recordingsDirectory, Services services)
    : services_(std::move(services)), recordingsDirectory_(std::move(recordingsDirectory)) {
    displayManager_ = std::make_unique<VirtualDisplayManager>(services_.virtualDisplays, services_.clock, services_.executor);
    capture_ = std::make_unique<ScreenCaptureSession>(services_.screens, services_.clock, services_.audio);
    // By address, like the frame callbacks: the destructor joins the capture thread first.
    capture_->setStopCallback([this](const std::string& error) {
        CaptureLostHandler handler;
        {
            std::lock_guard lock(lock_);
            captureLost_ = error;
            handler = captureLostHandler_;
        }
        if (handler) handler(error);
    });
    displayImageCapture_ = std::make_unique<DisplayImageCaptureSession>(services_.screens);
}

StreamingPipeline::~StreamingPipeline() {
    // Threads first: they call back into this object.
    capture_->stop();
    displayImageCapture_->stop();
    std::lock_guard lock(lock_);
    // A run that got no frame leaves no empty file behind.
    if (writer_ && writingStarted_) writer_->finishWriting();
    else if (writer_) writer_->cancelWriting();
}

std::pair<int, int> StreamingPipeline::requestedCapturePixels(int width, int height, double scale) {
    // A scale that is not a number counts as 1, like any scale below 1.
    const double s = std::isnan(scale) ? 1.0 : std::clamp(scale, 1.0, 4.0);
    const double w = std::round(std::max(width, 1) * s), h = std::round(std::max(height, 1) * s);
    using Limits = CaptureSizeLimits;
    return {static_cast<int>(std::clamp(w, double{Limits::minWidth}, double{Limits::maxPixels})),
            static_cast<int>(std::clamp(h, double{Limits::minHeight}, double{Limits::maxPixels}))};
}

std::string StreamingPipeline::recordingFileName(const std::string& sessionId, WallTime now) {
    constexpr std::size_t kMaxIdLength = 128;
    std::string id;
    for (char c : sessionId.substr(0, kMaxIdLength)) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        id += ok ? c : '_';
    }
    if (id.empty()) id = "session";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                  utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return id + "-" + stamp + ".mp4";
}

Task<Result<void, PipelineError>> StreamingPipeline::start(Request request) {
    {
        std::lock_guard lock(lock_);
        if (isRunning_ || starting_) co_return fail(PipelineError{PipelineError::Kind::alreadyRunning, {}});
        starting_ = true;
    }
    struct Unstart {
        StreamingPipeline& p;
        ~Unstart() {
            std::lock_guard lock(p.lock_);
            p.starting_ = false;
        }
    } unstart{*this};

    const Target target = request.target;
    DisplayId captureDisplay = 0;
    int captureWidth = 0, captureHeight = 0;
    std::string label;
    if (target.kind == Target::Kind::virtualDisplay) {
        auto handle = co_await displayManager_->create(request.width, request.height, request.scale, 60.0);
        if (!handle.ok()) {
            displayManager_->destroy();
            co_return fail(PipelineError{PipelineError::Kind::virtualDisplay, handle.error().description()});
        }
        captureDisplay = handle->displayID;
        captureWidth = handle->pixelWidth;
        captureHeight = handle->pixelHeight;
        // A display of another X connection (a private server) is made capturable; a monitor of the
        // host's own screen already is.
        if (!handle->connection.empty()) services_.screens->attachDisplay(captureDisplay, handle->connection);
        log_.info("virtual display {} created at {}x{}", pub(captureDisplay), pub(captureWidth), pub(captureHeight));
        label = "virtual-display display=" + std::to_string(captureDisplay);
    } else {
        captureDisplay = target.displayID;
        std::tie(captureWidth, captureHeight) = requestedCapturePixels(request.width, request.height, request.scale);
        const auto native = services_.screens->pixelBounds(captureDisplay).value_or(ScreenRect{});
        const bool still = target.kind == Target::Kind::displayImage;
        log_.info(still ? "capturing existing display {} with display-image fallback scaled to {}x{} from native {}x{}"
                        : "capturing existing display {} scaled to {}x{} from native {}x{}",
                  pub(captureDisplay), pub(captureWidth), pub(captureHeight), pub(static_cast<long>(native.width)),
                  pub(static_cast<long>(native.height)));
        label = std::string(still ? "existing-display display-image display="
                                  : "existing-display x11-capture display=") +
                std::to_string(captureDisplay);
    }

    // A display larger than the stream's H.264 level carries is captured scaled down to the
    // largest size it does carry, its aspect kept: a frame past it would never be decoded.
    if (const auto streamed = CaptureSizeLimits::streamSize(captureWidth, captureHeight);
        streamed != std::pair(captureWidth, captureHeight)) {
        log_.info("capturing {}x{} as {}x{}: the stream's H.264 level carries no larger frame", pub(captureWidth),
                  pub(captureHeight), pub(streamed.first), pub(streamed.second));
        std::tie(captureWidth, captureHeight) = streamed;
    }

    // The recording. Its name comes from the session id, made safe and unique to the millisecond.
    std::unique_ptr<VideoRecorder> writer;
    std::optional<std::filesystem::path> file;
    // A run that cannot record does not keep the display it made for itself.
    auto dropVirtualDisplay = [&] {
        if (target.kind != Target::Kind::virtualDisplay) return;
        services_.screens->detachDisplay(captureDisplay);
        displayManager_->destroy();
    };
    if (services_.recorder) {
        // Recordings show the user's screen: their folder (and the Zorv folder above it) is the
        // user's own and closed to others, and each file is made new, 0600, never through a link.
        auto folder = ensurePrivateDirectory(recordingsDirectory_.parent_path());
        if (folder.ok()) folder = ensurePrivateDirectory(recordingsDirectory_);
        if (!folder.ok()) dropVirtualDisplay();
        // Said so that the user at the host can act on it: which folder, why, and what to do.
        if (!folder.ok())
            co_return fail(PipelineError{
                PipelineError::Kind::recording,
                "Recordings folder " + recordingsDirectory_.string() + " cannot be used: " +
                    folder.error().description +
                    ". Screen sessions are recorded there, so they are refused until it can be: remove that "
                    "folder, or make it a folder of this user's own."});
        file = recordingsDirectory_ / recordingFileName(request.sessionId, services_.clock->wall());
        std::error_code ec;
        std::filesystem::remove(*file, ec);
        auto created = createPrivateFile(*file);
        if (!created.ok()) dropVirtualDisplay();
        if (!created.ok())
            co_return fail(PipelineError{PipelineError::Kind::recording,
                                         "Recording file cannot be created: " + created.error().description});
        ::close(created.value());
        const int fps = std::max(1, request.frameRate);
        auto made = services_.recorder(VideoRecorder::Settings{*file, captureWidth, captureHeight, fps, 40'000'000, 2 * fps});
        if (!made.ok()) {
            std::filesystem::remove(*file, ec);
            dropVirtualDisplay();
            co_return fail(PipelineError{PipelineError::Kind::recording, made.error()});
        }
        writer = std::move(made).value();
    }
    {
        std::lock_guard lock(lock_);
        writer_ = std::move(writer);
        writingStarted_ = false;
        outputURL_ = file;
        capturedFrameCount_ = 0;
        frameCount_ = 0;
        framesOfferedToRecording_ = 0;
        latestVideoFrame_.reset();
        isRunning_ = true;
        targetDisplayID_ = captureDisplay;
        target_ = target;
        sourceLabel_ = label;
    }

    // The callbacks hold the pipeline by address, not by a strong or weak reference: the destructor
    // stops and joins both capture threads before any member goes away, while a reference taken on a
    // capture thread could make that thread run the destructor and join itself.
    auto onFrame = [this](const ScreenSample& s) { ingest(s); };
    if (target.kind == Target::Kind::displayImage) {
        auto started = displayImageCapture_->start({captureDisplay, captureWidth, captureHeight, request.frameRate}, onFrame);
        if (!started.ok()) {
            cleanupAfterFailedStart(target);
            co_return fail(PipelineError{PipelineError::Kind::displayImage, started.error().description()});
        }
    } else {
        auto onAudio = [this](const AudioSampleBuffer& b) { ingestAudio(b); };
        auto started = co_await capture_->start(
            ScreenCaptureSession::Config{captureDisplay, captureWidth, captureHeight, request.frameRate, true, request.capturesAudio},
            onFrame, onAudio);
        if (!started.ok()) {
            cleanupAfterFailedStart(target);
            co_return fail(PipelineError{PipelineError::Kind::capture, started.error().description()});
        }
    }

    if (target.kind == Target::Kind::virtualDisplay && request.mirrorBuiltIn) {
        auto mirrored = displayManager_->enableMirrorNow();
        if (mirrored.ok()) {
            log_.info("mirror enabled (built-in slave of virtual)");
            label = "virtual-display mirror display=" + std::to_string(captureDisplay);
            co_await services_.clock->sleep(200ms);
            displayManager_->nudgeFirstFrame();
            const auto deadline = services_.clock->monotonic() + 14s;
            while (services_.clock->monotonic() < deadline && capturedFrameCount() < 1) {
                co_await services_.clock->sleep(450ms);
                displayManager_->nudgeFirstFrame();
            }
        } else {
            // Expected wherever no built-in display can mirror the virtual one: the session goes on.
            log_.info("enableMirrorNow failed; continuing with client-fit virtual display: {}",
                      pub("mirror failed: " + mirrored.error().description()));
            label = "virtual-display display=" + std::to_string(captureDisplay) + " mirror=failed";
        }
        std::lock_guard lock(lock_);
        sourceLabel_ = label;
    }
    log_.info("pipeline started source={} → {}", pub(label), file ? file->string() : std::string("(not recorded)"));
    co_return Result<void, PipelineError>{};
}

void StreamingPipeline::ingest(const ScreenSample& sample) {
    const double pts = sample.presentationSeconds;
    std::shared_ptr<const rtc::PixelBuffer> encoded;  // the frame as the live stream encodes it
    if (sample.image) {
        SecondarySink sink;
        std::vector<std::shared_ptr<FrameWaiter>> satisfied;
        {
            std::lock_guard lock(lock_);
            latestVideoFrame_ = std::make_pair(sample.image, pts);
            ++capturedFrameCount_;
            sink = secondarySink_;
            std::erase_if(frameWaiters_, [&](const std::shared_ptr<FrameWaiter>& w) {
                if (capturedFrameCount_ < w->minimumCount) return false;
                satisfied.push_back(w);
                return true;
            });
        }
        // The waiter's sleep belongs to its executor: it is ended there, never from this thread.
        for (auto& w : satisfied) boost::asio::post(w->executor, [w] { w->arrived.cancel(); });
        if (sink) encoded = sink(sample.image, pts);
    }
    std::lock_guard lock(lock_);
    if (!isRunning_ || !writer_ || !sample.image) return;
    if (!writingStarted_) {
        if (writer_->status() != VideoRecorder::Status::unknown) return;  // a failed start is not retried
        if (!writer_->startWriting()) {
            log_.error("startWriting failed: {}", pub(writer_->errorText()));
            return;
        }
        writer_->startSession(pts);
        writingStarted_ = true;
    }
    ++framesOfferedToRecording_;
    // Real time: a frame the encoder has no room for is left out of the recording, never queued.
    if (!writer_->isReadyForMoreMediaData()) return;
    if (!encoded || encoded->format != rtc::PixelFormat::nv12) encoded = recordingConverter_.convert(*sample.image);
    if (encoded && writer_->append(std::move(encoded), pts)) ++frameCount_;
    else log_.error("append failed: {}", pub(writer_->errorText()));
}

void StreamingPipeline::ingestAudio(const AudioSampleBuffer& buffer) {
    AudioSink sink;
    {
        std::lock_guard lock(lock_);
        sink = audioSink_;
    }
    if (!sink) return;
    noteAudioForwarded();
    sink(buffer);
}

void StreamingPipeline::noteAudioForwarded() {
    long n = 0;
    {
        std::lock_guard lock(lock_);
        n = ++audioSentToSink_;
    }
    if (n == 1 || n % 200 == 0) log_.info("pipeline forwarded {} audio buffers to sink", pub(n));
}

void StreamingPipeline::setCaptureLostHandler(CaptureLostHandler handler) {
    std::optional<std::string> lost;
    {
        std::lock_guard lock(lock_);
        captureLostHandler_ = handler;
        lost = captureLost_;
    }
    if (handler && lost) handler(*lost);
}

void StreamingPipeline::setSecondarySink(SecondarySink sink) {
    std::optional<std::pair<std::shared_ptr<const rtc::PixelBuffer>, double>> latest;
    {
        std::lock_guard lock(lock_);
        secondarySink_ = sink;
        latest = latestVideoFrame_;
    }
    if (sink && latest) {
        sink(latest->first, latest->second);
        log_.info("replayed latest captured video frame to secondary sink");
    }
}

Task<bool> StreamingPipeline::waitForVideoFrames(double timeoutSeconds, long minimumCount) {
    auto& clock = *services_.clock;
    const auto deadline = clock.monotonic() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    // The count is checked every 0.1 s, and at once when the frames waited for arrive: a session
    // start waits for its first frame, and need not lose up to a tenth of a second on it.
    // Named before use: g++ 12 destroys some temporaries around a co_await twice.
    const Executor executor = co_await boost::asio::this_coro::executor;
    auto waiter = std::make_shared<FrameWaiter>();
    waiter->executor = executor;
    waiter->minimumCount = minimumCount;
    {
        std::lock_guard lock(lock_);
        frameWaiters_.push_back(waiter);
    }
    struct Unregister {
        StreamingPipeline& p;
        const std::shared_ptr<FrameWaiter>& w;
        ~Unregister() {
            std::lock_guard lock(p.lock_);
            std::erase(p.frameWaiters_, w);
        }
    } unregister{*this, waiter};
    for (;;) {
        const bool passed = clock.monotonic() >= deadline;
        const bool enough = capturedFrameCount() >= minimumCount;
        if (passed || enough) co_return enough;
        // Once woken the frames were there; should the count have been reset since (a restart),
        // the wait goes back to its plain checks.
        const auto wake = waiter->arrived.cancelled() ? CancelToken{} : waiter->arrived.token();
        co_await clock.sleep(100ms, wake);
    }
}

Task<void> StreamingPipeline::setPrivacyCurtainEnabled(bool enabled, std::string reason) {
    {
        std::lock_guard lock(lock_);
        if (!target_ || target_->kind != Target::Kind::virtualDisplay) co_return;
    }
    if (enabled) {
        auto window = displayManager_->showPrivacyCurtain(reason, false);
        if (!window) {
            log_.error("privacy curtain requested but no virtual curtain window was created");
            co_return;
        }
        std::set<std::uint32_t> ids{*window};
        auto excluded = co_await capture_->updateExcludedWindowIDs(ids);
        if (excluded.ok()) {
            displayManager_->revealPrivacyCurtain(reason);
        } else {
            // Never show the curtain while it would be visible in the stream.
            log_.error("privacy curtain capture exclusion failed: {}", pub(excluded.error().description()));
            displayManager_->hidePrivacyCurtain(std::string(kExclusionFailedReason));
        }
        co_return;
    }
    std::set<std::uint32_t> none;
    auto cleared = co_await capture_->updateExcludedWindowIDs(none);
    if (!cleared.ok()) log_.error("privacy curtain capture exclusion clear failed: {}", pub(cleared.error().description()));
    displayManager_->hidePrivacyCurtain(reason);
}

Task<void> StreamingPipeline::stop() {
    {
        std::lock_guard lock(lock_);
        if (!isRunning_) co_return;
        isRunning_ = false;
    }
    capture_->stop();
    displayImageCapture_->stop();
    std::unique_ptr<VideoRecorder> writer;
    bool started = false;
    long frames = 0, offered = 0;
    std::optional<DisplayId> display;
    {
        std::lock_guard lock(lock_);
        writer = std::move(writer_);
        started = writingStarted_;
        frames = frameCount_;
        offered = std::exchange(framesOfferedToRecording_, 0);
        writingStarted_ = false;
        secondarySink_ = nullptr;
        audioSink_ = nullptr;
        latestVideoFrame_.reset();
        capturedFrameCount_ = 0;
        display = targetDisplayID_;
    }
    if (writer && started) {
        writer->finishWriting();
        log_.info("pipeline stopped; wrote {} frames, status={}, url={}", pub(frames), pub(static_cast<long>(writer->status())),
                  outputURL_ ? outputURL_->filename().string() : std::string());
        if (offered > frames)
            log_.info("recording left out {} of {} frames: its encoder was busy or had used its share of the CPU",
                      pub(offered - frames), pub(offered));
    } else if (writer) {
        // No frame reached the recording (a run stopped right after it started, or whose writer
        // failed to start): its file, made empty at the start, is one no player opens.
        writer->cancelWriting();
    }
    {
        std::lock_guard lock(lock_);
        targetDisplayID_.reset();
        target_.reset();
    }
    if (display) services_.screens->detachDisplay(*display);
    displayManager_->destroy();
}

void StreamingPipeline::cleanupAfterFailedStart(Target target) {
    std::unique_ptr<VideoRecorder> writer;
    std::optional<DisplayId> display;
    {
        std::lock_guard lock(lock_);
        writer = std::move(writer_);
        writingStarted_ = false;
        framesOfferedToRecording_ = 0;
        isRunning_ = false;
        display = targetDisplayID_;
        targetDisplayID_.reset();
        target_.reset();
        outputURL_.reset();
        latestVideoFrame_.reset();
        capturedFrameCount_ = 0;
        frameCount_ = 0;
    }
    if (writer) writer->cancelWriting();
    capture_->stop();
    displayImageCapture_->stop();
    if (target.kind == Target::Kind::virtualDisplay) {
        if (display) services_.screens->detachDisplay(*display);
        displayManager_->destroy();
    }
}

std::optional<std::filesystem::path> StreamingPipeline::outputURL() const {
    std::lock_guard lock(lock_);
    return outputURL_;
}
long StreamingPipeline::capturedFrameCount() const {
    std::lock_guard lock(lock_);
    return capturedFrameCount_;
}
long StreamingPipeline::frameCount() const {
    std::lock_guard lock(lock_);
    return frameCount_;
}
std::optional<DisplayId> StreamingPipeline::targetDisplayID() const {
    std::lock_guard lock(lock_);
    return targetDisplayID_;
}
StreamingPipeline::AudioSink StreamingPipeline::audioSink() const {
    std::lock_guard lock(lock_);
    return audioSink_;
}
void StreamingPipeline::setAudioSink(AudioSink sink) {
    std::lock_guard lock(lock_);
    audioSink_ = std::move(sink);
}
std::string StreamingPipeline::sourceLabel() const {
    std::lock_guard lock(lock_);
    return sourceLabel_;
}

}  // namespace zorv
