// Token upkeep and the end of a session: refresh (one at a time), the fresh-token check, TURN
// credentials, sign-out with server-side revocation, and the local clearing they share.

#include "Platform/AsyncLatch.hpp"
#include "ZorvShared/Account/AuthController.hpp"
#include "ZorvShared/Account/AuthErrorText.hpp"

namespace zorv {

// One refresh on its way to the backend. Callers presenting the same refresh token wait for it
// instead of spending that token a second time.
struct AuthController::RefreshFlight {
    explicit RefreshFlight(const Executor& executor, std::string token) : refreshToken(std::move(token)), done(executor) {}
    std::string refreshToken;
    AsyncLatch done;
    std::optional<AuthResult<void>> outcome;
};

Task<AuthResult<void>> AuthController::refreshTokens(std::string refresh) {
    // Refreshes run one at a time. A rotating refresh token can be spent once: a second request
    // with it would be refused and sign the device out.
    while (auto flight = refreshInFlight_) {
        co_await flight->done.wait();
        if (!flight->outcome) {
            // Its owner went away without an answer (teardown): nobody is refreshing any more.
            if (refreshInFlight_ == flight) refreshInFlight_.reset();
            continue;
        }
        if (flight->refreshToken == refresh) co_return *flight->outcome;
    }
    auto flight = std::make_shared<RefreshFlight>(executor_, refresh);
    refreshInFlight_ = flight;
    flight->outcome = co_await sendRefresh(std::move(refresh));
    if (refreshInFlight_ == flight) refreshInFlight_.reset();
    flight->done.open();
    co_return *flight->outcome;
}

Task<AuthResult<void>> AuthController::sendRefresh(std::string refresh) {
    auto answer = co_await api_->refresh(std::move(refresh));
    if (!answer.ok()) co_return fail(answer.error());
    // The presented token is spent: its successor is kept first, so a failure saving the access
    // token never leaves only the spent one behind.
    if (auto saved = refreshStore_->save(answer->refreshToken); !saved.ok()) co_return fail(saved.error());
    if (auto saved = tokenStore_->save(answer->token); !saved.ok()) co_return fail(saved.error());
    co_await setBearer(answer->token);
    co_return AuthResult<void>{};
}

Task<std::optional<std::string>> AuthController::refreshAccessTokenIfPossible() {
    const auto refresh = textOf(refreshStore_->load());
    if (!refresh) co_return currentAccessToken();
    auto refreshed = co_await refreshTokens(*refresh);
    if (!refreshed.ok()) co_return std::nullopt;
    co_return currentAccessToken();
}

Task<std::optional<std::string>> AuthController::ensureFreshAccessToken() {
    const auto access = textOf(tokenStore_->load());
    if (!access) co_return co_await refreshAccessTokenIfPossible();
    if (accessTokenIsExpiringSoon(*access, accessTokenLeewaySeconds, env_.clock->wall())) {
        auto fresh = co_await refreshAccessTokenIfPossible();
        if (fresh) co_return fresh;
        co_return currentAccessToken();
    }
    co_return access;
}

Task<APIResult<TurnCredentials>> AuthController::turnCredentials(std::string deviceId) {
    auto first = co_await api_->turnCredentials(deviceId);
    if (first.ok() || first.error().kind != ZorvAPIError::Kind::unauthorised) co_return first;
    const auto refresh = textOf(refreshStore_->load());
    if (!refresh) co_return fail(ZorvAPIError::unauthorised());
    auto refreshed = co_await refreshTokens(*refresh);
    if (!refreshed.ok()) {
        if (const auto* api = refreshed.error().apiError()) co_return fail(*api);
        // The new tokens could not be stored, so the request would go out with the rejected
        // token again: the caller sees the rejection.
        log_.error("turnCredentials refresh not stored kind={} error={}", pub(kindText()),
                   pub(refreshed.error().description()));
        co_return fail(ZorvAPIError::unauthorised());
    }
    co_return co_await api_->turnCredentials(std::move(deviceId));
}

Task<AuthController::SignOutResult> AuthController::signOut() {
    auto result = co_await revokeServerRefreshCredentialsForCurrentDevice();
    clearLocalAuthArtifacts();
    co_await setBearer(std::nullopt);
    if (const auto* local = std::get_if<SignOutResult::LocalOnly>(&result.value)) {
        setState(State::error(local->message));
    } else {
        setState(State::idle());
    }
    co_return result;
}

Task<AuthController::SignOutResult> AuthController::revokeServerRefreshCredentialsForCurrentDevice() {
    const std::string prefix(AuthErrorText::signOutWarningPrefix);
    const bool heldRefresh = refreshStore_->load().has_value();
    const auto deviceId = currentRegisteredDeviceId();
    if (!deviceId) {
        if (heldRefresh)
            co_return SignOutResult::localOnly(prefix + "Zorv could not identify this registered device.");
        co_return SignOutResult::serverConfirmed(0);
    }
    auto revoked = co_await api_->revokeDevice(*deviceId);
    if (revoked.ok()) co_return SignOutResult::serverConfirmed(revoked->revokedTokens);
    const AuthError error(revoked.error());
    const auto refresh = textOf(refreshStore_->load());
    if (!error.isUnauthorisedAuthError() || !refresh)
        co_return SignOutResult::localOnly(prefix + AuthErrorText::describeSignOutRevocationError(error, baseURLText()));
    auto refreshed = co_await refreshTokens(*refresh);
    if (!refreshed.ok())
        co_return SignOutResult::localOnly(
            prefix + AuthErrorText::describeSignOutRevocationError(refreshed.error(), baseURLText()));
    auto again = co_await api_->revokeDevice(*deviceId);
    if (again.ok()) co_return SignOutResult::serverConfirmed(again->revokedTokens);
    co_return SignOutResult::localOnly(
        prefix + AuthErrorText::describeSignOutRevocationError(AuthError(again.error()), baseURLText()));
}

void AuthController::clearLocalAuthArtifacts() {
    (void)tokenStore_->clear();
    (void)refreshStore_->clear();
    setReportedStaleDeviceIds({}, true);
    setLastCacheMissRePOSTAt(std::nullopt);
}

Task<void> AuthController::endSessionAfterUnrecoverableAuth() {
    clearLocalAuthArtifacts();
    co_await setBearer(std::nullopt);
    setState(State::idle());
    log_.info("endSessionAfterUnrecoverableAuth kind={}", pub(kindText()));
}

}  // namespace zorv
