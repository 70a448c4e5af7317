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
    log_.error("rotateToDeviceBoundAccess failed kind={} deviceId={} error={}", pub(kindText()),
               pub(deviceId), pub(logDescription(rotated.error())));

    // An access token that is bound to some device may ask for tokens of this one.
    const auto access = textOf(tokenStore_->load());
    if (!access || !deviceIdClaim(*access)) co_return fail(deviceTokenRequiredRefusal());
    auto issued = co_await api_->issueDeviceSessionTokens(deviceId);
    if (!issued.ok()) co_return fail(issued.error());
    co_return co_await persistDeviceSessionTokens(std::move(*issued));
}

Task<AuthResult<bool>> AuthController::keepRotation(ZorvAPIClient::RefreshResponse answer, std::string deviceId) {
    // The presented refresh token is spent now: keep its successor whatever happens next.
    if (auto saved = refreshStore_->save(answer.refreshToken); !saved.ok()) co_return fail(saved.error());
    if (!isBoundTo(answer.token, deviceId)) co_return false;
    if (auto saved = tokenStore_->save(answer.token); !saved.ok()) co_return fail(saved.error());
    co_await setBearer(answer.token);
    co_return true;
}

Task<AuthResult<void>> AuthController::rotateToDeviceBoundAccess(std::string deviceId, std::string refreshToken) {
    static constexpr const char* contexts[] = {"pre_refresh", "post_refresh_retry"};
    std::string presented = refreshToken;
    for (const char* context : contexts) {
        const std::string contextText = context;
        auto attached = co_await attachRefreshToDevice(deviceId, presented, contextText);
        if (!attached.ok()) co_return attached;
        auto answer = co_await api_->refresh(presented);
        if (!answer.ok()) co_return fail(answer.error());
        const std::string got = deviceIdClaim(answer->token).value_or("nil");
        presented = answer->refreshToken;
        auto kept = co_await keepRotation(std::move(*answer), deviceId);
        if (!kept.ok()) co_return fail(kept.error());
        if (*kept) co_return AuthResult<void>{};
        if (contextText == "pre_refresh") {
            log_.info("refresh missing deviceId claim; retrying bind+rotate deviceId={} got={}", pub(deviceId), pub(got));
        } else {
            log_.error("refresh retry still unbound deviceId={} got={}", pub(deviceId), pub(got));
        }
    }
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
