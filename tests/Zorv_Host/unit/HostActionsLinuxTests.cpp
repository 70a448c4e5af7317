// The Linux screen lock as the program makes it, over stand-ins for loginctl: the lock counts as
// done only when the program says so.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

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

TEST(HostActionsLinux, NoSessionToLockMeansNoLockOffered) {
    EXPECT_FALSE(makeLinuxHostActionSystem("loginctl", false).lockScreen);
}

}  // namespace
}  // namespace zorv
