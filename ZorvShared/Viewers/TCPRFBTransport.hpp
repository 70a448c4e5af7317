#pragma once
// TCPRFBTransport: the VNC client's plain TCP transport (Boost.Asio kept inside the .cpp).

#include <cstdint>
#include <memory>
#include <string>

#include "ZorvShared/Viewers/RFBTransport.hpp"

namespace zorv {

// A plain TCP connection to a VNC server. No time limit of its own: the client bounds the whole
// set-up. Port 0 connects to 5900. Sends from several tasks go out whole and in order. Networking
// failures are passed up as RFBNetworkError with the system's text. A transport carries one
// connection: a second start() fails with `transportClosed`. Pending operations keep the socket
// alive, so destroying the transport while one waits is safe (it then fails).
class TCPRFBTransport final : public RFBTransport {
public:
    TCPRFBTransport(Executor executor, std::string host, std::uint16_t port);
    ~TCPRFBTransport() override;
    TCPRFBTransport(const TCPRFBTransport&) = delete;
    TCPRFBTransport& operator=(const TCPRFBTransport&) = delete;

    RFBTask<void> start() override;
    RFBTask<std::string> recv(std::size_t count) override;
    RFBTask<void> send(std::string data) override;
    Task<void> close() override;

    // The port a connection goes to: the given one, or 5900 for 0.
    static std::uint16_t effectivePort(std::uint16_t port);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv
