// The Linux screen lock as the program makes it, over stand-ins for loginctl: the lock counts as
// done only when the program says so.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "Platform/BlockingCall.hpp"
#include "TempFolder.hpp"
#include "Zorv_Host/Session/SessionMedia.hpp"
#include "support/http/RunTask.hpp"

namespace zorv {
namespace {

TEST(HostActionsLinux, TheLockIsDoneOnlyWhenLoginctlSaysSo) {
    test::TempFolder folder;
    auto script = [&](const std::string& name, const std::string& body) {
        const auto path = folder.write(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    };
    struct Case {
        std::string name;
        std::string program;
        std::optional<std::string> error;  // the start of the failure's text; none: locked
    };
    const Case cases[] = {
        {"locked", script("ok", "[ \"$1\" = lock-session ] || exit 3"), std::nullopt},
        {"no session to lock", script("refuses", "echo 'Failed to issue method call' >&2; exit 1"),
         "lock-session failed with status 1"},
        {"killed", script("dies", "kill -9 $$"), "lock-session ended by signal 9"},
        {"not installed", (folder.path() / "missing").string(), "could not start"},
    };
    boost::asio::io_context io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = makeLinuxHostActionSystem(c.program, true);
        ASSERT_TRUE(system.lockScreen);
        auto result = testing::runTask(io, system.lockScreen());
        ASSERT_TRUE(result);
        if (!c.error) {
            EXPECT_TRUE(result->ok()) << result->error();
        } else {
            ASSERT_FALSE(result->ok());
            EXPECT_NE(result->error().find(*c.error), std::string::npos) << result->error();
        }
    }
}

// A loginctl that never answers holds the lock's own lane, never the blocking pool that keychain
// reads and file work need: while screen locks wait on it, a pool job finds the one loginctl still
// waiting. Two more locks wait behind it; beyond them a lock is refused at once.
TEST(HostActionsLinux, ALockThatLogindNeverAnswersHoldsNoPoolThread) {
    test::TempFolder folder;
    const auto started = folder.path() / "started";
    const auto release = folder.path() / "release";
    const auto hangs =
        folder.write("hangs", "#!/bin/sh\necho $$ >> '" + started.string() + "'\nwhile [ ! -e '" +
                                  release.string() + "' ]; do sleep 0.05; done\n");
    std::filesystem::permissions(hangs, std::filesystem::perms::owner_all);
    auto system = makeLinuxHostActionSystem(hangs.string(), true);
    boost::asio::io_context io;
    constexpr int kLocks = 6;
    std::vector<std::optional<Result<void, std::string>>> results(kLocks);
    for (auto& slot : results)
        boost::asio::co_spawn(
            io, [&slot, lock = system.lockScreen]() -> Task<void> { slot.emplace(co_await lock()); },
            boost::asio::detached);
    auto startedPids = [&] {
        std::vector<pid_t> pids;
        std::ifstream in(started);
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (startedPids().empty() && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(startedPids().empty()) << "no lock started loginctl";

    auto allStillWaiting = [startedPids] {
        const auto pids = startedPids();
        return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; });
    };
    const auto poolWasFree = testing::runTask(io, runBlocking(BlockingPool::shared(), allStillWaiting));
    ASSERT_TRUE(poolWasFree);
    EXPECT_TRUE(*poolWasFree) << "the pool job waited until the locks gave loginctl up";
    EXPECT_EQ(startedPids().size(), 1u) << "locks at once";

    folder.write("release", "");
    while (std::count_if(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }) <
               kLocks &&
           std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(20));
    int locked = 0, refused = 0;
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        if (result->ok())
            ++locked;
        else if (result->error().find("still waiting for logind") != std::string::npos)
            ++refused;
    }
    EXPECT_EQ(locked, 3);
    EXPECT_EQ(refused, 3);
}

TEST(HostActionsLinux, NoSessionToLockMeansNoLockOffered) {
    EXPECT_FALSE(makeLinuxHostActionSystem("loginctl", false).lockScreen);
}

}  // namespace
}  // namespace zorv
