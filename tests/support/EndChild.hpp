#pragma once
// Ends a test's server the way a user would, with SIGTERM, without ever waiting on it for ever: a
// server still there after a few seconds (stopped, or stuck in its own shutdown, as x11vnc is when
// the signal lands inside Xlib) is named and killed, so that it never holds the test program until
// the runner's timeout, and says nothing about where it hung.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace zorv::testing {

// Whether the child ended (and was reaped) within the limit.
inline bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::poll(nullptr, 0, 20);  // a child's end has no descriptor to wait on
    }
}

// What a process that does not end is doing: its name, its state and where it waits in the kernel.
inline std::string processState(pid_t pid) {
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat = read(dir + "/stat");  // "pid (name) state ..."
    const auto nameEnd = stat.rfind(')');
    if (nameEnd != std::string::npos) stat.resize(std::min(stat.size(), nameEnd + 3));
    return stat + ", waiting in " + read(dir + "/wchan");
}

inline void endChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (reapedWithin(pid, std::chrono::seconds(5))) return;
    std::fprintf(stderr, "process %d did not end 5 s after SIGTERM: %s; killing it\n", int(pid),
                 processState(pid).c_str());
    ::kill(pid, SIGKILL);
    if (!reapedWithin(pid, std::chrono::seconds(5)))
        std::fprintf(stderr, "process %d did not end after SIGKILL either: %s; left\n", int(pid),
                     processState(pid).c_str());
}

}  // namespace zorv::testing
