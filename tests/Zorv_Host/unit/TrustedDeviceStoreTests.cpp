#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Zorv_Host/Services/TrustedDeviceStore.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

Device device(std::string id, std::string name, DeviceTrustStatus trust, bool online, DeviceKind kind = DeviceKind::clientIOS) {
    Device d;
    d.id = std::move(id);
    d.userId = "user-1";
    d.kind = kind;
    d.name = std::move(name);
    d.publicKey = "pk";
    d.online = online;
    d.trustStatus = trust;
    return d;
}

class TrustedDeviceStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<TrustedDeviceStore> open() {
        auto store = std::make_unique<TrustedDeviceStore>(defaults_, clock_);
        store->addObserver([this](const auto&) { ++notified_; });
        return store;
    }
    nlohmann::json stored() const { return nlohmann::json::parse(*defaults_->jsonValue(TrustedDeviceStore::kDefaultsKey)); }

    boost::asio::io_context io_;
    std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>(WallTime(std::chrono::seconds(978307200 + 100)));
    int notified_ = 0;
};

TEST_F(TrustedDeviceStoreTest, SyncMapsTheBackendListAndPersistsIt) {
    auto store = open();
    Device mac = device("host-1", "Office Mac", DeviceTrustStatus::trusted, true, DeviceKind::hostMac);
    mac.modelIdentifier = "Mac14,2";
    store->sync({mac, device("ipad-1", "iPad", DeviceTrustStatus::pending, false),
                 device("phone-1", "Phone", DeviceTrustStatus::blocked, true)});
    EXPECT_EQ(notified_, 1);
    const auto& d = store->devices();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].presenceState, DevicePresenceState::online);
    EXPECT_EQ(d[0].trustState, DeviceTrustState::trusted);
    EXPECT_EQ(d[1].presenceState, DevicePresenceState::offline);
    EXPECT_EQ(d[1].trustState, DeviceTrustState::untrusted);
    EXPECT_EQ(d[2].trustState, DeviceTrustState::revoked);

    const auto json = stored();
    EXPECT_EQ(json[0], nlohmann::json::parse(R"({"id":"host-1","userId":"user-1","kind":"hostMac","name":"Office Mac",
        "modelIdentifier":"Mac14,2","publicKey":"pk","presenceState":"online","trustState":"trusted","updatedAt":100})"));
    EXPECT_FALSE(json[1].contains("modelIdentifier"));
    EXPECT_EQ(json[2]["trustState"], "revoked");

    // A new store reads the same list back.
    auto reopened = open();
    EXPECT_EQ(reopened->devices(), store->devices());
    EXPECT_EQ(reopened->trustedDevices().size(), 1u);

    // The same list again still counts as a change (fresh dates); an empty list stores "[]".
    clock_->advance(1s, io_);
    store->sync({mac});
    store->sync({mac});
    EXPECT_EQ(notified_, 3);
    store->sync({});
    EXPECT_EQ(*defaults_->jsonValue(TrustedDeviceStore::kDefaultsKey), "[]");
}

TEST_F(TrustedDeviceStoreTest, UndecodableStoredValuesStartEmptyAndAreOverwrittenBySync) {
    for (const char* bad : {R"([{"id":"a"}])",
                            R"([{"id":"a","userId":"u","kind":"toaster","name":"n","publicKey":"p","presenceState":"online","trustState":"trusted","updatedAt":1}])",
                            R"({"not":"an array"})"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(defaults_->setJson(TrustedDeviceStore::kDefaultsKey, bad));
        auto store = open();
        EXPECT_TRUE(store->devices().empty());
        EXPECT_EQ(stored(), nlohmann::json::parse(bad));  // left alone until the next save
        store->sync({device("a", "A", DeviceTrustStatus::trusted, true)});
        EXPECT_EQ(stored().size(), 1u);
    }
}

TEST_F(TrustedDeviceStoreTest, PerDeviceUpdatesTouchTheFirstMatchRemovalDropsAll) {
    auto store = open();
    store->sync({device("dup", "First", DeviceTrustStatus::pending, false), device("dup", "Second", DeviceTrustStatus::pending, false),
                 device("other", "Other", DeviceTrustStatus::trusted, true)});
    notified_ = 0;
    clock_->advance(5s, io_);

    store->updatePresence("dup", DevicePresenceState::online);
    store->updateTrust("dup", DeviceTrustState::trusted);
    EXPECT_EQ(notified_, 2);
    EXPECT_EQ(store->devices()[0].presenceState, DevicePresenceState::online);
    EXPECT_EQ(store->devices()[0].trustState, DeviceTrustState::trusted);
    EXPECT_EQ(store->devices()[0].updatedAt, clock_->wall());
    EXPECT_EQ(store->devices()[1].presenceState, DevicePresenceState::offline);
    EXPECT_EQ(stored()[0]["trustState"], "trusted");
    EXPECT_EQ(store->displayName("dup"), "First");

    store->updateTrust("missing", DeviceTrustState::revoked);
    EXPECT_EQ(notified_, 2);  // nothing to change: no notice, no save

    store->remove("dup");
    EXPECT_EQ(store->devices().size(), 1u);
    EXPECT_EQ(stored().size(), 1u);
    defaults_->remove(TrustedDeviceStore::kDefaultsKey);
    store->remove("missing");  // still tells observers and saves
    EXPECT_EQ(notified_, 4);
    EXPECT_EQ(stored().size(), 1u);

    // Writing an equal list tells nobody; a different one does. Neither saves.
    auto same = store->devices();
    store->setDevices(same);
    EXPECT_EQ(notified_, 4);
    same[0].name = "Renamed";
    store->setDevices(same);
    EXPECT_EQ(notified_, 5);
    EXPECT_EQ(stored()[0]["name"], "Other");
}

TEST_F(TrustedDeviceStoreTest, DisplayNameFallsBackToTheIdPrefix) {
    auto store = open();
    EXPECT_EQ(store->displayName("abc"), "abc");
    EXPECT_EQ(store->displayName("0123456789abcdef-0123-4567-89ab-cdef0123"), "01234567");
}

}  // namespace
}  // namespace zorv
