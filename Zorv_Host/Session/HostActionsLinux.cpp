// The host actions on a Linux desktop. The screen lock asks logind to lock this login session
// (`loginctl lock-session`, which the desktop's locker answers); the program is started with a
// fixed argument vector, never through a shell, and its exit status is awaited (up to
// kLockAnswerLimit) on a lane of its own, never on the blocking pool that keychain reads and file
// work need, so that the client hears "succeeded" only when logind took the request. The lock is offered only
// where logind knows a session of this process: elsewhere (no logind, a process outside every session)
// loginctl could only fail. Linux has no Force Quit Applications window, so that action is not offered.

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Platform/ChildProcess.hpp"
#include "Platform/DesktopCallLane.hpp"
#include "Zorv_Host/Session/SessionMedia.hpp"

namespace zorv {

namespace {

constexpr auto kLockAnswerLimit = std::chrono::seconds(10);

// Runs `program lock-session` and waits for its end. Blocks: runs on the logind lane.
Result<void, std::string> runLockSession(const std::string& program) {
    auto started = startChild({.program = program, .arguments = {"lock-session"}});
    if (!started.ok()) return fail(started.error());
    const pid_t pid = *started;
    const auto deadline = std::chrono::steady_clock::now() + kLockAnswerLimit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR)
            return fail("could not wait for " + program + ": " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return fail(program + " lock-session did not answer in time");
        }
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status))
        return fail(program + " lock-session failed with status " + std::to_string(WEXITSTATUS(status)));
    return fail(program + " lock-session ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

HostActionSystem makeLinuxHostActionSystem(std::string lockProgram, bool lockableSession) {
    HostActionSystem system;
    if (!lockableSession) return system;
    // One lock at a time; a few more may wait behind one that logind is slow to answer.
    auto lane = std::make_shared<DesktopCallLane>("logind", 2);
    system.lockScreen = [lockProgram = std::move(lockProgram), lane]() -> Task<Result<void, std::string>> {
        auto run = [lockProgram] { return runLockSession(lockProgram); };
        auto done = co_await runOnLane(*lane, run);
        if (!done) co_return fail(std::string("earlier screen locks are still waiting for logind"));
        co_return std::move(*done);
    };
    return system;
}

}  // namespace zorv
