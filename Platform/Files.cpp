#include "Platform/Files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zorv {

namespace fs = std::filesystem;

namespace {
FileError errnoError(std::string_view what, const fs::path& p, int err) {
    return FileError{err, std::string(what) + " " + p.string() + ": " + std::strerror(err)};
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string s(12, '0');
    for (auto& c : s) c = hex[rng() % 16];
    return s;
}
}  // namespace

Result<void, FileError> writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return fail(FileError{ec.value(), "create " + dir.string() + ": " + ec.message()});
        ::chmod(dir.c_str(), 0700);
    }
    const fs::path tmp = dir / ("." + path.filename().string() + ".tmp-" + randomSuffix());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(errnoError("open", tmp, errno));
    auto cleanup = [&](int err, std::string_view what) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(errnoError(what, tmp, err));
    };
    ::fchmod(fd, mode);  // umask may have narrowed or the caller asked for a wider mode.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cleanup(errno, "write");
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return cleanup(errno, "fsync");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(errnoError("close", tmp, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(errnoError("rename", path, err));
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<void, FileError> ensurePrivateDirectory(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path() && dir.parent_path() != dir) fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail(FileError{ec.value(), "create " + dir.parent_path().string() + ": " + ec.message()});
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errnoError("mkdir", dir, errno));
    // Checked through a descriptor of the folder itself, so that what is checked is what is narrowed.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errnoError("open", dir, errno));
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int statErr = errno;
    if (!statted) {
        ::close(fd);
        return fail(errnoError("stat", dir, statErr));
    }
    if (st.st_uid != ::getuid()) {
        ::close(fd);
        return fail(FileError{EPERM, "folder " + dir.string() + " belongs to another user"});
    }
    if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(errnoError("chmod", dir, err));
    }
    ::close(fd);
    return {};
}

Result<int, FileError> createPrivateFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errnoError("create", path, errno));
    ::fchmod(fd, 0600);  // whatever the umask
    return fd;
}

Result<std::string, FileError> readWholeFile(const fs::path& path, std::size_t maxBytes) {
    // O_NONBLOCK: a FIFO (or a device) put where a file belongs must not hang the open; it is
    // refused below as not a regular file. The flag changes nothing for regular files.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errnoError("open", path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(errnoError("stat", path, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(FileError{EINVAL, "read " + path.string() + ": not a regular file"});
    }
    if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return fail(FileError{EFBIG, "read " + path.string() + ": file is larger than " + std::to_string(maxBytes) + " bytes"});
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(errnoError("read", path, err));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            return fail(FileError{EFBIG, "read " + path.string() + ": file grew past the limit"});
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace paths {
namespace {
fs::path envPath(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v != '/') return {};  // XDG says relative values are to be ignored
    return fs::path(v);
}
}  // namespace

fs::path home() {
    if (auto p = envPath("HOME"); !p.empty()) return p;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return fs::path("/");
}
fs::path configHome() {
    auto p = envPath("XDG_CONFIG_HOME");
    return p.empty() ? home() / ".config" : p;
}
fs::path dataHome() {
    auto p = envPath("XDG_DATA_HOME");
    return p.empty() ? home() / ".local" / "share" : p;
}
fs::path runtimeDir() {
    auto p = envPath("XDG_RUNTIME_DIR");
    if (!p.empty()) return p;
    fs::path fallback = fs::temp_directory_path() / ("zorv-runtime-" + std::to_string(::getuid()));
    ::mkdir(fallback.c_str(), 0700);
    return fallback;
}
fs::path downloadDir() {
    auto p = envPath("XDG_DOWNLOAD_DIR");
    return p.empty() ? home() / "Downloads" : p;
}
}  // namespace paths

}  // namespace zorv
