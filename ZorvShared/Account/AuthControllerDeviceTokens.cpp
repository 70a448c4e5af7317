// Device-bound tokens: the refresh token is bound to the registered device on the backend, and the
// access token in use carries the device's id in its "deviceId" claim.
//
// Every refresh answer rotates the refresh token: the one presented is spent. So the new refresh
// token is saved the moment it arrives, before anything else can fail, and a failure later never
// leaves only a spent refresh token in the keychain.

#include "ZorvShared/Account/AuthController.hpp"

namespace zorv {

bool AuthController::isBoundTo(const std::string& token, const std::string& deviceId) {
    const auto claim = deviceIdClaim(token);
    return claim && *claim == deviceId;
}

Task<AuthResult<void>> AuthController::ensureDeviceBoundAccessToken(const Device& device,
                                                                    std::optional<std::string> signInRefresh) {
    const std::string deviceId = device.id;
    if (auto access = textOf(tokenStore_->load()); access && isBoundTo(*access, deviceId)) {
        co_await setBearer(*access);
        co_return AuthResult<void>{};
    }
    std::optional<std::string> refresh = signInRefresh;
    if (!refresh) refresh = textOf(refreshStore_->load());
    if (!refresh) {
        log_.error("ensureDeviceBoundAccessToken missing refresh kind={} deviceId={}", pub(kindText()), pub(deviceId));
        co_return fail(deviceTokenRequiredRefusal());
    }
    auto rotated = co_await rotateToDeviceBoundAccess(deviceId, *refresh);
    if (rotated.ok()) co_return AuthResult<void>{};
    log_.error("rotateToDeviceBoundAccess failed kind={} deviceId={} error={}", pub(kindText()), pub(deviceId),
               pub(rotated.error().description()));

    // An access token that is bound to some device may ask for tokens of this one.
    const auto access = textOf(tokenStore_->load());
    if (!access || !deviceIdClaim(*access)) co_return fail(deviceTokenRequiredRefusal());
    auto issued = co_await api_->issueDeviceSessionTokens(deviceId);
    if (!issued.ok()) co_return fail(issued.error());
    co_return co_await persistDeviceSessionTokens(std::move(*issued));
}

Task<AuthResult<void>> AuthController::rotateToDeviceBoundAccess(std::string deviceId, std::string refreshToken) {
    auto attached = co_await attachRefreshToDevice(deviceId, refreshToken, "pre_refresh");
    if (!attached.ok()) co_return attached;
    auto first = co_await api_->refresh(refreshToken);
    if (!first.ok()) co_return fail(first.error());
    // The presented refresh token is spent now: keep its successor whatever happens next.
    if (auto saved = refreshStore_->save(first->refreshToken); !saved.ok()) co_return fail(saved.error());
    if (isBoundTo(first->token, deviceId)) {
        if (auto saved = tokenStore_->save(first->token); !saved.ok()) co_return fail(saved.error());
        co_await setBearer(first->token);
        co_return AuthResult<void>{};
    }
    log_.info("refresh missing deviceId claim; retrying bind+rotate deviceId={} got={}", pub(deviceId),
              pub(deviceIdClaim(first->token).value_or("nil")));

    attached = co_await attachRefreshToDevice(deviceId, first->refreshToken, "post_refresh_retry");
    if (!attached.ok()) co_return attached;
    auto second = co_await api_->refresh(first->refreshToken);
    if (!second.ok()) co_return fail(second.error());
    if (auto saved = refreshStore_->save(second->refreshToken); !saved.ok()) co_return fail(saved.error());
    if (isBoundTo(second->token, deviceId)) {
        if (auto saved = tokenStore_->save(second->token); !saved.ok()) co_return fail(saved.error());
        co_await setBearer(second->token);
        co_return AuthResult<void>{};
    }
    log_.error("refresh retry still unbound deviceId={} got={}", pub(deviceId),
               pub(deviceIdClaim(second->token).value_or("nil")));
    co_return fail(deviceTokenRequiredRefusal());
}

Task<AuthResult<void>> AuthController::attachRefreshToDevice(std::string deviceId, std::string refreshToken,
                                                             std::string context) {
    auto answer = co_await api_->registerDeviceTokenBinding(deviceId, std::move(refreshToken));
    if (!answer.ok()) co_return fail(answer.error());
    if (!answer->ok) {
        log_.error("token-binding ok=false context={} deviceId={}", pub(context), pub(deviceId));
        co_return fail(refreshBindFailedRefusal());
    }
    co_return AuthResult<void>{};
}

Task<AuthResult<void>> AuthController::persistDeviceSessionTokens(ZorvAPIClient::DeviceSessionTokens tokens) {
    // Newly issued tokens spend nothing, so the order of the two saves loses no credential.
    if (auto saved = tokenStore_->save(tokens.token); !saved.ok()) co_return fail(saved.error());
    if (auto saved = refreshStore_->save(tokens.refreshToken); !saved.ok()) co_return fail(saved.error());
    co_await setBearer(tokens.token);
    co_return AuthResult<void>{};
}

}  // namespace zorv
