#pragma once
// The TLS client setup shared by the product's connections (the HTTP client, the signaling
// WebSocket): the trust context behind http::TlsContext, and the per-connection settings that make
// a handshake verify the peer (SNI and a host-name check, or an IP-address check). Internal to
// zorv_shared: it pulls in Asio's SSL headers, so only the .cpp files of connections include it.

#include <mutex>
#include <string>

#include <boost/asio/ssl.hpp>
#include <boost/system/error_code.hpp>

#include "ZorvShared/API/HttpClient.hpp"

namespace zorv::http {

struct TlsContext::Impl {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
    // The system trust store is still to be read into `context` (once, by TlsContext::impl()).
    bool systemTrust = false;
    std::once_flag trustRead;
    Impl();
};

// Sets SNI and the name the peer's certificate must carry (or the IP address it must be for) on
// one connection before its handshake. Without this a verified chain for any host would pass.
void prepareClientTls(SSL* ssl, const std::string& host);

// Why a client handshake failed: the certificate verification error when there is one, else the
// transport's own message.
std::string tlsHandshakeFailure(SSL* ssl, const boost::system::error_code& ec);

}  // namespace zorv::http
