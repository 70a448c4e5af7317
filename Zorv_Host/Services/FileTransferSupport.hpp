#pragma once
// Small pieces the home-folder file service and the file receiver share: an owned file descriptor
// and the text of a failed system call.

#include <unistd.h>
#include <cerrno>
#include <cstring>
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

// "open /path: No such file or directory"
inline std::string systemErrorText(std::string_view what, std::string_view path, int err) {
    return std::string(what) + " " + std::string(path) + ": " + std::strerror(err);
}

}  // namespace zorv::filetransfer
