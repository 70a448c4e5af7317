#pragma once
// OwnFolder: a folder that belongs to this user, held open. Whatever is put into a folder that
// someone else owns (or may write to) can be swapped or read by them: a lock file taken first, a
// socket answered by another program, a staged file replaced. So folders that hold the user's own
// files are opened without following a link and accepted only when this user owns them.
//
// A plain owning value (the descriptor closes with it); any thread.

#include <utility>

namespace zorv {

class OwnFolder {
public:
    enum class Mode {
        asFound,         // any mode
        makePrivate,     // made 0700 when it is not
        requirePrivate,  // refused unless it is 0700 already
    };

    OwnFolder() = default;
    ~OwnFolder();
    OwnFolder(OwnFolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    OwnFolder& operator=(OwnFolder&& o) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    // The folder `name` (relative to the folder `at`, or absolute; AT_FDCWD for the working
    // folder), when it is a folder, not a link, owned by this user and, per mode, private. Empty
    // (false) otherwise, with errno saying why (EPERM: someone else's or not private).
    static OwnFolder open(int at, const char* name, Mode mode);
    // Makes `name` as a private folder (0700), or opens the one already there; a folder this call
    // made is always made private, one that was there is taken as `existing` says.
    static OwnFolder make(int at, const char* name, Mode existing = Mode::makePrivate);

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    explicit OwnFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zorv
