#pragma once
// The two kinds of relay socket, each built in its own file.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zorvhostd/RelaySocket.hpp"

namespace boost::asio::ssl {
class context;
}

namespace zorv::hostd::detail {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SocketTiming {
    Clock& clock;
    // Limit for TCP connect, TLS and the upgrade together.
    Millis upgradeTimeout;
    // Limit for a closing handshake, ours or the WebSocket layer's own.
    Millis closeTimeout;
};

std::shared_ptr<RelaySocket> makeTlsRelaySocket(boost::asio::io_context& io, const RelayEndpoint& endpoint,
                                                Headers headers, const SocketTiming& timing,
                                                boost::asio::ssl::context& tls);
std::shared_ptr<RelaySocket> makePlainRelaySocket(boost::asio::io_context& io, const RelayEndpoint& endpoint,
                                                  Headers headers, const SocketTiming& timing);

}  // namespace zorv::hostd::detail
