#include "ZorvShared/API/HttpClient.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <ostream>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include "Platform/Logger.hpp"
#include "ZorvShared/API/TlsClientSupport.hpp"

namespace zorv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// ---- small helpers ---------------------------------------------------------------------------

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool isSafeHeaderText(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool isIpAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

Error makeError(ErrorKind kind, std::string description) { return Error{kind, std::move(description)}; }

}  // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (equalsIgnoringCase(k, name)) return v;
    return std::nullopt;
}

std::string_view kindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::invalidRequest: return "invalidRequest";
        case ErrorKind::cannotConnect: return "cannotConnect";
        case ErrorKind::tls: return "tls";
        case ErrorKind::timedOut: return "timedOut";
        case ErrorKind::cancelled: return "cancelled";
        case ErrorKind::connectionLost: return "connectionLost";
        case ErrorKind::notHttp: return "notHttp";
        case ErrorKind::responseTooLarge: return "responseTooLarge";
        case ErrorKind::tooManyRedirects: return "tooManyRedirects";
        case ErrorKind::insecureRedirect:
            return "insecureRedirect";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const Error& e) {
    return os << "http::Error{" << kindName(e.kind) << ": " << e.description << "}";
}

// ---- TLS context -----------------------------------------------------------------------------

TlsContext::Impl::Impl() {
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_verify_mode(ssl::verify_peer);
}

void prepareClientTls(SSL* s, const std::string& host) {
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host.c_str());
    } else {
        SSL_set_tlsext_host_name(s, host.c_str());  // SNI
        SSL_set1_host(s, host.c_str());
    }
}

std::string tlsHandshakeFailure(SSL* s, const error_code& ec) {
    const long verify = SSL_get_verify_result(s);
    return verify != X509_V_OK ? X509_verify_cert_error_string(verify) : ec.message();
}

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

TlsContext::Impl& TlsContext::impl() {
    std::call_once(impl_->trustRead, [this] {
        error_code ec;
        // Without a store every verification fails, safely.
        if (impl_->systemTrust) impl_->context.set_default_verify_paths(ec);
    });
    return *impl_;
}

std::shared_ptr<TlsContext> TlsContext::systemTrust() {
    // Loading the system's certificate authorities parses every certificate in the bundle: clients
    // made together (a host runtime makes several) share one context while any of them holds it, and
    // the bundle is read at the first connection, not when a client is made. A context is only read
    // once its trust is in (each connection takes its own stream from it).
    static std::mutex lock;
    static std::weak_ptr<TlsContext> shared;
    std::lock_guard guard(lock);
    if (auto existing = shared.lock()) return existing;
    auto impl = std::make_unique<Impl>();
    impl->systemTrust = true;
    auto made = std::shared_ptr<TlsContext>(new TlsContext(std::move(impl)));
    shared = made;
    return made;
}

Result<std::shared_ptr<TlsContext>, Error> TlsContext::trusting(const std::filesystem::path& caPemFile) {
    auto impl = std::make_unique<Impl>();
    error_code ec;
    impl->context.load_verify_file(caPemFile.string(), ec);
    if (ec) return fail(makeError(ErrorKind::tls, "cannot load certificate authorities: " + ec.message()));
    return std::shared_ptr<TlsContext>(new TlsContext(std::move(impl)));
}

// ---- connections -----------------------------------------------------------------------------

namespace {

struct Connection {
    std::string origin;
    std::unique_ptr<beast::tcp_stream> plain;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    // Whether the connection waits in the idle pool, and which of its idle periods is the current
    // one (a watch of an earlier period must not act on a later one).
    bool idle = false;
    std::uint64_t idlePeriod = 0;
    Duration idleSince{};  // on the client's clock

    beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
    void close() {
        error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close();
    }
    bool isOpen() { return lowest().socket().is_open(); }
};

using ConnectionPtr = std::shared_ptr<Connection>;

// What a failed exchange leaves for the decision to send its request again.
struct ExchangeTrace {
    bool gotAnswerBytes = false;  // some of an answer arrived
    bool unanswered = false;      // nothing arrived within the wait for a kept-alive connection's answer
};

bool isIdempotent(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

// Closes the connection when the token fires; the close runs on the connection's executor.
CancelRegistration closeOnCancel(const CancelToken& token, const Executor& ex, const ConnectionPtr& c) {
    return token.onCancel([ex, weak = std::weak_ptr<Connection>(c)] {
        asio::post(ex, [weak] {
            if (auto conn = weak.lock()) conn->close();
        });
    });
}

}  // namespace

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
    Executor executor;
    ClientOptions options;
    std::map<std::string, std::vector<ConnectionPtr>> idle;
    Logger log{"com.zorv.remote", "http"};

    Impl(Executor ex, ClientOptions o) : executor(std::move(ex)), options(std::move(o)) {
        if (!options.tls) options.tls = TlsContext::systemTrust();
        if (!options.clock) options.clock = std::make_shared<SystemClock>();
    }

    Duration remaining(Duration deadline) const { return deadline - options.clock->monotonic(); }

    // The limit of the next step: the per-step timeout, cut to what is left of the whole exchange.
    std::optional<Duration> stepLimit(const Request& r, Duration deadline) const {
        const Duration left = remaining(deadline);
        if (left <= Duration::zero()) return std::nullopt;
        return std::min(r.timeout.value_or(options.profile.requestTimeout), left);
    }

    // An idle connection that the server has closed (or that holds unasked-for bytes) is dropped.
    static bool stillUsable(Connection& c) {
        if (!c.isOpen()) return false;
        char byte;
        const ssize_t n = ::recv(c.lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    ConnectionPtr takeIdle(const std::string& origin) {
        auto it = idle.find(origin);
        if (it == idle.end()) return nullptr;
        // One idle past the limit may have been let go by the other end, or by something between,
        // without a word: it is closed, never used.
        const Duration now = options.clock->monotonic();
        std::erase_if(it->second, [&](const ConnectionPtr& c) {
            if (now - c->idleSince <= options.idleConnectionLimit) return false;
            c->idle = false;
            c->close();
            return true;
        });
        while (!it->second.empty()) {
            ConnectionPtr c = std::move(it->second.back());
            it->second.pop_back();
            c->idle = false;
            error_code ec;
            c->lowest().socket().cancel(ec);  // ends the watch
            if (stillUsable(*c)) return c;
            c->close();
        }
        return nullptr;
    }

    void putIdle(ConnectionPtr c) {
        auto& list = idle[c->origin];
        if (list.size() >= options.maxIdleConnectionsPerOrigin) {
            c->close();
            return;
        }
        c->lowest().expires_never();
        c->idle = true;
        c->idleSince = options.clock->monotonic();
        watchIdle(c);
        list.push_back(std::move(c));
    }

    void closeIdle() {
        for (auto& [origin, list] : idle)
            for (auto& c : list) c->close();
        idle.clear();
    }

    // A server may close a connection while it waits here for its next request (servers close
    // kept-alive connections after a while of their own): anything that arrives on an idle
    // connection, its end included, makes it unusable. It is closed and dropped at once, rather
    // than held half-closed (CLOSE-WAIT) until the next request to that origin, which may never
    // come.
    void watchIdle(const ConnectionPtr& c) {
        const auto period = ++c->idlePeriod;
        c->lowest().socket().async_wait(
            tcp::socket::wait_read,
            [weakSelf = weak_from_this(), weak = std::weak_ptr<Connection>(c), period](const error_code& ec) {
                auto conn = weak.lock();
                // Cancelled (taken for a request) or closed; or another idle period by now.
                if (ec || !conn || !conn->idle || conn->idlePeriod != period) return;
                conn->idle = false;
                if (auto self = weakSelf.lock()) {
                    if (auto it = self->idle.find(conn->origin); it != self->idle.end())
                        std::erase(it->second, conn);
                }
                conn->close();
            });
    }

    Task<Result<Response, Error>> send(Request request, CancelToken token);
    Task<Result<Response, Error>> sendOnce(const Request& request, Duration deadline, const CancelToken& token);
    Task<Result<ConnectionPtr, Error>> connect(const Url& url, const Request& r, Duration deadline,
                                               const CancelToken& token);
    // networkDown tells whether a failure is one that waiting for connectivity waits out.
    Task<Result<ConnectionPtr, Error>> connectOnce(const Url& url, const Request& r, Duration deadline,
                                                   const CancelToken& token, bool& networkDown);
    // answerWait: how long the answer may take to begin before the exchange gives up on the
    // connection (a kept-alive one that may lead nowhere); the step limit when absent.
    Task<Result<Response, Error>> exchange(const ConnectionPtr& c, const Request& r, Duration deadline,
                                           const CancelToken& token, ExchangeTrace& trace,
                                           std::optional<Duration> answerWait = std::nullopt);
    template <class Stream>
    Task<Result<Response, Error>> exchangeOn(Stream& stream, const ConnectionPtr& c, const Request& r,
                                             Duration deadline, const CancelToken& token, ExchangeTrace& trace,
                                             std::optional<Duration> answerWait);
    // Whether anything (bytes or the end) arrives on the connection within `wait`.
    Task<bool> answerBegins(const ConnectionPtr& c, Duration wait);
};

namespace {

ErrorKind kindOf(const error_code& ec, const CancelToken& token) {
    if (token.cancelled()) return ErrorKind::cancelled;
    if (ec == beast::error::timeout) return ErrorKind::timedOut;
    if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
        return ErrorKind::responseTooLarge;
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return ErrorKind::connectionLost;
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) return ErrorKind::notHttp;
    return ErrorKind::connectionLost;
}

// A network that is down, as opposed to a host that answered "no": only these are waited out.
bool meansNetworkDown(const error_code& ec) {
    return ec == asio::error::network_unreachable || ec == asio::error::host_unreachable ||
           ec == asio::error::network_down || ec == asio::error::host_not_found_try_again;
}

error_code errorFor(ConnectFault fault) {
    switch (fault) {
        case ConnectFault::refused: return asio::error::connection_refused;
        case ConnectFault::reset: return asio::error::connection_reset;
        case ConnectFault::noRoute: return asio::error::host_unreachable;
        case ConnectFault::networkUnreachable: return asio::error::network_unreachable;
        case ConnectFault::networkDown: return asio::error::network_down;
        case ConnectFault::nameTemporarilyUnresolved: return asio::error::host_not_found_try_again;
        case ConnectFault::nameNotFound: return asio::error::host_not_found;
    }
    return asio::error::connection_refused;
}

bool isResolutionFault(ConnectFault fault) {
    return fault == ConnectFault::nameTemporarilyUnresolved || fault == ConnectFault::nameNotFound;
}

}  // namespace

Task<Result<ConnectionPtr, Error>> HttpClient::Impl::connectOnce(const Url& url, const Request& r, Duration deadline,
                                                                 const CancelToken& token, bool& networkDown) {
    networkDown = false;
    const std::string where = url.hostHeader();
    auto limit = stepLimit(r, deadline);
    if (!limit) co_return fail(makeError(ErrorKind::timedOut, "connect " + where + ": timed out"));
    if (options.connectFault) {
        if (auto fault = options.connectFault(url)) {
            const error_code ec = errorFor(*fault);
            networkDown = meansNetworkDown(ec);
            co_return fail(makeError(ErrorKind::cannotConnect, (isResolutionFault(*fault) ? "resolve " + url.host
                                                                                           : "connect " + where) +
                                                                   ": " + ec.message()));
        }
    }

    // Name resolution has no timeout of its own: a timer (or the token) cancels it. The handlers may
    // run after this frame is gone, so they look at the shared state before touching the resolver.
    struct ResolveState {
        tcp::resolver resolver;
        bool done = false;
        bool timedOut = false;
        explicit ResolveState(const Executor& ex) : resolver(ex) {}
    };
    auto state = std::make_shared<ResolveState>(executor);
    asio::steady_timer timer(executor, *limit);
    timer.async_wait([state](const error_code& ec) {
        if (ec || state->done) return;
        state->timedOut = true;
        state->resolver.cancel();
    });
    auto resolveReg = token.onCancel([ex = executor, state] {
        asio::post(ex, [state] {
            if (!state->done) state->resolver.cancel();
        });
    });
    error_code ec;
    auto endpoints = co_await state->resolver.async_resolve(url.host, std::to_string(url.port),
                                                            asio::redirect_error(asio::use_awaitable, ec));
    state->done = true;
    resolveReg.reset();
    timer.cancel();
    if (token.cancelled()) co_return fail(makeError(ErrorKind::cancelled, "connect " + where + ": cancelled"));
    if (state->timedOut) co_return fail(makeError(ErrorKind::timedOut, "resolve " + url.host + ": timed out"));
    if (ec) {
        networkDown = meansNetworkDown(ec);
        co_return fail(makeError(ErrorKind::cannotConnect, "resolve " + url.host + ": " + ec.message()));
    }

    auto c = std::make_shared<Connection>();
    c->origin = url.origin();
    c->plain = std::make_unique<beast::tcp_stream>(executor);
    auto reg = closeOnCancel(token, executor, c);
    if (!(limit = stepLimit(r, deadline)))
        co_return fail(makeError(ErrorKind::timedOut, "connect " + where + ": timed out"));
    c->plain->expires_after(*limit);
    co_await c->plain->async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (token.cancelled()) co_return fail(makeError(ErrorKind::cancelled, "connect " + where + ": cancelled"));
    if (ec == beast::error::timeout) co_return fail(makeError(ErrorKind::timedOut, "connect " + where + ": timed out"));
    if (ec) {
        networkDown = meansNetworkDown(ec);
        co_return fail(makeError(ErrorKind::cannotConnect, "connect " + where + ": " + ec.message()));
    }
    c->plain->socket().set_option(tcp::no_delay(true), ec);
    if (!url.isTls()) co_return c;

    c->tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(*c->plain), options.tls->impl().context);
    c->plain.reset();
    SSL* s = c->tls->native_handle();
    prepareClientTls(s, url.host);
    if (!(limit = stepLimit(r, deadline)))
        co_return fail(makeError(ErrorKind::timedOut, "TLS handshake " + where + ": timed out"));
    c->lowest().expires_after(*limit);
    co_await c->tls->async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (token.cancelled()) co_return fail(makeError(ErrorKind::cancelled, "TLS handshake " + where + ": cancelled"));
    if (ec == beast::error::timeout)
        co_return fail(makeError(ErrorKind::timedOut, "TLS handshake " + where + ": timed out"));
    if (ec) {
        std::string why = tlsHandshakeFailure(s, ec);
        c->close();
        co_return fail(makeError(ErrorKind::tls, "TLS handshake " + where + ": " + why));
    }
    co_return c;
}

Task<Result<ConnectionPtr, Error>> HttpClient::Impl::connect(const Url& url, const Request& r, Duration deadline,
                                                             const CancelToken& token) {
    for (;;) {
        bool networkDown = false;
        auto c = co_await connectOnce(url, r, deadline, token, networkDown);
        if (c || !networkDown || !options.profile.waitsForConnectivity) co_return c;
        // Waiting for connectivity: try again until the network is back or the whole exchange runs
        // out of time.
        if (remaining(deadline) <= options.connectivityRetryInterval) co_return c;
        auto self = shared_from_this();
        if (!co_await options.clock->sleep(options.connectivityRetryInterval, token))
            co_return fail(makeError(ErrorKind::cancelled, "connect " + url.hostHeader() + ": cancelled"));
    }
}

template <class Stream>
Task<Result<Response, Error>> HttpClient::Impl::exchangeOn(Stream& stream, const ConnectionPtr& c, const Request& r,
                                                           Duration deadline, const CancelToken& token,
                                                           ExchangeTrace& trace, std::optional<Duration> answerWait) {
    const std::string where = r.url.hostHeader();
    bhttp::request<bhttp::string_body> msg;
    msg.version(11);
    msg.method_string(r.method);
    msg.target(r.url.target());
    msg.set(bhttp::field::host, r.url.hostHeader());
    for (const auto& [k, v] : r.headers) msg.insert(k, v);
    msg.keep_alive(true);
    if (r.body) msg.body() = *r.body;
    if (r.body || r.method == "POST" || r.method == "PUT" || r.method == "PATCH") msg.content_length(msg.body().size());

    auto reg = closeOnCancel(token, executor, c);
    auto limit = stepLimit(r, deadline);
    if (!limit) co_return fail(makeError(ErrorKind::timedOut, "send to " + where + ": timed out"));
    c->lowest().expires_after(*limit);
    error_code ec;
    co_await bhttp::async_write(stream, msg, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        c->close();
        co_return fail(makeError(kindOf(ec, token), "send to " + where + ": " + ec.message()));
    }

    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(r.maxResponseBytes);
    parser.header_limit(64 * 1024);
    if (r.method == "HEAD") parser.skip(true);
    if (!(limit = stepLimit(r, deadline))) {
        c->close();
        co_return fail(makeError(ErrorKind::timedOut, "answer from " + where + ": timed out"));
    }
    // Awaited in a statement of its own: GCC 12 miscompiles co_await inside a short-circuit (&&, ||)
    // condition, leaving this frame's state corrupt (the stream's step limit then never fires).
    bool answerBegan = true;
    if (answerWait && *answerWait < *limit) answerBegan = co_await answerBegins(c, *answerWait);
    if (!answerBegan && !token.cancelled()) {
        c->close();
        trace.unanswered = true;
        co_return fail(makeError(
            ErrorKind::timedOut,
            "answer from " + where + ": none within " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*answerWait).count()) +
                " ms on a kept-alive connection"));
    }
    if (!(limit = stepLimit(r, deadline))) {
        c->close();
        co_return fail(makeError(ErrorKind::timedOut, "answer from " + where + ": timed out"));
    }
    c->lowest().expires_after(*limit);
    co_await bhttp::async_read_header(stream, c->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    trace.gotAnswerBytes = parser.got_some();
    // The parser's own body limit is not enforced once it parses eagerly, so the size is checked
    // here: the declared length before anything is read, and the growing body piece by piece.
    if (!ec && parser.content_length() && *parser.content_length() > r.maxResponseBytes) ec = bhttp::error::body_limit;
    while (!ec && !parser.is_done()) {
        co_await bhttp::async_read_some(stream, c->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && parser.get().body().size() > r.maxResponseBytes) ec = bhttp::error::body_limit;
    }
    if (ec) {
        c->close();
        co_return fail(makeError(kindOf(ec, token), "answer from " + where + ": " + ec.message()));
    }
    auto& res = parser.get();
    Response out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(res.body());
    // Bytes already read past this answer (a final answer behind a 1xx, or anything a server sent
    // unasked) belong to no request: a connection holding them is never reused.
    if (res.keep_alive() && !res.need_eof() && c->buffer.size() == 0) putIdle(c);
    else c->close();
    co_return out;
}

Task<Result<Response, Error>> HttpClient::Impl::exchange(const ConnectionPtr& c, const Request& r, Duration deadline,
                                                         const CancelToken& token, ExchangeTrace& trace,
                                                         std::optional<Duration> answerWait) {
    if (c->tls) co_return co_await exchangeOn(*c->tls, c, r, deadline, token, trace, answerWait);
    co_return co_await exchangeOn(*c->plain, c, r, deadline, token, trace, answerWait);
}

Task<bool> HttpClient::Impl::answerBegins(const ConnectionPtr& c, Duration wait) {
    // The timer's handler may run after this frame is gone: it looks at the shared state first.
    struct WaitState {
        bool done = false;
        bool expired = false;
    };
    auto state = std::make_shared<WaitState>();
    asio::steady_timer timer(executor, wait);
    timer.async_wait([state, weak = std::weak_ptr<Connection>(c)](const error_code& ec) {
        if (ec || state->done) return;
        state->expired = true;
        if (auto conn = weak.lock()) {
            error_code ignored;
            conn->lowest().socket().cancel(ignored);
        }
    });
    error_code ec;
    co_await c->lowest().socket().async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    state->done = true;
    timer.cancel();
    co_return !state->expired;
}

Task<Result<Response, Error>> HttpClient::Impl::sendOnce(const Request& r, Duration deadline, const CancelToken& token) {
    if (token.cancelled()) co_return fail(makeError(ErrorKind::cancelled, "cancelled before sending"));
    if (!isToken(r.method)) co_return fail(makeError(ErrorKind::invalidRequest, "invalid method"));
    for (const auto& [k, v] : r.headers)
        if (!isToken(k) || !isSafeHeaderText(v))
            co_return fail(makeError(ErrorKind::invalidRequest, "invalid header " + (isToken(k) ? k : std::string())));
    auto self = shared_from_this();

    if (auto reused = takeIdle(r.url.origin())) {
        // The server may have closed an idle connection just as it was reused, or left it without
        // a word (a copy of its socket held elsewhere, a NAT that forgot it): the request then
        // goes where nobody reads it. When nothing was answered, a request that may safely be
        // repeated goes once more on a new connection; any other (a POST) fails rather than risk
        // doing its work twice, and waits for its answer as long as on any connection.
        const bool repeatable = isIdempotent(r.method);
        ExchangeTrace trace;
        auto res = co_await exchange(reused, r, deadline, token, trace,
                                     repeatable ? std::optional(options.reusedConnectionAnswerWait) : std::nullopt);
        if (res || trace.gotAnswerBytes || !repeatable || token.cancelled() ||
            !(trace.unanswered || res.error().kind == ErrorKind::connectionLost))
            co_return res;
        if (trace.unanswered)
            log.notice("{} to {}: {}; sent again on a new connection", pub(r.method), pub(r.url.hostHeader()),
                       pub(res.error().description));
    }
    auto c = co_await connect(r.url, r, deadline, token);
    if (!c) co_return fail(std::move(c).error());
    ExchangeTrace trace;
    co_return co_await exchange(*c, r, deadline, token, trace);
}

Task<Result<Response, Error>> HttpClient::Impl::send(Request request, CancelToken token) {
    auto self = shared_from_this();
    const Duration deadline = options.clock->monotonic() + options.profile.resourceTimeout;
    for (int redirects = 0;; ++redirects) {
        auto res = co_await sendOnce(request, deadline, token);
        if (!res) co_return res;
        const int status = res->status;
        const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!isRedirect || options.maxRedirects <= 0) co_return res;
        auto location = res->header("Location");
        if (!location) co_return res;
        auto next = request.url.resolving(*location);
        if (!next) co_return res;  // an unusable Location: the caller sees the redirect itself
        if (redirects >= options.maxRedirects)
            co_return fail(makeError(ErrorKind::tooManyRedirects, "more than " + std::to_string(options.maxRedirects) +
                                                                      " redirects"));
        const bool keepsBody =
            !(status == 303 || ((status == 301 || status == 302) && request.method == "POST"));
        if (request.url.isTls() && !next->isTls())
            co_return fail(makeError(ErrorKind::insecureRedirect, "redirect from https to http refused"));
        if (next->origin() != request.url.origin() && keepsBody && request.body && !request.body->empty())
            co_return fail(makeError(ErrorKind::insecureRedirect,
                                     "redirect of a request body to another origin refused"));
        if (next->origin() != request.url.origin()) {
            std::erase_if(request.headers, [](const auto& h) {
                return equalsIgnoringCase(h.first, "Authorization") || equalsIgnoringCase(h.first, "Cookie") ||
                       equalsIgnoringCase(h.first, "Proxy-Authorization");
            });
        }
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.reset();
            std::erase_if(request.headers, [](const auto& h) {
                return equalsIgnoringCase(h.first, "Content-Type") || equalsIgnoringCase(h.first, "Content-Range");
            });
        }
        request.url = *next;
    }
}

// ---- HttpClient ------------------------------------------------------------------------------

HttpClient::HttpClient(Executor executor, ClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {}

// The idle connections are watched on the executor (a server's close is noticed there): they are
// closed there too, never from the thread that drops the client beside a watch acting on them.
// Dropped on the executor's own thread, they close at once.
HttpClient::~HttpClient() {
    boost::asio::dispatch(impl_->executor, [impl = impl_] { impl->closeIdle(); });
}

Task<Result<Response, Error>> HttpClient::send(Request request, CancelToken token) {
    auto impl = impl_;
    co_return co_await impl->send(std::move(request), std::move(token));
}

const SessionProfile& HttpClient::profile() const { return impl_->options.profile; }
const Executor& HttpClient::executor() const { return impl_->executor; }

void HttpClient::closeIdleConnections() { impl_->closeIdle(); }

std::size_t HttpClient::idleConnectionCount() const {
    std::size_t n = 0;
    for (const auto& [origin, list] : impl_->idle) n += list.size();
    return n;
}

}  // namespace zorv::http
