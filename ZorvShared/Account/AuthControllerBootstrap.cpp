// Restoring the saved session at launch: one shared task, retried after transient failures.

#include "Platform/AsyncLatch.hpp"
#include "ZorvShared/Account/AuthController.hpp"
#include "ZorvShared/Account/AuthErrorText.hpp"

namespace zorv {

namespace {
// Opens the latch when the task ends, however it ends, so no caller waits for ever.
struct OpenOnExit {
    std::shared_ptr<AsyncLatch> latch;
    ~OpenOnExit() { latch->open(); }
};
}  // namespace

Task<void> AuthController::bootstrap() {
    log_.info("bootstrap entry kind={} existingTask={}", pub(kindText()), pub(bootstrapLatch_ != nullptr));
    if (auto inFlight = bootstrapLatch_) {
        log_.info("bootstrap awaiting in-flight task kind={}", pub(kindText()));
        co_await inFlight->wait();
        co_return;
    }
    auto latch = std::make_shared<AsyncLatch>(executor_);
    setBootstrapLatch(latch);
    std::weak_ptr<AuthController> weak = weak_from_this();
    bootstrapTask_.start(
        executor_, [weak, latch](CancelToken cancel) { return runBootstrapTask(weak, latch, std::move(cancel)); },
        "auth-bootstrap");
    co_await latch->wait();
    log_.info("bootstrap done kind={} state={}", pub(kindText()), pub(describeStateForLog(state_.summary())));
    if (bootstrapLatch_ == latch) setBootstrapLatch(nullptr);
}

Task<void> AuthController::runBootstrapTask(std::weak_ptr<AuthController> weak, std::shared_ptr<AsyncLatch> done,
                                            CancelToken cancel) {
    OpenOnExit openOnExit{std::move(done)};
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->performBootstrap();
    const auto& delays = bootstrapRetryDelays();
    for (std::size_t attempt = 0;; ++attempt) {
        if (attempt >= delays.size() || cancel.cancelled()) co_return;
        // Whatever left the state an error is retried; any other state ends the series.
        if (!self->state_.isError()) co_return;
        const Duration delay = delays[attempt];
        self->log_.info("bootstrap transient failure — retry {}/{} in {}s kind={}", pub(attempt + 1),
                        pub(delays.size()), pub(std::chrono::duration_cast<std::chrono::seconds>(delay).count()),
                        pub(self->kindText()));
        // Held weakly while waiting: an owner that lets go of the controller ends the series.
        auto clock = self->env_.clock;
        self.reset();
        (void)co_await clock->sleep(delay, cancel);
        if (cancel.cancelled()) co_return;
        self = weak.lock();
        if (!self) co_return;
        co_await self->performBootstrap();
    }
}

Task<void> AuthController::performBootstrap() {
    co_await migrateLegacySharedTokensIfNeeded();
    log_.info("performBootstrap kind={} baseURL={}", pub(kindText()), pub(baseURLText()));
    const auto access = co_await guardedTokenLoad(tokenStore_, "bootstrapAccess");
    if (!access) {
        log_.info("bootstrap no-saved-token kind={}", pub(kindText()));
        const bool minted = co_await bootstrapHostFromPeerCredentialsIfNeeded();
        if (minted) log_.info("bootstrap done via=peer-client-credentials kind={}", pub(kindText()));
        co_return;
    }
    log_.info("bootstrap saved-token-found, resuming kind={}", pub(kindText()));
    const bool discarded = co_await discardStaleCrossAccountHostTokenIfNeeded(*access);
    if (discarded) {
        const bool minted = co_await bootstrapHostFromPeerCredentialsIfNeeded();
        if (minted) {
            log_.info("bootstrap done via=peer-after-cross-account kind={}", pub(kindText()));
        } else {
            log_.error("cross-account host re-mint unavailable; leaving host signed out kind={}", pub(kindText()));
        }
        co_return;
    }
    co_await setBearer(*access);
    auto resumed = co_await resumeSignedInSession();
    if (resumed.ok()) co_return;
    log_.error("resumeSignedInSession failed kind={} error={}", pub(kindText()),
               pub(logDescription(resumed.error())));

    AuthError failure = resumed.error();
    if (failure.isUnauthorisedAuthError()) {
        const auto refresh = co_await guardedTokenLoad(refreshStore_, "bootstrapRefresh");
        if (refresh) {
            log_.info("attempting token refresh kind={}", pub(kindText()));
            auto refreshed = co_await refreshTokens(*refresh);
            if (refreshed.ok()) {
                auto again = co_await resumeSignedInSession();
                if (again.ok()) co_return;
                failure = again.error();
            } else {
                failure = refreshed.error();
            }
            log_.error("post-refresh resume failed kind={} error={}", pub(kindText()), pub(failure.description()));
        }
    }
    const bool recovered = co_await recoverHostFromAuthRevokedIfNeeded(failure);
    if (recovered) co_return;
    co_await handleBootstrapFailure(failure);
}

Task<void> AuthController::migrateLegacySharedTokensIfNeeded() {
    const auto own = co_await guardedTokenLoad(tokenStore_, "migrate.access");
    if (own) co_return;
    const auto legacyAccess = co_await guardedTokenLoad(legacyAccessTokenStore_, "migrate.legacyAccess");
    if (!legacyAccess) co_return;
    // Hosts never adopt the shared items of the older layout: they belong to the client app.
    if (isZorvHost(kind_)) co_return;
    co_await guardedTokenSave(tokenStore_, *legacyAccess, "migrate.saveAccess");
    const auto legacyRefresh = co_await guardedTokenLoad(legacyRefreshTokenStore_, "migrate.legacyRefresh");
    if (legacyRefresh) co_await guardedTokenSave(refreshStore_, *legacyRefresh, "migrate.saveRefresh");
    co_await guardedTokenClear(legacyAccessTokenStore_, "migrate.clearAccess");
    co_await guardedTokenClear(legacyRefreshTokenStore_, "migrate.clearRefresh");
}

Task<AuthResult<void>> AuthController::resumeSignedInSession() {
    log_.info("resume calling api.me kind={}", pub(kindText()));
    auto user = co_await api_->me();
    if (!user.ok()) co_return fail(user.error());
    log_.info("resume api.me ok kind={} userId={}", pub(kindText()), pub(user->id));
    auto device = co_await ensureDeviceRegistered(std::nullopt);
    if (!device.ok()) co_return fail(device.error());
    if (device->isAuthRevoked()) {
        log_.error("resume device auth-revoked kind={} id={}", pub(kindText()), pub(device->id));
        co_return fail(deviceAuthRevokedRefusal());
    }
    auto bound = co_await ensureDeviceBoundAccessToken(*device, std::nullopt);
    if (!bound.ok()) co_return fail(bound.error());
    log_.info("resume signed-in kind={} id={}", pub(kindText()), pub(device->id));
    setState(State::signedIn(std::move(*user), std::move(*device)));
    co_return AuthResult<void>{};
}

Task<void> AuthController::handleBootstrapFailure(const AuthError& error) {
    if (error.isUnauthorisedAuthError()) {
        clearLocalAuthArtifacts();
        co_await setBearer(std::nullopt);
        setState(State::idle());
        co_return;
    }
    std::string message = AuthErrorText::describeBootstrapError(error, baseURLText());
    std::string shown =
        AuthErrorText::shownAuthError("Could not restore the saved session",
                                      BackendFailureWords::Call::account, error, baseURLText(), message);
    setState(State::error(std::move(message), std::move(shown)));
}

}  // namespace zorv
