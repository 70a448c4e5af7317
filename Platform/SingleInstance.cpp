#include "Platform/SingleInstance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Logger.hpp"
#include "Platform/OwnFolder.hpp"

namespace zorv {
namespace {

const Logger& instanceLog() {
    static const Logger log{"com.zorv.remote.host", "single-instance"};
    return log;
}

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool sendRequest(const sockaddr_un& address, const std::string& request) {
    // The primary may hold the lock but not listen yet: try for about a second.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            const std::string line = request + "\n";
            const bool sent =
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
            ::close(fd);
            return sent;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

SingleInstance::~SingleInstance() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        std::error_code ec;
        std::filesystem::remove(socketPath_, ec);
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::filesystem::path SingleInstance::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    return std::filesystem::temp_directory_path() / ("zorv-" + std::to_string(::getuid()));
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& folder,
                                                        const std::string& name, const std::string& request) {
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    // Another user who made the folder first could hold the lock, or answer on the socket, and so
    // keep the host from ever starting: only a folder of this user's alone is used.
    const auto own = OwnFolder::make(AT_FDCWD, folder.c_str(), OwnFolder::Mode::requirePrivate);
    if (!own) {
        // Something else there (a file, a link, a folder of another owner or mode) is refused; a
        // folder that cannot be made at all only costs the guard.
        const int error = errno;
        const bool unsafe = error == EPERM || error == ENOTDIR || error == ELOOP;
        instanceLog().error("instance folder {} refused: {}", pub(folder.string()),
                            pub(unsafe ? std::string("not a folder of this user's own with mode 0700")
                                       : std::string(std::strerror(error))));
        instance->role_ = unsafe ? Role::unsafeFolder : Role::failed;
        return instance;
    }
    const auto lockPath = folder / (name + ".lock");
    instance->socketPath_ = folder / (name + ".sock");
    const auto address = socketAddress(instance->socketPath_);
    if (!address) {
        instanceLog().error("instance socket path is too long");
        return instance;
    }
    instance->lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (instance->lockFd_ < 0) {
        instanceLog().error("instance lock could not be opened: {}", pub(std::strerror(errno)));
        return instance;
    }
    if (::flock(instance->lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(instance->lockFd_);
        instance->lockFd_ = -1;
        instance->role_ = sendRequest(*address, request) ? Role::secondary : Role::failed;
        if (instance->role_ == Role::failed)
            instanceLog().error("the running instance did not take the request");
        return instance;
    }
    // We hold the lock: a socket still there belongs to a primary that is gone.
    ::unlink(instance->socketPath_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(fd, 8) != 0) {
        instanceLog().error("instance socket could not listen: {}", pub(std::strerror(errno)));
        if (fd >= 0) ::close(fd);
        // Still the one instance; only hand-overs are lost.
        instance->role_ = Role::primary;
        return instance;
    }
    ::chmod(instance->socketPath_.c_str(), 0600);
    instance->listenFd_ = fd;
    instance->role_ = Role::primary;
    return instance;
}

std::vector<std::string> SingleInstance::acceptRequests() {
    std::vector<std::string> requests;
    if (listenFd_ < 0) return requests;
    while (true) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::string line;
        char buffer[64];
        // A client has a moment to send its one line; nothing waits longer on it.
        pollfd pfd{client, POLLIN, 0};
        while (line.size() < kMaxRequestBytes && line.find('\n') == std::string::npos &&
               ::poll(&pfd, 1, 500) > 0) {
            const ssize_t n =
                ::recv(client, buffer, std::min(sizeof(buffer), kMaxRequestBytes - line.size()), 0);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(client);
        if (auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            requests.push_back(std::move(line));
        }
    }
    return requests;
}

}  // namespace zorv
