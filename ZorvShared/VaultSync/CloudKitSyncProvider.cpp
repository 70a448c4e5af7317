#include "ZorvShared/VaultSync/CloudKitSyncProvider.hpp"

#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

namespace {

constexpr std::size_t kMaxEntitlementsFileBytes = 64u << 10;

// True when the entitlement is an array of strings holding `wanted`.
bool entitlementHolds(const nlohmann::json& entitlements, std::string_view key, std::string_view wanted) {
    auto it = entitlements.find(std::string(key));
    if (it == entitlements.end() || !it->is_array()) return false;
    bool found = false;
    for (const auto& v : *it) {
        if (!v.is_string()) return false;
        if (v.get<std::string>() == wanted) found = true;
    }
    return found;
}

std::optional<std::int64_t> cloudKitRecordInteger(const CloudKitRecord& r, const std::string& key) {
    if (const auto* i = r.field<std::int64_t>(key)) return *i;
    if (const auto* d = r.field<double>(key); d && std::isfinite(*d) && std::fabs(*d) < 9.0e18)
        return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

}  // namespace

CloudKitSyncProvider::CloudKitSyncProvider(std::shared_ptr<CloudKitContainer> container,
                                           std::function<void()> onRemoteChange, std::shared_ptr<Clock> clock,
                                           std::filesystem::path temporaryFolder)
    : container_(std::move(container)),
      onRemoteChange_(std::move(onRemoteChange)),
      clock_(std::move(clock)),
      temporaryFolder_(std::move(temporaryFolder)),
      containerIdentifier_(container_->containerIdentifier()) {}

CloudKitSyncProvider::Readiness CloudKitSyncProvider::readiness(
    std::string_view containerIdentifier, const NativeLifecycleHooks& hooks,
    const std::optional<std::filesystem::path>& entitlementsFile) {
    if (!hooks.supportsAppleNativeSync()) {
        return Unavailable{"iCloud sync needs launch, resume, and remote-change pull hooks before it can be enabled."};
    }
    nlohmann::json entitlements = nlohmann::json::object();
    std::error_code ec;
    if (entitlementsFile && std::filesystem::exists(*entitlementsFile, ec)) {
        auto text = readWholeFile(*entitlementsFile, kMaxEntitlementsFileBytes);
        if (text) entitlements = nlohmann::json::parse(*text, nullptr, false);
        if (!text || entitlements.is_discarded() || !entitlements.is_object()) {
            return Unavailable{"iCloud sync entitlement status could not be verified for this build."};
        }
    }
    if (!entitlementHolds(entitlements, containerEntitlement, containerIdentifier)) {
        return Unavailable{"iCloud sync is not provisioned for this build."};
    }
    if (!entitlementHolds(entitlements, servicesEntitlement, "CloudKit")) {
        return Unavailable{"CloudKit service entitlement is missing for this build."};
    }
    return Ready{};
}

Task<Result<void, VaultSyncError>> CloudKitSyncProvider::ensureAccount() {
    auto status = co_await container_->accountStatus();
    if (!status) co_return fail(VaultSyncError(status.error()));
    switch (*status) {
        case CloudKitAccountStatus::available:
            co_return Result<void, VaultSyncError>();
        case CloudKitAccountStatus::noAccount:
            co_return fail(VaultSyncError(CloudKitSyncError{CloudKitSyncError::Kind::notSignedIn, {}}));
        default:
            co_return fail(VaultSyncError(CloudKitSyncError{CloudKitSyncError::Kind::unavailable, {}}));
    }
}

Task<Result<void, VaultSyncError>> CloudKitSyncProvider::ensureSubscription() {
    auto found = co_await container_->fetchSubscription(std::string(subscriptionID));
    if (found) co_return Result<void, VaultSyncError>();
    // Any other lookup failure (the network, say) leaves the subscription to a later start.
    if (!found.error().is(CloudKitErrorCode::unknownItem)) co_return Result<void, VaultSyncError>();
    CloudKitQuerySubscription subscription;
    subscription.subscriptionID = std::string(subscriptionID);
    subscription.recordType = std::string(recordType);
    auto saved = co_await container_->saveSubscription(subscription);
    if (!saved) co_return fail(VaultSyncError(saved.error()));
    co_return Result<void, VaultSyncError>();
}

Task<Result<void, VaultSyncError>> CloudKitSyncProvider::start() {
    auto account = co_await ensureAccount();
    if (!account) co_return account;
    co_return co_await ensureSubscription();
}

Task<void> CloudKitSyncProvider::stop() { co_return; }

Task<Result<std::string, VaultSyncError>> CloudKitSyncProvider::push(SyncEnvelope envelope) {
    auto account = co_await ensureAccount();
    if (!account) co_return fail(account.error());

    CloudKitRecord record;
    auto existing = co_await container_->fetchRecord(std::string(recordName));
    if (existing) {
        record = std::move(*existing);
    } else if (existing.error().is(CloudKitErrorCode::unknownItem)) {
        record.recordType = std::string(recordType);
        record.recordName = std::string(recordName);
    } else {
        co_return fail(VaultSyncError(existing.error()));
    }

    const auto assetFile = temporaryFolder_ / ("zorv-vault-" + makeUuidString() + ".enc");
    auto written = writeFileAtomically(assetFile, envelope.vault);
    if (!written) co_return fail(VaultSyncError::other(written.error().description));

    record.fields["vault"] = CloudKitAsset{assetFile};
    record.fields["schemaVersion"] = envelope.schemaVersion;
    record.fields["uploadedAt"] = envelope.uploadedAt;
    record.fields["deviceId"] = envelope.deviceId;
    record.fields["vaultBytes"] = envelope.vaultBytes;
    record.fields["payloadScope"] = std::string(enumName(envelope.payloadScope));
    if (envelope.passphraseSalt) {
        record.fields["passphraseSalt"] = CloudKitBytes{*envelope.passphraseSalt};
    } else {
        record.fields.erase("passphraseSalt");  // removes a salt saved earlier
    }

    auto saved = co_await container_->saveRecord(std::move(record), CloudKitSavePolicy::allKeys);
    // The asset file has been uploaded or refused: either way it is of no further use.
    std::error_code ec;
    std::filesystem::remove(assetFile, ec);
    if (!saved) co_return fail(VaultSyncError(saved.error()));
    co_return saved->changeTag.value_or(makeUuidString());
}

Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> CloudKitSyncProvider::fetch() {
    using Out = Result<std::optional<RemoteSnapshot>, VaultSyncError>;
    auto account = co_await ensureAccount();
    if (!account) co_return fail(account.error());
    auto fetched = co_await container_->fetchRecord(std::string(recordName));
    if (!fetched) {
        if (fetched.error().is(CloudKitErrorCode::unknownItem)) co_return Out(std::nullopt);
        co_return fail(VaultSyncError(fetched.error()));
    }
    const CloudKitRecord& r = *fetched;
    // The snapshot record is there but its vault cannot be read: that is a failure, never "nothing
    // there", or the service would upload this device's vault over the other devices' snapshot
    // without merging it.
    const auto* asset = r.field<CloudKitAsset>("vault");
    if (!asset) {
        co_return fail(VaultSyncError(CloudKitError::of(CloudKitErrorCode::assetFileNotFound,
                                                        "the vault snapshot record holds no vault asset")));
    }
    auto vault = readWholeFile(asset->fileURL, maxVaultBytes);
    if (!vault) {
        co_return fail(VaultSyncError(
            CloudKitError::of(CloudKitErrorCode::assetFileNotFound,
                              "the vault asset cannot be read: " + vault.error().description)));
    }

    SyncEnvelope e;
    e.schemaVersion = cloudKitRecordInteger(r, "schemaVersion").value_or(1);
    if (const auto* d = r.field<std::chrono::system_clock::time_point>("uploadedAt")) {
        e.uploadedAt = *d;
    } else {
        e.uploadedAt = r.modificationDate.value_or(clock_->wall());
    }
    const auto* device = r.field<std::string>("deviceId");
    e.deviceId = device ? *device : "unknown";
    e.vaultBytes = cloudKitRecordInteger(r, "vaultBytes").value_or(static_cast<std::int64_t>(vault->size()));
    const auto* scope = r.field<std::string>("payloadScope");
    e.payloadScope = payloadScopeOrIncluded(scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    if (const auto* salt = r.field<CloudKitBytes>("passphraseSalt")) {
        e.passphraseSalt = SyncEnvelope::receivedSalt(salt->bytes);
    }
    e.vault = std::move(*vault);
    co_return Out(RemoteSnapshot{std::move(e), r.changeTag.value_or("")});
}

}  // namespace zorv
