#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/InMemoryKeychain.hpp"
#include "ZorvShared/Account/TokenStore.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

class TokenStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<TokenStore> store(const std::string& service = "com.zorv.remote.auth.hostMac",
                                      std::optional<std::string> group = std::string("group.zorv")) {
        return std::make_shared<TokenStore>(service, keychain, shadow, std::move(group));
    }
    static std::optional<std::string> text(const std::optional<SecretBytes>& s) {
        if (!s) return std::nullopt;
        return s->copyString();
    }
    void readsFail() {
        keychain->injectFault(KeychainOperation::copy, KeychainFault::failWith(KeychainStatus::interactionNotAllowed));
    }

    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<TokenShadow> shadow = std::make_shared<TokenShadow>();
};

TEST_F(TokenStoreTest, SavesIntoTheDataProtectionKeychainAndDropsTheLegacyCopy) {
    auto s = store();
    keychain->putItem(s->legacyQuery(), SecretBytes("stale"));
    ASSERT_TRUE(s->save("tok-1").ok());
    EXPECT_EQ(keychain->itemData(s->dataProtectionQuery())->view(), "tok-1");
    EXPECT_EQ(keychain->itemAccessibility(s->dataProtectionQuery()), KeychainAccessibility::afterFirstUnlock);
    EXPECT_FALSE(keychain->itemData(s->legacyQuery()));
    // An update changes the data only.
    ASSERT_TRUE(s->save("tok-2").ok());
    EXPECT_EQ(text(s->load()), "tok-2");

    // Without an access group the item lives in the file-based keychain with default accessibility.
    auto plain = store("com.zorv.remote.refresh.hostMac", std::nullopt);
    ASSERT_TRUE(plain->save("r").ok());
    EXPECT_EQ(keychain->itemAccessibility(plain->legacyQuery()), KeychainAccessibility::systemDefault);
}

TEST_F(TokenStoreTest, FallsBackToItsOwnCopyAndThenToTheShadow) {
    auto first = store();
    ASSERT_TRUE(first->save("tok").ok());
    readsFail();
    EXPECT_EQ(text(first->load()), "tok");
    auto later = store();  // a second store of the service, made later in the process
    EXPECT_EQ(text(later->load()), "tok");
    auto other = store("com.zorv.remote.auth.clientMac");
    EXPECT_FALSE(other->load());

    keychain->clearFaults();
    ASSERT_TRUE(later->clear().ok());
    readsFail();
    EXPECT_FALSE(later->load());
    // The first store keeps its own copy: clearing one instance does not reach another's memory.
    EXPECT_EQ(text(first->load()), "tok");
    EXPECT_FALSE(store()->load());
}

TEST_F(TokenStoreTest, AFailedWriteIsReportedAndTheCopiesStillHandOutTheToken) {
    auto s = store();
    keychain->injectFault(KeychainOperation::add, KeychainFault::failWith(-25308));
    auto saved = s->save("new-token");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().status, -25308);
    EXPECT_EQ(saved.error().description(), "status(-25308)");
    EXPECT_EQ(text(s->load()), "new-token");  // the read misses: the copy answers
}

TEST_F(TokenStoreTest, AReadableKeychainValueWinsOverTheCopies) {
    auto s = store();
    keychain->putItem(s->dataProtectionQuery(), SecretBytes("in-keychain"));
    keychain->injectFault(KeychainOperation::update, KeychainFault::failWith(-1), 1);
    ASSERT_FALSE(s->save("newer-but-unsaved").ok());
    EXPECT_EQ(text(s->load()), "in-keychain");
    readsFail();
    EXPECT_EQ(text(store()->load()), "in-keychain");  // the shadow took the keychain value too
}

TEST_F(TokenStoreTest, MovesALegacyItemIntoTheDataProtectionKeychain) {
    struct Case {
        const char* name;
        std::optional<KeychainStatusCode> addFault;
        bool itemAlreadyThere;
        const char* expectedDataProtectionValue;  // nullptr: none
        bool legacyRemains;
    };
    const Case cases[] = {
        {"moved", std::nullopt, false, "legacy-tok", false},
        {"duplicate: overwritten with the legacy data", KeychainStatus::duplicateItem, true, "legacy-tok", false},
        {"copy fails: legacy stays", -25308, false, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain = std::make_shared<InMemoryKeychain>();
        shadow = std::make_shared<TokenShadow>();
        auto s = store();
        keychain->putItem(s->legacyQuery(), SecretBytes("legacy-tok"));
        if (c.itemAlreadyThere) {
            // The data-protection item exists but cannot be read once (the miss that starts the move).
            keychain->putItem(s->dataProtectionQuery(), SecretBytes("older"));
            keychain->injectFault(KeychainOperation::copy, KeychainFault::failWith(-1), 1, true);
        }
        if (c.addFault) keychain->injectFault(KeychainOperation::add, KeychainFault::failWith(*c.addFault), 1);
        EXPECT_EQ(text(s->load()), "legacy-tok");
        auto dp = keychain->itemData(s->dataProtectionQuery());
        if (c.expectedDataProtectionValue) {
            ASSERT_TRUE(dp);
            EXPECT_EQ(dp->view(), c.expectedDataProtectionValue);
        } else {
            EXPECT_FALSE(dp);
        }
        if (!c.itemAlreadyThere && c.expectedDataProtectionValue) {
            EXPECT_EQ(keychain->itemAccessibility(s->dataProtectionQuery()), KeychainAccessibility::afterFirstUnlock);
        }
        EXPECT_EQ(keychain->itemData(s->legacyQuery()).has_value(), c.legacyRemains);
    }
}

TEST_F(TokenStoreTest, WithoutAnAccessGroupAMissStaysAMiss) {
    auto s = store("svc", std::nullopt);
    EXPECT_FALSE(s->load());
    EXPECT_EQ(keychain->callCount(KeychainOperation::add), 0u);
    EXPECT_EQ(keychain->itemCount(), 0u);
}

TEST_F(TokenStoreTest, InvalidUtf8IsNoTokenAndSkipsTheLegacyMove) {
    auto s = store();
    ASSERT_TRUE(s->save("cached").ok());
    keychain->putItem(s->dataProtectionQuery(), SecretBytes(std::string("\xff\xfe", 2)));
    keychain->putItem(s->legacyQuery(), SecretBytes("legacy"));
    const auto readsBefore = keychain->callCount(KeychainOperation::copy);
    EXPECT_EQ(text(s->load()), "cached");
    EXPECT_EQ(keychain->callCount(KeychainOperation::copy), readsBefore + 1);
    EXPECT_TRUE(keychain->itemData(s->legacyQuery()));
}

TEST_F(TokenStoreTest, AnEmptyTokenIsStoredAsZeroBytes) {
    auto s = store();
    ASSERT_TRUE(s->save("").ok());
    EXPECT_EQ(keychain->itemData(s->dataProtectionQuery())->size(), 0u);
    auto loaded = s->load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
}

TEST_F(TokenStoreTest, ClearReportsDeleteFailuresButNotAMissingItem) {
    auto s = store();
    EXPECT_TRUE(s->clear().ok());  // nothing stored: not-found is no failure
    ASSERT_TRUE(s->save("tok").ok());
    keychain->injectFault(KeychainOperation::remove, KeychainFault::failWith(-25308), 1, true);
    auto cleared = s->clear();
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error().status, -25308);
    // The copies are gone anyway; the item that could not be deleted is read again.
    EXPECT_EQ(text(s->load()), "tok");
    ASSERT_TRUE(s->clear().ok());
    EXPECT_FALSE(s->load());
}

// A save whose keychain write is stuck finishes after the user signed out: the token must not come
// back, neither in memory nor in the keychain.
TEST_F(TokenStoreTest, ALateSaveNeverResurrectsAClearedToken) {
    auto s = store();
    keychain->injectFault(KeychainOperation::update, KeychainFault::hangs(), 1);
    auto late = std::async(std::launch::async, [s] { return s->save("signed-out-token").ok(); });
    ASSERT_TRUE(keychain->waitForHangingCalls(1, 10s));
    ASSERT_TRUE(s->clear().ok());
    keychain->releaseHangs();
    late.get();
    EXPECT_FALSE(keychain->itemData(s->dataProtectionQuery()));
    EXPECT_FALSE(keychain->itemData(s->legacyQuery()));
    readsFail();
    EXPECT_FALSE(s->load());
    EXPECT_FALSE(store()->load());
}

TEST_F(TokenStoreTest, ALateReadDoesNotPutBackAClearedToken) {
    auto s = store();
    ASSERT_TRUE(s->save("old").ok());
    keychain->injectFault(KeychainOperation::copy, KeychainFault::hangsAfterEffect(), 1);
    auto late = std::async(std::launch::async, [s] { return s->load(); });
    ASSERT_TRUE(keychain->waitForHangingCalls(1, 10s));
    ASSERT_TRUE(s->clear().ok());
    keychain->releaseHangs();
    EXPECT_FALSE(late.get());  // what it read is older than the clear
    readsFail();
    EXPECT_FALSE(s->load());
    EXPECT_FALSE(store()->load());
}

TEST_F(TokenStoreTest, AStaleSaveDoesNotOverwriteANewerOne) {
    auto s = store();
    ASSERT_TRUE(s->save("first").ok());
    keychain->injectFault(KeychainOperation::update, KeychainFault::hangs(), 1);
    auto late = std::async(std::launch::async, [s] { return s->save("stale").ok(); });
    ASSERT_TRUE(keychain->waitForHangingCalls(1, 10s));
    ASSERT_TRUE(s->save("newest").ok());
    keychain->releaseHangs();
    late.get();
    EXPECT_EQ(keychain->itemData(s->dataProtectionQuery())->view(), "newest");
    EXPECT_EQ(text(s->load()), "newest");
}

// Saves, loads and clears from several threads on two stores of one service; run under
// ThreadSanitizer this shows the copies are guarded. After the last clear nothing comes back.
TEST_F(TokenStoreTest, ConcurrentUseEndsWithTheLastClear) {
    auto a = store();
    auto b = store();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto& s = (t % 2 == 0) ? a : b;
            for (int i = 0; i < 200; ++i) {
                switch ((i + t) % 3) {
                    case 0: (void)s->save("tok-" + std::to_string(t) + "-" + std::to_string(i)); break;
                    case 1: (void)s->load(); break;
                    default: (void)s->clear(); break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(a->clear().ok());
    ASSERT_TRUE(b->clear().ok());
    EXPECT_FALSE(a->load());
    EXPECT_FALSE(b->load());
    EXPECT_EQ(keychain->itemCount(), 0u);
}

}  // namespace
}  // namespace zorv
