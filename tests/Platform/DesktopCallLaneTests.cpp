// The lane for calls to one desktop service: calls run one at a time in order, a call that never
// returns holds only its own lane (and whoever drops the lane does not wait for it), and a lane
// whose waiting line is full refuses more instead of queueing without end.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/DesktopCallLane.hpp"
#include "Platform/HandedJob.hpp"

namespace zorv {
namespace {

TEST(DesktopCallLane, RunsInOrderAndRefusesBeyondItsWaitingLine) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::mutex lock;
    std::vector<int> ran;
    auto record = [&](int n) {
        std::lock_guard l(lock);
        ran.push_back(n);
    };
    {
        DesktopCallLane lane("test service", 2);
        ASSERT_TRUE(lane.submit([&, released] {
            entered.set_value();
            released.wait();  // a service that does not answer until the test says so
            record(0);
        }));
        entered.get_future().wait();
        EXPECT_TRUE(lane.submit([&] { record(1); }));
        EXPECT_TRUE(lane.submit([&] { throw std::runtime_error("the service failed"); }));
        EXPECT_FALSE(lane.submit([&] { record(3); })) << "more than two waited behind the stuck call";
        EXPECT_EQ(lane.waiting(), 2u);
        release.set_value();
        std::promise<void> last;
        while (!lane.submit([&] { last.set_value(); })) std::this_thread::yield();
        last.get_future().wait();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

TEST(DesktopCallLane, DroppingTheLaneDoesNotWaitForACallThatNeverReturns) {
    std::promise<void> entered;
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        DesktopCallLane lane("hung service", 4);
        ASSERT_TRUE(lane.submit([&entered, released, ran] {
            entered.set_value();
            released.wait();
            ++*ran;
        }));
        ASSERT_TRUE(lane.submit([ran] { *ran += 10; }));
        entered.get_future().wait();
    }  // returns while the call is stuck; what waited behind it is dropped
    EXPECT_EQ(ran->load(), 0);
    release->set_value();
    while (ran->load() == 0) std::this_thread::yield();  // the stuck call ends on its own
    EXPECT_EQ(ran->load(), 1) << "a call waiting behind the stuck one ran after the lane was dropped";
}

TEST(DesktopCallLane, AwaitsAValueOrHearsThatTheLaneWasFull) {
    boost::asio::io_context io;
    DesktopCallLane lane("value service", 1);
    auto answer = [] { return 42; };
    std::optional<std::optional<int>> first;
    boost::asio::co_spawn(
        io, [&]() -> Task<void> { first = co_await runOnLane(lane, answer); }, boost::asio::detached);
    while (!first) io.run_one();
    EXPECT_EQ(*first, std::optional<int>(42));

    // A call the service does not answer, and one waiting behind it: the lane is full.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    ASSERT_TRUE(lane.submit([&entered, released] {
        entered.set_value();
        released.wait();
    }));
    entered.get_future().wait();
    ASSERT_TRUE(lane.submit([] {}));
    std::optional<std::optional<int>> refused;
    boost::asio::co_spawn(
        io, [&]() -> Task<void> { refused = co_await runOnLane(lane, answer); }, boost::asio::detached);
    io.restart();
    while (!refused) io.run_one();
    EXPECT_EQ(*refused, std::nullopt);
    release.set_value();
}

// A caller that cannot suspend waits for a value a moment at most. Behind a call the service does
// not answer, it gets nothing once the moment has passed; its job still runs once the lane is free,
// and what it gives goes to the job's own undoing. A job whose caller had stopped waiting before it
// began does not run. The lane tells how long its stuck call has been running.
TEST(DesktopCallLane, ACallerThatCannotSuspendWaitsAMomentAtMost) {
    using std::chrono::milliseconds;
    DesktopCallLane lane("monitor service", 4);
    EXPECT_EQ(callWithin<int>(lane, milliseconds(5000), [] { return 7; }), std::optional<int>(7));

    // A call the service answers only when the test says so.
    auto entered = std::make_shared<std::promise<void>>();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto undone = std::make_shared<std::promise<int>>();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(callWithin<int>(
                  lane, milliseconds(300),
                  [entered, released] {
                      entered->set_value();
                      released.wait();
                      return 8;
                  },
                  [undone](int made) { undone->set_value(made); }),
              std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(300));
    entered->get_future().wait();
    EXPECT_GE(lane.busyFor(), milliseconds(200)) << "the stuck call is not seen as such";
    auto ranLate = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(callWithin<int>(lane, milliseconds(0),
                              [ranLate] {
                                  *ranLate = true;
                                  return 9;
                              }),
              std::nullopt);
    release.set_value();
    auto late = undone->get_future();
    ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(late.get(), 8);
    // Everything before it has run once this answers.
    EXPECT_EQ(callWithin<int>(lane, milliseconds(5000), [] { return 10; }), std::optional<int>(10));
    EXPECT_FALSE(ranLate->load()) << "a job whose caller had gone ran";
}

// A program that ends while a call is still out frees its event loop first; the call ends later, on
// its own thread, and must then leave the freed loop alone (the coroutine that awaited it is never
// resumed).
TEST(DesktopCallLane, ACallEndingAfterItsEventLoopIsGoneLeavesTheLoopAlone) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::thread worker;
    detail::JobQueue ownThread = [&worker](std::function<void()> job) {
        worker = std::thread(std::move(job));
        return true;
    };
    auto io = std::make_unique<boost::asio::io_context>();
    bool resumed = false;
    boost::asio::co_spawn(
        *io,
        [&]() -> Task<void> {
            co_await detail::awaitHandedJob(ownThread, [&entered, released] {
                entered.set_value();
                released.wait();
            });
            resumed = true;
        },
        boost::asio::detached);
    io->run_one();
    entered.get_future().wait();
    io.reset();
    release.set_value();
    worker.join();
    EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace zorv
