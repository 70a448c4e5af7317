// Runs under tests/support/with-secret-service.sh: a private session bus with a fresh GNOME Keyring.

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Platform/Keychain.hpp"
#include "ZorvShared/Account/DeviceIdentityStore.hpp"
#include "ZorvShared/Account/TokenStore.hpp"

namespace zorv {
namespace {

// Output of a shell command (secret-tool: the keyring as another program sees it).
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("ZORV_SECRET_SERVICE_UNAVAILABLE")) GTEST_SKIP() << why;
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "no session bus: run through tests/support/with-secret-service.sh";
        }
        keychain = makeSecretServiceKeychain();
    }
    std::shared_ptr<Keychain> keychain;
};

TEST_F(SecretServiceKeychainTest, AddsReadsUpdatesAndRemovesItems) {
    const KeychainQuery q{"com.zorv.test.roundtrip", "default", true, "group.zorv"};
    EXPECT_EQ(keychain->copy(q).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain->update(q, SecretBytes("x")), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain->remove(q), KeychainStatus::itemNotFound);
    ASSERT_EQ(keychain->add(q, SecretBytes("first"), KeychainAccessibility::afterFirstUnlock), KeychainStatus::success);
    EXPECT_EQ(keychain->add(q, SecretBytes("again"), KeychainAccessibility::systemDefault),
              KeychainStatus::duplicateItem);
    auto read = keychain->copy(q);
    ASSERT_EQ(read.status, KeychainStatus::success);
    EXPECT_EQ(read.data->view(), "first");
    ASSERT_EQ(keychain->update(q, SecretBytes(std::string("\x00\xff binary", 9))), KeychainStatus::success);
    EXPECT_EQ(keychain->copy(q).data->view(), std::string("\x00\xff binary", 9));
    EXPECT_EQ(keychain->remove(q), KeychainStatus::success);
    EXPECT_EQ(keychain->copy(q).status, KeychainStatus::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, LooksUpExactlyTheNamedItem) {
    const KeychainQuery base{"com.zorv.test.exact", "default", true, "group.a"};
    KeychainQuery otherGroup = base;
    otherGroup.accessGroup = "group.b";
    KeychainQuery fileKeychain = base;
    fileKeychain.dataProtection = false;
    KeychainQuery otherAccount = base;
    otherAccount.account = "other";
    ASSERT_EQ(keychain->add(base, SecretBytes("a"), KeychainAccessibility::systemDefault), 0);
    for (const auto& q : {otherGroup, fileKeychain, otherAccount}) {
        EXPECT_EQ(keychain->copy(q).status, KeychainStatus::itemNotFound);
        ASSERT_EQ(keychain->add(q, SecretBytes("other"), KeychainAccessibility::systemDefault), 0);
    }
    EXPECT_EQ(keychain->copy(base).data->view(), "a");
    EXPECT_EQ(keychain->remove(fileKeychain), 0);
    EXPECT_EQ(keychain->copy(base).data->view(), "a");

    // Another program sees our item by service and account...
    EXPECT_EQ(run("secret-tool lookup service com.zorv.test.exact account default keychain data-protection "
                  "access-group group.a"),
              "a");
    // ...but an item it stores under the same service and account is not ours.
    run("printf foreign | secret-tool store --label=foreign service com.zorv.test.foreign account default");
    ASSERT_EQ(run("secret-tool lookup service com.zorv.test.foreign account default"), "foreign");
    const KeychainQuery foreign{"com.zorv.test.foreign", "default", false, std::nullopt};
    EXPECT_EQ(keychain->copy(foreign).status, KeychainStatus::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, KeepsTokensAndTheDeviceKey) {
    auto shadow = std::make_shared<TokenShadow>();
    TokenStore store("com.zorv.remote.auth.hostMac", keychain, shadow, std::string("group.zorv"));
    // A token left in the file-based keychain moves on first read.
    ASSERT_EQ(keychain->add(store.legacyQuery(), SecretBytes("legacy-token"), KeychainAccessibility::systemDefault), 0);
    EXPECT_EQ(store.load()->view(), "legacy-token");
    EXPECT_EQ(keychain->copy(store.legacyQuery()).status, KeychainStatus::itemNotFound);
    ASSERT_TRUE(store.save("eyJ.access.token").ok());
    TokenStore fresh("com.zorv.remote.auth.hostMac", keychain, std::make_shared<TokenShadow>(),
                     std::string("group.zorv"));
    EXPECT_EQ(fresh.load()->view(), "eyJ.access.token");
    ASSERT_TRUE(store.clear().ok());
    EXPECT_EQ(keychain->copy(store.dataProtectionQuery()).status, KeychainStatus::itemNotFound);
    EXPECT_FALSE(store.load());

    DeviceIdentityStore identities(keychain, std::nullopt);
    auto first = identities.loadOrCreate();
    ASSERT_TRUE(first.ok());
    auto second = DeviceIdentityStore(keychain, std::nullopt).loadOrCreate();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->publicKeyBase64, first->publicKeyBase64);
    EXPECT_EQ(keychain->copy(identities.dataProtectionQuery()).data->size(), 32u);
    ASSERT_TRUE(identities.clear().ok());
    EXPECT_EQ(keychain->copy(identities.dataProtectionQuery()).status, KeychainStatus::itemNotFound);
}

}  // namespace
}  // namespace zorv
