#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "ZorvShared/Account/DeviceIdentityStore.hpp"
#include "ZorvShared/Account/KeychainPrimitives.hpp"

namespace zorv {
namespace {

using StoreErrorKind = DeviceIdentityStore::StoreError::Kind;

class DeviceIdentityStoreTest : public ::testing::Test {
protected:
    DeviceIdentityStore store(std::optional<std::string> group = std::string("group.zorv")) {
        return DeviceIdentityStore(keychain, std::move(group));
    }
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
};

TEST_F(DeviceIdentityStoreTest, CreatesOneKeyOnFirstUseAndKeepsIt) {
    auto s = store();
    auto first = s.loadOrCreate();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->publicKeyBase64.size(), 44u);
    EXPECT_EQ(first->publicKeyBase64.back(), '=');
    EXPECT_EQ(base64Decode(first->publicKeyBase64), first->publicKey());
    const auto query = s.dataProtectionQuery();
    EXPECT_EQ(query.service, "com.zorv.remote.device-identity");
    EXPECT_EQ(query.account, "ed25519-v1");
    EXPECT_EQ(keychain->itemData(query)->size(), 32u);
    EXPECT_EQ(keychain->itemAccessibility(query), KeychainAccessibility::afterFirstUnlock);
    auto second = s.loadOrCreate();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->publicKeyBase64, first->publicKeyBase64);

    ASSERT_TRUE(s.clear().ok());
    auto third = s.loadOrCreate();
    ASSERT_TRUE(third.ok());
    EXPECT_NE(third->publicKeyBase64, first->publicKeyBase64);

    // Without an access group: the file-based keychain, default accessibility.
    auto plain = store(std::nullopt);
    ASSERT_TRUE(plain.clear().ok());
    ASSERT_TRUE(plain.loadOrCreate().ok());
    EXPECT_EQ(keychain->itemAccessibility(plain.legacyQuery()), KeychainAccessibility::systemDefault);
}

TEST_F(DeviceIdentityStoreTest, ReadsAStoredSeedAsTheStandardKey) {
    // RFC 8032, section 7.1, test 1.
    const std::string seed = *base64Decode("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=");
    auto s = store();
    keychain->putItem(s.dataProtectionQuery(), SecretBytes(seed));
    auto id = s.loadOrCreate();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(hexEncode(id->publicKey()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    EXPECT_EQ(id->publicKeyBase64, base64Encode(id->publicKey()));
    auto sig = id->privateKey.sign("");
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(hexEncode(sig->substr(0, 8)), "e5564300c360ac72");
}

TEST_F(DeviceIdentityStoreTest, MovesALegacyKeyOnlyWithAnAccessGroup) {
    const SecretBytes seed(std::string(32, '\x07'));
    auto s = store();
    keychain->putItem(s.legacyQuery(), seed);
    auto moved = s.loadOrCreate();
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->privateKey.rawSeed(), seed);
    EXPECT_EQ(keychain->itemData(s.dataProtectionQuery()), seed);
    EXPECT_EQ(keychain->itemAccessibility(s.dataProtectionQuery()), KeychainAccessibility::afterFirstUnlock);
    EXPECT_FALSE(keychain->itemData(s.legacyQuery()));

    // A failed move still hands out the legacy key and leaves it in place.
    keychain = std::make_shared<InMemoryKeychain>();
    auto t = store();
    keychain->putItem(t.legacyQuery(), seed);
    keychain->injectFault(KeychainOperation::add, KeychainFault::failWith(-25308), 1);
    auto kept = t.loadOrCreate();
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->privateKey.rawSeed(), seed);
    EXPECT_TRUE(keychain->itemData(t.legacyQuery()));
}

TEST_F(DeviceIdentityStoreTest, AKeyOfTheWrongSizeIsAnErrorAndStaysUntouched) {
    for (std::size_t n : {31u, 33u}) {
        SCOPED_TRACE(n);
        auto s = store();
        const SecretBytes bad(std::string(n, 'k'));
        keychain->putItem(s.dataProtectionQuery(), bad);
        auto r = s.loadOrCreate();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, StoreErrorKind::invalidKey);
        EXPECT_EQ(keychain->itemData(s.dataProtectionQuery()), bad);
    }
}

// Any failure but "not found" must never lead to a new key: the backend knows the old one.
TEST_F(DeviceIdentityStoreTest, CreatesAKeyOnlyWhenTheKeychainSaysThereIsNone) {
    struct Case {
        const char* name;
        KeychainFault fault;
        std::optional<bool> onDataProtection;
        StoreErrorKind expected;
        KeychainStatusCode status;
    };
    const Case cases[] = {
        {"locked keychain", KeychainFault::failWith(KeychainStatus::interactionNotAllowed), true, StoreErrorKind::keychain,
         KeychainStatus::interactionNotAllowed},
        {"no keychain service", KeychainFault::failWith(KeychainStatus::notAvailable), true, StoreErrorKind::keychain,
         KeychainStatus::notAvailable},
        {"item without data", KeychainFault::answersEmpty(), true, StoreErrorKind::unreadableItem, 0},
        {"legacy read fails", KeychainFault::failWith(KeychainStatus::internalError), false, StoreErrorKind::keychain,
         KeychainStatus::internalError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain = std::make_shared<InMemoryKeychain>();
        auto s = store();
        const SecretBytes existing(std::string(32, '\x01'));
        // The key exists where the failing read looks: a new key would overwrite it.
        keychain->putItem(*c.onDataProtection ? s.dataProtectionQuery() : s.legacyQuery(), existing);
        if (!*c.onDataProtection) keychain->injectFault(KeychainOperation::copy,
                                                        KeychainFault::failWith(KeychainStatus::itemNotFound), 1, true);
        keychain->injectFault(KeychainOperation::copy, c.fault, 1, c.onDataProtection);
        auto r = s.loadOrCreate();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.expected);
        EXPECT_EQ(r.error().status, c.status);
        EXPECT_EQ(keychain->callCount(KeychainOperation::add), 0u);
        EXPECT_EQ(keychain->callCount(KeychainOperation::update), 0u);
    }
}

TEST_F(DeviceIdentityStoreTest, AWriteFailureStoresNothing) {
    auto s = store();
    keychain->injectFault(KeychainOperation::add, KeychainFault::failWith(-34018), 1);
    auto r = s.loadOrCreate();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (DeviceIdentityStore::StoreError{StoreErrorKind::keychain, -34018}));
    EXPECT_EQ(r.error().description(), "keychain(-34018)");
    EXPECT_EQ(keychain->itemCount(), 0u);
}

TEST_F(DeviceIdentityStoreTest, AKeyAddedMeanwhileByAnotherStoreIsKeptNotOverwritten) {
    auto s = store();
    const SecretBytes theirs(std::string(32, '\x42'));
    bool raced = false;
    keychain->setBeforeOperation([&](KeychainOperation op, const KeychainQuery& q) {
        if (op == KeychainOperation::add && !raced) {
            raced = true;
            keychain->putItem(q, theirs);  // another process won the race to create the key
        }
    });
    auto r = s.loadOrCreate();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->privateKey.rawSeed(), theirs);
    EXPECT_EQ(keychain->itemData(s.dataProtectionQuery()), theirs);
}

TEST_F(DeviceIdentityStoreTest, TwoConcurrentFirstCallsMakeOneKey) {
    auto s = store();
    auto other = store();
    std::promise<void> go;
    auto start = go.get_future().share();
    auto a = std::async(std::launch::async, [&] {
        start.wait();
        return s.loadOrCreate();
    });
    auto b = std::async(std::launch::async, [&] {
        start.wait();
        return s.loadOrCreate();
    });
    auto c = std::async(std::launch::async, [&] {
        start.wait();
        return other.loadOrCreate();
    });
    go.set_value();
    auto ra = a.get();
    auto rb = b.get();
    auto rc = c.get();
    ASSERT_TRUE(ra.ok() && rb.ok() && rc.ok());
    EXPECT_EQ(ra->publicKeyBase64, rb->publicKeyBase64);
    EXPECT_EQ(ra->publicKeyBase64, rc->publicKeyBase64);
    EXPECT_EQ(keychain->itemCount(), 1u);
}

TEST_F(DeviceIdentityStoreTest, ClearReportsFailuresOtherThanNotFound) {
    auto s = store();
    EXPECT_TRUE(s.clear().ok());
    keychain->injectFault(KeychainOperation::remove, KeychainFault::failWith(-25308), 1);
    auto r = s.clear();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, -25308);
}

TEST(KeychainItemWriter, AddsThenUpdatesAndKeepsTheFirstAccessibility) {
    InMemoryKeychain kc;
    KeychainItemWriter writer(kc);
    const KeychainQuery q{"com.zorv.remote.vault.key", "default", true, "group.zorv"};
    EXPECT_EQ(writer.write(q, SecretBytes("k1"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly), 0);
    EXPECT_EQ(writer.write(q, SecretBytes("k2"), KeychainAccessibility::afterFirstUnlock), 0);
    EXPECT_EQ(kc.itemData(q)->view(), "k2");
    EXPECT_EQ(kc.itemAccessibility(q), KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    const KeychainQuery plain{"other", "default", false, std::nullopt};
    EXPECT_EQ(writer.write(plain, SecretBytes("x")), 0);
    EXPECT_EQ(kc.itemAccessibility(plain), KeychainAccessibility::systemDefault);

    kc.injectFault(KeychainOperation::copy, KeychainFault::failWith(-25308), 1);
    EXPECT_EQ(writer.write(q, SecretBytes("k3")), -25308);
    EXPECT_EQ(kc.itemData(q)->view(), "k2");
}

TEST(KeychainAccessGroup, IsPresentOnlyWhenConfigured) {
    EXPECT_FALSE(KeychainAccessGroup::fromSetting(nullptr));
    EXPECT_FALSE(KeychainAccessGroup::fromSetting(""));
    EXPECT_EQ(KeychainAccessGroup::fromSetting("ABCDE12345.com.zorv.shared"), "ABCDE12345.com.zorv.shared");
}

}  // namespace
}  // namespace zorv
