#include "rfb/ScriptedRFBServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv::testing {

namespace {

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, std::size_t count) {
    char buffer[64];
    while (count > 0) {
        const auto n = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
        if (n <= 0) return false;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string be16(int v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

}  // namespace

ScriptedRFBServer::ScriptedRFBServer(int width, int height, std::string script, std::size_t stallAfterBytes)
    : ScriptedRFBServer(width, height, std::move(script), std::optional<std::size_t>(stallAfterBytes)) {}

ScriptedRFBServer::ScriptedRFBServer(int width, int height, std::string script)
    : ScriptedRFBServer(width, height, std::move(script), std::nullopt) {}

ScriptedRFBServer::ScriptedRFBServer(int width, int height, std::string script,
                                     std::optional<std::size_t> stallAfterBytes)
    : width_(width), height_(height), script_(std::move(script)), stallAfterBytes_(stallAfterBytes) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 4) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

ScriptedRFBServer::~ScriptedRFBServer() {
    stopping_ = true;
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (const int fd = clientFd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void ScriptedRFBServer::run() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        clientFd_ = fd;
        // The destructor may have looked before the store: it shuts this one down itself then.
        if (!stopping_) serve(fd);
        clientFd_ = -1;
        ::close(fd);
        ++served_;
    }
}

void ScriptedRFBServer::serve(int fd) {
    std::string init = be16(width_) + be16(height_);
    for (auto b : RFBPixelFormat::bgra32.wireBytes()) init.push_back(static_cast<char>(b));
    const std::string name = "scripted";
    init += std::string("\0\0\0", 3) + static_cast<char>(name.size()) + name;
    // Version, None, the security result, ServerInit, each after the client's answer.
    if (!writeAll(fd, "RFB 003.008\n") || !readExactly(fd, 12)) return;
    if (!writeAll(fd, std::string("\x01\x01", 2)) || !readExactly(fd, 1)) return;
    if (!writeAll(fd, std::string(4, '\0')) || !readExactly(fd, 1)) return;
    if (!writeAll(fd, init)) return;
    char sink[4096];
    if (stallAfterBytes_) {
        while (received_ < *stallAfterBytes_) {
            const auto n = ::recv(fd, sink, std::min(sizeof sink, *stallAfterBytes_ - received_), 0);
            if (n <= 0) return;
            received_ += static_cast<std::size_t>(n);
        }
        if (!writeAll(fd, script_)) return;
        stalled_ = true;
        // Reads nothing more: the connection stays open, with the client's bytes piling up.
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    if (!writeAll(fd, script_)) return;
    while (true) {
        const auto n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        received_ += static_cast<std::size_t>(n);
    }
}

}  // namespace zorv::testing
