#pragma once
// HttpClient: the product's one HTTP/1.1 client (the backend, Google Drive, the local agents).
//
// - TLS through OpenSSL with peer verification against the system trust store (or an injected
//   TlsContext, e.g. a test CA), SNI, and a host-name (or IP address) check on every connection.
// - A session profile sets the time limits: each step (connect, TLS handshake, send, receive) must
//   finish within the request timeout, the whole exchange within the resource timeout. A profile that
//   waits for connectivity retries while the network is down (no route, unreachable or down network,
//   a temporary name-resolution failure) until the resource timeout ends; a refused or reset
//   connection means a host that answers, so it fails at once, as does everything with a profile
//   that does not wait.
// - Keep-alive connections are reused per origin (scheme, host, port) while idle no longer than a
//   limit (4 s); one the server closes while it is idle is closed here too and dropped at once
//   (watched on the client's executor, where its idle connections are closed when the client is
//   dropped, whichever thread drops it). An idempotent request (not a POST) that fails on a reused
//   connection before any answer byte arrives, or whose answer has not begun 5 s after it was
//   sent there, is sent once more on a new connection.
// - Redirects are followed (at most maxRedirects); one that leaves the origin drops the
//   Authorization, Cookie and Proxy-Authorization headers, so a bearer token never reaches another
//   host. 303 (and 301/302 after a POST) turns the request into a GET without a body. A redirect
//   from https to plain http, and one that would send the request's body to another origin, fails
//   with insecureRedirect: what was sealed for one server never travels in clear or to another.
// - Whole bodies are read into memory, up to the request's limit.
// - Errors carry a kind and a short description that never holds a header value or a body.
//
// Owned by one object and used on its executor (single-threaded); send() may run several times at
// once on that executor. Destroying the client closes idle connections; exchanges in flight keep
// what they need alive and end on their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/API/Url.hpp"

namespace zorv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, compared case-insensitively by name.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    Url url;
    Headers headers;       // sent as given; Host, Content-Length and Connection are added
    std::optional<std::string> body;  // none: no body and no Content-Length (except for POST/PUT/PATCH: 0)
    std::optional<Duration> timeout;  // per-step limit; the profile's request timeout when absent
    std::size_t maxResponseBytes = 32u << 20;
};

struct Response {
    int status = 0;
    Headers headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

enum class ErrorKind {
    invalidRequest,  // bad URL, scheme or header
    cannotConnect,   // name resolution or connection failed
    tls,             // handshake or certificate verification failed
    timedOut,
    cancelled,
    connectionLost,  // the peer closed or reset the connection before a whole answer
    notHttp,         // the answer is not HTTP
    responseTooLarge,
    tooManyRedirects,
    insecureRedirect,  // a redirect from https to http, or one that would carry a body to another origin
};

struct Error {
    ErrorKind kind = ErrorKind::connectionLost;
    std::string description;  // "connect 127.0.0.1:8443: Connection refused"; never a header or body
    bool operator==(const Error&) const = default;
};
std::string_view kindName(ErrorKind kind);
std::ostream& operator<<(std::ostream& os, const Error& e);

struct SessionProfile {
    Duration requestTimeout = std::chrono::seconds(30);
    Duration resourceTimeout = std::chrono::seconds(120);
    bool waitsForConnectivity = true;

    // The default session: waits for connectivity, 30 s per step, 120 s in all.
    static SessionProfile waiting() { return {std::chrono::seconds(30), std::chrono::seconds(120), true}; }
    // The interactive session: fails at once without a network, 15 s per step, 30 s in all.
    static SessionProfile interactive() { return {std::chrono::seconds(15), std::chrono::seconds(30), false}; }
};

// Why a connection attempt failed, as far as waiting for connectivity cares. Only tests name these:
// they stand in for a network that is down without sending anything beyond loopback.
enum class ConnectFault {
    refused,                    // the host answered: nothing listens there
    reset,                      // the host answered and dropped the connection
    noRoute,                    // no route to the host
    networkUnreachable,
    networkDown,
    nameTemporarilyUnresolved,  // the resolver could not be asked (no network), try again later
    nameNotFound,               // the name does not exist
};

// The certificates a client trusts. Shared by clients; immutable once made.
class TlsContext {
public:
    // The system trust store.
    static std::shared_ptr<TlsContext> systemTrust();
    // Only the certificate authorities in a PEM file (tests, private deployments).
    static Result<std::shared_ptr<TlsContext>, Error> trusting(const std::filesystem::path& caPemFile);

    ~TlsContext();
    struct Impl;
    // For a connection's handshake. The system store is read here, on the first TLS connection:
    // reading its hundreds of certificates takes a while, and a client that speaks only plain
    // HTTP (a backend on loopback) never needs it.
    Impl& impl();

private:
    explicit TlsContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct ClientOptions {
    SessionProfile profile = SessionProfile::waiting();
    std::shared_ptr<TlsContext> tls;     // system trust when empty
    std::shared_ptr<Clock> clock;        // for the connectivity wait; a SystemClock when empty
    int maxRedirects = 5;
    std::size_t maxIdleConnectionsPerOrigin = 4;
    // A kept-alive connection idle longer than this is never used again. Servers commonly close
    // theirs after 5 s of quiet (Apache's and Node's defaults), NATs, proxies and load balancers
    // forget quiet ones after tens of seconds or minutes, and none of them always says so; within
    // 4 s none of those has let go, so even a POST may go on a kept-alive connection then.
    Duration idleConnectionLimit = std::chrono::seconds(4);
    // On a kept-alive connection, a request that may be repeated and whose answer has not begun
    // this long after it was sent is sent once more on a new connection: the old one may lead to a
    // socket nobody reads any more. Its answer is otherwise awaited for the whole step limit.
    Duration reusedConnectionAnswerWait = std::chrono::seconds(5);
    Duration connectivityRetryInterval = std::chrono::seconds(1);
    // Tests: asked before each connection attempt; a fault it names is that attempt's outcome, as
    // if the network had given it, and nothing is sent.
    std::function<std::optional<ConnectFault>(const Url&)> connectFault;
};

class HttpClient {
public:
    HttpClient(Executor executor, ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and reads the whole answer. Any HTTP status is a success here.
    Task<Result<Response, Error>> send(Request request, CancelToken token = {});

    const SessionProfile& profile() const;
    const Executor& executor() const;
    // On the client's executor.
    void closeIdleConnections();
    std::size_t idleConnectionCount() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv::http
