#include "ZorvShared/VaultSync/VaultSyncService.hpp"

#include "Platform/Crypto.hpp"

namespace zorv {

namespace {

constexpr const char* kNetworkTransportText = "Network transport failed. Check the connection and retry.";
constexpr const char* kDriveSessionText = "Sign in with Google and grant Drive appDataFolder access to enable Drive sync.";
constexpr const char* kDriveScopeText = "Google Drive sync needs a valid Google session with Drive appDataFolder scope.";
constexpr const char* kICloudSignInText = "Sign in to iCloud in System Settings to enable iCloud sync.";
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
    : deps_(std::move(dependencies)), impl_(std::make_unique<NullSyncProvider>()) {
    if (auto saved = deps_.defaults->stringValue(providerDefaultsKey)) {
        if (auto p = enumFromString<Provider>(*saved)) provider_ = *p;
    }
    credentialSyncEnabled_ = deps_.defaults->boolValue(credentialSyncEnabledDefaultsKey).value_or(false);
    if (deps_.vault) lastAcceptedLocalChangeCounter_ = deps_.vault->changeCounter();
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
    credentialSyncEnabled_ = true;
    notify(Property::credentialSyncEnabled);
    deps_.defaults->set(credentialSyncEnabledDefaultsKey, true);
    deps_.defaults->set(credentialSyncApprovalDefaultsKey, trimmed);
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
