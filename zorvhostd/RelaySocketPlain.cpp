#include "zorvhostd/RelayWebSocket.hpp"

namespace zorv::hostd::detail {

std::shared_ptr<RelaySocket> makePlainRelaySocket(asio::io_context& io, const RelayEndpoint& endpoint, Headers headers,
                                                  Millis upgradeTimeout) {
    return std::make_shared<WebSocket<beast::tcp_stream>>(io, endpoint, std::move(headers), upgradeTimeout, io);
}

}  // namespace zorv::hostd::detail
