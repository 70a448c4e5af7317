#include "zorvhostd/RelayWebSocket.hpp"

namespace zorv::hostd::detail {

std::shared_ptr<RelaySocket> makeTlsRelaySocket(asio::io_context& io, const RelayEndpoint& endpoint, Headers headers,
                                                const SocketTiming& timing, asio::ssl::context& tls) {
    return std::make_shared<WebSocket<beast::ssl_stream<RelayTcpStream>>>(io, endpoint, std::move(headers), timing,
                                                                          io, tls);
}

}  // namespace zorv::hostd::detail
