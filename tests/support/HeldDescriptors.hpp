#pragma once
// Copies of a test's descriptors held by another process, and which sockets a process holds.
//
// A socket closes (its FIN goes out) only when its last descriptor closes, wherever that is: a
// child forked while a server's connection is open holds the connection, and the server's close()
// then sends nothing. DescriptorHolder is such a child; socketInodes() tells which sockets a
// process has, so that a test can tell whether another process holds one of its own.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorv::testing {

// A child forked from this process that holds copies of its descriptors, doing nothing with them,
// until the holder is dropped.
class DescriptorHolder {
public:
    // Every descriptor this process has (as a browser forked without closing them would).
    DescriptorHolder() : DescriptorHolder(std::nullopt) {}
    // Only `fd`.
    explicit DescriptorHolder(int fd) : DescriptorHolder(std::optional<int>(fd)) {}
    ~DescriptorHolder() {
        if (release_ >= 0) ::close(release_);  // the child reads the end of the pipe and exits
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    DescriptorHolder(const DescriptorHolder&) = delete;
    DescriptorHolder& operator=(const DescriptorHolder&) = delete;

    bool started() const { return pid_ > 0; }

private:
    explicit DescriptorHolder(std::optional<int> only) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after a fork of a threaded process.
            if (only) {
                const unsigned kept[2] = {static_cast<unsigned>(std::min(*only, pipe[0])),
                                          static_cast<unsigned>(std::max(*only, pipe[0]))};
                if (kept[0] > 3) ::close_range(3, kept[0] - 1, 0);
                if (kept[1] > kept[0] + 1) ::close_range(kept[0] + 1, kept[1] - 1, 0);
                ::close_range(kept[1] + 1, ~0U, 0);
            } else {
                ::close(pipe[1]);
            }
            char byte;
            while (::read(pipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(pipe[0]);
        release_ = pipe[1];
    }

    pid_t pid_ = -1;
    int release_ = -1;
};

// The inodes of the sockets process `pid` has descriptors of (its threads share them).
inline std::set<unsigned long> socketInodes(pid_t pid) {
    std::set<unsigned long> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
        unsigned long inode = 0;
        if (!linkError && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) out.insert(inode);
    }
    return out;
}

// The processes whose process group is `group` (a browser and the helpers it starts).
inline std::vector<pid_t> processGroup(pid_t group) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(it->path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // "pid (comm) state ppid pgrp ...": the name may hold spaces and brackets.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group)
            out.push_back(std::stoi(name));
    }
    return out;
}

}  // namespace zorv::testing
