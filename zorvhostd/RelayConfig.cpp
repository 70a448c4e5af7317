#include "zorvhostd/RelayConfig.hpp"

#include <cstdlib>

#ifndef ZORVHOSTD_RELAY_URL
#define ZORVHOSTD_RELAY_URL "wss://relay.zorv.invalid/v1/host-relay"
#endif
#ifndef ZORVHOSTD_CREDENTIAL_PATH
#define ZORVHOSTD_CREDENTIAL_PATH "/var/lib/zorv/zorvhostd-token.json"
#endif

namespace zorv::hostd {

std::optional<RelayEndpoint> RelayEndpoint::parse(const std::string& url) {
    RelayEndpoint e;
    e.text = url;
    std::string rest;
    if (url.rfind("wss://", 0) == 0) {
        e.tls = true;
        rest = url.substr(6);
    } else if (url.rfind("ws://", 0) == 0) {
        e.tls = false;
        rest = url.substr(5);
    } else {
        return std::nullopt;
    }
    auto slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    e.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (e.target.front() == '?') e.target.insert(0, "/");
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    std::string port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        e.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            port = authority.substr(close + 2);
        }
    } else {
        auto colon = authority.find(':');
        e.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (e.host.empty()) return std::nullopt;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        if (std::atoi(port.c_str()) <= 0 || std::atoi(port.c_str()) > 65535) return std::nullopt;
        e.port = port;
    } else {
        e.port = e.tls ? "443" : "80";
    }
    return e;
}

const char* builtInRelayURL() { return ZORVHOSTD_RELAY_URL; }

const char* builtInCredentialPath() {
    return ZORVHOSTD_CREDENTIAL_PATH;
}

RelayConfig RelayConfig::builtIn() {
    RelayConfig config;
    if (auto endpoint = RelayEndpoint::parse(builtInRelayURL())) config.relay = *endpoint;
    return config;
}

}  // namespace zorv::hostd
