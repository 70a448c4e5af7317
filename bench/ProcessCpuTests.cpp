// The benchmarks' reading of /proc, for processes that come and go while they are counted.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "ProcessCpu.hpp"

namespace zorv::bench {
namespace {

// A child that waits to be killed, under the command name `name`.
pid_t startWaitingChild(const char* name) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, name);
        for (;;) ::pause();
    }
    return pid;
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A process that ends between the opening of its stat file and the read (a busy machine's
// processes do, while a whole process group is counted) is not counted: no fields, no throw.
TEST(ProcessCpu, AProcessThatEndsWhileItIsReadIsNotCounted) {
    const pid_t child = startWaitingChild("short-lived");
    ASSERT_GT(child, 0);
    const int fd = ::open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    endChild(child);
    EXPECT_TRUE(statFieldsFrom(fd).empty());
    ::close(fd);
    EXPECT_TRUE(statFields(child).empty());
    EXPECT_EQ(cpuSecondsOf(child), 0);
    const auto members = groupMembers(::getpgrp());
    EXPECT_EQ(std::find(members.begin(), members.end(), child), members.end());
}

// The fields start after the last ')': a command name may hold ") " itself.
TEST(ProcessCpu, FieldsOfAProcessWhoseNameLooksLikeTheEndOfOne) {
    const pid_t child = startWaitingChild("a) b ) 1 2");
    ASSERT_GT(child, 0);
    const auto fields = statFields(child);
    const auto members = groupMembers(::getpgrp());
    endChild(child);
    ASSERT_GT(fields.size(), 12u);
    EXPECT_EQ(fields[1], std::to_string(::getpid()));   // the parent
    EXPECT_EQ(fields[2], std::to_string(::getpgrp()));  // the process group
    EXPECT_NE(std::find(members.begin(), members.end(), child), members.end());
    EXPECT_NE(std::find(members.begin(), members.end(), ::getpid()), members.end());
}

}  // namespace
}  // namespace zorv::bench
