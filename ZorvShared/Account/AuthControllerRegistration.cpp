// Device registration: reuse the registration the backend still lists, else register with the
// device identity key; and the periodic check that the backend still knows this device.

#include "ZorvShared/Account/AuthController.hpp"
#include "ZorvShared/Account/KeychainHangGuard.hpp"

namespace zorv {

namespace {
std::string kindsText(const std::vector<Device>& devices) {
    std::string text;
    for (const auto& d : devices) {
        if (!text.empty()) text += ",";
        text += std::string(enumName(d.kind));
    }
    return text;
}
}  // namespace

Task<AuthResult<Device>> AuthController::ensureDeviceRegistered(std::optional<std::string> signInRefresh,
                                                                StoredRegistration stored) {
    log_.info("ensureDevice start kind={}", pub(kindText()));
    const bool reuse = stored == StoredRegistration::reuse;
    std::optional<std::string> refreshInHand = signInRefresh;
    if (!refreshInHand && reuse) refreshInHand = co_await guardedTokenLoad(refreshStore_, "registrationRefresh");

    // Loaded on every call, so a missing identity key is created even when the cached id matches.
    auto identityStore = env_.identityStore;
    auto loadIdentity = [identityStore] { return identityStore->loadOrCreate(); };
    const std::string identityLabel = "ensureDevice.identity." + kindText();
    auto identity = co_await withKeychainHangGuard(identityLabel, keychainHangGuardTimeout, loadIdentity,
                                                   guardClock(), pool());
    std::optional<AuthError> identityError;
    if (!identity.ok()) identityError = identity.error();
    else if (!identity->ok()) identityError = identity->error();
    if (identityError) {
        log_.error("ensureDevice identity read STALLED kind={} error={}", pub(kindText()),
                   pub(identityError->description()));
        co_return fail(*identityError);
    }
    const DeviceIdentity& key = identity->value();
    const DeviceDescriptor descriptor = env_.describeDevice(kind_);
    log_.info("ensureDevice identity loaded pubKeyPrefix={}", pub(key.publicKeyBase64.substr(0, 8)));
    if (!reuse) co_return co_await registerDevice(key, descriptor, refreshInHand, stored);

    auto deviceStore = deviceStore_;
    auto legacyDeviceStore = legacyDeviceStore_;
    auto readCachedId = [deviceStore, legacyDeviceStore] { return cachedDeviceId(*deviceStore, *legacyDeviceStore); };
    const std::string cachedLabel = "ensureDevice.cachedId." + kindText();
    auto cached = co_await withKeychainHangGuard(cachedLabel, keychainHangGuardTimeout, readCachedId, guardClock(),
                                                 pool());
    if (!cached.ok()) {
        log_.error("ensureDevice cached-id read STALLED kind={} error={}", pub(kindText()),
                   pub(cached.error().description()));
        co_return fail(cached.error());
    }

    if (const auto& hit = *cached) {
        log_.info("ensureDevice cached-id present id={} isLegacy={}", pub(hit->id), pub(hit->isLegacy));
        auto list = co_await api_->listDevices();
        if (!list.ok()) co_return fail(list.error());
        log_.info("ensureDevice listDevices count={} kinds={}", pub(list->size()), pub(kindsText(*list)));
        const Device* match = nullptr;
        for (const auto& d : *list) {
            if (d.id == hit->id && d.kind == kind_) {
                match = &d;
                break;
            }
        }
        if (match) {
            Device device = *match;
            log_.info("ensureDevice cache-matched id={}", pub(device.id));
            if (hit->isLegacy) (void)deviceStore_->save(device.id);
            std::optional<std::string> refresh = refreshInHand;
            if (!refresh) refresh = co_await guardedTokenLoad(refreshStore_, "cacheHitRefresh");
            bool bound = false;
            if (refresh) {
                auto attached = co_await attachRefreshToDevice(device.id, *refresh, "cache_hit");
                bound = attached.ok();
            }
            // A sign-in after a sign-out (or after another device signed this one out) finds its
            // device listed as revoked; the backend takes the new sign-in's binding as signing the
            // device in again, so the listed revocation is stale once the binding is accepted.
            if (bound && device.isAuthRevoked()) {
                log_.info("ensureDevice revoked device signed in again id={}", pub(device.id));
                device = device.withAuthRevokedCleared();
            }
            setReportedStaleDeviceIds({}, true);
            setLastCacheMissRePOSTAt(std::nullopt);
            co_return device;
        }
        if (reportedStaleDeviceIds_.count(hit->id)) {
            log_.info("ensureDevice cache-miss repeat — re-POST kind={} cached={}", pub(kindText()), pub(hit->id));
        } else {
            log_.error("ensureDevice cache-miss; backend has no matching device, will re-POST kind={} cached={}",
                       pub(kindText()), pub(hit->id));
        }
        auto ids = reportedStaleDeviceIds_;
        ids.insert(hit->id);
        setReportedStaleDeviceIds(std::move(ids), true);
        (void)deviceStore_->clear();
        (void)legacyDeviceStore_->clear();
    }
    co_return co_await registerDevice(key, descriptor, refreshInHand, stored);
}

Task<AuthResult<Device>> AuthController::registerDevice(const DeviceIdentity& identity,
                                                        const DeviceDescriptor& descriptor,
                                                        std::optional<std::string> refreshInHand,
                                                        StoredRegistration stored) {
    DeviceRegistration body;
    body.kind = descriptor.kind;
    body.name = descriptor.name;
    body.modelIdentifier = descriptor.modelIdentifier;
    body.publicKey = identity.publicKeyBase64;
    body.nativeWidth = descriptor.nativeWidth;
    body.nativeHeight = descriptor.nativeHeight;
    body.nativeScale = descriptor.nativeScale;
    body.refreshToken = refreshInHand;
    body.isAgent = isZorvHost(kind_);
    log_.info("ensureDevice POST /v1/devices kind={} name={} isAgent={}", pub(std::string(enumName(body.kind))),
              pub(body.name), pub(*body.isAgent));
    auto registered = co_await api_->registerDevice(body);
    if (!registered.ok()) {
        log_.error("ensureDevice POST /v1/devices FAILED kind={} error={}", pub(kindText()),
                   pub(AuthError(registered.error()).description()));
        co_return fail(registered.error());
    }
    const Device device = *registered;
    log_.info("ensureDevice POST /v1/devices OK id={} trust={}", pub(device.id),
              pub(std::string(enumName(device.trustStatus))));
    // Set aside, the stored id stays until the caller has stored the new device's credentials.
    if (stored == StoredRegistration::reuse) {
        saveRegisteredDeviceId(device.id);
        std::optional<std::string> refresh = refreshInHand;
        if (!refresh) refresh = co_await guardedTokenLoad(refreshStore_, "registerRefresh");
        if (refresh) (void)co_await attachRefreshToDevice(device.id, *refresh, "register");
    }
    setLastCacheMissRePOSTAt(env_.clock->wall());
    co_return device;
}

void AuthController::saveRegisteredDeviceId(const std::string& deviceId) {
    if (auto saved = deviceStore_->save(deviceId); !saved.ok()) {
        log_.error("ensureDevice deviceStore.save FAILED kind={} id={} error={}", pub(kindText()), pub(deviceId),
                   pub(saved.error().description()));
    }
}

Task<std::optional<Device>> AuthController::verifyDeviceRegistrationHealth() {
    const auto* signedIn = state_.signedIn();
    if (!signedIn) {
        log_.info("verifyDevice skip — not signed in kind={}", pub(kindText()));
        co_return std::nullopt;
    }
    const User user = signedIn->user;
    const Device current = signedIn->device;
    auto list = co_await api_->listDevices();
    if (!list.ok()) {
        log_.error("verifyDevice failed kind={} error={}", pub(kindText()), pub(AuthError(list.error()).description()));
        co_return current;
    }
    for (const auto& d : *list) {
        if (d.id == current.id && d.kind == kind_) {
            log_.info("verifyDevice ok kind={} id={}", pub(kindText()), pub(current.id));
            if (d.trustStatus == current.trustStatus) co_return current;
            // The account trusted, blocked or set back this device meanwhile: the host shows it.
            log_.info("verifyDevice trust changed kind={} id={} trust={}", pub(kindText()), pub(d.id),
                      pub(std::string(enumName(d.trustStatus))));
            setState(State::signedIn(user, d));
            co_return d;
        }
    }
    // A clock set back counts as within the cooldown; at exactly the cooldown it is over.
    if (lastCacheMissRePOSTAt_ && env_.clock->wall() - *lastCacheMissRePOSTAt_ < registrationCooldown) {
        log_.info("verifyDevice mismatch within re-POST cooldown — skipping kind={} cached={}", pub(kindText()),
                  pub(current.id));
        co_return current;
    }
    if (reportedStaleDeviceIds_.count(current.id)) {
        log_.info("verifyDevice mismatch repeat after cooldown — retrying kind={} cached={}", pub(kindText()),
                  pub(current.id));
    } else {
        log_.error("verifyDevice mismatch — registered id missing on backend; re-POSTing kind={} cached={} "
                   "backendKinds={}",
                   pub(kindText()), pub(current.id), pub(kindsText(*list)));
    }
    (void)deviceStore_->clear();
    (void)legacyDeviceStore_->clear();
    auto registered = co_await ensureDeviceRegistered(std::nullopt);
    if (!registered.ok()) {
        log_.error("verifyDevice failed kind={} error={}", pub(kindText()),
                   pub(logDescription(registered.error())));
        co_return current;
    }
    setState(State::signedIn(user, *registered));
    co_return *registered;
}

std::optional<std::string> AuthController::currentRegisteredDeviceId() {
    if (const auto* s = state_.signedIn()) return s->device.id;
    return textOf(deviceStore_->load());
}

}  // namespace zorv
