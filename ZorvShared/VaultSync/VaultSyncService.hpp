#pragma once
// VaultSyncService: keeps the credential vault in step across the user's devices through one chosen
// provider (iCloud's CloudKit private database, the Google Drive application-data space, or none).
// It owns the provider in force, publishes one sync state with user-facing texts and the recovery
// actions each state offers, remembers the user's choices in the user defaults, keeps this
// installation's sync device id and gates the syncing of credentials behind a separate approval.
//
// A pull fetches the remote snapshot and merges it when the acceptance rule allows (it was written
// here, this vault holds nothing syncable, or nothing was saved here since the last agreement);
// an upload seals the vault's sync form and replaces the remote snapshot with it. No operation fails
// to its caller: every failure becomes a published state with its recovery actions.
//
// Background work, on the injected clock: a watch on the vault's change counter (every 0.5 s, for
// the life of the service), a debounced upload 2 s after the last local change, and for Google
// Drive (which has no change notification) a pull every 60 s. Uploads happen only for real local
// changes: a save that merely records a download does not send the vault straight back.
//
// There is no process-wide instance: the app's composition root makes one with the vault, the
// defaults, the clock and the provider factories, and passes it down. Used on its executor (the
// vault's); observers are told there, on every write of a published property (also with an equal
// value). Operations may overlap (a debounced upload during a pull); a provider being replaced
// stays alive until the operations using it have ended.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/UserDefaults.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"
#include "ZorvShared/VaultSync/CloudKitSyncProvider.hpp"
#include "ZorvShared/VaultSync/NativeLifecycleHooks.hpp"
#include "ZorvShared/VaultSync/VaultSyncProvider.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

class VaultSyncService {
public:
    enum class Provider { none, iCloud, googleDrive };
    enum class SyncOperation { uploading, downloading };
    enum class RecoveryAction { retry, reconnectAccount, unlockVault, disableSync, preserveLocalCopy };
    using NativeLifecycleHooks = zorv::NativeLifecycleHooks;

    static std::string_view displayName(Provider provider);
    static std::string_view displayName(SyncOperation operation);
    static std::string_view displayName(RecoveryAction action);
    // The action's id: its raw value.
    static std::string_view id(RecoveryAction action);

    struct SyncState {
        struct ProviderUnavailable {
            std::string text;
            bool operator==(const ProviderUnavailable&) const = default;
        };
        struct AccountRequired {
            Provider provider = Provider::none;
            std::string text;
            bool operator==(const AccountRequired&) const = default;
        };
        struct Offline {
            std::string text;
            bool operator==(const Offline&) const = default;
        };
        struct DecryptFailure {
            std::string text;
            bool operator==(const DecryptFailure&) const = default;
        };
        struct Conflict {
            std::optional<std::string> remoteRevision;
            std::string message;
            bool operator==(const Conflict&) const = default;
        };
        struct Syncing {
            SyncOperation operation = SyncOperation::downloading;
            bool operator==(const Syncing&) const = default;
        };
        struct Disabled {
            bool operator==(const Disabled&) const = default;
        };
        struct VaultLocked {
            bool operator==(const VaultLocked&) const = default;
        };
        struct Synced {
            bool operator==(const Synced&) const = default;
        };
        using Case = std::variant<ProviderUnavailable, AccountRequired, Offline, DecryptFailure, Conflict, Syncing,
                                  Disabled, VaultLocked, Synced>;
        Case value = Disabled{};

        static SyncState providerUnavailable(std::string text) { return {ProviderUnavailable{std::move(text)}}; }
        static SyncState accountRequired(Provider p, std::string text) { return {AccountRequired{p, std::move(text)}}; }
        static SyncState offline(std::string text) { return {Offline{std::move(text)}}; }
        static SyncState decryptFailure(std::string text) { return {DecryptFailure{std::move(text)}}; }
        static SyncState conflict(std::optional<std::string> revision, std::string message) {
            return {Conflict{std::move(revision), std::move(message)}};
        }
        static SyncState syncing(SyncOperation operation) { return {Syncing{operation}}; }
        static SyncState disabled() { return {Disabled{}}; }
        static SyncState vaultLocked() { return {VaultLocked{}}; }
        static SyncState synced() { return {Synced{}}; }

        std::string displayName() const;
        // The payload text (the conflict's message); none for the states without one.
        std::optional<std::string> detail() const;
        bool isWorking() const { return std::holds_alternative<Syncing>(value); }
        std::vector<RecoveryAction> recoveryActions() const;
        bool operator==(const SyncState&) const = default;
    };

    enum class Property { provider, state, lastSyncedAt, lastError, remoteRevision, credentialSyncEnabled };
    using Observer = std::function<void(Property)>;
    using ObserverId = std::uint64_t;

    using GoogleAccessTokenProvider = std::function<Task<Result<std::string, VaultSyncError>>(bool forceRefresh)>;
    using ReconnectAccountHandler = std::function<Task<Result<void, VaultSyncError>>()>;

    // How providers are built when one is chosen. iCloudReadiness says whether this build may use
    // iCloud with the app's lifecycle hooks (empty: it may not); iCloud is given the callback a remote
    // change should call. An empty factory means the provider cannot be built.
    struct ProviderFactories {
        std::function<CloudKitSyncProvider::Readiness(const NativeLifecycleHooks&)> iCloudReadiness;
        std::function<std::unique_ptr<VaultSyncProvider>(std::function<void()> onRemoteChange)> iCloud;
        std::function<std::unique_ptr<VaultSyncProvider>()> googleDrive;
    };

    struct Dependencies {
        Executor executor;
        std::shared_ptr<CredentialVault> vault;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Clock> clock;
        ProviderFactories providers;
    };

    static constexpr std::string_view providerDefaultsKey = "com.zorv.remote.vault.sync.provider";
    static constexpr std::string_view credentialSyncEnabledDefaultsKey = "com.zorv.remote.vault.sync.credentials.enabled";
    static constexpr std::string_view credentialSyncApprovalDefaultsKey = "com.zorv.remote.vault.sync.credentials.approval";
    static constexpr std::string_view deviceIdDefaultsKey = "com.zorv.remote.vault.sync.deviceId";
    static constexpr std::chrono::seconds pushDebounce{2};
    static constexpr std::chrono::milliseconds vaultWatchInterval{500};
    static constexpr std::chrono::seconds drivePullInterval{60};
    static constexpr std::size_t maxRefusedSnapshotBytes = 64u << 20;
    static constexpr std::string_view iCloudContainerIdentifier = CloudKitSyncProvider::defaultContainerIdentifier;

    // Reads the saved provider choice and credential flag and starts the vault watch; configures
    // nothing (the null provider stays in force and the state disabled until configure()).
    explicit VaultSyncService(Dependencies dependencies);
    ~VaultSyncService();
    VaultSyncService(const VaultSyncService&) = delete;
    VaultSyncService& operator=(const VaultSyncService&) = delete;

    // ---- published state
    Provider provider() const { return provider_; }
    const SyncState& state() const { return state_; }
    const std::optional<std::chrono::system_clock::time_point>& lastSyncedAt() const { return lastSyncedAt_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::string>& remoteRevision() const { return remoteRevision_; }
    bool credentialSyncEnabled() const { return credentialSyncEnabled_; }
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // ---- what the app wires
    const GoogleAccessTokenProvider& googleAccessTokenProvider() const { return googleAccessTokenProvider_; }
    // Also hands the closure to a Google Drive provider in force, which uses it from its next request.
    void setGoogleAccessTokenProvider(GoogleAccessTokenProvider provider);
    void installReconnectAccountHandler(ReconnectAccountHandler handler) { reconnectAccountHandler_ = std::move(handler); }
    const NativeLifecycleHooks& nativeLifecycleHooks() const { return nativeLifecycleHooks_; }
    void installNativeLifecycleHooks(NativeLifecycleHooks hooks) { nativeLifecycleHooks_ = hooks; }
    // iCloud may be used with the hooks installed now.
    bool isICloudProviderReady() const;

    // ---- moving data
    // Fetches the remote snapshot, merges it when accepted, and uploads when the remote is empty or
    // lacks something that this device's upload would carry.
    Task<void> pull();
    // Uploads the vault's sync form when there is one.
    Task<void> push();
    // After a master password was set or changed here: takes what the other devices sealed (now
    // readable), then sends this vault sealed under the new key.
    Task<void> masterPasswordChanged();
    // Sets a master password on this vault (masterPasswordChanged follows). When a snapshot another
    // device sealed was refused here, the salt that came with it is taken if, with this password, it
    // opens that snapshot: both devices then share one key.
    Task<Result<void, VaultError>> enableMasterPassword(SecretBytes passphrase);
    // In decryptFailure: the snapshot that did not open is kept (up to maxRefusedSnapshotBytes) until
    // a merge succeeds or sync goes off.
    bool hasRefusedSnapshot() const { return refusedSnapshot_.has_value(); }
    // The password was changed on the device that sealed that snapshot: tries the typed one on it and,
    // when it opens, re-seals this vault under it, then pulls and pushes as after a password change
    // here. wrongPassphrase when it does not open; refused when no snapshot is kept.
    Task<Result<void, VaultError>> adoptPassphraseOfRefusedSnapshot(SecretBytes passphrase);

    // ---- configuration and recovery
    // Saves the choice, stops the provider in force, builds and starts the chosen one, pulls, and
    // uploads after a good pull. Nothing happens while the same provider is still being set up.
    Task<void> configure(Provider provider);
    // Stops the provider in force and the Drive pull; the null provider takes over, state disabled.
    Task<void> disable();
    Task<void> recover(RecoveryAction action);
    // Starts a pull on the service's executor and returns at once; callable from any thread. The
    // pull does nothing once the service is gone.
    void startPull();

    // ---- the credential gate: credentials travel only while enabled. Turning it on with a provider
    // in force starts one pull (see startPull), which uploads when the remote lacks a secret of this
    // vault; turning it off uploads nothing by itself. A blank id (after trimming white space and
    // line breaks) turns credential sync off.
    void enableCredentialSync(std::string_view approvalId);
    void disableCredentialSync();

    // This installation's sync device id: made once (an upper-case UUID) and kept in the defaults.
    std::string deviceIdForSync();

    // The state a provider or vault failure leaves, and the text it sets as the last error.
    static SyncState recoverableState(const VaultSyncError& error, Provider provider);
    static std::string lastErrorText(const SyncState& state, const VaultSyncError& error);

    // The vault change counter at the last moment this device and the remote agreed.
    std::int64_t lastAcceptedLocalChangeCounter() const { return lastAcceptedLocalChangeCounter_; }

private:
    friend class VaultSyncBridge;
    void notify(Property property);
    void setState(SyncState state);
    void setLastError(std::optional<std::string> text);
    void setRecoverableState(const VaultSyncError& error);

    Task<bool> pullInternal();
    // For pulls started from outside an operation (a remote notification): nothing once the service is gone.
    static Task<void> pullWhileAlive(std::weak_ptr<int> alive, VaultSyncService* service);
    bool shouldAcceptRemote(const RemoteSnapshot& snapshot);
    Task<void> pushIfNeeded();
    Task<void> acceptRemoteSalt(const SyncEnvelope& envelope);
    void replaceProvider(std::shared_ptr<VaultSyncProvider> provider);

    Task<void> watchVault(CancelToken token);
    void schedulePushDebounced();
    Task<void> debouncedPush(CancelToken token);
    void startDrivePolling();
    Task<void> pollDrive(CancelToken token);

    Dependencies deps_;
    Provider provider_ = Provider::none;
    SyncState state_;
    std::optional<std::chrono::system_clock::time_point> lastSyncedAt_;
    std::optional<std::string> lastError_;
    std::optional<std::string> remoteRevision_;
    bool credentialSyncEnabled_ = false;

    std::shared_ptr<VaultSyncProvider> impl_;
    GoogleAccessTokenProvider googleAccessTokenProvider_;
    ReconnectAccountHandler reconnectAccountHandler_;
    NativeLifecycleHooks nativeLifecycleHooks_;
    TaskHandle pendingPushTask_;
    TaskHandle pullPollTask_;
    TaskHandle vaultObservation_;
    std::int64_t lastAcceptedLocalChangeCounter_ = 0;
    // The revision the user chose to merge with "Retry" in a conflict: accepted once.
    std::optional<std::string> retryMergeRevision_;
    struct RefusedSnapshot {
        std::string vault;
        std::optional<std::string> passphraseSalt;
    };
    std::optional<RefusedSnapshot> refusedSnapshot_;

    // Held weakly by every suspended operation: after a resumption it ends without touching a
    // destroyed service.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserverId_ = 1;
};

// Binds vault sync to the client app's life: launch, return to the foreground, sign-out.
class VaultSyncBridge {
public:
    explicit VaultSyncBridge(VaultSyncService& service) : service_(service) {}
    // Installs the app's closures and hooks, then configures the saved provider when the vault is
    // open (a locked vault shows vaultLocked and configures nothing).
    Task<void> configureOnLaunch(VaultSyncService::GoogleAccessTokenProvider googleAccessTokenProvider,
                                 VaultSyncService::ReconnectAccountHandler reconnectAccountHandler,
                                 NativeLifecycleHooks nativeLifecycleHooks);
    // Pulls when a provider is chosen.
    Task<void> onResume();
    Task<void> onSignOut();

private:
    VaultSyncService& service_;
};

// Hands the app's remote notifications to vault sync: the vault subscription's pushes start a pull.
class CloudKitSyncAppHook {
public:
    explicit CloudKitSyncAppHook(VaultSyncService& service) : service_(service) {}
    // True when the notification is the vault subscription's (a CloudKitNotification with its id)
    // and a pull has been started; false for anything else, which starts nothing. Any thread.
    bool handleRemoteNotification(const std::any& userInfo);

private:
    VaultSyncService& service_;
};

ZORV_ENUM(VaultSyncService::Provider, none, iCloud, googleDrive)
ZORV_ENUM(VaultSyncService::SyncOperation, uploading, downloading)
ZORV_ENUM(VaultSyncService::RecoveryAction, retry, reconnectAccount, unlockVault, disableSync, preserveLocalCopy)

}  // namespace zorv
