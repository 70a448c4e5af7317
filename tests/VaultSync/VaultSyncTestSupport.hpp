#pragma once
// What the vault sync tests share: a private folder removed at the end, a way to run a task on the
// test's io_context and take its value, and one user's CloudKit account on a local database file.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ZorvShared/VaultSync/CloudKitSyncProvider.hpp"
#include "ZorvShared/VaultSync/LocalCloudKitContainer.hpp"
#include "ZorvShared/VaultSync/SyncEnvelope.hpp"
#include "ZorvShared/VaultSync/VaultSyncProvider.hpp"
#include "http/RunTask.hpp"

namespace zorv::synctest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-vaultsync-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
        EXPECT_FALSE(path_.empty());
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

template <class T>
T run(boost::asio::io_context& io, Task<T> task) {
    auto value = testing::runTask(io, std::move(task));
    if (!value) throw std::runtime_error("the task did not finish");
    return std::move(*value);
}

// One user's CloudKit private database: one SQLite file in `folder` that each device opens with a
// container of its own (its own asset cache); saves are announced to the other devices' containers.
struct LocalCloudKitAccount {
    std::filesystem::path folder;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<LocalCloudKitPushCenter> pushes = std::make_shared<LocalCloudKitPushCenter>();
    BlockingPool* pool = nullptr;  // the containers' SQLite work; the shared pool when none

    std::shared_ptr<LocalCloudKitContainer> container(Executor executor, const std::string& device) const {
        LocalCloudKitContainer::Options o;
        o.containerIdentifier = std::string(CloudKitSyncProvider::defaultContainerIdentifier);
        o.databaseFile = folder / "private.sqlite";
        o.assetCacheFolder = folder / (device + "-assets");
        o.pushCenter = pushes;
        o.clock = clock;
        o.pool = pool;
        return std::make_shared<LocalCloudKitContainer>(std::move(executor), o);
    }
    // Where the device's provider writes its asset files before a save.
    std::filesystem::path temporaryFolder(const std::string& device) const {
        const auto temporary = folder / (device + "-tmp");
        std::filesystem::create_directories(temporary);
        return temporary;
    }
    std::unique_ptr<CloudKitSyncProvider> provider(std::shared_ptr<LocalCloudKitContainer> container,
                                                   const std::string& device,
                                                   std::function<void()> onRemoteChange = [] {}) const {
        return std::make_unique<CloudKitSyncProvider>(std::move(container), std::move(onRemoteChange), clock,
                                                      temporaryFolder(device));
    }
};

// Whole seconds: what every provider carries exactly.
inline SyncEnvelope envelope(std::string deviceId, std::string vault) {
    SyncEnvelope e;
    e.uploadedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'715'000'000));
    e.deviceId = std::move(deviceId);
    e.vault = std::move(vault);
    e.vaultBytes = static_cast<std::int64_t>(e.vault.size());
    return e;
}

// Every field of a fetched envelope as the writer sent it.
inline void expectSameEnvelope(const SyncEnvelope& got, const SyncEnvelope& sent) {
    EXPECT_EQ(got.schemaVersion, sent.schemaVersion);
    EXPECT_EQ(got.uploadedAt, sent.uploadedAt);
    EXPECT_EQ(got.deviceId, sent.deviceId);
    EXPECT_EQ(got.vaultBytes, sent.vaultBytes);
    EXPECT_EQ(got.vault, sent.vault);
    EXPECT_EQ(got.passphraseSalt, sent.passphraseSalt);
    EXPECT_EQ(got.payloadScope, sent.payloadScope);
}

// The account's one snapshot, kept in memory and shared by the devices' providers.
struct MemoryRemote {
    std::optional<RemoteSnapshot> current;
    int pushes = 0;
    int fetches = 0;
    int nextRevision = 1;
    std::optional<VaultSyncError> failFetch;
};

class MemoryProvider final : public VaultSyncProvider {
public:
    explicit MemoryProvider(std::shared_ptr<MemoryRemote> remote) : remote_(std::move(remote)) {}
    Task<Result<void, VaultSyncError>> start() override { co_return Result<void, VaultSyncError>(); }
    Task<void> stop() override { co_return; }
    Task<Result<std::string, VaultSyncError>> push(SyncEnvelope envelope) override {
        ++remote_->pushes;
        std::string revision = "rev-" + std::to_string(remote_->nextRevision++);
        remote_->current = RemoteSnapshot{std::move(envelope), revision};
        co_return revision;
    }
    Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> fetch() override {
        ++remote_->fetches;
        if (remote_->failFetch) co_return fail(*remote_->failFetch);
        co_return remote_->current;
    }

private:
    std::shared_ptr<MemoryRemote> remote_;
};

}  // namespace zorv::synctest
