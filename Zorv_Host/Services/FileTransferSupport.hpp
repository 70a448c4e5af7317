#pragma once
// Small pieces the home-folder file service, the file receiver and the AI tunnel's file fetch share:
// an owned file descriptor, the canonical form of a path and the text of a failed system call.

#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorv::filetransfer {

// Owns one file descriptor; closes it (errors ignored) when destroyed or reset.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

inline std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The path with "." and ".." removed lexically and then every symbolic link resolved. A tail that
// cannot be resolved (missing, or below a folder that may not be searched) is kept as written: the
// kernel cannot follow a link there either, so nothing behind it is reachable through it.
inline std::string resolvedCanonically(const std::filesystem::path& path) {
    std::filesystem::path head = path.lexically_normal();
    std::filesystem::path tail;
    for (;;) {
        if (char* real = ::realpath(head.c_str(), nullptr)) {
            std::filesystem::path result(real);
            std::free(real);
            if (!tail.empty()) result /= tail;
            return withoutTrailingSlashes(result.lexically_normal().string());
        }
        const std::filesystem::path parent = head.parent_path();
        if (parent == head || parent.empty()) return withoutTrailingSlashes(path.lexically_normal().string());
        const std::filesystem::path name = head.filename();
        if (!name.empty()) tail = tail.empty() ? name : name / tail;
        head = parent;
    }
}

// "open /path: No such file or directory"
inline std::string systemErrorText(std::string_view what, std::string_view path, int err) {
    return std::string(what) + " " + std::string(path) + ": " + std::strerror(err);
}

}  // namespace zorv::filetransfer
