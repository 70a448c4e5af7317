#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UserDefaults.hpp"
#include "ZorvShared/Connections/LoginWindowAccessStore.hpp"

namespace zorv {
namespace {

constexpr std::string_view kKey = LoginWindowAccessStore::kDefaultsKey;

LoginWindowVNCConfig config(std::string host = "mac.local", std::int64_t port = 5900) {
    return {std::move(host), port, "admin", LoginWindowAccessStore::credentialProfileId("h1")};
}

LosslessJSONValue stored(const UserDefaults& d, std::string_view key = kKey) {
    return *LosslessJSONValue::parse(*d.jsonValue(key));
}

class LoginWindowAccessStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
};

TEST_F(LoginWindowAccessStoreTest, NothingStored) {
    EXPECT_TRUE(LoginWindowAccessStore::all(*defaults_).empty());
    EXPECT_FALSE(LoginWindowAccessStore::config(*defaults_, "h1"));
    LoginWindowAccessStore::remove(*defaults_, "h1");
    EXPECT_FALSE(defaults_->contains(kKey));
    EXPECT_EQ(LoginWindowAccessStore::credentialProfileId(""), "loginwin_");
    EXPECT_EQ(LoginWindowAccessStore::credentialProfileId(" Host-1 "), "loginwin_ Host-1 ");
}

TEST_F(LoginWindowAccessStoreTest, SaveRewritesOnlyOnChangeAndRemoveLeavesAnEmptyObject) {
    LoginWindowAccessStore::save(*defaults_, config(), "h1");
    EXPECT_EQ(LoginWindowAccessStore::config(*defaults_, "h1"), config());
    EXPECT_EQ(stored(*defaults_),
              *LosslessJSONValue::parse(R"({"h1":{"host":"mac.local","port":5900,"username":"admin",)"
                                        R"("credentialProfileId":"loginwin_h1"}})"));

    // A key no version writes marks whether the map was rewritten: rewriting drops it.
    ASSERT_TRUE(defaults_->setJson(kKey, R"({"h1":{"host":"mac.local","port":5900,"username":"admin",)"
                                         R"("credentialProfileId":"loginwin_h1","marker":1}})"));
    LoginWindowAccessStore::save(*defaults_, config(), "h1");
    EXPECT_NE(defaults_->jsonValue(kKey)->find("marker"), std::string::npos)
        << "equal record rewrote the map";
    LoginWindowAccessStore::remove(*defaults_, "other");
    EXPECT_NE(defaults_->jsonValue(kKey)->find("marker"), std::string::npos)
        << "removing nothing rewrote the map";

    for (const auto& changed : {config("mac2.local"), config("mac.local", 5901),
                                LoginWindowVNCConfig{"mac.local", 5900, "root", "loginwin_h1"},
                                LoginWindowVNCConfig{"mac.local", 5900, "admin", "loginwin_h2"}}) {
        ASSERT_TRUE(defaults_->setJson(kKey, R"({"h1":{"host":"mac.local","port":5900,"username":"admin",)"
                                             R"("credentialProfileId":"loginwin_h1","marker":1}})"));
        LoginWindowAccessStore::save(*defaults_, changed, "h1");
        EXPECT_EQ(defaults_->jsonValue(kKey)->find("marker"), std::string::npos);
        EXPECT_EQ(LoginWindowAccessStore::config(*defaults_, "h1"), changed);
    }

    LoginWindowAccessStore::save(*defaults_, config(), "h2");
    LoginWindowAccessStore::remove(*defaults_, "h1");
    EXPECT_EQ(LoginWindowAccessStore::all(*defaults_).size(), 1u);
    LoginWindowAccessStore::remove(*defaults_, "h2");
    EXPECT_EQ(*defaults_->jsonValue(kKey), "{}");
}

TEST_F(LoginWindowAccessStoreTest, MENDED_UnreadableDataIsKeptAsideBeforeASaveReplacesIt) {
    std::vector<LogRecord> logged;
    Logger::setSinkForTesting([&](const LogRecord& r) { logged.push_back(r); });
    const std::string unreadable = R"({"h1":{"host":"a","port":1,"username":"u","credentialProfileId":"c"},)"
                                   R"("h2":{"host":"b","port":2,"credentialProfileId":"d"}})";
    ASSERT_TRUE(defaults_->setJson(kKey, unreadable));
    EXPECT_TRUE(LoginWindowAccessStore::all(*defaults_).empty());  // one record lacks "username"
    EXPECT_FALSE(LoginWindowAccessStore::config(*defaults_, "h1"));

    LoginWindowAccessStore::remove(*defaults_, "h1");  // holds no readable record: writes nothing
    EXPECT_EQ(stored(*defaults_), *LosslessJSONValue::parse(unreadable));
    EXPECT_TRUE(logged.empty());

    LoginWindowAccessStore::save(*defaults_, config(), "h3");
    Logger::setSinkForTesting({});
    EXPECT_EQ(LoginWindowAccessStore::all(*defaults_).size(), 1u);
    EXPECT_EQ(stored(*defaults_, LoginWindowAccessStore::kUnreadableDefaultsKey),
              *LosslessJSONValue::parse(unreadable));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, LogLevel::error);

    for (const char* other : {R"("text")", "[1,2]", R"({"h1":5})"}) {
        SCOPED_TRACE(other);
        ASSERT_TRUE(defaults_->setJson(kKey, other));
        EXPECT_TRUE(LoginWindowAccessStore::all(*defaults_).empty());
        LoginWindowAccessStore::save(*defaults_, config(), "h1");
        EXPECT_EQ(stored(*defaults_, LoginWindowAccessStore::kUnreadableDefaultsKey),
                  *LosslessJSONValue::parse(other));
        EXPECT_EQ(LoginWindowAccessStore::config(*defaults_, "h1"), config());
    }
}

TEST(LoginWindowVNCConfig, SynthesizedProfileTakesTheRecordAsStoredAndTheClocksTime) {
    VirtualClock clock;
    const LoginWindowVNCConfig c{"10.0.0.2", 0, "", "loginwin_h9"};
    const ConnectionProfile first = c.synthesizedProfile("Studio Mac", clock);
    EXPECT_EQ(first.id, "loginwin_h9");
    EXPECT_EQ(first.name, "Studio Mac");
    EXPECT_EQ(first.kind, ConnectionProfile::Kind::vnc);
    EXPECT_EQ(first.host, "10.0.0.2");
    EXPECT_EQ(first.port, 0);
    EXPECT_EQ(first.username, "");
    EXPECT_EQ(first.options, ConnectionProfile::Options{});
    EXPECT_EQ(first.version, 1);
    EXPECT_EQ(first.updatedAt, clock.wall());
    EXPECT_TRUE(first.unknownFields.empty());
    clock.jumpWall(std::chrono::milliseconds(1));
    EXPECT_NE(c.synthesizedProfile("Studio Mac", clock), first);

    EXPECT_FALSE(wire::decodeJson<LoginWindowVNCConfig>(
                     R"({"host":"h","port":"1","username":"u","credentialProfileId":"c"})")
                     .ok());
    EXPECT_FALSE(wire::decodeJson<LoginWindowVNCConfig>(
                     R"({"host":"h","port":1,"username":null,"credentialProfileId":"c"})")
                     .ok());
}

}  // namespace
}  // namespace zorv
