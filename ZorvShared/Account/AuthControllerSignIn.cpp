// Signing in: Apple, Google and the e-mailed one-time code, and the finish they share.

#include "ZorvShared/Account/AuthController.hpp"

#include "Platform/Encoding.hpp"
#include "ZorvShared/Account/AuthErrorText.hpp"

namespace zorv {

Task<void> AuthController::signInWithApple(std::string identityToken, std::optional<std::string> authorizationCode,
                                           std::optional<std::string> fullName) {
    auto api = api_;
    // Named first: g++ 12 destroys temporaries written inside a co_await expression twice.
    std::function<Task<APIResult<AuthResponse>>()> call = [api, identityToken, authorizationCode, fullName] {
        return api->signInWithApple(identityToken, authorizationCode, fullName);
    };
    std::string operation = "signInWithApple";
    co_await signInWithProvider(std::move(operation), std::move(call));
}

Task<void> AuthController::signInWithGoogle(std::string idToken) {
    auto api = api_;
    std::function<Task<APIResult<AuthResponse>>()> call = [api, idToken] { return api->signInWithGoogle(idToken); };
    std::string operation = "signInWithGoogle";
    co_await signInWithProvider(std::move(operation), std::move(call));
}

Task<void> AuthController::signInWithProvider(std::string operation,
                                               std::function<Task<APIResult<AuthResponse>>()> call) {
    log_.info("{} invoked kind={}", pub(operation), pub(kindText()));
    setState(State::signingIn());
    auto response = co_await call();
    std::optional<AuthError> failure;
    if (!response.ok()) {
        failure = response.error();
    } else {
        auto finished = co_await finalize(std::move(*response));
        if (finished.ok()) co_return;
        failure = finished.error();
    }
    log_.error("{} failed kind={} error={}", pub(operation), pub(kindText()), pub(logDescription(*failure)));
    std::string message = AuthErrorText::describeAuthError("Sign-in failed", *failure, baseURLText());
    std::string shown = AuthErrorText::shownAuthError("Sign-in failed", BackendFailureWords::Call::account,
                                                      *failure, baseURLText(), message);
    setState(State::error(std::move(message), std::move(shown)));
}

Task<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> AuthController::requestEmailOTP(std::string email) {
    log_.info("requestEmailOTP invoked kind={} baseURL={}", pub(kindText()), pub(baseURLText()));
    auto response = co_await api_->requestEmailOTP(std::move(email));
    if (response.ok()) {
        log_.info("requestEmailOTP ok kind={}", pub(kindText()));
    } else {
        const AuthError error(response.error());
        log_.error("requestEmailOTP failed kind={} baseURL={} classification={} error={}", pub(kindText()),
                   pub(baseURLText()), pub(classifyAuthError(error.failure())), pub(error.description()));
    }
    co_return response;
}

Task<AuthController::EmailOTPVerifyOutcome> AuthController::verifyEmailOTP(std::string requestId, std::string code) {
    log_.info("verifyEmailOTP invoked kind={}", pub(kindText()));
    setState(State::signingIn());
    auto response = co_await api_->verifyEmailOTP(std::move(requestId), std::move(code));
    if (!response.ok()) {
        const AuthError error(response.error());
        log_.error("verifyEmailOTP verify-endpoint failed kind={} baseURL={} classification={} error={}",
                   pub(kindText()), pub(baseURLText()), pub(classifyAuthError(error.failure())),
                   pub(error.description()));
        std::string message = AuthErrorText::describeAuthError("Email sign-in failed", error, baseURLText());
        std::string shown = AuthErrorText::shownAuthError("", BackendFailureWords::Call::checkCode, error,
                                                          baseURLText(), message);
        setState(State::error(message, shown));
        co_return EmailOTPVerifyOutcome::verifyFailed(std::move(message), std::move(shown));
    }
    auto finished = co_await finalize(std::move(*response));
    if (!finished.ok()) {
        const AuthError& error = finished.error();
        log_.error(
            "verifyEmailOTP finalize failed (code accepted) kind={} baseURL={} classification={} error={}",
            pub(kindText()), pub(baseURLText()), pub(logClassification(error)), pub(logDescription(error)));
        std::string message = AuthErrorText::describeFinalizeError(error, baseURLText());
        std::string shown =
            AuthErrorText::shownAuthError("Your code was accepted, but Zorv couldn't finish signing in",
                                          BackendFailureWords::Call::account, error, baseURLText(), message);
        setState(State::error(message, shown));
        co_return EmailOTPVerifyOutcome::finalizeFailed(std::move(message), std::move(shown));
    }
    co_return EmailOTPVerifyOutcome::signedIn();
}

Task<AuthResult<void>> AuthController::finalize(AuthResponse response) {
    log_.info("finalize start kind={} userId={}", pub(kindText()), pub(response.user.id));
    const std::string refresh(trimWhitespaceAndNewlines(response.refreshToken));
    if (refresh.empty()) {
        log_.error("finalize missing refreshToken kind={}", pub(kindText()));
        co_return fail(missingRefreshTokenRefusal());
    }
    // The access token is kept byte for byte; only the refresh token is trimmed.
    if (auto saved = tokenStore_->save(response.token); !saved.ok()) co_return fail(saved.error());
    if (auto saved = refreshStore_->save(refresh); !saved.ok()) co_return fail(saved.error());
    if (!refreshStore_->load()) log_.error("finalize refresh keychain read-back nil kind={}", pub(kindText()));
    co_await setBearer(response.token);

    log_.info("finalize calling ensureDeviceRegistered kind={}", pub(kindText()));
    auto device = co_await ensureDeviceRegistered(refresh);
    if (!device.ok()) co_return fail(device.error());
    auto bound = co_await ensureDeviceBoundAccessToken(*device, refresh);
    if (!bound.ok()) co_return fail(bound.error());
    log_.info("finalize device-registered kind={} id={} trust={}", pub(kindText()), pub(device->id),
              pub(std::string(enumName(device->trustStatus))));
    setState(State::signedIn(std::move(response.user), std::move(*device)));
    co_return AuthResult<void>{};
}

}  // namespace zorv
