#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/BlockingPool.hpp"
#include "Platform/Ed25519.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/SecretBytes.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

KeychainQuery query(std::string service, bool dataProtection = false, std::optional<std::string> group = {}) {
    return KeychainQuery{std::move(service), "default", dataProtection, std::move(group)};
}

TEST(SecretBytes, CopiesMovesAndCompares) {
    SecretBytes a("token-1");
    SecretBytes b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.view(), "token-1");
    SecretBytes c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT: a moved-from secret is empty, not a second copy
    EXPECT_EQ(c.view(), "token-1");
    EXPECT_FALSE(c == SecretBytes("token-2"));
    EXPECT_FALSE(c == SecretBytes("token-1x"));
    std::string source = "from a string";
    SecretBytes taken = SecretBytes::takeString(std::move(source));
    EXPECT_EQ(taken.view(), "from a string");
    EXPECT_TRUE(SecretBytes("").empty());
    EXPECT_EQ(SecretBytes::zeroed(3).view(), std::string(3, '\0'));
}

TEST(InMemoryKeychain, AnswersTheStatusesOfAKeychain) {
    InMemoryKeychain kc;
    const auto q = query("svc", true, "group.a");
    EXPECT_EQ(kc.copy(q).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(kc.update(q, SecretBytes("x")), KeychainStatus::itemNotFound);
    EXPECT_EQ(kc.remove(q), KeychainStatus::itemNotFound);
    EXPECT_EQ(kc.add(q, SecretBytes("one"), KeychainAccessibility::afterFirstUnlock), KeychainStatus::success);
    EXPECT_EQ(kc.add(q, SecretBytes("two"), KeychainAccessibility::systemDefault), KeychainStatus::duplicateItem);
    EXPECT_EQ(kc.update(q, SecretBytes("three")), KeychainStatus::success);
    auto read = kc.copy(q);
    ASSERT_EQ(read.status, KeychainStatus::success);
    EXPECT_EQ(read.data->view(), "three");
    EXPECT_EQ(kc.itemAccessibility(q), KeychainAccessibility::afterFirstUnlock);

    // Other access group, the file-based keychain and other accounts are other items.
    EXPECT_EQ(kc.copy(query("svc", true, "group.b")).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(kc.copy(query("svc")).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(kc.copy(KeychainQuery{"svc", "other", true, "group.a"}).status, KeychainStatus::itemNotFound);
    // Outside the data-protection keychain the access group is not part of the name.
    kc.putItem(query("file"), SecretBytes("f"));
    EXPECT_EQ(kc.copy(query("file", false, "ignored")).data->view(), "f");

    EXPECT_EQ(kc.remove(q), KeychainStatus::success);
    EXPECT_EQ(kc.itemCount(), 1u);
}

TEST(InMemoryKeychain, InjectsFailuresAndEmptyAnswers) {
    InMemoryKeychain kc;
    const auto q = query("svc");
    kc.putItem(q, SecretBytes("v"));
    kc.injectFault(KeychainOperation::copy, KeychainFault::failWith(KeychainStatus::interactionNotAllowed), 1);
    EXPECT_EQ(kc.copy(q).status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(kc.copy(q).status, KeychainStatus::success);  // one time only

    kc.injectFault(KeychainOperation::copy, KeychainFault::answersEmpty(), 1);
    auto empty = kc.copy(q);
    EXPECT_EQ(empty.status, KeychainStatus::success);
    EXPECT_FALSE(empty.data);

    // Only on the data-protection keychain.
    kc.injectFault(KeychainOperation::remove, KeychainFault::failWith(-1), -1, true);
    EXPECT_EQ(kc.remove(query("svc", true, "g")), -1);
    EXPECT_EQ(kc.remove(q), KeychainStatus::success);
    kc.clearFaults();
    EXPECT_EQ(kc.remove(query("svc", true, "g")), KeychainStatus::itemNotFound);
    EXPECT_EQ(kc.callCount(KeychainOperation::copy), 3u);
}

TEST(InMemoryKeychain, HangsUntilReleasedAndThenTakesEffect) {
    auto kc = std::make_shared<InMemoryKeychain>();
    const auto q = query("svc");
    kc->injectFault(KeychainOperation::add, KeychainFault::hangs());
    auto pending = std::async(std::launch::async, [kc, q] {
        return kc->add(q, SecretBytes("late"), KeychainAccessibility::systemDefault);
    });
    ASSERT_TRUE(kc->waitForHangingCalls(1, 10s));
    EXPECT_FALSE(kc->itemData(q));  // nothing written while it hangs
    kc->releaseHangs();
    EXPECT_EQ(pending.get(), KeychainStatus::success);
    EXPECT_EQ(kc->itemData(q)->view(), "late");
}

TEST(BlockingPool, RunsJobsOnOtherThreadsAndKeepsGoingPastAStuckOne) {
    std::promise<void> unblock;
    auto unblocked = unblock.get_future().share();
    std::promise<std::thread::id> ran;
    {
        BlockingPool pool(2);
        pool.submit([unblocked] { unblocked.wait(); });  // a stuck call
        pool.submit([&ran] { ran.set_value(std::this_thread::get_id()); });
        auto id = ran.get_future();
        ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
        EXPECT_NE(id.get(), std::this_thread::get_id());
        unblock.set_value();
    }  // joins
}

TEST(BlockingPool, QueuesJobsBeyondItsThreadsAndSurvivesAThrowingJob) {
    std::atomic<int> done{0};
    {
        BlockingPool pool(1);
        pool.submit([] { throw std::runtime_error("job failure"); });
        for (int i = 0; i < 20; ++i) pool.submit([&done] { ++done; });
    }  // the destructor runs what is queued
    EXPECT_EQ(done.load(), 20);
}

// RFC 8032, section 7.1, tests 1 to 3.
TEST(Ed25519, MatchesTheStandardVectors) {
    struct Case {
        const char* seed;
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
         "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
         "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
         "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.publicKey);
        auto key = Ed25519PrivateKey::fromRawSeed(SecretBytes(fromHex(c.seed)));
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(hexEncode(key->publicKey()), c.publicKey);
        auto sig = key->sign(fromHex(c.message));
        ASSERT_TRUE(sig.ok());
        EXPECT_EQ(hexEncode(*sig), c.signature);
        EXPECT_TRUE(ed25519Verify(key->publicKey(), fromHex(c.message), *sig));
        EXPECT_FALSE(ed25519Verify(key->publicKey(), fromHex(c.message) + "x", *sig));
    }
}

TEST(Ed25519, RejectsSeedsOfTheWrongLengthAndGeneratesDistinctKeys) {
    for (std::size_t n : {0u, 31u, 33u, 64u}) {
        auto key = Ed25519PrivateKey::fromRawSeed(SecretBytes(std::string(n, 'k')));
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error(), Ed25519Error::invalidKeyLength);
    }
    auto a = Ed25519PrivateKey::generate();
    auto b = Ed25519PrivateKey::generate();
    EXPECT_EQ(a.rawSeed().size(), 32u);
    EXPECT_NE(a.publicKey(), b.publicKey());
    auto again = Ed25519PrivateKey::fromRawSeed(a.rawSeed());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->publicKey(), a.publicKey());
    EXPECT_FALSE(ed25519Verify("short", "m", std::string(64, '\0')));
}

}  // namespace
}  // namespace zorv
