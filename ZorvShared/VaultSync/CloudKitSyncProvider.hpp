#pragma once
// CloudKitSyncProvider: keeps the account's one sync envelope as the record "current" (type
// "VaultSnapshot") in the user's CloudKit private database: the sealed vault as an asset, the other
// six envelope fields as record fields. Every push fetches the record (or makes it), writes the
// vault to a temporary file for the asset and saves every field whatever the server's change tag
// (a push never fails on a conflict). start() checks the account and registers the query
// subscription "zorv-vault-snapshot", whose silent pushes tell the user's other devices to pull.
//
// readiness() tells, before any provider is built, whether this build may use iCloud at all: it
// reads the build's entitlements from a JSON file (an object with the two entitlement keys, each an
// array of strings); without that file iCloud is not provisioned.
//
// Owned by the sync service, used on its executor. stop() does nothing: the subscription stays.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Clock.hpp"
#include "ZorvShared/VaultSync/CloudKitContainer.hpp"
#include "ZorvShared/VaultSync/NativeLifecycleHooks.hpp"
#include "ZorvShared/VaultSync/VaultSyncProvider.hpp"

namespace zorv {

class CloudKitSyncProvider final : public VaultSyncProvider {
public:
    static constexpr std::string_view defaultContainerIdentifier = "iCloud.com.zorv.remote";
    static constexpr std::string_view recordType = "VaultSnapshot";
    static constexpr std::string_view recordName = "current";
    static constexpr std::string_view subscriptionID = "zorv-vault-snapshot";
    static constexpr std::string_view containerEntitlement = "com.apple.developer.icloud-container-identifiers";
    static constexpr std::string_view servicesEntitlement = "com.apple.developer.icloud-services";
    static constexpr std::size_t maxVaultBytes = 64u << 20;

    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    using Readiness = std::variant<Ready, Unavailable>;

    // temporaryFolder: where the vault's asset file is written before each save.
    CloudKitSyncProvider(std::shared_ptr<CloudKitContainer> container, std::function<void()> onRemoteChange,
                         std::shared_ptr<Clock> clock,
                         std::filesystem::path temporaryFolder = std::filesystem::temp_directory_path());

    static Readiness readiness(std::string_view containerIdentifier, const NativeLifecycleHooks& hooks,
                               const std::optional<std::filesystem::path>& entitlementsFile);

    Task<Result<void, VaultSyncError>> start() override;
    Task<void> stop() override;
    Task<Result<std::string, VaultSyncError>> push(SyncEnvelope envelope) override;
    Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> fetch() override;

    const std::string& containerIdentifier() const { return containerIdentifier_; }

private:
    Task<Result<void, VaultSyncError>> ensureAccount();
    Task<Result<void, VaultSyncError>> ensureSubscription();

    std::shared_ptr<CloudKitContainer> container_;
    std::function<void()> onRemoteChange_;  // kept for the owner; no operation calls it
    std::shared_ptr<Clock> clock_;
    std::filesystem::path temporaryFolder_;
    std::string containerIdentifier_;
};

}  // namespace zorv
