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

std::shared_ptr<RelaySocket> makeTlsRelaySocket(boost::asio::io_context& io, const RelayEndpoint& endpoint,
                                                Headers headers, Millis upgradeTimeout, boost::asio::ssl::context& tls);
std::shared_ptr<RelaySocket> makePlainRelaySocket(boost::asio::io_context& io, const RelayEndpoint& endpoint,
                                                  Headers headers, Millis upgradeTimeout);

}  // namespace zorv::hostd::detail
