// The host actions on a Linux desktop. The screen lock asks logind to lock this login session
// (`loginctl lock-session`, which the desktop's locker answers); the program is started with a
// fixed argument vector, never through a shell, and reaped in the background. Linux has no Force
// Quit Applications window, so that action is not offered.

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Zorv_Host/Session/SessionMedia.hpp"

extern char** environ;

namespace zorv {

namespace {
Result<void, std::string> launchLockSession() {
    std::string program = "loginctl";
    std::string command = "lock-session";
    char* argv[] = {program.data(), command.data(), nullptr};
    pid_t pid = 0;
    if (const int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); err != 0)
        return fail("could not start loginctl: " + std::string(std::strerror(err)));
    // Not supervised: the exit status is not read, only the child reaped.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}
}  // namespace

HostActionSystem makeLinuxHostActionSystem() {
    return HostActionSystem{nullptr, launchLockSession};
}

}  // namespace zorv
