// Waiting for a child's pipe without blocking the executor: data, end of file, and the limit.

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/DescriptorWait.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

std::optional<bool> waitOn(boost::asio::io_context& io, int fd, std::chrono::milliseconds limit,
                           const std::function<void()>& meanwhile = {}) {
    std::optional<bool> out;
    boost::asio::co_spawn(io, [&]() -> Task<void> { out = co_await waitUntilReadable(fd, limit); }, boost::asio::detached);
    io.poll();
    if (meanwhile) meanwhile();
    io.restart();
    io.run();
    return out;
}

TEST(DescriptorWait, EndsOnDataOnEndOfFileOrAtItsLimit) {
    boost::asio::io_context io;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);

    // Nothing written: the wait gives up at its limit, and the descriptor is untouched.
    EXPECT_EQ(waitOn(io, fds[0], 20ms), false);
    // Written while waiting, from another thread (a child process in the program).
    EXPECT_EQ(waitOn(io, fds[0], 10s, [&] { std::thread([&] { (void)::write(fds[1], "7\n", 2); }).join(); }), true);
    char buf[8];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 2) << "the wait reads nothing itself";
    // The writer ending (a server that died before reporting) also ends the wait.
    EXPECT_EQ(waitOn(io, fds[0], 10s, [&] { ::close(fds[1]); }), true);
    // Already readable: answered at once.
    EXPECT_EQ(waitOn(io, fds[0], 10s), true);
    ::close(fds[0]);
}

}  // namespace
}  // namespace zorv
