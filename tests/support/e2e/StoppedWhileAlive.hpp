#pragma once
// StoppedWhileAlive: a process stopped (SIGSTOP) for the length of a test's scope, as a desktop's X
// server or a browser stands still; and the X server a test runs on (the wrapper's Xvfb), the one
// such tests stop. Free of GoogleTest.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "support/e2e/HostEndToEnd.hpp"

namespace zorv::testing::e2e {

// A process (or, given a negative id, a process group) stopped while this lives and continued when
// it goes; a watchdog process continues it too should this process die first or `limit` pass,
// so that nothing of the test stays stopped for the wrapper's clean-up to wait on.
class StoppedWhileAlive {
public:
    StoppedWhileAlive(pid_t target, std::chrono::seconds limit) : target_(target) {
        const pid_t parent = ::getpid();
        watchdog_ = ::fork();
        if (watchdog_ == 0) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (::getppid() == parent && std::chrono::steady_clock::now() < deadline) ::usleep(50000);
            ::kill(target, SIGCONT);
            ::_exit(0);
        }
        stopped_ = watchdog_ > 0 && ::kill(target_, SIGSTOP) == 0;
    }
    ~StoppedWhileAlive() {
        ::kill(target_, SIGCONT);
        if (watchdog_ > 0) {
            ::kill(watchdog_, SIGKILL);
            int status = 0;
            ::waitpid(watchdog_, &status, 0);
        }
    }
    StoppedWhileAlive(const StoppedWhileAlive&) = delete;
    StoppedWhileAlive& operator=(const StoppedWhileAlive&) = delete;
    bool stopped() const { return stopped_; }

private:
    pid_t target_;
    pid_t watchdog_ = -1;
    bool stopped_ = false;
};

// The X server this test runs on: the wrapper's Xvfb (started beside this process by the same
// shell), and only when it is the one serving $DISPLAY.
inline std::optional<pid_t> ownXServer() {
    const char* display = std::getenv("DISPLAY");
    const auto server = xvfbChildOf(::getppid());
    if (!display || !server || server->second != display) return std::nullopt;
    return server->first;
}

}  // namespace zorv::testing::e2e
