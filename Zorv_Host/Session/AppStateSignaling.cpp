// AppState: the signaling lifecycle: start and stop, the message loop, the reaction to every state
// of the channel, the connect watchdog, the process activity, sign-in, sign-out and the shutdown
// before the runtime is replaced.
//
// In the coroutines an awaited value is named before it is tested (g++ 12 miscompiles some
// `if (co_await f())` conditions).

#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

using StateKind = SignalChannel::State::Kind;

void AppState::startSignaling(const std::string& deviceId) {
    const auto token = auth().currentAccessToken();
    if (!token) return;  // nothing installed: token upkeep, wake or the next sign-in start it later
    installSignalStateCallback();
    signal_->start(*token, deviceId);
    std::weak_ptr<AppState> weak = weak_from_this();
    arm(Field::messagesTask, signaling_.messagesTask,
        [weak](CancelToken cancel) { return runMessageLoop(weak, std::move(cancel)); }, "appstate.messages");
    beginSignalingActivity();
    installSleepWakeObservers();
    startNetworkPathMonitor();
    startProactiveTokenRefresh();
    startPeriodicHealthCheck();
}

void AppState::installSignalStateCallback() {
    std::weak_ptr<AppState> weak = weak_from_this();
    signal_->setOnStateChange([weak](const SignalChannel::State& state) {
        if (auto self = weak.lock()) self->handleSignalStateChange(state);
    });
}

Task<void> AppState::runMessageLoop(std::weak_ptr<AppState> weak, CancelToken cancel) {
    // The loop holds the runtime only while it hands a message over, so a runtime that is dropped
    // without a shutdown is not kept alive by its own loop.
    auto self = weak.lock();
    if (!self) co_return;
    SignalMessageStream stream = self->signal_->messages();
    self.reset();
    for (;;) {
        auto message = co_await stream.next(cancel);
        if (!message || cancel.cancelled()) co_return;
        auto current = weak.lock();
        if (!current) co_return;
        current->handleIncoming(*message);
    }
}

void AppState::handleSignalStateChange(const SignalChannel::State& state) {
    // Every state reaches the observers as it happens: the status and the checklist read it.
    notify(Field::signalState);
    const std::string device = hostDeviceIdForLog();
    switch (state.kind) {
        case StateKind::disconnected:
            log_.info("signal socket disconnected (clean close); refreshing token + restarting (device={})", pub(device));
            refreshTokenAndRestartSignaling();
            break;
        case StateKind::connecting:
            log_.info("signal socket connecting (device={})", pub(device));
            break;
        case StateKind::connected:
            clear(Field::signalTokenRefreshTask, signaling_.signalTokenRefreshTask);
            log_.info("signal socket connected (device={})", pub(device));
            break;
        case StateKind::authRevoked:
            log_.error("signal socket closed: auth revoked (device={})", pub(device));
            signOut();
            break;
        case StateKind::failed:
            log_.error("signal socket disconnected; reconnect scheduled (device={}, reason={})", pub(device),
                       pub(state.failureText));
            refreshTokenAndRestartSignaling();
            break;
    }
}

void AppState::scheduleSignalingConnectWatchdog() {
    armTimed(Field::signalingConnectWatchdogTask, signaling_.signalingConnectWatchdogTask, &runConnectWatchdog,
             "appstate.connect-watchdog");
}

Task<void> AppState::runConnectWatchdog(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel) {
    // Polls every 5 s; after the twelfth poll (60 s) it retries once and ends for good.
    auto stillWaiting = [&weak, &cancel]() -> std::shared_ptr<AppState> {
        auto self = weak.lock();
        if (!self || cancel.cancelled() || !self->currentHostDevice() || self->session_.currentSessionId ||
            self->signal_->state().kind == StateKind::connected)
            return nullptr;
        return self;
    };
    for (int polls = 0;; ++polls) {
        const bool slept = co_await clock->sleep(kWatchdogPollInterval, cancel);
        (void)slept;  // a cancelled sleep ends through the checks below
        if (!stillWaiting()) co_return;
        if (polls + 1 >= kWatchdogPolls) break;
    }
    auto self = weak.lock();
    if (!self || cancel.cancelled() || self->session_.currentSessionId ||
        self->signal_->state().kind == StateKind::connected)
        co_return;
    self->log_.info("signal still not connected after bootstrap — retrying signaling");
    self->retrySignaling();
}

void AppState::retrySignaling() {
    if (session_.currentSessionId) return;  // a live session is never disturbed by a retry
    const auto device = currentHostDevice();
    if (!device) return;
    stopSignaling();
    startSignaling(device->id);
}

void AppState::stopSignaling() {
    clear(Field::signalingConnectWatchdogTask, signaling_.signalingConnectWatchdogTask);
    clear(Field::messagesTask, signaling_.messagesTask);
    // The callback goes first, so the channel's own "disconnected" restarts nothing.
    signal_->setOnStateChange({});
    signal_->stop();
    notify(Field::signalState);
    endSignalingActivity();
    removeSleepWakeObservers();
    stopNetworkPathMonitor();
    clear(Field::proactiveTokenRefreshTask, signaling_.proactiveTokenRefreshTask);
    clear(Field::periodicHealthCheckTask, signaling_.periodicHealthCheckTask);
    set(Field::pushNotificationForwardingEnabled, notifications_.pushNotificationForwardingEnabled, false);
    set(Field::sessionNotificationForwardingEnabled, notifications_.sessionNotificationForwardingEnabled, false);
    reconcileNotificationForwarder();
    set(Field::streamingPeer, session_.streamingPeer, std::optional<std::string>());
    setPendingPairRequest(std::nullopt);
}

void AppState::beginSignalingActivity() {
    if (signaling_.signalingActivityToken) return;
    // Linux neither throttles nor naps a background process: the token only marks that signaling
    // holds its activity, and nothing is logged of it, since nothing happens.
    setAlways(Field::signalingActivityToken, signaling_.signalingActivityToken, std::optional<ActivityToken>(ActivityToken{}));
}

void AppState::endSignalingActivity() {
    if (!signaling_.signalingActivityToken) return;
    setAlways(Field::signalingActivityToken, signaling_.signalingActivityToken, std::optional<ActivityToken>());
}

void AppState::onSignedIn() {
    syncAuthSnapshot();
    checkAuthRevoked();
    const auto device = currentHostDevice();
    if (!device || device->isAuthRevoked()) return;
    spawnDetached(env_.executor, runRefreshKnownDevices(weak_from_this()), "appstate.known-devices");
    startSignaling(device->id);
    scheduleSignalingConnectWatchdog();
    startSnapshotUploader(device->id);
}

void AppState::signOut() {
    spawnDetached(env_.executor, runSignOut(shared_from_this()), "appstate.sign-out");
}

Task<void> AppState::runSignOut(std::shared_ptr<AppState> self) {
    co_await self->teardownCurrentSession(true, "host_ended");
    co_await self->flushPeerNotice();
    self->set(Field::lastRecoveryReason, self->session_.lastRecoveryReason, std::optional<std::string>());
    self->set(Field::pipelineError, self->session_.pipelineError, std::optional<std::string>());
    self->stopSignaling();
    self->stopSnapshotUploader();
    co_await self->auth().signOut();
    self->syncAuthSnapshot();
}

Task<void> AppState::shutdownForReplacement() {
    auto self = shared_from_this();
    co_await teardownCurrentSession(true, "host_ended");
    co_await flushPeerNotice();
    stopSignaling();
    stopSnapshotUploader();
}

void AppState::stopSnapshotUploader() {
    signaling_.hostTrustReestablishAttempted = false;
    signaling_.nextHostTrustProbeDelay = kSnapshotInterval;
    clear(Field::hostTrustProbeTask, signaling_.hostTrustProbeTask);
    if (!signaling_.snapshotUploader) return;
    signaling_.snapshotUploader->stop();
    setAlways(Field::snapshotUploader, signaling_.snapshotUploader, std::shared_ptr<HostSnapshotUploader>());
}

}  // namespace zorv
