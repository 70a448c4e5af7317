// AppState: start-up from the stored account, and the account sync the other flows share.
//
// In the coroutines an awaited value is named before it is tested (g++ 12 miscompiles some
// `if (co_await f())` conditions).

#include "Zorv_Host/Session/AppState.hpp"
#include "Zorv_Host/Services/TrustedDeviceStore.hpp"

namespace zorv {

Task<void> AppState::bootstrap() {
    auto self = shared_from_this();  // kept for the run: bootstrap is awaited by its callers
    log_.info("AppState.bootstrap start");
    if (!auth().currentAccessToken()) {
        log_.info("AppState.bootstrap no host session — staying signed out, awaiting first-party sign-in (no client-keychain peer mint)");
        syncAuthSnapshot();
        finishRestoringAccount();
        co_return;
    }
    co_await auth().bootstrap();
    syncAuthSnapshot();
    finishRestoringAccount();
    checkAuthRevoked();
    if (auth().state().signedIn()) {
        auto verified = co_await auth().verifyDeviceRegistrationHealth();
        (void)verified;
        syncAuthSnapshot();
    }
    // Taken after the last sync: other work may have run while the restore was awaited.
    const auto device = currentHostDevice();
    if (!device) {
        log_.info("AppState.bootstrap no device registered after auth bootstrap; not starting signaling");
        co_return;
    }
    if (device->isAuthRevoked()) {
        log_.error("AppState.bootstrap device auth-revoked id={}", pub(device->id));
        co_return;
    }
    log_.info("AppState.bootstrap signaling start deviceId={}", pub(device->id));
    co_await refreshKnownDevices();
    startSignaling(device->id);
    scheduleSignalingConnectWatchdog();
    startSnapshotUploader(device->id);
}

void AppState::finishRestoringAccount() {
    if (!account_.restoring) return;
    account_.restoring = false;
    notify(Field::startUpFinished);
}

void AppState::syncAuthSnapshot() {
    if (const auto* signedIn = auth().state().signedIn()) {
        set(Field::signedInUser, account_.signedInUser, std::optional<User>(signedIn->user));
        set(Field::registeredDevice, account_.registeredDevice, std::optional<Device>(signedIn->device));
    } else {
        set(Field::signedInUser, account_.signedInUser, std::optional<User>());
        set(Field::registeredDevice, account_.registeredDevice, std::optional<Device>());
    }
}

void AppState::checkAuthRevoked() {
    // Only the host's own device counts: a revocation seen only in the listed devices does not.
    const auto device = currentHostDevice();
    if (!device || !device->isAuthRevoked()) return;
    log_.error("device auth has been revoked — signing out (device={})", pub(device->id));
    signOut();
}

Task<void> AppState::refreshKnownDevices() {
    auto self = shared_from_this();
    if (!env_.backend) co_return;
    auto devices = co_await env_.backend->listDevices();
    // A failure keeps the last list and the persisted store as they are; the caller goes on.
    if (!devices) co_return;
    set(Field::knownDevices, account_.knownDevices, std::move(*devices));
    trustedDeviceStore_->sync(account_.knownDevices);
    checkAuthRevoked();
}

Task<void> AppState::runRefreshKnownDevices(std::weak_ptr<AppState> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->refreshKnownDevices();
}

}  // namespace zorv
