#pragma once
// The processes of a program that belong to this test, and none of another test that runs the same
// program on this machine at the same time. Every end-to-end program's wrapper gives it a network
// namespace of its own, where the X display is ":0" and the paths look alike: what tells one test's
// processes from another's is the namespace, or, where the test has none of its own (the wrapper
// could not make one), the family tree: the processes the test started and theirs, and those it
// was told of (a process a child started and left behind, which its parent's end handed to init).

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "support/NetworkNamespace.hpp"

namespace zorv::testing {

// Whether process `pid` runs in this process's network namespace (false once it has gone).
inline bool inThisNetworkNamespace(pid_t pid) {
    std::error_code mineError, theirsError;
    const auto mine = std::filesystem::read_symlink("/proc/self/ns/net", mineError);
    const auto theirs =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", theirsError);
    return !mineError && !theirsError && mine == theirs;
}

// Every live process with its parent (zombies left out: they hold nothing but their entry).
inline std::map<pid_t, pid_t> liveProcessParents() {
    std::map<pid_t, pid_t> parent;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string id = it->path().filename();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || state == 'Z') continue;
        parent[static_cast<pid_t>(std::stol(id))] = static_cast<pid_t>(ppid);
    }
    return parent;
}

// The live processes running `program` (by its file, as /proc/PID/exe names it) that are this
// test's own: in its network namespace when it has one of its own; elsewhere, this process's
// descendants and `known` (processes the test was told of, such as those a program's log names)
// with theirs.
inline std::vector<pid_t> ownProcessesRunning(const std::string& program,
                                              const std::vector<pid_t>& known = {}) {
    std::vector<pid_t> out;
    std::error_code ec;
    const auto wanted = std::filesystem::canonical(program, ec);
    if (ec) return out;
    const bool ownNamespace = inPrivateNetworkNamespace();
    const auto parents = liveProcessParents();
    const auto isOwn = [&](pid_t pid) {
        if (ownNamespace) return inThisNetworkNamespace(pid);
        for (pid_t up = pid; up > 1;) {
            if (up == ::getpid() || std::find(known.begin(), known.end(), up) != known.end()) return true;
            const auto p = parents.find(up);
            if (p == parents.end()) return false;
            up = p->second;
        }
        return false;
    };
    for (const auto& entry : parents) {
        const pid_t pid = entry.first;
        std::error_code readError;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", readError);
        if (!readError && exe == wanted && isOwn(pid)) out.push_back(pid);
    }
    return out;
}

}  // namespace zorv::testing
