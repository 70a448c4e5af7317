#include "zorvhostd/RelayWebSocket.hpp"

namespace zorv::hostd::detail {

std::shared_ptr<RelaySocket> makeTlsRelaySocket(asio::io_context& io, const RelayEndpoint& endpoint, Headers headers,
                                                Millis upgradeTimeout, asio::ssl::context& tls) {
    return std::make_shared<WebSocket<beast::ssl_stream<beast::tcp_stream>>>(io, endpoint, std::move(headers),
                                                                             upgradeTimeout, io, tls);
}

}  // namespace zorv::hostd::detail
