// AppState: rebuilding a session's capture while it runs: for a new client size (filtered,
// debounced, serialised, rate-limited, with a fallback to the last size that worked) and for
// another display the client picked.
//
// Both kinds are capture reconfigurations, and a session runs one at a time: each waits for the one
// before it to end. Each re-checks after every wait that its session (and publisher) is still the
// current one, and a pipeline it started but can no longer install is stopped again, so no capture
// or recording outlives its session and two requests in flight never leave two pipelines running.

#include <chrono>
#include <cmath>

#include "Platform/AsyncLatch.hpp"
#include "Zorv_Host/Media/CursorBroadcaster.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"
#include "Zorv_Host/Media/ScreenCaptureSession.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

namespace {
using NormalizedSize = HostResolutionChangePolicy::Normalized;

// Opens the caller's latch when its reconfiguration ends, however it ends.
struct CaptureTurn {
    explicit CaptureTurn(std::shared_ptr<AsyncLatch> l) : latch(std::move(l)) {}
    std::shared_ptr<AsyncLatch> latch;
    CaptureTurn(const CaptureTurn&) = delete;
    CaptureTurn& operator=(const CaptureTurn&) = delete;
    ~CaptureTurn() {
        if (latch) latch->open();
    }
};

std::int64_t roundedPixels(std::int64_t points, double scale) {
    return static_cast<std::int64_t>(std::round(static_cast<double>(points) * scale));
}

std::string requestText(const std::optional<ClientDisplayRequest>& r) {
    if (!r) return "nil";
    return std::to_string(r->pointWidth) + "x" + std::to_string(r->pointHeight) + "@" +
           std::to_string(r->scale);
}

const std::string kDisplaySwitchFailedText =
    "The active session could not switch displays. Disconnect and retry the session. ";

std::string recordingSessionId(const std::string& sessionId, const Clock& clock) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    return sessionId + "-" + std::to_string(seconds);
}
}  // namespace

// ---- one reconfiguration at a time

Task<std::shared_ptr<AsyncLatch>> AppState::enterCaptureReconfiguration() {
    auto self = shared_from_this();
    auto previous = session_.captureReconfigureTail;
    auto mine = std::make_shared<AsyncLatch>(env_.executor);
    session_.captureReconfigureTail = mine;
    if (previous) co_await previous->wait();
    co_return mine;
}

void AppState::detachInteractionTarget() {
    if (const auto& injector = env_.services.inputInjector) injector->setTargetDisplayID(std::nullopt);
    if (const auto& cursor = env_.services.cursorBroadcaster) cursor->setDisplayID(std::nullopt);
}

Task<AppState::ReconfiguredStart> AppState::startPipelineForSession(
    StreamingPipeline::Request request, std::shared_ptr<WebRTCPublisher> publisher,
    std::uint64_t generation) {
    auto self = shared_from_this();
    if (!env_.media.makePipeline)
        co_return ReconfiguredStart{ReconfiguredStart::Kind::failed,
                                    "No capture pipeline is available on this host"};
    auto pipeline = env_.media.makePipeline(recordingsDirectory_);
    auto started = co_await pipeline->start(std::move(request));
    if (!isCurrentSession(generation) || session_.publisher != publisher) {
        // The session ended or moved on while this capture started: it must not keep running.
        co_await pipeline->stop();
        co_return ReconfiguredStart{ReconfiguredStart::Kind::abandoned, {}};
    }
    if (!started.ok()) {
        co_await pipeline->stop();
        co_return ReconfiguredStart{ReconfiguredStart::Kind::failed, started.error().description()};
    }
    setInteractionTarget(pipeline, session_.currentTarget);
    pipeline->setSecondarySink(sessionFrameSink(publisher));
    setAlways(Field::pipeline, session_.pipeline, pipeline);
    endSessionOnCaptureLoss(pipeline);
    co_return ReconfiguredStart{ReconfiguredStart::Kind::installed, {}};
}

void AppState::installReconfiguredPipeline(const std::shared_ptr<HostCapturePipeline>& pipeline,
                                           const std::string& curtainReason) {
    refreshHostPrivacyCurtain(curtainReason);
    installAudioSinkForCurrentPipeline();
    set(Field::lastRecordingURL, session_.lastRecordingURL, pipeline->outputURL());
}

// ---- resolution changes

void AppState::enqueueResolutionChange(const ControlMessage::ResolutionChange& change) {
    const auto normalized = HostResolutionChangePolicy::normalize(change);
    if (!normalized) return;
    if (!HostResolutionChangePolicy::shouldApply(*normalized, appliedDimensions())) return;
    setAlways(Field::nextResolutionChange, session_.nextResolutionChange, normalized);
    if (session_.resolutionReconfigureInFlight) {
        log_.info("resize enqueue queued behind in-flight reconfigure: {}x{} @{}x",
                  pub(normalized->pixelWidth), pub(normalized->pixelHeight), pub(normalized->scale));
        return;
    }
    arm(
        Field::resolutionReconfigureTask, session_.resolutionReconfigureTask,
        [weak = weak_from_this(), clock = env_.clock](CancelToken cancel) {
            return runResolutionWait(weak, clock, kResolutionDebounce, std::move(cancel));
        },
        "appstate.resolution-debounce");
}

Task<void> AppState::runResolutionWait(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock,
                                       Duration delay, CancelToken cancel) {
    const bool slept = co_await clock->sleep(delay, cancel);
    if (!slept || cancel.cancelled()) co_return;
    auto self = weak.lock();
    if (!self || !self->session_.nextResolutionChange) co_return;
    auto next = *self->session_.nextResolutionChange;
    self->setAlways(Field::nextResolutionChange, self->session_.nextResolutionChange,
                    std::optional<NormalizedSize>());
    co_await self->processResolutionChange(next);
}

std::optional<HostResolutionChangePolicy::AppliedDimensions> AppState::appliedDimensions() const {
    const auto& current = session_.currentClientDisplayRequest;
    if (!current) return std::nullopt;
    return HostResolutionChangePolicy::AppliedDimensions{current->pointWidth, current->pointHeight,
                                                         current->scale};
}

Task<void> AppState::processResolutionChange(NormalizedSize normalized) {
    auto self = shared_from_this();
    if (session_.resolutionReconfigureInFlight) {
        setAlways(Field::nextResolutionChange, session_.nextResolutionChange,
                  std::optional<NormalizedSize>(normalized));
        co_return;
    }
    if (!HostResolutionChangePolicy::shouldApply(normalized, appliedDimensions())) co_return;
    if (const auto finished = session_.lastResolutionReconfigureFinishedAt) {
        const auto since = env_.clock->wall() - *finished;
        if (since < kResolutionCooldown) {
            setAlways(Field::nextResolutionChange, session_.nextResolutionChange,
                      std::optional<NormalizedSize>(normalized));
            const Duration rest = kResolutionCooldown - std::chrono::duration_cast<Duration>(since);
            arm(
                Field::resolutionReconfigureTask, session_.resolutionReconfigureTask,
                [weak = weak_from_this(), clock = env_.clock, rest](CancelToken cancel) {
                    return runResolutionWait(weak, clock, rest, std::move(cancel));
                },
                "appstate.resolution-cooldown");
            co_return;
        }
    }
    const auto generation = sessionGeneration_;
    set(Field::resolutionReconfigureInFlight, session_.resolutionReconfigureInFlight, true);
    log_.info("resize reconfigure starting: {}x{} @{}x", pub(normalized.pixelWidth),
              pub(normalized.pixelHeight), pub(normalized.scale));
    co_await reconfigureForResolution(normalized);
    // A teardown meanwhile has reset the machinery for the next session: leave it alone.
    if (generation != sessionGeneration_) co_return;
    set(Field::resolutionReconfigureInFlight, session_.resolutionReconfigureInFlight, false);
    setAlways(Field::lastResolutionReconfigureFinishedAt, session_.lastResolutionReconfigureFinishedAt,
              std::optional<WallTime>(env_.clock->wall()));
    if (auto next = session_.nextResolutionChange) {
        setAlways(Field::nextResolutionChange, session_.nextResolutionChange,
                  std::optional<NormalizedSize>());
        log_.info("resize reconfigure draining queued change: {}x{}", pub(next->pixelWidth),
                  pub(next->pixelHeight));
        spawn(processResolutionChange(*next), "appstate.resolution-drain");
    }
}

Task<void> AppState::reconfigureForResolution(NormalizedSize normalized) {
    auto self = shared_from_this();
    if (!session_.publisher || !session_.currentSessionId) co_return;
    const auto generation = sessionGeneration_;
    const auto publisher = session_.publisher;
    const std::string sessionId = *session_.currentSessionId;
    auto latch = co_await enterCaptureReconfiguration();
    CaptureTurn turn{latch};
    if (!isCurrentSession(generation) || session_.publisher != publisher) co_return;

    const auto previous = session_.currentClientDisplayRequest;
    set(Field::currentClientDisplayRequest, session_.currentClientDisplayRequest,
        std::optional<ClientDisplayRequest>(
            ClientDisplayRequest{normalized.pointWidth, normalized.pointHeight, normalized.scale}));
    const auto startedAt = env_.clock->monotonic();
    log_.info("resolution reconfigure begin from={} to={}x{}@{}", pub(requestText(previous)),
              pub(normalized.pointWidth), pub(normalized.pointHeight), pub(normalized.scale));

    if (auto old = session_.pipeline) {
        // Taken out of the session first: from here on it is this rebuild's to stop.
        old->setSecondarySink({});
        setAlways(Field::pipeline, session_.pipeline, std::shared_ptr<HostCapturePipeline>());
        co_await old->stop();
        const bool settled = co_await env_.clock->sleep(kResolutionSettleAfterStop);
        (void)settled;  // an interrupted pause does not stop the rebuild
        if (!isCurrentSession(generation) || session_.publisher != publisher) co_return;
    }
    detachInteractionTarget();
    setAlways(Field::pipeline, session_.pipeline, std::shared_ptr<HostCapturePipeline>());

    auto started = co_await startReconfiguredPipeline(normalized, sessionId, publisher, "resolution changed",
                                                      generation);
    if (started.kind == ReconfiguredStart::Kind::abandoned) co_return;
    if (started.kind == ReconfiguredStart::Kind::installed) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock->monotonic() - startedAt)
                .count();
        log_.info("resolution reconfigure ok elapsed={}ms", pub(elapsed));
        set(Field::lastRecoveryReason, session_.lastRecoveryReason, std::optional<std::string>());
        set(Field::pipelineError, session_.pipelineError, std::optional<std::string>());
        co_return;
    }
    const std::string firstError = started.error;
    log_.error("resolution reconfigure failed for {}x{}@{}: {}", pub(normalized.pointWidth),
               pub(normalized.pointHeight), pub(normalized.scale), pub(firstError));
    setAlways(Field::nextResolutionChange, session_.nextResolutionChange, std::optional<NormalizedSize>());

    if (previous &&
        (previous->pointWidth != normalized.pointWidth || previous->pointHeight != normalized.pointHeight)) {
        log_.info("resolution reconfigure retrying at last-known-good {}x{}@{}", pub(previous->pointWidth),
                  pub(previous->pointHeight), pub(previous->scale));
        const NormalizedSize fallback{roundedPixels(previous->pointWidth, previous->scale),
                                      roundedPixels(previous->pointHeight, previous->scale),
                                      previous->pointWidth, previous->pointHeight, previous->scale};
        const bool paused = co_await env_.clock->sleep(kResolutionFallbackPause);
        (void)paused;
        if (!isCurrentSession(generation) || session_.publisher != publisher) co_return;
        set(Field::currentClientDisplayRequest, session_.currentClientDisplayRequest, previous);
        auto retried = co_await startReconfiguredPipeline(fallback, sessionId, publisher,
                                                          "resolution reconfigure fallback", generation);
        if (retried.kind == ReconfiguredStart::Kind::abandoned) co_return;
        if (retried.kind == ReconfiguredStart::Kind::installed) {
            log_.error(
                "resolution reconfigure fallback ok at {}x{} — requested dims could not be applied; serving "
                "previous resolution",
                pub(previous->pointWidth), pub(previous->pointHeight));
            set(Field::lastRecoveryReason, session_.lastRecoveryReason, std::optional<std::string>());
            set(Field::pipelineError, session_.pipelineError, std::optional<std::string>());
            co_return;
        }
        log_.error("resolution reconfigure fallback also failed: {}", pub(retried.error));
    }
    recordRecovery(
        "host_webrtc_setup_failed",
        "The active session could not change resolution and the previous resolution could not be restored. "
        "Reconnect from the client. " +
            firstError);
    co_await teardownCurrentSession(true, "host_resolution_reconfigure_failed");
}

Task<AppState::ReconfiguredStart> AppState::startReconfiguredPipeline(
    NormalizedSize request, std::string currentSession, std::shared_ptr<WebRTCPublisher> publisher,
    std::string reason, std::uint64_t generation) {
    auto self = shared_from_this();
    const auto target = session_.currentTarget;
    const bool mirror = target.kind == Target::Kind::virtualDisplay ? true : settings_.mirrorBuiltInDisplay;
    StreamingPipeline::Request pipelineRequest{recordingSessionId(currentSession, *env_.clock),
                                               static_cast<int>(request.pointWidth),
                                               static_cast<int>(request.pointHeight),
                                               request.scale,
                                               60,
                                               mirror,
                                               target,
                                               true};
    auto started = co_await startPipelineForSession(std::move(pipelineRequest), publisher, generation);
    if (started.kind == ReconfiguredStart::Kind::installed)
        installReconfiguredPipeline(session_.pipeline, reason);
    co_return started;
}

void AppState::cancelResolutionReconfigureWork() {
    clear(Field::resolutionReconfigureTask, session_.resolutionReconfigureTask);
    setAlways(Field::nextResolutionChange, session_.nextResolutionChange, std::optional<NormalizedSize>());
    set(Field::resolutionReconfigureInFlight, session_.resolutionReconfigureInFlight, false);
    setAlways(Field::lastResolutionReconfigureFinishedAt, session_.lastResolutionReconfigureFinishedAt,
              std::optional<WallTime>());
}

// ---- capture target switching

void AppState::RuntimeReturn::post(std::function<void(AppState&)> body) {
    std::lock_guard lock(mutex);
    if (!open) return;
    spawnDetached(
        executor,
        [](std::weak_ptr<AppState> weak, std::function<void(AppState&)> work) -> Task<void> {
            if (auto self = weak.lock()) work(*self);
            co_return;
        }(state, std::move(body)),
        "appstate.lane-return");
}

void AppState::RuntimeReturn::close() {
    std::lock_guard lock(mutex);
    open = false;
}

std::shared_ptr<AppState::RuntimeReturn> AppState::runtimeReturn() {
    if (!runtimeReturn_) {
        runtimeReturn_ = std::make_shared<RuntimeReturn>();
        runtimeReturn_->executor = env_.executor;
        runtimeReturn_->state = weak_from_this();
    }
    return runtimeReturn_;
}

void AppState::pickCaptureTarget(DisplayId displayID) {
    const auto& lane = env_.media.displaySwitchLane;
    if (!lane) {
        spawn(switchCaptureTarget(displayID), "appstate.select-display");
        return;
    }
    if (!displaySwitchWish_)
        displaySwitchWish_ =
            std::make_unique<DesktopWish>(lane, kDesktopWishRetryFirst, kDesktopWishRetryMax);
    // The look waits on the desktop's server on the lane; the switch itself then runs on the
    // runtime, for the session that asked.
    auto saidWaiting = std::make_shared<bool>(false);
    displaySwitchWish_->wish([layout = env_.media.displayLayout, back = runtimeReturn(),
                              generation = sessionGeneration_, displayID, saidWaiting, log = log_] {
        if (layout && !layout->answeredDisplays()) {
            if (!*saidWaiting)
                log.info("display switch to {} waits until the desktop's window system answers",
                         pub(displayID));
            *saidWaiting = true;
            return false;
        }
        back->post([generation, displayID](AppState& s) {
            if (s.isCurrentSession(generation))
                s.spawn(s.switchCaptureTarget(displayID), "appstate.select-display");
        });
        return true;
    });
}

void AppState::dropCaptureTargetPick() {
    if (displaySwitchWish_) displaySwitchWish_->wish([] { return true; });
}

bool AppState::hasDisplay(DisplayId displayID) const {
    if (!env_.media.displayLayout) return false;
    for (const auto& d : env_.media.displayLayout->displays())
        if (d.id == displayID) return true;
    return false;
}

Task<void> AppState::switchCaptureTarget(DisplayId displayID) {
    auto self = shared_from_this();
    const auto wanted = displayID == 0 ? Target::virtualDisplay() : Target::existing(displayID);
    auto alreadyCaptured = [&] { return displayID != 0 && session_.currentTarget == wanted; };
    if (alreadyCaptured()) co_return;
    if (!session_.currentSessionId || !session_.publisher) co_return;
    const auto generation = sessionGeneration_;
    const auto publisher = session_.publisher;
    auto latch = co_await enterCaptureReconfiguration();
    CaptureTurn turn{latch};
    // The switch before this one may have ended the session or already captured this display.
    if (!isCurrentSession(generation) || session_.publisher != publisher || alreadyCaptured()) co_return;
    // A display the host does not have fails like a capture that found no display, but before the
    // running capture is touched: the session keeps its picture.
    if (displayID != 0 && !hasDisplay(displayID)) {
        const std::string error = ScreenCaptureSession::CaptureError{
            ScreenCaptureSession::CaptureError::Kind::displayNotFound,
            {},
            {}}.description();
        log_.error("display switch to {} refused: X11 capture has no display {}", pub(displayID), pub(displayID));
        recordRecovery("host_webrtc_setup_failed", kDisplaySwitchFailedText + error);
        // The client, which shows the display it picked as chosen, is told the one it is shown.
        (void)publisher->sendControl(hostDisplays());
        co_return;
    }

    if (auto old = session_.pipeline) {
        old->setSecondarySink({});
        co_await old->stop();
        if (!isCurrentSession(generation) || session_.publisher != publisher) co_return;
    }
    detachInteractionTarget();

    // The size, worked out after the old capture stopped (a virtual display just removed no longer
    // counts as a display).
    std::int64_t width = 0, height = 0;
    double scale = 2.0;
    std::optional<DisplayInfo> mainDisplay;
    std::vector<DisplayInfo> displays;
    if (env_.media.displayLayout) displays = env_.media.displayLayout->displays();
    for (const auto& d : displays)
        if (d.isPrimary && !mainDisplay) mainDisplay = d;
    if (mainDisplay) scale = mainDisplay->scale;
    if (displayID == 0) {
        if (const auto& client = session_.currentClientDisplayRequest) {
            width = client->pointWidth;
            height = client->pointHeight;
            scale = client->scale;
        } else if (mainDisplay) {
            width = static_cast<std::int64_t>(mainDisplay->bounds.width);
            height = static_cast<std::int64_t>(mainDisplay->bounds.height);
        }
    } else {
        for (const auto& d : displays) {
            if (d.id != displayID) continue;
            width = static_cast<std::int64_t>(d.bounds.width);
            height = static_cast<std::int64_t>(d.bounds.height);
            scale = d.scale;
        }
    }
    set(Field::currentTarget, session_.currentTarget, wanted);

    const bool mirror = displayID == 0 ? true : settings_.mirrorBuiltInDisplay;
    StreamingPipeline::Request request{recordingSessionId(*session_.currentSessionId, *env_.clock),
                                       static_cast<int>(width),
                                       static_cast<int>(height),
                                       scale,
                                       60,
                                       mirror,
                                       wanted,
                                       true};
    auto started = co_await startPipelineForSession(std::move(request), publisher, generation);
    if (started.kind == ReconfiguredStart::Kind::abandoned) co_return;
    if (started.kind == ReconfiguredStart::Kind::failed) {
        log_.error("display switch to {} failed: {}", pub(displayID), pub(started.error));
        recordRecovery("host_webrtc_setup_failed", kDisplaySwitchFailedText + started.error);
        co_return;
    }
    installReconfiguredPipeline(session_.pipeline, "display switched");
    (void)publisher->sendControl(hostDisplays());
}

}  // namespace zorv
