#include "zorvhostd/RelayWebSocket.hpp"

namespace zorv::hostd::detail {

std::shared_ptr<RelaySocket> makePlainRelaySocket(asio::io_context& io, const RelayEndpoint& endpoint, Headers headers,
                                                  const SocketTiming& timing) {
    return std::make_shared<WebSocket<RelayTcpStream>>(io, endpoint, std::move(headers), timing, io);
}

}  // namespace zorv::hostd::detail
