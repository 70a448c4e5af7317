// The contract every provider keeps, run over the three of them: the null provider, the Google
// Drive provider against the fake Drive server, and the CloudKit provider over a local container.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "VaultSync/VaultSyncTestSupport.hpp"
#include "ZorvShared/VaultSync/CloudKitSyncProvider.hpp"
#include "ZorvShared/VaultSync/GoogleDriveSyncProvider.hpp"
#include "ZorvShared/VaultSync/LocalCloudKitContainer.hpp"
#include "drive/FakeDriveServer.hpp"

namespace zorv {
namespace {

using synctest::run;

// One account that several devices reach.
class ProviderWorld {
public:
    virtual ~ProviderWorld() = default;
    virtual std::unique_ptr<VaultSyncProvider> device(const std::string& name) = 0;
    virtual bool stores() const { return true; }
};

class NullWorld final : public ProviderWorld {
public:
    std::unique_ptr<VaultSyncProvider> device(const std::string&) override { return std::make_unique<NullSyncProvider>(); }
    bool stores() const override { return false; }
};

class DriveWorld final : public ProviderWorld {
public:
    explicit DriveWorld(boost::asio::io_context& io) : drive_(io.get_executor()) {
        drive_.acceptToken("contract-token");
        http::ClientOptions options;
        options.profile = http::SessionProfile::interactive();
        options.tls = *http::TlsContext::trusting(testing::TestServerTls::caFile());
        client_ = std::make_shared<http::HttpClient>(io.get_executor(), options);
    }
    std::unique_ptr<VaultSyncProvider> device(const std::string&) override {
        auto p = std::make_unique<GoogleDriveSyncProvider>(client_, clock_, drive_.apiHost());
        p->setTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return std::string("contract-token"); });
        return p;
    }

private:
    testing::FakeDriveServer drive_;
    std::shared_ptr<http::HttpClient> client_;
    std::shared_ptr<Clock> clock_ = std::make_shared<VirtualClock>();
};

class CloudKitWorld final : public ProviderWorld {
public:
    explicit CloudKitWorld(boost::asio::io_context& io) : io_(io) {}
    std::unique_ptr<VaultSyncProvider> device(const std::string& name) override {
        return account_.provider(account_.container(io_.get_executor(), name), name);
    }

private:
    boost::asio::io_context& io_;
    synctest::TempFolder folder_;
    synctest::LocalCloudKitAccount account_{folder_.path(), std::make_shared<VirtualClock>()};
};

using WorldFactory = std::unique_ptr<ProviderWorld> (*)(boost::asio::io_context&);

class ProviderContractTest : public ::testing::TestWithParam<std::pair<const char*, WorldFactory>> {
protected:
    boost::asio::io_context io;
    std::unique_ptr<ProviderWorld> world = GetParam().second(io);

    Result<std::string, VaultSyncError> push(VaultSyncProvider& p, SyncEnvelope e) { return run(io, p.push(std::move(e))); }
    Result<std::optional<RemoteSnapshot>, VaultSyncError> fetch(VaultSyncProvider& p) { return run(io, p.fetch()); }
};

TEST_P(ProviderContractTest, AnEmptyAccountHoldsNoSnapshotAndThatIsNoError) {
    auto a = world->device("a");
    ASSERT_TRUE(run(io, a->start()).ok());
    auto got = fetch(*a);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(testing::runTask(io, a->stop()));
}

TEST_P(ProviderContractTest, EveryFieldReachesAnotherDeviceAndTheLastPushWins) {
    // Neither device has been started: fetch and push still answer.
    auto a = world->device("a");
    auto b = world->device("b");
    std::string every(256, '\0');
    for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<char>(i);
    SyncEnvelope sent = synctest::envelope("DEVICE-A", every);
    sent.passphraseSalt = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
    sent.payloadScope = SyncPayloadScope::metadataOnly;
    sent.vaultBytes = 300;
    sent.schemaVersion = 2;
    auto revision = push(*a, sent);
    ASSERT_TRUE(revision.ok()) << revision.error();
    if (!world->stores()) {
        EXPECT_EQ(*revision, "");
        EXPECT_FALSE(fetch(*b)->has_value());
        return;
    }
    EXPECT_FALSE(revision->empty());
    auto got = fetch(*b);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_TRUE(got->has_value());
    synctest::expectSameEnvelope((*got)->envelope, sent);
    EXPECT_EQ((*got)->revision, *revision);

    auto replaced = push(*b, synctest::envelope("DEVICE-B", "newer"));
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    auto again = fetch(*a);
    ASSERT_TRUE(again.ok() && again->has_value());
    EXPECT_EQ((*again)->envelope.deviceId, "DEVICE-B");
    EXPECT_EQ((*again)->envelope.vault, "newer");
    EXPECT_EQ((*again)->envelope.passphraseSalt, std::nullopt);
    EXPECT_EQ((*again)->envelope.payloadScope, SyncPayloadScope::credentialsIncluded);
    EXPECT_EQ((*again)->revision, *replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Providers, ProviderContractTest,
    ::testing::Values(
        std::pair<const char*, WorldFactory>{"Null",
                                             [](boost::asio::io_context&) -> std::unique_ptr<ProviderWorld> {
                                                 return std::make_unique<NullWorld>();
                                             }},
        std::pair<const char*, WorldFactory>{"GoogleDrive",
                                             [](boost::asio::io_context& io) -> std::unique_ptr<ProviderWorld> {
                                                 return std::make_unique<DriveWorld>(io);
                                             }},
        std::pair<const char*, WorldFactory>{"CloudKit",
                                             [](boost::asio::io_context& io) -> std::unique_ptr<ProviderWorld> {
                                                 return std::make_unique<CloudKitWorld>(io);
                                             }}),
    [](const auto& providerInfo) { return std::string(providerInfo.param.first); });

}  // namespace
}  // namespace zorv
