#include "zorvhostd/RelaySocket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include "zorvhostd/RelaySocketFactories.hpp"

namespace zorv::hostd {
namespace asio = boost::asio;

struct RelayConnector::Impl {
    Impl(asio::io_context& context, Clock& relayClock, const RelayConfig& relayConfig)
        : io(context), clock(relayClock), config(relayConfig) {}
    asio::io_context& io;
    Clock& clock;
    RelayConfig config;
    asio::ssl::context tls{asio::ssl::context::tls_client};
};

RelayConnector::RelayConnector(asio::io_context& io, Clock& clock, const RelayConfig& config)
    : impl_(std::make_unique<Impl>(io, clock, config)) {
    auto& tls = impl_->tls;
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.set_verify_mode(asio::ssl::verify_peer);
    boost::system::error_code ec;
    if (config.caFile.empty())
        tls.set_default_verify_paths(ec);
    else
        tls.load_verify_file(config.caFile, ec);
    // Without trusted roots every handshake fails verification, which is the safe outcome.
    (void)ec;
}

RelayConnector::~RelayConnector() = default;

std::shared_ptr<RelaySocket> RelayConnector::make(std::vector<std::pair<std::string, std::string>> headers) {
    const auto& config = impl_->config;
    const detail::SocketTiming timing{impl_->clock, config.upgradeTimeout, config.closeTimeout};
    if (config.relay.tls) return detail::makeTlsRelaySocket(impl_->io, config.relay, std::move(headers), timing, impl_->tls);
    return detail::makePlainRelaySocket(impl_->io, config.relay, std::move(headers), timing);
}

}  // namespace zorv::hostd
