// Awaiting a blocking job: it runs on a pool thread, its value or its exception comes back to the
// awaiting coroutine, which goes on on its own thread.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/BlockingCall.hpp"
#include "support/http/RunTask.hpp"

namespace zorv {
namespace {

using testing::runTask;

TEST(BlockingCall, BringsTheJobsValueOrExceptionBackToTheAwaitingThread) {
    boost::asio::io_context io;
    BlockingPool pool(1);
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    auto read = [&ranOn] {
        ranOn = std::this_thread::get_id();
        return std::string("bytes");
    };
    auto resumedOn = [&]() -> Task<std::string> {
        auto job = runBlocking(pool, read);
        std::string value = co_await std::move(job);
        EXPECT_EQ(std::this_thread::get_id(), caller) << "resumed on the pool's thread";
        co_return value;
    };
    EXPECT_EQ(runTask(io, resumedOn()), std::optional<std::string>("bytes"));
    EXPECT_NE(ranOn, caller) << "the job ran on the awaiting thread";

    bool wrote = false;
    auto write = [&wrote] { wrote = true; };
    EXPECT_TRUE(runTask(io, runBlocking(pool, write)));
    EXPECT_TRUE(wrote);

    auto failingRead = []() -> int { throw std::runtime_error("disk gone"); };
    EXPECT_THROW(runTask(io, runBlocking(pool, failingRead)), std::runtime_error);
    auto failingWrite = [] { throw std::runtime_error("disk full"); };
    EXPECT_THROW(runTask(io, runBlocking(pool, failingWrite)), std::runtime_error);
}

}  // namespace
}  // namespace zorv
