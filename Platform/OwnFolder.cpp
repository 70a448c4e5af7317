#include "Platform/OwnFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorv {

OwnFolder::~OwnFolder() {
    if (fd_ >= 0) ::close(fd_);
}

OwnFolder& OwnFolder::operator=(OwnFolder&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

OwnFolder OwnFolder::open(int at, const char* name, Mode mode) {
    OwnFolder folder(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return {};
    struct stat info {};
    if (::fstat(folder.fd(), &info) != 0) return {};
    const bool isPrivate = (info.st_mode & 07777) == 0700;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (mode == Mode::requirePrivate && !isPrivate)) {
        errno = EPERM;
        return {};
    }
    if (mode == Mode::makePrivate && !isPrivate && ::fchmod(folder.fd(), 0700) != 0) return {};
    return folder;
}

OwnFolder OwnFolder::make(int at, const char* name, Mode existing) {
    if (::mkdirat(at, name, 0700) == 0) return open(at, name, Mode::makePrivate);
    if (errno != EEXIST) return {};
    return open(at, name, existing);
}

}  // namespace zorv
