#pragma once
// ZorvAITunnelHttpTransport: loads one HTTP request for the AI tunnel's HTTP relay and hands the
// answer back as it arrives: the status and header fields first, then the body in pieces, so that a
// large answer streams through the host with the memory of one piece.
//
// Each load uses a connection of its own (an agent is on loopback or the local network: nothing to
// gain from keeping connections) and closes it when the response is dropped. Every step (connect,
// TLS handshake, send, each read) must finish within the request's timeout. Cancelling the token
// closes the connection; the pending step then fails as cancelled.
//
// The Beast transport (makeBeastTunnelHttpTransport) is owned by the tunnel host and used on its
// executor; a response it hands out keeps its connection alive on its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/API/Url.hpp"

namespace zorv {

struct ZorvAITunnelHttpRequest {
    std::string method = "GET";
    http::Url url;
    http::Headers headers;  // sent as given; Host (and Content-Length with a body) are added
    std::optional<std::string> body;
    Duration timeout = std::chrono::seconds(60);
};

// Why a load failed. A URL-loading failure carries the numeric code a client of the tunnel knows
// (the platform URL-loading codes: -1001 timed out, -1004 cannot connect, -1005 connection lost,
// -1011 bad server response, -1200 secure connection failed).
struct ZorvAITunnelHttpFailure {
    enum class Kind { cancelled, urlLoading, other };
    Kind kind = Kind::other;
    std::string message;
    std::optional<std::int64_t> code;

    static ZorvAITunnelHttpFailure cancelled() { return {Kind::cancelled, "cancelled", std::nullopt}; }
    bool operator==(const ZorvAITunnelHttpFailure&) const = default;
};

class ZorvAITunnelHttpResponse {
public:
    virtual ~ZorvAITunnelHttpResponse() = default;
    virtual int status() const = 0;
    virtual const http::Headers& headers() const = 0;
    // Reads the next body bytes into [into, into + maxBytes): how many were read, 0 at the end of
    // the body.
    virtual Task<Result<std::size_t, ZorvAITunnelHttpFailure>> read(char* into, std::size_t maxBytes) = 0;
};

class ZorvAITunnelHttpTransport {
public:
    virtual ~ZorvAITunnelHttpTransport() = default;
    // Sends the request and waits for the response's status and header fields.
    virtual Task<Result<std::unique_ptr<ZorvAITunnelHttpResponse>, ZorvAITunnelHttpFailure>> load(
        ZorvAITunnelHttpRequest request, CancelToken token) = 0;
};

// Plain HTTP and HTTPS (verified as every client connection of the product; system trust when tls
// is empty) over Boost.Beast on the given executor.
std::shared_ptr<ZorvAITunnelHttpTransport> makeBeastTunnelHttpTransport(
    Executor executor, std::shared_ptr<http::TlsContext> tls = {});

}  // namespace zorv
