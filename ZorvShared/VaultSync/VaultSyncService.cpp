#include "ZorvShared/VaultSync/VaultSyncService.hpp"

#include <algorithm>

#include "Platform/Crypto.hpp"
#include "ZorvShared/VaultSync/GoogleDriveSyncProvider.hpp"

namespace zorv {

namespace {

constexpr const char* kNetworkTransportText = "Network transport failed. Check the connection and retry.";
constexpr const char* kDriveSessionText = "Sign in with Google and grant Drive appDataFolder access to enable Drive sync.";
constexpr const char* kDriveScopeText = "Google Drive sync needs a valid Google session with Drive appDataFolder scope.";
constexpr const char* kICloudSignInText = "Sign in to iCloud in System Settings to enable iCloud sync.";
constexpr const char* kDriveAccountText = "Google Drive sync needs a Google account with Drive appDataFolder access.";
constexpr const char* kICloudNotProvisionedText = "iCloud sync is not provisioned for this build.";
constexpr const char* kConflictText =
    "A remote snapshot exists while this device has unsynced local changes. Preserve the local copy to upload "
    "this device's data, or retry after reviewing the other device.";
constexpr const char* kDecryptText =
    "Could not decrypt the remote snapshot. Unlock with the correct master password or preserve this device's "
    "local copy.";

std::string_view trimSyncApproval(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view VaultSyncService::displayName(Provider provider) {
    switch (provider) {
        case Provider::none: return "Off";
        case Provider::iCloud: return "iCloud";
        case Provider::googleDrive: return "Google Drive";
    }
    return {};
}

std::string_view VaultSyncService::displayName(SyncOperation operation) {
    return operation == SyncOperation::uploading ? "Uploading" : "Downloading";
}

std::string_view VaultSyncService::displayName(RecoveryAction action) {
    switch (action) {
        case RecoveryAction::retry: return "Retry";
        case RecoveryAction::reconnectAccount: return "Reconnect account";
        case RecoveryAction::unlockVault: return "Unlock vault";
        case RecoveryAction::disableSync: return "Disable sync";
        case RecoveryAction::preserveLocalCopy: return "Preserve local copy";
    }
    return {};
}

std::string_view VaultSyncService::id(RecoveryAction action) { return enumName(action); }

std::string VaultSyncService::SyncState::displayName() const {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, ProviderUnavailable>) return "Unavailable";
            else if constexpr (std::is_same_v<T, AccountRequired>) return "Account required";
            else if constexpr (std::is_same_v<T, Offline>) return "Offline";
            else if constexpr (std::is_same_v<T, DecryptFailure>) return "Decrypt failed";
            else if constexpr (std::is_same_v<T, Conflict>) return "Conflict";
            else if constexpr (std::is_same_v<T, Syncing>) return std::string(VaultSyncService::displayName(s.operation)) + "...";
            else if constexpr (std::is_same_v<T, Disabled>) return "Off";
            else if constexpr (std::is_same_v<T, VaultLocked>) return "Vault locked";
            else return "Synced";
        },
        value);
}

std::optional<std::string> VaultSyncService::SyncState::detail() const {
    return std::visit(
        [](const auto& s) -> std::optional<std::string> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Conflict>) return s.message;
            else if constexpr (requires { s.text; }) return s.text;
            else return std::nullopt;
        },
        value);
}

std::vector<VaultSyncService::RecoveryAction> VaultSyncService::SyncState::recoveryActions() const {
    using A = RecoveryAction;
    return std::visit(
        [](const auto& s) -> std::vector<A> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, ProviderUnavailable> || std::is_same_v<T, Offline>)
                return {A::retry, A::disableSync};
            else if constexpr (std::is_same_v<T, AccountRequired>) return {A::reconnectAccount, A::retry, A::disableSync};
            else if constexpr (std::is_same_v<T, DecryptFailure>) return {A::unlockVault, A::preserveLocalCopy, A::disableSync};
            else if constexpr (std::is_same_v<T, Conflict>) return {A::preserveLocalCopy, A::retry, A::disableSync};
            else if constexpr (std::is_same_v<T, VaultLocked>) return {A::unlockVault, A::disableSync};
            else return {};
        },
        value);
}

VaultSyncService::VaultSyncService(Dependencies dependencies)
    : deps_(std::move(dependencies)), impl_(std::make_shared<NullSyncProvider>()) {
    if (auto saved = deps_.defaults->stringValue(providerDefaultsKey)) {
        if (auto p = enumFromString<Provider>(*saved)) provider_ = *p;
    }
    credentialSyncEnabled_ = deps_.defaults->boolValue(credentialSyncEnabledDefaultsKey).value_or(false);
    if (deps_.vault) {
        lastAcceptedLocalChangeCounter_ = deps_.vault->changeCounter();
        vaultObservation_.start(deps_.executor, [this](CancelToken token) { return watchVault(std::move(token)); },
                                "vault sync watch");
    }
}

VaultSyncService::~VaultSyncService() = default;

VaultSyncService::ObserverId VaultSyncService::addObserver(Observer observer) {
    const ObserverId id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void VaultSyncService::removeObserver(ObserverId id) { observers_.erase(id); }

void VaultSyncService::notify(Property property) {
    // An observer may remove itself (or others) while being told.
    auto snapshot = observers_;
    for (auto& [id, observer] : snapshot) {
        if (observers_.count(id)) observer(property);
    }
}

void VaultSyncService::enableCredentialSync(std::string_view approvalId) {
    const std::string_view trimmed = trimSyncApproval(approvalId);
    if (trimmed.empty()) {
        disableCredentialSync();
        return;
    }
    const bool turnedOn = !credentialSyncEnabled_;
    credentialSyncEnabled_ = true;
    notify(Property::credentialSyncEnabled);
    deps_.defaults->set(credentialSyncEnabledDefaultsKey, true);
    deps_.defaults->set(credentialSyncApprovalDefaultsKey, trimmed);
    // Secrets kept here while they were not sent (and those this device's own metadata-only upload
    // left out of the remote) may be missing there: one pull tells, and uploads only if so.
    if (turnedOn && provider_ != Provider::none && dynamic_cast<NullSyncProvider*>(impl_.get()) == nullptr)
        startPull();
}

void VaultSyncService::disableCredentialSync() {
    credentialSyncEnabled_ = false;
    notify(Property::credentialSyncEnabled);
    deps_.defaults->set(credentialSyncEnabledDefaultsKey, false);
    deps_.defaults->remove(credentialSyncApprovalDefaultsKey);
}

std::string VaultSyncService::deviceIdForSync() {
    if (auto saved = deps_.defaults->stringValue(deviceIdDefaultsKey)) return *saved;
    std::string id = makeUuidString();
    deps_.defaults->set(deviceIdDefaultsKey, id);
    return id;
}

VaultSyncService::SyncState VaultSyncService::recoverableState(const VaultSyncError& error, Provider provider) {
    if (const auto* e = error.as<http::Error>()) {
        // No network, a lost connection, a time-out, a host not found or not answering.
        if (e->kind == http::ErrorKind::cannotConnect || e->kind == http::ErrorKind::timedOut ||
            e->kind == http::ErrorKind::connectionLost) {
            return SyncState::offline(kNetworkTransportText);
        }
    }
    if (const auto* e = error.as<GoogleDriveSyncError>()) {
        switch (e->kind) {
            case GoogleDriveSyncError::Kind::notSignedIn:
                return SyncState::accountRequired(Provider::googleDrive, kDriveSessionText);
            case GoogleDriveSyncError::Kind::transport:
                return SyncState::offline("Network error talking to Google Drive.");
            case GoogleDriveSyncError::Kind::invalidResponse:
                return SyncState::offline("Google Drive returned a malformed sync response. Retry before changing local data.");
            case GoogleDriveSyncError::Kind::badStatus:
                if (e->status == 401 || e->status == 403) return SyncState::accountRequired(Provider::googleDrive, kDriveScopeText);
                return SyncState::offline(e->description());
        }
    }
    if (const auto* e = error.as<CloudKitSyncError>()) {
        switch (e->kind) {
            case CloudKitSyncError::Kind::notSignedIn:
                return SyncState::accountRequired(Provider::iCloud, kICloudSignInText);
            case CloudKitSyncError::Kind::unavailable:
                return SyncState::offline("iCloud is temporarily unavailable. Retry when the connection or iCloud service recovers.");
            case CloudKitSyncError::Kind::providerUnavailable:
                return SyncState::providerUnavailable(e->message);
        }
    }
    if (const auto* e = error.as<CloudKitError>()) {
        using C = CloudKitErrorCode;
        if (e->is(C::networkUnavailable) || e->is(C::networkFailure) || e->is(C::serviceUnavailable) ||
            e->is(C::requestRateLimited) || e->is(C::zoneBusy)) {
            return SyncState::offline("iCloud transport failed. Retry when the connection or iCloud service recovers.");
        }
        if (e->is(C::missingEntitlement) || e->is(C::permissionFailure)) {
            return SyncState::providerUnavailable("iCloud sync is not provisioned for this build.");
        }
        if (e->is(C::notAuthenticated)) return SyncState::accountRequired(Provider::iCloud, kICloudSignInText);
    }
    if (const auto* e = error.as<VaultError>()) {
        if (e->kind == VaultError::Kind::keyUnavailable) return SyncState::vaultLocked();
        if (e->kind == VaultError::Kind::decryptFailed) return SyncState::decryptFailure(kDecryptText);
    }
    switch (provider) {
        case Provider::none: return SyncState::disabled();
        case Provider::iCloud: return SyncState::providerUnavailable(error.description());
        case Provider::googleDrive: return SyncState::offline(error.description());
    }
    return SyncState::disabled();
}

std::string VaultSyncService::lastErrorText(const SyncState& state, const VaultSyncError& error) {
    return state.detail().value_or(error.description());
}

}  // namespace zorv

// ---- published state

namespace zorv {

void VaultSyncService::setState(SyncState state) {
    state_ = std::move(state);
    notify(Property::state);
}

void VaultSyncService::setLastError(std::optional<std::string> text) {
    lastError_ = std::move(text);
    notify(Property::lastError);
}

void VaultSyncService::setRecoverableState(const VaultSyncError& error) {
    SyncState next = recoverableState(error, provider_);
    std::string text = lastErrorText(next, error);
    setState(std::move(next));
    setLastError(std::move(text));
}

void VaultSyncService::setGoogleAccessTokenProvider(GoogleAccessTokenProvider provider) {
    googleAccessTokenProvider_ = std::move(provider);
    if (auto* drive = dynamic_cast<GoogleDriveSyncProvider*>(impl_.get())) drive->setTokenProvider(googleAccessTokenProvider_);
}

bool VaultSyncService::isICloudProviderReady() const {
    if (!deps_.providers.iCloudReadiness) return false;
    return std::holds_alternative<CloudKitSyncProvider::Ready>(deps_.providers.iCloudReadiness(nativeLifecycleHooks_));
}

// ---- pull and upload

Task<void> VaultSyncService::pull() { co_await pullInternal(); }

void VaultSyncService::startPull() {
    spawnDetached(deps_.executor, pullWhileAlive(lifetime_, this), "vault sync pull");
}

Task<void> VaultSyncService::pullWhileAlive(std::weak_ptr<int> alive, VaultSyncService* service) {
    if (alive.expired()) co_return;
    co_await service->pullInternal();
}

Task<void> VaultSyncService::push() { co_await pushIfNeeded(); }

Task<void> VaultSyncService::masterPasswordChanged() {
    const std::weak_ptr<int> alive = lifetime_;
    co_await pullInternal();
    if (alive.expired()) co_return;
    co_await pushIfNeeded();
}

Task<Result<void, VaultError>> VaultSyncService::enableMasterPassword(SecretBytes passphrase) {
    Result<void, VaultError> enabled;
    if (refusedSnapshot_ && deps_.vault->keyMode() == CredentialVault::KeyMode::randomKeychain) {
        RefusedSnapshot refused = *refusedSnapshot_;
        enabled = co_await deps_.vault->enablePassphraseMatching(
            std::move(passphrase), std::move(refused.vault), std::move(refused.passphraseSalt));
    } else {
        enabled = co_await deps_.vault->enablePassphrase(std::move(passphrase));
    }
    co_return enabled;
}

Task<Result<void, VaultError>> VaultSyncService::adoptPassphraseOfRefusedSnapshot(SecretBytes passphrase) {
    if (!refusedSnapshot_) co_return fail(VaultError{VaultError::Kind::refused, "no refused snapshot"});
    const std::weak_ptr<int> alive = lifetime_;
    RefusedSnapshot refused = *refusedSnapshot_;
    auto adopted = co_await deps_.vault->adoptPassphraseFromSnapshot(std::move(passphrase), refused.vault,
                                                                     std::move(refused.passphraseSalt));
    if (alive.expired()) co_return adopted;
    if (!adopted) co_return adopted;
    refusedSnapshot_.reset();
    // The snapshot the user just opened is merged as it was accepted before it failed to open, even if
    // the remote has moved on since; the pull and push that follow bring both sides level.
    if (deps_.vault->mergeRemoteSealed(refused.vault)) {
        lastSyncedAt_ = deps_.clock->wall();
        notify(Property::lastSyncedAt);
        lastAcceptedLocalChangeCounter_ = deps_.vault->changeCounter();
    }
    co_await masterPasswordChanged();
    co_return adopted;
}

Task<bool> VaultSyncService::pullInternal() {
    if (provider_ == Provider::none) {
        setState(SyncState::disabled());
        co_return false;
    }
    if (!deps_.vault->isUnlocked()) {
        setState(SyncState::vaultLocked());
        co_return false;
    }
    setState(SyncState::syncing(SyncOperation::downloading));
    const std::weak_ptr<int> alive = lifetime_;
    const std::shared_ptr<VaultSyncProvider> provider = impl_;
    auto fetched = co_await provider->fetch();
    if (alive.expired()) co_return false;

    bool result = false;
    if (!fetched) {
        setRecoverableState(fetched.error());
    } else if (!fetched->has_value()) {
        co_await pushIfNeeded();
        if (alive.expired()) co_return false;
        result = true;
    } else {
        const RemoteSnapshot& remote = **fetched;
        remoteRevision_ = remote.revision;
        notify(Property::remoteRevision);
        if (!shouldAcceptRemote(remote)) {
            setState(SyncState::conflict(remote.revision, kConflictText));
        } else {
            co_await acceptRemoteSalt(remote.envelope);
            if (alive.expired()) co_return false;
            auto merged = deps_.vault->mergeRemoteSealed(remote.envelope.vault);
            if (!merged) {
                if (merged.error().kind == VaultError::Kind::keyUnavailable) {
                    setState(SyncState::vaultLocked());
                } else {
                    // Kept for a master password changed on the writing device, which the user may type.
                    if (remote.envelope.vault.size() <= maxRefusedSnapshotBytes) {
                        refusedSnapshot_ = RefusedSnapshot{remote.envelope.vault, remote.envelope.passphraseSalt};
                    }
                    setState(SyncState::decryptFailure(kDecryptText));
                    setLastError(std::string(kDecryptText));
                }
            } else {
                refusedSnapshot_.reset();
                lastSyncedAt_ = deps_.clock->wall();
                notify(Property::lastSyncedAt);
                lastAcceptedLocalChangeCounter_ = deps_.vault->changeCounter();
                // Upload only when the remote lacks something that this device's upload would carry:
                // a local record won, this vault holds what the snapshot did not, or (sending
                // credentials) the snapshot was sealed without them while this vault has some, or
                // lacks a password or private key of this vault, or holds a different one that this
                // vault's would replace there (the side whose secret stays sends it, so devices that
                // differ never stay apart). A snapshot that carries more than this device sends asks
                // for nothing. So devices in step never upload to each other, whatever their
                // credential settings, and an edit settles after at most two uploads (a metadata-only
                // one, then the credentials one).
                // One more case: the snapshot is this device's own and carries credentials that the
                // device no longer sends (credential sync turned off since): the upload takes them out
                // of the remote, once, as the user asked.
                const SyncPayloadScope ours =
                    credentialSyncEnabled_ ? SyncPayloadScope::credentialsIncluded : SyncPayloadScope::metadataOnly;
                const bool ownSecretsLeftBehind =
                    ours == SyncPayloadScope::metadataOnly &&
                    remote.envelope.payloadScope == SyncPayloadScope::credentialsIncluded &&
                    remote.envelope.deviceId == deviceIdForSync();
                if (merged->hasLocalChangesToUpload(ours) || ownSecretsLeftBehind) {
                    co_await pushIfNeeded();
                    if (alive.expired()) co_return false;
                }
                result = true;
            }
        }
    }
    if (state_ == SyncState::syncing(SyncOperation::downloading)) setState(SyncState::synced());
    co_return result;
}

bool VaultSyncService::shouldAcceptRemote(const RemoteSnapshot& snapshot) {
    if (snapshot.envelope.deviceId == deviceIdForSync()) return true;
    if (!deps_.vault->hasSyncableLocalMetadata()) return true;
    // The user asked to merge this very snapshot after seeing the conflict; the merge keeps the
    // newer local records and the upload that follows carries them.
    if (retryMergeRevision_ && *retryMergeRevision_ == snapshot.revision) return true;
    if (!lastSyncedAt_) return false;
    return deps_.vault->changeCounter() == lastAcceptedLocalChangeCounter_;
}

Task<void> VaultSyncService::acceptRemoteSalt(const SyncEnvelope& envelope) {
    // A salt comes only into a passphrase vault that has none, and a download never switches a
    // random-key vault to a password. Nor does such a vault store the salt: it is not sealed, and
    // whoever stores the snapshot could plant one. Setting the same master password here takes it
    // only once it opens the snapshot it came with (enableMasterPassword).
    if (!envelope.passphraseSalt || envelope.passphraseSalt->empty()) co_return;
    if (deps_.vault->keyMode() != CredentialVault::KeyMode::passphrase) co_return;
    const std::weak_ptr<int> alive = lifetime_;
    std::string salt = *envelope.passphraseSalt;
    auto own = co_await deps_.vault->passphraseSalt();
    if (alive.expired() || own) co_return;
    // A failed write is ignored: the merge then runs with the key the vault has.
    (void)co_await deps_.vault->installRemoteSalt(std::move(salt));
}

Task<void> VaultSyncService::pushIfNeeded() {
    if (provider_ == Provider::none) {
        setState(SyncState::disabled());
        co_return;
    }
    if (!deps_.vault->isUnlocked()) {
        setState(SyncState::vaultLocked());
        co_return;
    }
    const bool includeCredentials = credentialSyncEnabled_;
    auto sealed = deps_.vault->sealedSnapshotForSync(includeCredentials);
    if (!sealed) {
        // Only an empty vault is "in step" without an upload; a missing key or a failed seal is shown.
        switch (sealed.error()) {
            case CredentialVault::SyncFormUnavailable::nothingToSync: setState(SyncState::synced()); break;
            case CredentialVault::SyncFormUnavailable::keyUnavailable: setState(SyncState::vaultLocked()); break;
            case CredentialVault::SyncFormUnavailable::sealFailed:
                setRecoverableState(VaultError{VaultError::Kind::sealFailed, "the vault's sync form could not be sealed"});
                break;
        }
        co_return;
    }
    setState(SyncState::syncing(SyncOperation::uploading));
    const std::weak_ptr<int> alive = lifetime_;
    const std::shared_ptr<VaultSyncProvider> provider = impl_;
    SyncEnvelope envelope;
    envelope.schemaVersion = SyncEnvelope::currentSchemaVersion;
    envelope.uploadedAt = deps_.clock->wall();
    envelope.deviceId = deviceIdForSync();
    envelope.vaultBytes = static_cast<std::int64_t>(sealed->size());
    envelope.vault = std::move(*sealed);
    envelope.payloadScope =
        includeCredentials ? SyncPayloadScope::credentialsIncluded : SyncPayloadScope::metadataOnly;
    envelope.passphraseSalt = co_await deps_.vault->passphraseSalt();
    if (alive.expired()) co_return;
    // The counter as sealed: a save made while the upload travels is not what the remote holds.
    const std::int64_t sealedCounter = deps_.vault->changeCounter();
    auto revision = co_await provider->push(std::move(envelope));
    if (alive.expired()) co_return;
    if (!revision) {
        setRecoverableState(revision.error());
        co_return;
    }
    remoteRevision_ = std::move(*revision);
    notify(Property::remoteRevision);
    lastSyncedAt_ = deps_.clock->wall();
    notify(Property::lastSyncedAt);
    // A pull that merged while the upload travelled agreed on a later counter: going back to the
    // sealed one would count the merge as a local change, and every foreign snapshot after it would
    // be refused as a conflict until the next edit here.
    lastAcceptedLocalChangeCounter_ = std::max(lastAcceptedLocalChangeCounter_, sealedCounter);
    refusedSnapshot_.reset();  // the remote holds this vault now
    setState(SyncState::synced());
}

// ---- configuration and recovery

void VaultSyncService::replaceProvider(std::shared_ptr<VaultSyncProvider> provider) { impl_ = std::move(provider); }

Task<void> VaultSyncService::configure(Provider chosen) {
    if (chosen == provider_ && dynamic_cast<NullSyncProvider*>(impl_.get()) != nullptr && state_.isWorking()) {
        co_return;
    }
    deps_.defaults->set(providerDefaultsKey, enumName(chosen));
    provider_ = chosen;
    notify(Property::provider);
    const std::weak_ptr<int> alive = lifetime_;
    const std::shared_ptr<VaultSyncProvider> old = impl_;
    co_await old->stop();
    if (alive.expired()) co_return;
    pullPollTask_.cancel();

    switch (chosen) {
        case Provider::none:
            replaceProvider(std::make_shared<NullSyncProvider>());
            setState(SyncState::disabled());
            setLastError(std::nullopt);
            break;
        case Provider::iCloud: {
            CloudKitSyncProvider::Readiness readiness =
                deps_.providers.iCloudReadiness ? deps_.providers.iCloudReadiness(nativeLifecycleHooks_)
                                                : CloudKitSyncProvider::Readiness{CloudKitSyncProvider::Unavailable{kICloudNotProvisionedText}};
            std::unique_ptr<VaultSyncProvider> built;
            if (const auto* refused = std::get_if<CloudKitSyncProvider::Unavailable>(&readiness)) {
                replaceProvider(std::make_shared<NullSyncProvider>());
                setState(SyncState::providerUnavailable(refused->reason));
                setLastError(refused->reason);
                co_return;
            }
            if (deps_.providers.iCloud) {
                built = deps_.providers.iCloud([this, weak = std::weak_ptr<int>(lifetime_)] {
                    if (!weak.expired()) startPull();
                });
            }
            if (!built) {
                replaceProvider(std::make_shared<NullSyncProvider>());
                setState(SyncState::providerUnavailable(kICloudNotProvisionedText));
                setLastError(std::string(kICloudNotProvisionedText));
                co_return;
            }
            replaceProvider(std::move(built));
            break;
        }
        case Provider::googleDrive: {
            std::unique_ptr<VaultSyncProvider> built;
            if (googleAccessTokenProvider_ && deps_.providers.googleDrive) built = deps_.providers.googleDrive();
            if (!built) {
                replaceProvider(std::make_shared<NullSyncProvider>());
                setState(SyncState::accountRequired(Provider::googleDrive, kDriveAccountText));
                setLastError(std::string(kDriveAccountText));
                co_return;
            }
            replaceProvider(std::move(built));
            setGoogleAccessTokenProvider(googleAccessTokenProvider_);
            startDrivePolling();
            break;
        }
    }

    const std::shared_ptr<VaultSyncProvider> provider = impl_;
    auto started = co_await provider->start();
    if (alive.expired()) co_return;
    if (!started) {
        setRecoverableState(started.error());
        co_return;
    }
    const bool pulled = co_await pullInternal();
    if (alive.expired()) co_return;
    // The pull has just uploaded or agreed with the remote; only a save made since is news.
    if (pulled && state_.recoveryActions().empty() &&
        deps_.vault->changeCounter() != lastAcceptedLocalChangeCounter_) {
        co_await pushIfNeeded();
    }
}

Task<void> VaultSyncService::disable() {
    const std::weak_ptr<int> alive = lifetime_;
    const std::shared_ptr<VaultSyncProvider> old = impl_;
    co_await old->stop();
    if (alive.expired()) co_return;
    pullPollTask_.cancel();
    replaceProvider(std::make_shared<NullSyncProvider>());
    provider_ = Provider::none;
    refusedSnapshot_.reset();
    notify(Property::provider);
    deps_.defaults->set(providerDefaultsKey, enumName(Provider::none));
    setState(SyncState::disabled());
    setLastError(std::nullopt);
}

Task<void> VaultSyncService::recover(RecoveryAction action) {
    const std::weak_ptr<int> alive = lifetime_;
    switch (action) {
        case RecoveryAction::retry: {
            // Retrying a conflict merges the snapshot that was refused (local records that are newer
            // stay); refusing it again would leave the user no way forward but overwriting it.
            if (const auto* conflict = std::get_if<SyncState::Conflict>(&state_.value)) {
                retryMergeRevision_ = conflict->remoteRevision;
            }
            co_await configure(provider_);
            if (alive.expired()) co_return;
            if (provider_ != Provider::none) {
                co_await pullInternal();
                if (alive.expired()) co_return;
            }
            retryMergeRevision_.reset();
            break;
        }
        case RecoveryAction::reconnectAccount:
            if (reconnectAccountHandler_) {
                auto handler = reconnectAccountHandler_;
                auto reconnected = co_await handler();
                if (alive.expired()) co_return;
                if (!reconnected) {
                    setRecoverableState(reconnected.error());
                    co_return;
                }
            }
            co_await configure(provider_);
            break;
        case RecoveryAction::unlockVault:
            setState(deps_.vault->isUnlocked() ? SyncState::synced() : SyncState::vaultLocked());
            break;
        case RecoveryAction::disableSync: co_await disable(); break;
        case RecoveryAction::preserveLocalCopy: co_await pushIfNeeded(); break;
    }
}

// ---- background work

// Each loop starts after a post: the service may have gone (cancelling it) before its first step.

Task<void> VaultSyncService::watchVault(CancelToken token) {
    if (token.cancelled()) co_return;
    std::int64_t lastSeen = deps_.vault->changeCounter();
    for (;;) {
        const bool slept = co_await deps_.clock->sleep(vaultWatchInterval, token);
        if (!slept || token.cancelled()) co_return;
        const std::int64_t now = deps_.vault->changeCounter();
        if (now != lastSeen) {
            schedulePushDebounced();
            lastSeen = now;
        }
    }
}

void VaultSyncService::schedulePushDebounced() {
    pendingPushTask_.start(deps_.executor, [this](CancelToken token) { return debouncedPush(std::move(token)); },
                           "vault sync upload");
}

Task<void> VaultSyncService::debouncedPush(CancelToken token) {
    if (token.cancelled()) co_return;
    const bool slept = co_await deps_.clock->sleep(pushDebounce, token);
    if (!slept || token.cancelled()) co_return;
    // Saves that only recorded an agreement with the remote (a merge) are already there.
    if (deps_.vault->changeCounter() == lastAcceptedLocalChangeCounter_) co_return;
    co_await pushIfNeeded();
}

void VaultSyncService::startDrivePolling() {
    pullPollTask_.start(deps_.executor, [this](CancelToken token) { return pollDrive(std::move(token)); },
                        "vault sync drive pull");
}

Task<void> VaultSyncService::pollDrive(CancelToken token) {
    while (!token.cancelled()) {
        const bool slept = co_await deps_.clock->sleep(drivePullInterval, token);
        if (!slept || token.cancelled()) co_return;
        co_await pullInternal();
    }
}

// ---- the app's entry points

Task<void> VaultSyncBridge::configureOnLaunch(VaultSyncService::GoogleAccessTokenProvider googleAccessTokenProvider,
                                              VaultSyncService::ReconnectAccountHandler reconnectAccountHandler,
                                              NativeLifecycleHooks nativeLifecycleHooks) {
    service_.setGoogleAccessTokenProvider(std::move(googleAccessTokenProvider));
    service_.installReconnectAccountHandler(std::move(reconnectAccountHandler));
    service_.installNativeLifecycleHooks(nativeLifecycleHooks);
    if (service_.provider_ == VaultSyncService::Provider::none) co_return;
    if (service_.deps_.vault->isUnlocked()) {
        co_await service_.configure(service_.provider_);
    } else {
        service_.setState(VaultSyncService::SyncState::vaultLocked());
    }
}

Task<void> VaultSyncBridge::onResume() {
    if (service_.provider_ != VaultSyncService::Provider::none) co_await service_.pull();
}

Task<void> VaultSyncBridge::onSignOut() { co_await service_.disable(); }

bool CloudKitSyncAppHook::handleRemoteNotification(const std::any& userInfo) {
    const auto* notification = std::any_cast<CloudKitNotification>(&userInfo);
    if (notification == nullptr || notification->subscriptionID != CloudKitSyncProvider::subscriptionID) return false;
    service_.startPull();
    return true;
}

}  // namespace zorv
