#pragma once
// ZorvAIEndpoint: an AI host, a machine that may run the OpenClaw and Hermes agents: this computer
// ("local") or a box the user added by name or address, with the agents' ports. A plain value whose
// stored form has all seven keys (strict on reading).

#include <cstdint>
#include <string>

#include "ZorvShared/AI/ZorvAIProvider.hpp"
#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

struct ZorvAIEndpoint {
    enum class Scheme { http, https };

    static constexpr std::int64_t defaultClawPort = 18789;
    static constexpr std::int64_t defaultHermesPort = 9119;
    static constexpr std::string_view localId = "local";

    std::string id;
    std::string label;
    std::string host;
    Scheme scheme = Scheme::http;
    std::int64_t clawPort = defaultClawPort;
    std::int64_t hermesPort = defaultHermesPort;
    bool isLocalDefault = false;

    // This computer: id "local", label "This computer", 127.0.0.1 over http with the default ports.
    static const ZorvAIEndpoint& local();

    std::string websocketScheme() const { return scheme == Scheme::https ? "wss" : "ws"; }
    // The host exactly as stored is one of the three loopback spellings (no trimming, case-sensitive).
    bool isLoopback() const { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }
    std::int64_t port(ZorvAIProvider provider) const {
        return provider == ZorvAIProvider::hermes ? hermesPort : clawPort;
    }
};

ZORV_ENUM(ZorvAIEndpoint::Scheme, http, https)
ZORV_RECORD(ZorvAIEndpoint, id, label, host, scheme, clawPort, hermesPort, isLocalDefault)

}  // namespace zorv

template <>
struct std::hash<zorv::ZorvAIEndpoint> {
    std::size_t operator()(const zorv::ZorvAIEndpoint& e) const noexcept;
};
