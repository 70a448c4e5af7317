// AppState: token upkeep and host trust recovery: the snapshot uploader with its three recovery
// callbacks, the channel restart with a refreshed token (one at a time), the end of a session that
// can no longer be authorised, the restart after trust came back, and the two background loops
// (token refresh every 300 s, registration check every 4 hours, both on the continuous clock).
//
// A loss of the host's trust (the uploader's 403 "device_not_trusted") gets one re-establishment
// with the client app's credentials. When that cannot help (the account has not trusted the device
// again) the host keeps its own sign-in, shows that it waits for trust, and only a probe asks the
// backend about the device: after the snapshot interval, then at doubling intervals up to 5 min.
// Each new uploader would otherwise ask at once, and every uploader's own once-only guard starts
// afresh. The loss ends with the next snapshot the backend accepts.
//
// In the coroutines an awaited value is named before it is tested (g++ 12 miscompiles some
// `if (co_await f())` conditions).

#include "Zorv_Host/Session/AppState.hpp"

#include <algorithm>

#include "Platform/ContinuousSleep.hpp"

namespace zorv {

void AppState::startSnapshotUploader(const std::string& deviceId) {
    if (signaling_.snapshotUploader) signaling_.snapshotUploader->stop();
    if (!env_.makeSnapshotUploader) {
        setAlways(Field::snapshotUploader, signaling_.snapshotUploader, std::shared_ptr<HostSnapshotUploader>());
        return;
    }
    std::weak_ptr<AppState> weak = weak_from_this();
    std::weak_ptr<HostAccount> account = env_.account;
    // The callbacks are plain functions that start a coroutine with its own copies: the uploader
    // that holds them may be replaced while one of them is awaited.
    SnapshotUploader::Callbacks callbacks;
    callbacks.refreshAccessToken = [weak, account] { return uploaderRefreshAccessToken(weak, account); };
    callbacks.onUnrecoverableAuthFailure = [weak] { return uploaderUnrecoverableAuthFailure(weak); };
    callbacks.onDeviceNotTrusted = [weak, account] { return uploaderDeviceNotTrusted(weak, account); };
    callbacks.onUploaded = [weak] {
        if (auto self = weak.lock()) self->noteSnapshotAccepted();
    };
    setAlways(Field::snapshotUploader, signaling_.snapshotUploader, env_.makeSnapshotUploader(deviceId, std::move(callbacks)));
    if (signaling_.snapshotUploader) signaling_.snapshotUploader->start();
}

Task<bool> AppState::uploaderRefreshAccessToken(std::weak_ptr<AppState> weak, std::weak_ptr<HostAccount> weakAccount) {
    auto account = weakAccount.lock();
    if (!account) co_return false;
    auto token = co_await account->refreshAccessTokenIfPossible();
    if (!token) co_return false;
    if (auto self = weak.lock()) self->refreshTokenAndRestartSignaling();
    co_return true;
}

Task<void> AppState::uploaderUnrecoverableAuthFailure(std::weak_ptr<AppState> weak) {
    if (auto self = weak.lock()) self->handleUnrecoverableAuthFailure();
    co_return;
}

Task<bool> AppState::uploaderDeviceNotTrusted(std::weak_ptr<AppState> weak, std::weak_ptr<HostAccount> weakAccount) {
    auto account = weakAccount.lock();
    auto self = weak.lock();
    if (!account || !self) co_return false;
    if (self->signaling_.hostTrustReestablishAttempted) {
        self->scheduleHostTrustProbe();
        co_return false;
    }
    self->signaling_.hostTrustReestablishAttempted = true;
    self.reset();
    const bool reestablished = co_await account->reestablishHostDeviceTrust();
    self = weak.lock();
    if (!self) co_return reestablished;
    if (reestablished) {
        self->handleHostTrustReestablished();
        co_return true;
    }
    // The attempt may have found the device's trust; when it did not, it is asked for at once.
    self->syncAuthSnapshot();
    if (const auto device = self->currentHostDevice(); device && device->trustStatus == DeviceTrustStatus::trusted)
        spawnDetached(self->env_.executor, runRegistrationCheck(weak), "appstate.host-trust-check");
    self->scheduleHostTrustProbe();
    co_return false;
}

void AppState::scheduleHostTrustProbe() {
    if (signaling_.hostTrustProbeTask) return;
    log_.error("host device not trusted — checking its trust again in {}s (device={})",
               pub(std::chrono::duration_cast<std::chrono::seconds>(signaling_.nextHostTrustProbeDelay).count()),
               pub(hostDeviceIdForLog()));
    armTimed(Field::hostTrustProbeTask, signaling_.hostTrustProbeTask, &runHostTrustProbe, "appstate.host-trust-probe");
}

Task<void> AppState::runHostTrustProbe(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel) {
    for (;;) {
        auto self = weak.lock();
        if (!self || cancel.cancelled()) co_return;
        const Duration delay = self->signaling_.nextHostTrustProbeDelay;
        self->signaling_.nextHostTrustProbeDelay = std::min(delay * 2, kHostTrustProbeLongestInterval);
        auto account = self->env_.account;
        self.reset();
        const bool slept = co_await clock->sleep(delay, cancel);
        if (!slept || cancel.cancelled()) co_return;
        auto verified = co_await account->verifyDeviceRegistrationHealth();
        (void)verified;
        self = weak.lock();
        if (!self || cancel.cancelled()) co_return;
        self->syncAuthSnapshot();
        const auto device = self->currentHostDevice();
        if (!device || !self->auth().state().signedIn()) {
            self->clear(Field::hostTrustProbeTask, self->signaling_.hostTrustProbeTask);
            co_return;
        }
        if (device->trustStatus == DeviceTrustStatus::trusted) {
            self->log_.info("host device trusted again (device={})", pub(device->id));
            self->clear(Field::hostTrustProbeTask, self->signaling_.hostTrustProbeTask);
            self->handleHostTrustReestablished();
            co_return;
        }
        self->log_.info("host device still {} — next trust check in {}s (device={})",
                        pub(std::string(enumName(device->trustStatus))),
                        pub(std::chrono::duration_cast<std::chrono::seconds>(self->signaling_.nextHostTrustProbeDelay).count()),
                        pub(device->id));
    }
}

void AppState::noteSnapshotAccepted() {
    if (signaling_.hostTrustReestablishAttempted || signaling_.hostTrustProbeTask) {
        log_.info("snapshot accepted — the host's trust is confirmed (device={})", pub(hostDeviceIdForLog()));
        signaling_.hostTrustReestablishAttempted = false;
        signaling_.nextHostTrustProbeDelay = kSnapshotInterval;
        clear(Field::hostTrustProbeTask, signaling_.hostTrustProbeTask);
    }
    // The account trusted the device while the host still shows it waiting: show it trusted.
    if (const auto device = currentHostDevice(); device && device->trustStatus != DeviceTrustStatus::trusted)
        spawnDetached(env_.executor, runRegistrationCheck(weak_from_this()), "appstate.host-trust-check");
}

void AppState::refreshTokenAndRestartSignaling() {
    if (signaling_.signalTokenRefreshTask) return;  // one restart in flight at a time
    std::weak_ptr<AppState> weak = weak_from_this();
    arm(Field::signalTokenRefreshTask, signaling_.signalTokenRefreshTask,
        [weak](CancelToken cancel) { return runTokenRefreshRestart(weak, std::move(cancel)); }, "appstate.token-restart");
}

Task<void> AppState::runTokenRefreshRestart(std::weak_ptr<AppState> weak, CancelToken cancel) {
    auto self = weak.lock();
    if (!self) co_return;
    const auto device = self->currentHostDevice();
    if (!device) {
        self->clear(Field::signalTokenRefreshTask, self->signaling_.signalTokenRefreshTask);
        co_return;
    }
    auto account = self->env_.account;
    self.reset();
    auto token = co_await account->refreshAccessTokenIfPossible();
    self = weak.lock();
    // A cancelled restart (the channel connected meanwhile, or the machine is going to sleep) must
    // not knock the channel down again, and the field may hold another restart by now.
    if (!self || cancel.cancelled()) co_return;
    if (token) {
        // The stop's "disconnected" reaches the state handler, whose restart returns at once: this
        // task is still the one in flight.
        self->signal_->stop();
        self->signal_->start(*token, device->id);
    }
    self->clear(Field::signalTokenRefreshTask, self->signaling_.signalTokenRefreshTask);
}

void AppState::handleUnrecoverableAuthFailure() {
    log_.error("host session no longer authorised — ending local session (device={})", pub(hostDeviceIdForLog()));
    spawnDetached(env_.executor, runUnrecoverableAuthFailure(shared_from_this()), "appstate.unrecoverable-auth");
}

Task<void> AppState::runUnrecoverableAuthFailure(std::shared_ptr<AppState> self) {
    self->stopSnapshotUploader();
    co_await self->teardownCurrentSession(true, "host_ended");
    co_await self->flushPeerNotice();
    self->set(Field::lastRecoveryReason, self->session_.lastRecoveryReason, std::optional<std::string>());
    self->set(Field::pipelineError, self->session_.pipelineError, std::optional<std::string>());
    self->stopSignaling();
    co_await self->auth().endSessionAfterUnrecoverableAuth();
    self->syncAuthSnapshot();
}

void AppState::handleHostTrustReestablished() {
    syncAuthSnapshot();
    const auto device = currentHostDevice();
    if (!device || device->isAuthRevoked()) return;
    log_.info("host trust re-established — restarting signaling + snapshot uploader deviceId={}", pub(device->id));
    stopSignaling();
    startSignaling(device->id);
    scheduleSignalingConnectWatchdog();
    startSnapshotUploader(device->id);
}

void AppState::startProactiveTokenRefresh() {
    armTimed(Field::proactiveTokenRefreshTask, signaling_.proactiveTokenRefreshTask, &runProactiveRefreshLoop,
             "appstate.proactive-refresh");
}

Task<void> AppState::runProactiveRefreshLoop(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel) {
    while (!cancel.cancelled()) {
        const bool slept = co_await sleepContinuous(*clock, kProactiveTokenRefreshInterval, cancel);
        (void)slept;
        auto self = weak.lock();
        if (cancel.cancelled() || !self) co_return;
        co_await self->runProactiveTokenRefresh();
    }
}

Task<void> AppState::runProactiveTokenRefresh() {
    auto self = shared_from_this();
    if (!auth().state().signedIn()) co_return;
    const auto device = currentHostDevice();
    if (!device) co_return;
    const std::string deviceId = device->id;
    if (signaling_.signalTokenRefreshTask) co_return;  // a restart is already in flight
    const auto previous = auth().currentAccessToken();
    auto fresh = co_await auth().ensureFreshAccessToken();
    if (!fresh) co_return;
    if (previous && *previous == *fresh) co_return;
    // Checked again: other work ran during the wait.
    const auto now = currentHostDevice();
    if (!auth().state().signedIn() || signaling_.signalTokenRefreshTask || !now || now->id != deviceId) co_return;
    log_.info("proactive token refresh produced a new access token — restarting signaling (device={})", pub(deviceId));
    // Only the socket is renewed. The state callback is detached around the stop: otherwise the
    // "disconnected" it reports would start a second refresh and a second restart.
    signal_->setOnStateChange({});
    signal_->stop();
    installSignalStateCallback();
    signal_->start(*fresh, deviceId);
}

void AppState::startPeriodicHealthCheck() {
    armTimed(Field::periodicHealthCheckTask, signaling_.periodicHealthCheckTask, &runHealthCheckLoop,
             "appstate.health-check");
}

Task<void> AppState::runHealthCheckLoop(std::weak_ptr<AppState> weak, std::shared_ptr<Clock> clock, CancelToken cancel) {
    while (!cancel.cancelled()) {
        const bool slept = co_await sleepContinuous(*clock, kHealthCheckInterval, cancel);
        (void)slept;
        auto self = weak.lock();
        if (cancel.cancelled() || !self) co_return;
        if (!self->auth().state().signedIn()) continue;
        auto account = self->env_.account;
        self.reset();
        auto verified = co_await account->verifyDeviceRegistrationHealth();
        (void)verified;
        self = weak.lock();
        if (!self || cancel.cancelled()) co_return;
        self->syncAuthSnapshot();
    }
}

}  // namespace zorv
