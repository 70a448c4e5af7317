// The AI tunnel's streamed HTTP loads over Boost.Beast: one connection per load, the body read
// into the caller's buffer as it arrives.

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "ZorvShared/API/TlsClientSupport.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHttpTransport.hpp"

namespace zorv {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;
using Failure = ZorvAITunnelHttpFailure;

// Header blocks of an agent's answer are small; a larger one is not an answer we relay.
constexpr std::uint32_t kMaxHeaderBytes = 64u << 10;

Failure urlFailure(std::int64_t code, std::string message) {
    return Failure{Failure::Kind::urlLoading, std::move(message), code};
}
Failure timedOut() {
    return urlFailure(-1001, "The request timed out.");
}
Failure cannotConnect() {
    return urlFailure(-1004, "Could not connect to the server.");
}
Failure connectionLost() {
    return urlFailure(-1005, "The network connection was lost.");
}
Failure badServerResponse() {
    return urlFailure(-1011, "The server returned a bad response.");
}
Failure secureConnectionFailed() {
    return urlFailure(-1200,
                      "An SSL error has occurred and a secure connection to the server cannot be made.");
}

bool isSafeHeaderText(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// One connection and its parser; shared by the load and the response it becomes.
struct Connection {
    using Plain = beast::tcp_stream;
    using Secure = beast::ssl_stream<beast::tcp_stream>;

    Connection(Executor executor, std::shared_ptr<http::TlsContext> tls, bool secure) : resolver(executor) {
        if (secure)
            stream.emplace<Secure>(executor, tls->impl().context);
        else
            stream.emplace<Plain>(executor);
    }

    beast::tcp_stream& transport() {
        if (auto* s = std::get_if<Secure>(&stream)) return beast::get_lowest_layer(*s);
        return std::get<Plain>(stream);
    }
    void close() {
        resolver.cancel();
        error_code ignored;
        transport().socket().shutdown(tcp::socket::shutdown_both, ignored);
        transport().close();
    }
    template <class F>
    Task<void> withStream(F&& f) {
        if (auto* s = std::get_if<Secure>(&stream))
            co_await f(*s);
        else
            co_await f(std::get<Plain>(stream));
    }

    tcp::resolver resolver;
    std::variant<std::monostate, Plain, Secure> stream;
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::buffer_body> parser;
    Duration timeout{};
    bool cancelled = false;
};

// The failure of a step that ended with ec.
Failure failureOf(const Connection& c, const error_code& ec) {
    if (c.cancelled) return Failure::cancelled();
    if (ec == beast::error::timeout) return timedOut();
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        return badServerResponse();
    return connectionLost();
}

class BeastTunnelHttpResponse final : public ZorvAITunnelHttpResponse {
public:
    BeastTunnelHttpResponse(std::shared_ptr<Connection> c, CancelToken token)
        : c_(std::move(c)), token_(std::move(token)) {
        status_ = c_->parser.get().result_int();
        for (const auto& field : c_->parser.get()) {
            std::string name(field.name_string());
            std::string value(field.value());
            auto same = std::find_if(headers_.begin(), headers_.end(), [&](const auto& h) {
                return std::equal(h.first.begin(), h.first.end(), name.begin(), name.end(),
                                  [](char a, char b) { return std::tolower(a) == std::tolower(b); });
            });
            // Repeated fields travel as one, their values joined as HTTP allows.
            if (same != headers_.end())
                same->second += ", " + value;
            else
                headers_.emplace_back(std::move(name), std::move(value));
        }
        registration_ = token_.onCancel([weak = std::weak_ptr<Connection>(c_)] {
            if (auto conn = weak.lock()) {
                conn->cancelled = true;
                conn->close();
            }
        });
    }
    ~BeastTunnelHttpResponse() override {
        registration_.reset();
        c_->close();
    }

    int status() const override { return status_; }
    const http::Headers& headers() const override { return headers_; }

    Task<Result<std::size_t, Failure>> read(char* into, std::size_t maxBytes) override {
        auto c = c_;
        if (maxBytes == 0) co_return std::size_t{0};
        // A read may parse only framing (a chunk header): go on until body bytes or the end arrive.
        for (;;) {
            if (c->cancelled) co_return fail(Failure::cancelled());
            if (c->parser.is_done()) co_return std::size_t{0};
            auto& body = c->parser.get().body();
            body.data = into;
            body.size = maxBytes;
            error_code ec;
            c->transport().expires_after(c->timeout);
            co_await c->withStream([&](auto& s) -> Task<void> {
                co_await bhttp::async_read_some(s, c->buffer, c->parser,
                                                asio::redirect_error(asio::use_awaitable, ec));
            });
            if (ec == bhttp::error::need_buffer) ec = {};
            if (c->cancelled) co_return fail(Failure::cancelled());
            if (ec) co_return fail(failureOf(*c, ec));
            const std::size_t n = maxBytes - body.size;
            if (n > 0) co_return n;
        }
    }

private:
    std::shared_ptr<Connection> c_;
    CancelToken token_;
    CancelRegistration registration_;
    int status_ = 0;
    http::Headers headers_;
};

class BeastTunnelHttpTransport final : public ZorvAITunnelHttpTransport {
public:
    BeastTunnelHttpTransport(Executor executor, std::shared_ptr<http::TlsContext> tls)
        : executor_(std::move(executor)), tls_(std::move(tls)) {}

    Task<Result<std::unique_ptr<ZorvAITunnelHttpResponse>, Failure>> load(ZorvAITunnelHttpRequest request,
                                                                          CancelToken token) override {
        using Out = Result<std::unique_ptr<ZorvAITunnelHttpResponse>, Failure>;
        if (request.method.empty() || !isSafeHeaderText(request.method) ||
            request.method.find(' ') != std::string::npos)
            co_return Out(fail(Failure{Failure::Kind::other, "Invalid HTTP method.", std::nullopt}));
        for (const auto& [name, value] : request.headers) {
            if (name.empty() || !isSafeHeaderText(name) || !isSafeHeaderText(value))
                co_return Out(
                    fail(Failure{Failure::Kind::other, "Invalid header field " + name + ".", std::nullopt}));
        }
        if (request.url.isTls() && !tls_) tls_ = http::TlsContext::systemTrust();
        auto c = std::make_shared<Connection>(executor_, tls_, request.url.isTls());
        c->timeout = request.timeout;
        c->parser.header_limit(kMaxHeaderBytes);
        // Streamed, so no limit; Beast 1.74 compares a content length against an empty limit as
        // "too large", so the largest value stands for none.
        c->parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        if (request.method == "HEAD") c->parser.skip(true);
        auto registration = token.onCancel([weak = std::weak_ptr<Connection>(c)] {
            if (auto conn = weak.lock()) {
                conn->cancelled = true;
                conn->close();
            }
        });
        if (c->cancelled) co_return Out(fail(Failure::cancelled()));

        error_code ec;
        auto& transport = c->transport();
        transport.expires_after(c->timeout);
        auto endpoints =
            co_await c->resolver.async_resolve(request.url.host, std::to_string(request.url.port),
                                               asio::redirect_error(asio::use_awaitable, ec));
        if (c->cancelled) co_return Out(fail(Failure::cancelled()));
        if (ec) co_return Out(fail(cannotConnect()));
        co_await transport.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (c->cancelled) co_return Out(fail(Failure::cancelled()));
        if (ec) co_return Out(fail(ec == beast::error::timeout ? timedOut() : cannotConnect()));
        transport.socket().set_option(tcp::no_delay(true), ec);

        if (auto* secure = std::get_if<Connection::Secure>(&c->stream)) {
            SSL* ssl = secure->native_handle();
            http::prepareClientTls(ssl, request.url.host);
            transport.expires_after(c->timeout);
            co_await secure->async_handshake(asio::ssl::stream_base::client,
                                             asio::redirect_error(asio::use_awaitable, ec));
            if (c->cancelled) co_return Out(fail(Failure::cancelled()));
            if (ec) co_return Out(fail(ec == beast::error::timeout ? timedOut() : secureConnectionFailed()));
        }

        bhttp::request<bhttp::string_body> message;
        message.method_string(request.method);
        message.target(request.url.target());
        message.version(11);
        message.set(bhttp::field::host, request.url.hostHeader());
        for (const auto& [name, value] : request.headers) message.set(name, value);
        if (request.body) {
            message.body() = std::move(*request.body);
            message.prepare_payload();
        }
        transport.expires_after(c->timeout);
        co_await c->withStream([&](auto& s) -> Task<void> {
            co_await bhttp::async_write(s, message, asio::redirect_error(asio::use_awaitable, ec));
        });
        if (c->cancelled) co_return Out(fail(Failure::cancelled()));
        if (ec) co_return Out(fail(failureOf(*c, ec)));

        transport.expires_after(c->timeout);
        co_await c->withStream([&](auto& s) -> Task<void> {
            co_await bhttp::async_read_header(s, c->buffer, c->parser,
                                              asio::redirect_error(asio::use_awaitable, ec));
        });
        if (c->cancelled) co_return Out(fail(Failure::cancelled()));
        if (ec) co_return Out(fail(failureOf(*c, ec)));
        registration.reset();
        co_return Out(
            std::unique_ptr<ZorvAITunnelHttpResponse>(std::make_unique<BeastTunnelHttpResponse>(c, token)));
    }

private:
    Executor executor_;
    std::shared_ptr<http::TlsContext> tls_;
};

}  // namespace

std::shared_ptr<ZorvAITunnelHttpTransport> makeBeastTunnelHttpTransport(
    Executor executor, std::shared_ptr<http::TlsContext> tls) {
    return std::make_shared<BeastTunnelHttpTransport>(std::move(executor), std::move(tls));
}

}  // namespace zorv
