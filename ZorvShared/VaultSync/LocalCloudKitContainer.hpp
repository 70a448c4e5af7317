#pragma once
// LocalCloudKitContainer: the CloudKit container on Linux, where no CloudKit service exists. One
// SQLite file is one user's private database; two containers opened on the same file are two
// devices of that user. Records keep their fields as JSON and their assets as blobs; a save gives a
// new change tag and modification date; fetched assets are copied into this container's own cache
// folder. A save that a subscription matches is announced through the shared push center to every
// other container listening on that file (as CloudKit pushes to the user's other devices).
//
// Tests and tools inject the account status and one-shot failures with CloudKit's error codes. A
// file that is not a database, or rows that do not read, give errors or absent fields, never a
// crash. It does not sync with Apple's servers, has no zones, queries or sharing.
//
// Used on one executor; SQLite work runs on the blocking pool. Listeners are called on the executor
// of the container that registered them.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BlockingPool.hpp"
#include "Platform/Clock.hpp"
#include "ZorvShared/VaultSync/CloudKitContainer.hpp"

namespace zorv {

// Delivers subscription pushes between containers of one process, by database file.
class LocalCloudKitPushCenter {
public:
    using Listener = std::function<void(const CloudKitNotification&)>;
    // Returns a token; the listener is dropped with the token.
    // owner: the listening container, which does not hear its own saves.
    std::shared_ptr<void> listen(const std::filesystem::path& database, Executor executor, const void* owner,
                                 Listener listener);
    // To every listener on that file except the sender's own.
    void post(const std::filesystem::path& database, const void* sender, const CloudKitNotification& notification);

private:
    struct Entry {
        std::filesystem::path database;
        Executor executor;
        std::shared_ptr<Listener> listener;
        const void* owner = nullptr;
    };
    std::mutex mutex_;
    std::vector<std::weak_ptr<Entry>> entries_;
};

class LocalCloudKitContainer final : public CloudKitContainer {
public:
    enum class Operation { accountStatus, fetchRecord, saveRecord, fetchSubscription, saveSubscription };

    struct Options {
        std::string containerIdentifier;
        std::filesystem::path databaseFile;
        std::filesystem::path assetCacheFolder;  // this device's copies of fetched assets
        std::shared_ptr<LocalCloudKitPushCenter> pushCenter;  // none: saves announce nothing
        std::shared_ptr<Clock> clock;                         // modification dates; SystemClock when empty
        BlockingPool* pool = nullptr;                         // BlockingPool::shared() when empty
    };
    static constexpr std::size_t maxAssetBytes = 64u << 20;
    static constexpr std::size_t maxFieldsTextBytes = 1u << 20;

    LocalCloudKitContainer(Executor executor, Options options);
    ~LocalCloudKitContainer() override;

    std::string containerIdentifier() const override { return options_.containerIdentifier; }
    Task<Result<CloudKitAccountStatus, CloudKitError>> accountStatus() override;
    Task<Result<CloudKitRecord, CloudKitError>> fetchRecord(std::string recordName) override;
    Task<Result<CloudKitRecord, CloudKitError>> saveRecord(CloudKitRecord record, CloudKitSavePolicy policy) override;
    Task<Result<CloudKitQuerySubscription, CloudKitError>> fetchSubscription(std::string subscriptionID) override;
    Task<Result<void, CloudKitError>> saveSubscription(CloudKitQuerySubscription subscription) override;

    // This device's iCloud account.
    void setAccountStatus(CloudKitAccountStatus status) { accountStatus_ = status; }
    // The next call of that operation fails with this error (in order, once each).
    void failNext(Operation operation, CloudKitError error) { faults_[operation].push_back(std::move(error)); }
    // How many calls of that operation this container has had (failed ones too).
    std::size_t callCount(Operation operation) const {
        auto it = calls_.find(operation);
        return it == calls_.end() ? 0 : it->second;
    }
    // Pushes from other devices' saves on this database file.
    void addNotificationListener(std::function<void(const CloudKitNotification&)> listener);

    struct Store;

private:
    // Counts the call and takes the fault injected for it, if any.
    std::optional<CloudKitError> beginOperation(Operation operation);

    Executor executor_;
    Options options_;
    std::shared_ptr<Store> store_;
    CloudKitAccountStatus accountStatus_ = CloudKitAccountStatus::available;
    std::map<Operation, std::deque<CloudKitError>> faults_;
    std::map<Operation, std::size_t> calls_;
    std::vector<std::shared_ptr<void>> listenerTokens_;
};

}  // namespace zorv
