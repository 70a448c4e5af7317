#include <sqlite3.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "VaultSync/VaultSyncTestSupport.hpp"
#include "ZorvShared/VaultSync/CloudKitSyncProvider.hpp"
#include "ZorvShared/VaultSync/LocalCloudKitContainer.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using synctest::envelope;
using synctest::run;
using Op = LocalCloudKitContainer::Operation;

class CloudKitSyncProviderTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    synctest::TempFolder folder;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    synctest::LocalCloudKitAccount account{folder.path(), clock};

    struct Device {
        std::shared_ptr<LocalCloudKitContainer> container;
        std::unique_ptr<CloudKitSyncProvider> provider;
        std::filesystem::path temporary;
    };

    Device device(const std::string& name) {
        Device d;
        d.container = account.container(io.get_executor(), name);
        d.temporary = account.temporaryFolder(name);
        d.provider = account.provider(d.container, name);
        return d;
    }

    Result<void, VaultSyncError> start(CloudKitSyncProvider& p) { return run(io, p.start()); }
    Result<std::string, VaultSyncError> push(CloudKitSyncProvider& p, SyncEnvelope e) { return run(io, p.push(std::move(e))); }
    Result<std::optional<RemoteSnapshot>, VaultSyncError> fetch(CloudKitSyncProvider& p) { return run(io, p.fetch()); }
    void saveRaw(LocalCloudKitContainer& c, CloudKitRecord r) {
        ASSERT_TRUE(run(io, c.saveRecord(std::move(r), CloudKitSavePolicy::allKeys)).ok());
    }
    std::filesystem::path assetFile(const std::string& bytes) {
        const auto p = folder / ("asset-" + std::to_string(++assets_));
        EXPECT_TRUE(writeFileAtomically(p, bytes).ok());
        return p;
    }
    void runPending() {
        io.restart();
        io.poll();
    }

private:
    int assets_ = 0;
};

TEST_F(CloudKitSyncProviderTest, TwoDevicesExchangeTheSnapshotThroughOneDatabaseFile) {
    Device a = device("a");
    Device b = device("b");
    std::vector<CloudKitNotification> heardByB, heardByA;
    b.container->addNotificationListener([&](const CloudKitNotification& n) { heardByB.push_back(n); });
    a.container->addNotificationListener([&](const CloudKitNotification& n) { heardByA.push_back(n); });
    ASSERT_TRUE(start(*a.provider).ok());
    ASSERT_TRUE(start(*b.provider).ok());
    auto subscription = run(io, a.container->fetchSubscription("zorv-vault-snapshot"));
    ASSERT_TRUE(subscription.ok());
    EXPECT_EQ(subscription->recordType, "VaultSnapshot");
    EXPECT_TRUE(subscription->firesOnRecordCreation && subscription->firesOnRecordUpdate);
    EXPECT_FALSE(subscription->firesOnRecordDeletion);

    EXPECT_FALSE(fetch(*b.provider)->has_value()) << "an empty database holds no snapshot";

    SyncEnvelope sent = envelope("DEVICE-A", std::string("\x00sealed\xff", 8));
    sent.passphraseSalt = std::string("\x01\x00\x02", 3);
    sent.payloadScope = SyncPayloadScope::metadataOnly;
    sent.schemaVersion = 4;
    sent.vaultBytes = 99;
    auto first = push(*a.provider, sent);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(first->empty());
    EXPECT_TRUE(std::filesystem::is_empty(a.temporary)) << "the asset file goes after the save";
    runPending();
    ASSERT_EQ(heardByB.size(), 1u);
    EXPECT_EQ(heardByB[0].subscriptionID, "zorv-vault-snapshot");
    EXPECT_EQ(heardByB[0].recordName, "current");
    EXPECT_TRUE(heardByB[0].recordCreated);
    EXPECT_TRUE(heardByA.empty()) << "a device does not hear its own save";

    auto got = fetch(*b.provider);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_TRUE(got->has_value());
    synctest::expectSameEnvelope((*got)->envelope, sent);
    EXPECT_EQ((*got)->revision, *first);

    // B overwrites every field, whatever change tag it saw; the salt goes.
    SyncEnvelope second = envelope("DEVICE-B", "second");
    auto secondRevision = push(*b.provider, second);
    ASSERT_TRUE(secondRevision.ok());
    EXPECT_NE(*secondRevision, *first);
    runPending();
    ASSERT_EQ(heardByA.size(), 1u);
    EXPECT_FALSE(heardByA[0].recordCreated);
    auto back = fetch(*a.provider);
    ASSERT_TRUE(back.ok() && back->has_value());
    EXPECT_EQ((*back)->envelope.deviceId, "DEVICE-B");
    EXPECT_EQ((*back)->envelope.vault, "second");
    EXPECT_EQ((*back)->envelope.passphraseSalt, std::nullopt);
    EXPECT_EQ((*back)->envelope.payloadScope, SyncPayloadScope::credentialsIncluded);
    EXPECT_EQ((*back)->revision, *secondRevision);
}

TEST_F(CloudKitSyncProviderTest, FetchFallsBackForMissingOrMistypedFields) {
    Device a = device("a");
    const auto may = std::chrono::system_clock::time_point(std::chrono::seconds(1'714'566'600));
    struct Row {
        const char* name;
        std::map<std::string, CloudKitValue> fields;  // "vault" is added as an asset of "12345"
        std::int64_t schemaVersion;
        std::optional<std::chrono::system_clock::time_point> uploadedAt;  // none: the modification date
        std::string deviceId;
        std::int64_t vaultBytes;
        std::optional<std::string> salt;
        SyncPayloadScope scope;
    };
    const Row rows[] = {
        {"only the vault", {}, 1, std::nullopt, "unknown", 5, std::nullopt, SyncPayloadScope::credentialsIncluded},
        {"mistyped",
         {{"schemaVersion", std::string("2")}, {"uploadedAt", std::string("2024")}, {"deviceId", std::int64_t{7}},
          {"vaultBytes", std::string("9")}, {"passphraseSalt", std::string("salt")}, {"payloadScope", std::int64_t{1}}},
         1, std::nullopt, "unknown", 5, std::nullopt, SyncPayloadScope::credentialsIncluded},
        {"unknown scope and an oversized salt",
         {{"payloadScope", std::string("everything")},
          {"passphraseSalt", CloudKitBytes{std::string(SyncEnvelope::maxPassphraseSaltBytes + 1, 's')}}},
         1, std::nullopt, "unknown", 5, std::nullopt, SyncPayloadScope::credentialsIncluded},
        {"an empty salt", {{"passphraseSalt", CloudKitBytes{""}}}, 1, std::nullopt, "unknown", 5, std::nullopt,
         SyncPayloadScope::credentialsIncluded},
        {"well formed",
         {{"schemaVersion", std::int64_t{3}}, {"uploadedAt", may}, {"deviceId", std::string("D")},
          {"vaultBytes", std::int64_t{-1}}, {"passphraseSalt", CloudKitBytes{"ab"}},
          {"payloadScope", std::string("metadataOnly")}},
         3, may, "D", -1, std::string("ab"), SyncPayloadScope::metadataOnly},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clock->advance(1s, io);
        CloudKitRecord r{"VaultSnapshot", "current", row.fields, {}, {}};
        r.fields["vault"] = CloudKitAsset{assetFile("12345")};
        saveRaw(*a.container, r);
        auto got = fetch(*a.provider);
        ASSERT_TRUE(got.ok()) << got.error();
        ASSERT_TRUE(got->has_value());
        const SyncEnvelope& e = (*got)->envelope;
        EXPECT_EQ(e.schemaVersion, row.schemaVersion);
        EXPECT_EQ(e.uploadedAt, row.uploadedAt.value_or(clock->wall()));
        EXPECT_EQ(e.deviceId, row.deviceId);
        EXPECT_EQ(e.vaultBytes, row.vaultBytes);
        EXPECT_EQ(e.passphraseSalt, row.salt);
        EXPECT_EQ(e.payloadScope, row.scope);
        EXPECT_EQ(e.vault, "12345");
    }

    // A record without a readable vault asset is a snapshot that cannot be read: an error, never
    // "no snapshot" (on which the service would upload over it).
    for (const CloudKitValue& vault : {CloudKitValue(std::string("12345")), CloudKitValue(CloudKitBytes{"12345"})}) {
        saveRaw(*a.container, CloudKitRecord{"VaultSnapshot", "current", {{"vault", vault}}, {}, {}});
        auto got = fetch(*a.provider);
        ASSERT_FALSE(got.ok());
        ASSERT_TRUE(got.error().as<CloudKitError>());
        EXPECT_TRUE(got.error().as<CloudKitError>()->is(CloudKitErrorCode::assetFileNotFound));
    }
}

TEST_F(CloudKitSyncProviderTest, AccountStatusesGiveTheirErrors) {
    Device a = device("a");
    const std::string signIn = "Sign in to iCloud in System Settings to enable vault sync.";
    const std::string unavailable = "iCloud is unavailable. Check your connection and try again.";
    const std::pair<CloudKitAccountStatus, std::string> rows[] = {
        {CloudKitAccountStatus::noAccount, signIn},
        {CloudKitAccountStatus::restricted, unavailable},
        {CloudKitAccountStatus::couldNotDetermine, unavailable},
        {CloudKitAccountStatus::temporarilyUnavailable, unavailable},
    };
    for (const auto& [status, text] : rows) {
        SCOPED_TRACE(text);
        a.container->setAccountStatus(status);
        EXPECT_EQ(start(*a.provider).error().description(), text);
        EXPECT_EQ(push(*a.provider, envelope("A", "v")).error().description(), text);
        EXPECT_EQ(fetch(*a.provider).error().description(), text);
        EXPECT_TRUE(a.provider->containerIdentifier() == "iCloud.com.zorv.remote");
    }
    a.container->setAccountStatus(CloudKitAccountStatus::available);
    a.container->failNext(Op::accountStatus, CloudKitError::of(CloudKitErrorCode::networkFailure));
    EXPECT_EQ(fetch(*a.provider).error(), VaultSyncError(CloudKitError::of(CloudKitErrorCode::networkFailure)));
    EXPECT_TRUE(fetch(*a.provider).ok());
}

TEST_F(CloudKitSyncProviderTest, SubscriptionIsMadeOnlyWhenTheLookupSaysItIsMissing) {
    Device a = device("a");
    a.container->failNext(Op::fetchSubscription, CloudKitError::of(CloudKitErrorCode::networkUnavailable));
    EXPECT_TRUE(start(*a.provider).ok());
    EXPECT_TRUE(run(io, a.container->fetchSubscription("zorv-vault-snapshot")).error().is(CloudKitErrorCode::unknownItem));

    a.container->failNext(Op::saveSubscription, CloudKitError::of(CloudKitErrorCode::permissionFailure));
    EXPECT_EQ(start(*a.provider).error(), VaultSyncError(CloudKitError::of(CloudKitErrorCode::permissionFailure)));

    EXPECT_TRUE(start(*a.provider).ok());
    EXPECT_TRUE(run(io, a.container->fetchSubscription("zorv-vault-snapshot")).ok());

}

TEST_F(CloudKitSyncProviderTest, ContainerErrorsPassThroughWithTheirCodes) {
    Device a = device("a");
    ASSERT_TRUE(push(*a.provider, envelope("A", "kept")).ok());
    for (int code : {3, 4, 6, 7, 8, 9, 10, 20, 23}) {
        SCOPED_TRACE(code);
        const CloudKitError error{code, "injected"};
        a.container->failNext(Op::fetchRecord, error);
        EXPECT_EQ(fetch(*a.provider).error(), VaultSyncError(error));
        a.container->failNext(Op::fetchRecord, error);
        EXPECT_EQ(push(*a.provider, envelope("A", "lost")).error(), VaultSyncError(error));
        a.container->failNext(Op::saveRecord, error);
        EXPECT_EQ(push(*a.provider, envelope("A", "lost")).error(), VaultSyncError(error));
        EXPECT_TRUE(std::filesystem::is_empty(a.temporary)) << "the asset file goes after a failed save too";
    }
    // Not found: no snapshot on fetch; a new record on push.
    a.container->failNext(Op::fetchRecord, CloudKitError::of(CloudKitErrorCode::unknownItem));
    EXPECT_FALSE(fetch(*a.provider)->has_value());
    EXPECT_EQ(fetch(*a.provider)->value().envelope.vault, "kept") << "failed pushes left the record as it was";
}

TEST_F(CloudKitSyncProviderTest, AVaultAssetOverTheLimitIsRefusedUnread) {
    Device a = device("a");
    ASSERT_TRUE(push(*a.provider, envelope("A", "kept")).ok());
    // A sparse file: its size is all that is looked at.
    const auto huge = assetFile("");
    std::filesystem::resize_file(huge, LocalCloudKitContainer::maxAssetBytes + 1);
    CloudKitRecord r{"VaultSnapshot", "current", {{"vault", CloudKitAsset{huge}}}, {}, {}};
    auto saved = run(io, a.container->saveRecord(std::move(r), CloudKitSavePolicy::allKeys));
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().is(CloudKitErrorCode::assetFileNotFound));
    EXPECT_EQ(fetch(*a.provider)->value().envelope.vault, "kept");
}

TEST_F(CloudKitSyncProviderTest, DamagedDatabaseFilesAndRowsGiveErrorsOrFallbacks) {
    {
        Device a = device("a");
        ASSERT_TRUE(push(*a.provider, envelope("A", "v")).ok());
    }
    // A row whose fields are not JSON loses them: the snapshot is there but cannot be read.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "private.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET fields = '{\"vault\":[1,2' ", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    Device b = device("b");
    auto damaged = fetch(*b.provider);
    ASSERT_FALSE(damaged.ok());
    ASSERT_TRUE(damaged.error().as<CloudKitError>());
    EXPECT_TRUE(damaged.error().as<CloudKitError>()->is(CloudKitErrorCode::assetFileNotFound));

    // A file that is not a database fails every call with an error.
    ASSERT_TRUE(writeFileAtomically(folder / "private.sqlite", std::string(4096, '\x5a')).ok());
    Device c = device("c");
    auto broken = fetch(*c.provider);
    ASSERT_FALSE(broken.ok());
    ASSERT_TRUE(broken.error().as<CloudKitError>());
    EXPECT_FALSE(push(*c.provider, envelope("C", "v")).ok());
    EXPECT_TRUE(start(*c.provider).ok()) << "a failed subscription lookup is left to a later start";
}

TEST_F(CloudKitSyncProviderTest, ReadinessNeedsTheHooksAndBothEntitlements) {
    const NativeLifecycleHooks all{true, true, true};
    const std::string id = "iCloud.com.zorv.remote";
    const std::string hooksText = "iCloud sync needs launch, resume, and remote-change pull hooks before it can be enabled.";
    const std::string unverified = "iCloud sync entitlement status could not be verified for this build.";
    const std::string notProvisioned = "iCloud sync is not provisioned for this build.";
    const std::string noService = "CloudKit service entitlement is missing for this build.";
    const std::string complete =
        R"({"com.apple.developer.icloud-container-identifiers":["iCloud.com.zorv.remote"],)"
        R"("com.apple.developer.icloud-services":["CloudKit"]})";
    struct Row {
        const char* name;
        NativeLifecycleHooks hooks;
        std::optional<std::string> file;  // none: no entitlements file
        std::string reason;               // empty: ready
    };
    const Row rows[] = {
        {"no remote-change hook", {true, true, false}, complete, hooksText},
        {"no hooks at all", NativeLifecycleHooks::none(), std::nullopt, hooksText},
        {"no entitlements file", all, std::nullopt, notProvisioned},
        {"not JSON", all, std::string("<plist>"), unverified},
        {"not an object", all, std::string("[]"), unverified},
        {"another container", all,
         std::string(R"({"com.apple.developer.icloud-container-identifiers":["iCloud.other"],)"
                     R"("com.apple.developer.icloud-services":["CloudKit"]})"),
         notProvisioned},
        {"container ids not strings", all,
         std::string(R"({"com.apple.developer.icloud-container-identifiers":[1,"iCloud.com.zorv.remote"]})"),
         notProvisioned},
        {"no services", all, std::string(R"({"com.apple.developer.icloud-container-identifiers":["iCloud.com.zorv.remote"]})"),
         noService},
        {"services without CloudKit", all,
         std::string(R"({"com.apple.developer.icloud-container-identifiers":["iCloud.com.zorv.remote"],)"
                     R"("com.apple.developer.icloud-services":["CloudDocuments"]})"),
         noService},
        {"complete", all, complete, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = folder / "entitlements.json";
        std::filesystem::remove(path);
        if (row.file) {
            ASSERT_TRUE(writeFileAtomically(path, *row.file).ok());
        }
        auto readiness = CloudKitSyncProvider::readiness(id, row.hooks, path);
        if (row.reason.empty()) {
            EXPECT_TRUE(std::holds_alternative<CloudKitSyncProvider::Ready>(readiness));
        } else {
            ASSERT_TRUE(std::holds_alternative<CloudKitSyncProvider::Unavailable>(readiness));
            EXPECT_EQ(std::get<CloudKitSyncProvider::Unavailable>(readiness).reason, row.reason);
        }
    }
    EXPECT_EQ(std::get<CloudKitSyncProvider::Unavailable>(CloudKitSyncProvider::readiness(id, all, std::nullopt)).reason,
              notProvisioned);
}

}  // namespace
}  // namespace zorv
