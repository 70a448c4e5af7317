// AppState: the capture of a screen session: the display-wake assertion, the first pipeline with
// its choice of source, the search for any streamable display when the client's display fails, and
// pointing input, cursor and system audio at the pipeline that is current.
//
// A session that asked for the virtual display is never moved onto a physical one: its capture
// either works or the session is refused.

#include <algorithm>
#include <set>
#include <sstream>

#include "Zorv_Host/Media/AudioForwarder.hpp"
#include "Zorv_Host/Media/CursorBroadcaster.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

namespace {
using namespace std::chrono_literals;
using CaptureResult = Result<std::shared_ptr<HostCapturePipeline>, HostCaptureStartupError>;
using AttemptResult = Result<std::shared_ptr<HostCapturePipeline>, std::string>;

std::string joinIds(const std::vector<DisplayId>& ids) {
    std::ostringstream out;
    for (std::size_t i = 0; i < ids.size(); ++i) out << (i ? "," : "") << ids[i];
    return out.str();
}

StreamingPipeline::Request captureRequest(const std::string& sessionId, std::int64_t width, std::int64_t height,
                                          double scale, bool mirrorBuiltIn, StreamingPipeline::Target target) {
    return {sessionId, static_cast<int>(width), static_cast<int>(height), scale, 60, mirrorBuiltIn, target, true};
}
}  // namespace

void AppState::acquireDisplayWakeAssertion(const std::string& reason) {
    const auto& wake = env_.media.displayWake;
    if (!wake) return;
    auto declared = wake->declareUserActivity(reason);
    if (declared.ok())
        log_.info("display wake user-activity declared id={}", pub(declared.value()));
    else
        log_.info("display wake user-activity declaration failed err={}", pub(declared.error()));
    if (session_.displayWakeAssertion != 0) return;  // the session already holds its assertion
    auto created = wake->createNoDisplaySleepAssertion(reason);
    if (!created.ok()) {
        log_.info("display wake assertion failed err={}", pub(created.error()));
        return;
    }
    set(Field::displayWakeAssertion, session_.displayWakeAssertion, created.value());
    log_.info("display wake assertion acquired id={}", pub(created.value()));
}

std::string AppState::startupFailureReason(const std::string& defaultReason) const {
    const auto& permissions = env_.media.permissions;
    if (!permissions || !permissions->screenCaptureGranted()) return "host_missing_screen_recording";
    if (!permissions->accessibilityGranted()) return "host_missing_accessibility";
    return defaultReason;
}

Task<AttemptResult> AppState::startPipeline(StreamingPipeline::Request request) {
    auto self = shared_from_this();
    if (!env_.media.makePipeline) co_return fail(std::string("No capture pipeline is available on this host"));
    auto pipeline = env_.media.makePipeline(recordingsDirectory_);
    auto started = co_await pipeline->start(std::move(request));
    if (started.ok()) co_return AttemptResult(std::move(pipeline));
    co_await pipeline->stop();
    co_return fail(started.error().description());
}

Task<CaptureResult> AppState::startInitialCapturePipeline(std::string sessionId, std::int64_t width, std::int64_t height,
                                                          double scale, std::optional<DisplayId> preferredDisplayId) {
    auto self = shared_from_this();
    const bool existing = preferredDisplayId && *preferredDisplayId != 0;
    const auto target = existing ? Target::existing(*preferredDisplayId) : Target::virtualDisplay();
    const bool mirror = existing ? settings_.mirrorBuiltInDisplay : true;

    auto request = captureRequest(sessionId, width, height, scale, mirror, target);
    auto started = co_await startPipeline(std::move(request));
    if (!started.ok()) {
        if (!existing) {
            log_.error("virtual display capture failed; refusing existing-display fallback for privacy certification: {}",
                       pub(started.error()));
            co_return fail(HostCaptureStartupError{startupFailureReason("host_privacy_capture_unavailable"),
                                                   "Virtual display privacy capture failed", started.error()});
        }
        const std::string stage = "existing display " + std::to_string(*preferredDisplayId) + " capture failed";
        log_.error("{}; using fallback capture: {}", pub(stage), pub(started.error()));
        std::string reason = "host_existing_display_fallback_error";
        std::string previousStage = stage + ": " + started.error();
        auto fallback = co_await startExistingDisplayFallback(sessionId, width, height, scale, std::move(reason),
                                                              std::move(previousStage));
        co_return fallback;
    }
    auto pipeline = std::move(started).value();
    set(Field::currentTarget, session_.currentTarget, target);

    if (existing) {
        const bool frames = co_await pipeline->waitForVideoFrames(3, 1);
        if (frames) co_return CaptureResult(std::move(pipeline));
        log_.error("existing display {} capture produced no video frames; using fallback capture", pub(*preferredDisplayId));
        co_await pipeline->stop();
        std::string reason = "host_existing_display_fallback_error";
        std::string previousStage = "existing display " + std::to_string(*preferredDisplayId) + " produced no video frames";
        auto fallback = co_await startExistingDisplayFallback(sessionId, width, height, scale, std::move(reason),
                                                              std::move(previousStage));
        co_return fallback;
    }
    const bool frames = co_await pipeline->waitForVideoFrames(8, 1);
    if (frames) co_return CaptureResult(std::move(pipeline));
    log_.error("virtual display privacy path produced no video frames; refusing existing-display fallback for privacy certification");
    co_await pipeline->stop();
    co_return fail(HostCaptureStartupError{startupFailureReason("host_privacy_capture_unavailable"),
                                           "Virtual display privacy path produced no video frames", "Display not found"});
}

Task<CaptureResult> AppState::startExistingDisplayFallback(std::string sessionId, std::int64_t width, std::int64_t height,
                                                           double scale, std::string pairAckReason, std::string previousStage) {
    auto self = shared_from_this();
    auto clock = env_.clock;
    // Pauses end on time only: the search is not cancelled from outside.
    co_await clock->sleep(750ms);

    const auto layout = env_.media.displayLayout;
    std::vector<DisplayId> mainDisplay;
    if (layout) {
        const auto displays = layout->displays();
        for (const auto& d : displays)
            if (d.isPrimary) mainDisplay = {d.id};
        if (mainDisplay.empty() && !displays.empty()) mainDisplay = {displays.front().id};
    }

    auto pictureCandidates = displayImageFallbackDisplayIDs(mainDisplay);
    std::string pictureStage = previousStage + "; pre-X11-capture recovery";
    auto pictures = co_await startDisplayImageFallback(sessionId, width, height, scale, std::move(pictureCandidates),
                                                       std::move(pictureStage));
    if (pictures.ok()) co_return CaptureResult(std::move(pictures).value());
    std::string lastError = pictures.error();

    std::set<DisplayId> tried;
    for (int attempt = 1;; ++attempt) {
        std::vector<DisplayId> candidates;
        if (env_.media.capturableDisplayIDs) candidates = env_.media.capturableDisplayIDs(mainDisplay.empty() ? 0 : mainDisplay.front());
        std::vector<DisplayId> fresh;
        for (auto id : candidates)
            if (!tried.contains(id)) fresh.push_back(id);
        log_.info("existing display fallback candidates attempt {} after {}: [{}] fresh=[{}]", pub(attempt), pub(previousStage),
                  pub(joinIds(candidates)), pub(joinIds(fresh)));
        for (auto id : fresh) {
            tried.insert(id);
            auto request = captureRequest(sessionId, width, height, scale, false, Target::existing(id));
            std::string pass = "existing display fallback";
            auto attempted = co_await tryFallbackCandidate(std::move(request), 2.0, std::move(pass), previousStage);
            if (attempted.pipeline) co_return CaptureResult(std::move(attempted.pipeline));
            lastError = attempted.error;
            if (!attempted.started) co_await clock->sleep(300ms);
        }
        co_await clock->sleep(500ms);
        if (attempt == 5) {
            log_.error("existing display fallback exhausted after {}: {}", pub(previousStage), pub(lastError));
            co_return fail(HostCaptureStartupError{startupFailureReason(pairAckReason),
                                                   "Existing display fallback capture failed after " + previousStage, lastError});
        }
    }
}

Task<AttemptResult> AppState::startDisplayImageFallback(std::string sessionId, std::int64_t width, std::int64_t height,
                                                        double scale, std::vector<DisplayId> candidateIDs,
                                                        std::string previousStage) {
    auto self = shared_from_this();
    log_.info("display-image fallback candidates after {}: [{}]", pub(previousStage), pub(joinIds(candidateIDs)));
    if (candidateIDs.empty()) co_return fail(std::string("Display not found"));
    std::string lastError;
    for (auto id : candidateIDs) {
        auto request = captureRequest(sessionId, width, height, scale, false, Target::displayImage(id));
        std::string pass = "display-image fallback";
        auto tried = co_await tryFallbackCandidate(std::move(request), 1.0, std::move(pass), previousStage);
        if (tried.pipeline) co_return AttemptResult(std::move(tried.pipeline));
        lastError = tried.error;
    }
    co_return fail(lastError);
}

Task<AppState::FallbackAttempt> AppState::tryFallbackCandidate(StreamingPipeline::Request request, double frameTimeout,
                                                               std::string pass, std::string previousStage) {
    auto self = shared_from_this();
    const auto target = request.target;
    const auto id = target.displayID;
    auto started = co_await startPipeline(std::move(request));
    if (!started.ok()) {
        log_.error("{} candidate {} failed after {}: {}", pub(pass), pub(id), pub(previousStage), pub(started.error()));
        co_return FallbackAttempt{nullptr, false, started.error()};
    }
    auto pipeline = std::move(started).value();
    set(Field::currentTarget, session_.currentTarget, target);
    const bool frames = co_await pipeline->waitForVideoFrames(frameTimeout, 1);
    if (frames) {
        log_.info("{} selected {} after {}", pub(pass), pub(id), pub(previousStage));
        co_return FallbackAttempt{std::move(pipeline), true, {}};
    }
    co_await pipeline->stop();
    log_.error("{} candidate {} produced no video frames after {}", pub(pass), pub(id), pub(previousStage));
    co_return FallbackAttempt{nullptr, true, ExistingDisplayNoFramesError{id}.description()};
}

std::vector<DisplayId> AppState::displayImageFallbackDisplayIDs(const std::vector<DisplayId>& preferred) const {
    std::vector<DisplayId> out;
    const auto& layout = env_.media.displayLayout;
    auto offer = [&](DisplayId id) {
        if (id == 0 || std::find(out.begin(), out.end(), id) != out.end() || !layout) return;
        const auto bounds = layout->bounds(id);
        if (!bounds || bounds->width <= 0 || bounds->height <= 0) return;
        out.push_back(id);
    };
    for (auto id : preferred) offer(id);
    if (layout) {
        const auto displays = layout->displays();
        for (const auto& d : displays)
            if (d.isPrimary) offer(d.id);
        for (const auto& d : displays) offer(d.id);
    }
    return out;
}

void AppState::setInteractionTarget(const std::shared_ptr<HostCapturePipeline>& pipeline, std::optional<Target> target) {
    const auto& injector = env_.services.inputInjector;
    const auto& cursor = env_.services.cursorBroadcaster;
    std::optional<DisplayId> id;
    if (pipeline && target) id = pipeline->targetDisplayID();
    std::optional<ScreenPoint> position;
    if (id && env_.media.coordinates) position = env_.media.coordinates->currentCursorPoint(*id);
    if (injector) {
        injector->setTargetDisplayID(id);
        if (position) injector->setLastPosition(*position);
    }
    if (cursor) cursor->setDisplayID(id);
}

void AppState::endSessionOnCaptureLoss(const std::shared_ptr<HostCapturePipeline>& pipeline) {
    std::weak_ptr<AppState> weakSelf = weak_from_this();
    std::weak_ptr<HostCapturePipeline> weakPipeline = pipeline;
    const auto generation = sessionGeneration_;
    pipeline->setCaptureLostHandler(
        [weakSelf, weakPipeline, generation, executor = env_.executor](const std::string& error) {
            spawnDetached(
                executor,
                [](std::weak_ptr<AppState> weak, std::weak_ptr<HostCapturePipeline> wp, std::uint64_t gen,
                   std::string why) -> Task<void> {
                    auto s = weak.lock();
                    auto p = wp.lock();
                    if (!s || !p || s->session_.pipeline != p || !s->isCurrentSession(gen)) co_return;
                    // The display that went away was this session's own (a virtual display's X
                    // server): the session ends, the host is fine and takes the next one. No failure
                    // is recorded, so the host does not show itself offline.
                    s->log_.error("capture lost, ending the session sid={}: {}",
                                  pub(s->session_.currentSessionId.value_or("nil")), pub(why));
                    co_await s->teardownCurrentSession(true, "host_ended");
                }(weakSelf, weakPipeline, generation, error),
                "appstate.capture-lost");
        });
}

void AppState::installAudioSinkForCurrentPipeline() {
    const Logger audioLog("com.zorv.remote.host", "audio-forwarder");
    auto pipeline = session_.pipeline;
    if (!pipeline) return;
    if (!session_.audioForwardingEnabled) {
        pipeline->setAudioSink({});
        audioLog.info("audio sink cleared");
        return;
    }
    if (!session_.audioForwarder && session_.publisher) {
        std::weak_ptr<WebRTCPublisher> weakPublisher = session_.publisher;
        auto forwarder = std::make_shared<AudioForwarder>([weakPublisher](const ControlMessage& message) {
            if (auto p = weakPublisher.lock()) (void)p->sendControl(message);
        });
        setAlways(Field::audioForwarder, session_.audioForwarder, std::move(forwarder));
    }
    auto forwarder = session_.audioForwarder;
    pipeline->setAudioSink([forwarder](const AudioSampleBuffer& buffer) {
        if (forwarder) forwarder->ingest(buffer);
    });
    audioLog.info("audio sink attached (forwarder={})", pub(forwarder != nullptr));
}

}  // namespace zorv
