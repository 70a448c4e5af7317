#pragma once
// SignalSocket: one WebSocket connection as the signaling channel uses it, so that any WebSocket
// client can stand behind the channel (the Beast one in the programs, a scripted fake in tests).
//
// Contract, for every implementation:
// - resume() starts opening the connection; send(), receive() and sendPing() called before it is
//   open wait for the opening and fail with its error.
// - At most one send() and one receive() are in flight at a time (the channel keeps one write queue
//   and one receive loop per socket). A ping may be in flight beside them; sendPing() again before
//   the last ping has gone out (behind a long send) puts no second ping on the wire: the new pong
//   handler waits for the pong to the one on its way, and the earlier handler is told it was replaced.
// - cancel() ends the connection: a pending receive, send or ping then fails. Close code 1001 sends
//   a close frame; 1006 (which may not appear in a close frame) drops the connection without one.
// - The pong handler is called at most once, on the socket's executor: with nothing when the pong
//   arrives, or with the error that ended the wait.
// - closeReason() is the reason the server's close frame carried, once one has arrived;
//   closeCode() its code, or 1009 when this side refused a too-large message.
// - Error descriptions name the host and port at most: never the request target, whose query holds
//   the access token.
//
// Owned by shared_ptr: the channel holds the current socket, and each of its loops holds the socket
// it works on until it ends. Used on the channel's executor only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/API/Url.hpp"

namespace zorv {

struct SignalSocketMessage {
    enum class Kind { data, string };
    Kind kind = Kind::data;
    std::string bytes;

    static SignalSocketMessage data(std::string b) { return {Kind::data, std::move(b)}; }
    static SignalSocketMessage string(std::string b) { return {Kind::string, std::move(b)}; }
    bool operator==(const SignalSocketMessage&) const = default;
};

struct SignalSocketError {
    enum class Kind {
        invalidRequest,    // the request cannot be sent (bad header)
        cannotConnect,     // name resolution or TCP connection failed
        tls,               // TLS handshake or certificate verification failed
        handshakeRefused,  // the server answered the upgrade with an HTTP status
        timedOut,          // opening did not finish within the request timeout
        closed,            // the connection ended (a close frame, EOF, or cancel())
        connectionLost,    // a read or write failed
        protocol,          // the peer broke the WebSocket protocol (or sent too large a message)
    };
    Kind kind = Kind::connectionLost;
    std::string description;

    bool operator==(const SignalSocketError&) const = default;
};
std::string_view kindName(SignalSocketError::Kind kind);
std::ostream& operator<<(std::ostream& os, const SignalSocketError& e);

// What the channel asks a socket factory to open.
struct SignalSocketRequest {
    bool secure = false;                 // wss (TLS) or ws
    http::Url url;                       // the address in its http(s) form: host, port, path, query
    http::Headers headers;               // "Authorization: Bearer <token>"
    Duration timeout = std::chrono::seconds(60);  // for opening (connect, TLS, upgrade)

    // "wss://host:port/v1/signal?token=..." as sent. Holds the token: never log it.
    std::string text() const;
    // The same without the query: safe for logs and error texts.
    std::string redactedText() const;
};

// The signaling socket request for a backend base URL: scheme "wss" for "https" and "wss", "ws" for
// "http" and "ws" (in any letter case), the path "/v1/signal" in place of the base URL's path, and
// the token as the only query item and as a bearer header. Nothing for any other scheme (a bearer
// token never travels in clear because of a scheme's spelling) or an unusable URL.
std::optional<SignalSocketRequest> makeSignalSocketRequest(std::string_view baseURL, std::string_view accessToken);

// The same rule for any WebSocket of the backend: `path` in place of the base URL's path, `query`
// (already encoded) in place of its query, and the token as a bearer header.
std::optional<SignalSocketRequest> makeBackendSocketRequest(std::string_view baseURL, std::string path,
                                                            std::string query, std::string_view accessToken);

class SignalSocket {
public:
    virtual ~SignalSocket() = default;
    virtual void resume() = 0;
    virtual void cancel(int closeCode, std::optional<std::string> reason) = 0;
    virtual Task<Result<void, SignalSocketError>> send(SignalSocketMessage message) = 0;
    virtual Task<Result<SignalSocketMessage, SignalSocketError>> receive() = 0;
    virtual void sendPing(std::function<void(std::optional<SignalSocketError>)> pongHandler) = 0;
    virtual std::optional<std::string> closeReason() const = 0;
    virtual std::optional<int> closeCode() const { return std::nullopt; }
};

using SignalSocketFactory = std::function<std::shared_ptr<SignalSocket>(const SignalSocketRequest&)>;

struct BeastSignalSocketOptions {
    std::shared_ptr<http::TlsContext> tls;  // system trust when empty
    std::size_t maxMessageBytes = 4u << 20;  // a larger incoming message fails the socket
};

// Sockets over Boost.Beast on the given executor, TLS verified as in the HTTP client.
SignalSocketFactory makeBeastSignalSocketFactory(Executor executor, BeastSignalSocketOptions options = {});

}  // namespace zorv
