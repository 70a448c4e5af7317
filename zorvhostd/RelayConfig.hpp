#pragma once
// Everything the daemon needs that is fixed at build time. `RelayConfig::builtIn()` is what the
// program uses; tests build their own (loopback relay, test CA, a private credential file, short
// intervals are not needed because tests drive a virtual clock).

#include <cstdint>
#include <optional>
#include <string>

#include "zorvhostd/Clock.hpp"

namespace zorv::hostd {

// A parsed ws:// or wss:// URL.
struct RelayEndpoint {
    bool tls = true;
    std::string host;
    std::string port;    // "443" / "80" when the URL names none
    std::string target;  // path and query, "/" at least
    std::string text;    // the absolute URL as given

    // Nothing when the text is not a ws:// or wss:// URL with a host.
    static std::optional<RelayEndpoint> parse(const std::string& url);
};

// The credential file the daemon was built to read (the ZORVHOSTD_CREDENTIAL_PATH build setting,
// /var/lib/zorv/zorvhostd-token.json by default).
const char* builtInCredentialPath();

struct RelayConfig {
    RelayEndpoint relay;
    // PEM file of trusted roots; empty means the system trust store.
    std::string caFile;
    std::string credentialPath = builtInCredentialPath();
    std::string tunnelHost = "127.0.0.1";
    std::uint16_t tunnelPort = 5900;

    Millis initialBackoff{1000};
    Millis maxBackoff{60000};
    Millis credentialRetry{30000};
    Millis keepaliveInterval{20000};
    Millis heartbeatInterval{300000};
    // Limit for TCP connect, TLS and the WebSocket upgrade together.
    Millis upgradeTimeout{60000};
    // Limit for a closing handshake: a relay that never finishes one does not hold the socket (and
    // the reconnect) until the keepalive gives up.
    Millis closeTimeout{5000};

    // The relay URL the daemon was built with, and the defaults above.
    static RelayConfig builtIn();
};

// The URL the daemon was built with (the ZORVHOSTD_RELAY_URL build setting).
const char* builtInRelayURL();

}  // namespace zorv::hostd
