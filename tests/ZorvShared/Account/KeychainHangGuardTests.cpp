#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/InMemoryKeychain.hpp"
#include "ZorvShared/Account/KeychainHangGuard.hpp"
#include "ZorvShared/Account/TokenStore.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Runs the io_context until pred holds; a real wait with a generous deadline.
template <class Pred>
bool runUntil(asio::io_context& io, Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        io.restart();
        io.run_for(5ms);
    }
    return true;
}

class KeychainHangGuardTest : public ::testing::Test {
protected:
    // Starts a guarded call of body; its outcome lands in `outcome`, counted in `resumes`.
    template <class F>
    void start(F body) {
        asio::co_spawn(
            io,
            [this, body]() -> Task<void> {
                try {
                    auto r = co_await withKeychainHangGuard("ensureDevice.bootstrapAccess.hostMac", 10s, body, clock,
                                                            pool);
                    if (r.ok()) {
                        value = *r;
                    } else {
                        hangError = r.error();
                    }
                } catch (const std::exception& e) {
                    thrown = e.what();
                }
                ++resumes;
            },
            asio::detached);
    }
    bool resumed() const { return resumes > 0; }

    asio::io_context io;
    VirtualClock clock;
    BlockingPool pool{2};
    std::optional<int> value;
    std::optional<KeychainHangError> hangError;
    std::optional<std::string> thrown;
    int resumes = 0;
};

TEST_F(KeychainHangGuardTest, AnOperationThatFinishesFirstGivesItsValue) {
    std::thread::id bodyThread;
    start([&bodyThread] {
        bodyThread = std::this_thread::get_id();
        return 42;
    });
    ASSERT_TRUE(runUntil(io, [&] { return resumed(); }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(bodyThread, std::this_thread::get_id());  // never on the caller's thread
    // The deadline passing later changes nothing.
    clock.advance(11s, io);
    EXPECT_EQ(resumes, 1);
    EXPECT_FALSE(hangError);
}

TEST_F(KeychainHangGuardTest, AnOperationThatThrowsFirstRethrowsItsOwnError) {
    start([]() -> int { throw std::runtime_error("keychain said no"); });
    ASSERT_TRUE(runUntil(io, [&] { return resumed(); }));
    EXPECT_EQ(thrown, "keychain said no");
    EXPECT_FALSE(hangError);
}

TEST_F(KeychainHangGuardTest, TheDeadlineFirstGivesAHangErrorOnceAndDropsTheLateResult) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> bodyDone{false};
    std::promise<void> entered;
    start([released, &bodyDone, &entered] {
        entered.set_value();
        released.wait();
        bodyDone = true;
        return 7;
    });
    io.poll();
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    clock.advance(9s, io);
    EXPECT_FALSE(resumed());
    clock.advance(1s, io);
    ASSERT_TRUE(resumed());
    ASSERT_TRUE(hangError);
    EXPECT_EQ(hangError->label, "ensureDevice.bootstrapAccess.hostMac");
    EXPECT_EQ(hangError->timeout, Duration(10s));
    EXPECT_EQ(hangError->description(), "KeychainHangError(ensureDevice.bootstrapAccess.hostMac, timeout: 10.0 seconds)");

    release.set_value();
    ASSERT_TRUE(runUntil(io, [&] { return bodyDone.load(); }));
    io.restart();
    io.run_for(20ms);
    EXPECT_EQ(resumes, 1);
    EXPECT_FALSE(value);
}

TEST_F(KeychainHangGuardTest, TheDeadlineCountsTimeTheMachineSpentAsleep) {
    std::promise<void> release;
    auto released = release.get_future().share();
    start([released] {
        released.wait();
        return 1;
    });
    io.poll();
    clock.systemSleep(10s);  // monotonic time stands still, continuous time moves on
    clock.advance(1s, io);
    EXPECT_TRUE(hangError);
    release.set_value();
}

TEST(KeychainHangGate, ExactlyOneClaimWins) {
    KeychainHangGate gate;
    EXPECT_TRUE(gate.claim());
    EXPECT_FALSE(gate.claim());
    KeychainHangGate raced;
    std::atomic<int> wins{0};
    std::vector<std::thread> sides;
    for (int i = 0; i < 8; ++i) sides.emplace_back([&] { wins += raced.claim() ? 1 : 0; });
    for (auto& t : sides) t.join();
    EXPECT_EQ(wins.load(), 1);
}

TEST(KeychainHangError, DescribesItsLabelAndTimeout) {
    EXPECT_EQ((KeychainHangError{"x", 10s}).description(), "KeychainHangError(x, timeout: 10.0 seconds)");
    EXPECT_EQ((KeychainHangError{"y", 1500ms}).description(), "KeychainHangError(y, timeout: 1.5 seconds)");
}

// The account controller's sign-out while a guarded save is stuck in the keychain: the save's late
// write must not bring the token back.
TEST(KeychainHangGuardWithTokenStore, ATimedOutSaveThatLandsAfterSignOutLeavesNoToken) {
    asio::io_context io;
    VirtualClock clock;
    auto keychain = std::make_shared<InMemoryKeychain>();
    auto store = std::make_shared<TokenStore>("com.zorv.remote.auth.hostMac", keychain,
                                              std::make_shared<TokenShadow>(), std::nullopt);
    keychain->injectFault(KeychainOperation::update, KeychainFault::hangs(), 1);
    std::optional<KeychainHangError> stalled;
    {
        BlockingPool pool(1);
        asio::co_spawn(
            io,
            [&]() -> Task<void> {
                // Named, not a temporary: see the note in KeychainHangGuard.hpp.
                auto save = [store] { return store->save("tok").ok(); };
                auto r = co_await withKeychainHangGuard("ensureDevice.migrate.saveAccess.hostMac", 10s, save, clock,
                                                        pool);
                if (!r.ok()) stalled = r.error();
            },
            asio::detached);
        io.poll();
        ASSERT_TRUE(keychain->waitForHangingCalls(1, 10s));
        clock.advance(10s, io);
        ASSERT_TRUE(stalled);
        ASSERT_TRUE(store->clear().ok());  // sign-out
        keychain->releaseHangs();
    }  // the pool joins: the late save has finished
    io.restart();
    io.poll();
    EXPECT_FALSE(store->load());
    EXPECT_EQ(keychain->itemCount(), 0u);
}

}  // namespace
}  // namespace zorv
