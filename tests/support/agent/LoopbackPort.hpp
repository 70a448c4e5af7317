#pragma once
// unusedLoopbackPort: a TCP port on 127.0.0.1 that nothing listens on right now (the kernel's choice
// for a socket that is closed again at once), for tests that need a dead port or a port for a server
// they start themselves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>

namespace zorv::testing {

inline std::uint16_t unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        addr.sin_port = 0;
    if (fd >= 0) ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace zorv::testing
