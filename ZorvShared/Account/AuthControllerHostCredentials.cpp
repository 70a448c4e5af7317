// A host borrows the credentials of the client app on the same machine: it proves the account with
// the client's access token, registers itself under that account and has the backend issue tokens
// bound to the host device. On Linux the client app's items are its kind's items in the same
// keychain. Host kinds only; a client kind answers false and touches nothing.

#include "ZorvShared/Account/AuthController.hpp"

namespace zorv {

Task<bool> AuthController::bootstrapHostFromPeerCredentialsIfNeeded() {
    if (!isZorvHost(kind_)) co_return false;
    const auto hostAccess = co_await guardedTokenLoad(tokenStore_, "peerMint.hostAccess");
    if (hostAccess) co_return false;
    co_return co_await mintFromPeerCredentials(StoredRegistration::reuse);
}

Task<bool> AuthController::mintFromPeerCredentials(StoredRegistration stored) {
    auto peerAccessStore = makeStore(accessTokenStoreService(DeviceKind::clientMac));
    auto peerRefreshStore = makeStore(refreshTokenStoreService(DeviceKind::clientMac));
    auto peerAccess = co_await guardedTokenLoad(peerAccessStore, "peerMint.peerAccess");
    if (!peerAccess) peerAccess = co_await guardedTokenLoad(legacyAccessTokenStore_, "peerMint.legacyAccess");
    if (!peerAccess) {
        log_.info("host peer-mint skipped: no clientMac access token kind={}", pub(kindText()));
        co_return false;
    }
    log_.info("host peer-mint start (clientMac actor minting hostMac tokens) kind={}", pub(kindText()));
    auto minted = co_await runPeerMint(peerAccessStore, peerRefreshStore, *peerAccess, stored);
    if (minted.ok() && *minted) co_return true;
    // The client app's token must not stay in force for the host: without credentials of its own
    // the host has none, otherwise its own take over again.
    std::optional<std::string> own;
    if (stored == StoredRegistration::setAside) own = textOf(tokenStore_->load());
    co_await setBearer(own);
    if (!minted.ok())
        log_.error("host peer-mint failed kind={} classification={} error={}", pub(kindText()),
                   pub(logClassification(minted.error())), pub(logDescription(minted.error())));
    co_return false;
}

Task<AuthResult<bool>> AuthController::runPeerMint(std::shared_ptr<TokenStore> peerAccessStore,
                                                   std::shared_ptr<TokenStore> peerRefreshStore,
                                                   std::string peerAccess, StoredRegistration stored) {
    co_await setBearer(peerAccess);
    auto user = co_await api_->me();
    if (!user.ok()) co_return fail(user.error());
    auto registered = co_await ensureDeviceRegistered(std::nullopt, stored);
    if (!registered.ok()) co_return fail(registered.error());
    Device device = *registered;
    log_.info("host peer-mint device-registered kind={} id={} trust={}", pub(kindText()), pub(device.id),
              pub(std::string(enumName(device.trustStatus))));
    if (stored == StoredRegistration::setAside && device.trustStatus != DeviceTrustStatus::trusted) {
        // Tokens for a device the backend does not trust would be refused just the same: the host
        // keeps its own and waits for the account to trust it.
        log_.error("host peer-mint declined: device still {} kind={} id={}",
                   pub(std::string(enumName(device.trustStatus))), pub(kindText()), pub(device.id));
        if (const auto* current = state_.signedIn(); current && current->device.id == device.id)
            setState(State::signedIn(current->user, device));
        co_return false;
    }
    const bool wasRevoked = device.isAuthRevoked();
    if (wasRevoked) {
        auto rebound = co_await refreshPeerAccessForRevokedRebind(peerAccessStore, peerRefreshStore);
        if (!rebound.ok()) co_return fail(rebound.error());
    }
    auto issued = co_await api_->issueDeviceSessionTokens(device.id);
    if (!issued.ok()) co_return fail(issued.error());
    // The new tokens replace the host's own in place; its device id follows once they are stored.
    auto persisted = co_await persistDeviceSessionTokens(std::move(*issued));
    if (!persisted.ok()) co_return fail(persisted.error());
    if (stored == StoredRegistration::setAside) saveRegisteredDeviceId(device.id);
    if (wasRevoked) device = device.withAuthRevokedCleared();
    const std::string deviceId = device.id;
    setState(State::signedIn(std::move(*user), std::move(device)));
    log_.info("host peer-mint complete; signedIn kind={} id={}", pub(kindText()), pub(deviceId));
    co_return true;
}

Task<AuthResult<void>> AuthController::refreshPeerAccessForRevokedRebind(std::shared_ptr<TokenStore> peerAccessStore,
                                                                         std::shared_ptr<TokenStore> peerRefreshStore) {
    auto refresh = co_await guardedTokenLoad(peerRefreshStore, "peerRebind.peerRefresh");
    if (!refresh) refresh = co_await guardedTokenLoad(legacyRefreshTokenStore_, "peerRebind.legacyRefresh");
    if (!refresh) co_return fail(ZorvAPIError::unauthorised());
    auto answer = co_await api_->refresh(*refresh);
    if (!answer.ok()) co_return fail(answer.error());
    // The client app's refresh token was just spent: its successor is kept before anything else.
    if (auto saved = peerRefreshStore->save(answer->refreshToken); !saved.ok()) co_return fail(saved.error());
    if (auto saved = peerAccessStore->save(answer->token); !saved.ok()) co_return fail(saved.error());
    co_await setBearer(answer->token);
    co_return AuthResult<void>{};
}

Task<bool> AuthController::discardStaleCrossAccountHostTokenIfNeeded(std::string hostAccess) {
    if (!isZorvHost(kind_)) co_return false;
    const auto hostUser = userIdClaim(hostAccess);
    if (!hostUser) co_return false;
    auto peerAccessStore = makeStore(accessTokenStoreService(DeviceKind::clientMac));
    const auto peerAccess = co_await guardedTokenLoad(peerAccessStore, "crossAccount.peerAccess");
    if (!peerAccess) co_return false;
    const auto clientUser = userIdClaim(*peerAccess);
    if (!clientUser || *clientUser == *hostUser) co_return false;
    log_.error("host/client user divergence — discarding stale hostMac token kind={} hostUser={} clientUser={}",
               pub(kindText()), pub(*hostUser), pub(*clientUser));
    (void)tokenStore_->clear();
    (void)refreshStore_->clear();
    (void)deviceStore_->clear();
    co_await setBearer(std::nullopt);
    co_return true;
}

Task<bool> AuthController::recoverHostFromAuthRevokedIfNeeded(const AuthError& error) {
    if (!isZorvHost(kind_) || !error.isUnauthorisedAuthError()) co_return false;
    (void)tokenStore_->clear();
    (void)refreshStore_->clear();
    co_await setBearer(std::nullopt);
    co_return co_await bootstrapHostFromPeerCredentialsIfNeeded();
}

Task<bool> AuthController::reestablishHostDeviceTrust() {
    if (!isZorvHost(kind_)) co_return false;
    log_.error("host device not trusted — re-establishing host trust (re-mint) kind={}", pub(kindText()));
    // The host's credentials are not cleared first: the mint registers anew beside them and
    // replaces them only with tokens in hand.
    const bool minted = co_await mintFromPeerCredentials(StoredRegistration::setAside);
    if (minted) {
        log_.info("host trust re-established kind={} state={}", pub(kindText()),
                  pub(describeStateForLog(state_.summary())));
        co_return true;
    }
    log_.error("host trust re-establishment failed kind={}", pub(kindText()));
    co_return false;
}

}  // namespace zorv
