#include "tools/devbackend/Server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>

#include "Platform/Encoding.hpp"
#include "tools/devbackend/Backend.hpp"
#include "tools/devbackend/Options.hpp"

namespace zorv::devbackend {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
constexpr auto kIdleLimit = std::chrono::seconds(120);

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        auto item = query.substr(start, end - start);
        if (!item.empty()) {
            auto eq = item.find('=');
            auto name = percentDecode(item.substr(0, eq));
            auto value = eq == std::string_view::npos ? std::optional<std::string>("") : percentDecode(item.substr(eq + 1));
            if (name && value) items.emplace_back(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return items;
}

HttpRequest toRequest(const http::request<http::string_body>& req, bool loopback) {
    HttpRequest out;
    out.method = std::string(req.method_string());
    std::string_view target(req.target().data(), req.target().size());
    auto q = target.find('?');
    out.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) out.query = parseQuery(target.substr(q + 1));
    for (const auto& field : req) {
        out.headers[lower(std::string_view(field.name_string().data(), field.name_string().size()))] =
            std::string(field.value());
    }
    out.body = req.body();
    out.fromLoopback = loopback;
    return out;
}

http::response<http::string_body> toBeast(const HttpResponse& r, unsigned version, bool keepAlive) {
    http::response<http::string_body> res{static_cast<http::status>(r.status), version};
    res.set(http::field::server, "zorv-devbackend");
    res.set(http::field::content_type, r.contentType);
    for (const auto& [k, v] : r.headers) res.set(k, v);
    res.keep_alive(keepAlive);
    res.body() = r.body;
    res.prepare_payload();
    return res;
}

// One accepted WebSocket on stream type S (plain TCP or TLS).
template <class S>
class WsSession final : public WsPeer, public std::enable_shared_from_this<WsSession<S>> {
public:
    explicit WsSession(websocket::stream<S> ws) : ws_(std::move(ws)) {}

    void sendText(std::string text) override { enqueue(Out{std::move(text), false, false, {}}); }
    void sendBinary(std::string bytes) override { enqueue(Out{std::move(bytes), true, false, {}}); }
    void close(std::uint16_t code, std::string reason) override {
        if (closing_) return;
        if (reason.size() > 120) reason.resize(120);
        enqueue(Out{{}, false, true, websocket::close_reason(static_cast<websocket::close_code>(code), reason)});
        closing_ = true;
    }
    std::size_t queuedBytes() const override { return queued_; }

    void start() {
        net::co_spawn(ws_.get_executor(), readLoop(this->shared_from_this()), net::detached);
    }

private:
    struct Out {
        std::string data;
        bool binary = false;
        bool isClose = false;
        websocket::close_reason reason;
    };

    void enqueue(Out out) {
        if (closing_ || finished_) return;
        if (queued_ + out.data.size() > kMaxQueuedBytes) {
            // A peer that does not read must not make the server hold unbounded memory.
            queue_.clear();
            queued_ = 0;
            closing_ = true;
            queue_.push_back(Out{{}, false, true, websocket::close_reason(websocket::close_code::policy_error, "send queue overflow")});
        } else {
            queued_ += out.data.size();
            queue_.push_back(std::move(out));
        }
        if (!writing_) {
            writing_ = true;
            net::co_spawn(ws_.get_executor(), writeLoop(this->shared_from_this()), net::detached);
        }
    }

    static net::awaitable<void> writeLoop(std::shared_ptr<WsSession> self) {
        while (!self->queue_.empty()) {
            Out item = std::move(self->queue_.front());
            self->queue_.pop_front();
            self->queued_ -= item.data.size();
            beast::error_code ec;
            if (item.isClose) {
                co_await self->ws_.async_close(item.reason, net::redirect_error(net::use_awaitable, ec));
                self->queue_.clear();
                self->queued_ = 0;
                break;
            }
            self->ws_.binary(item.binary);
            co_await self->ws_.async_write(net::buffer(item.data), net::redirect_error(net::use_awaitable, ec));
            if (ec) {
                self->queue_.clear();
                self->queued_ = 0;
                break;
            }
        }
        self->writing_ = false;
    }

    static net::awaitable<void> readLoop(std::shared_ptr<WsSession> self) {
        beast::flat_buffer buffer;
        for (;;) {
            beast::error_code ec;
            co_await self->ws_.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
            if (ec) break;
            std::string data = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            if (self->onMessage) self->onMessage(std::move(data), self->ws_.got_binary());
        }
        self->finished_ = true;
        self->onMessage = nullptr;
        auto closed = std::move(self->onClosed);
        self->onClosed = nullptr;
        if (closed) closed();
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
    }

    websocket::stream<S> ws_;
    std::deque<Out> queue_;
    std::size_t queued_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool finished_ = false;
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(net::io_context& ioContext, Backend& b, const DevBackendOptions& o)
        : io(ioContext), backend(b), options(o), acceptor(ioContext) {}

    net::io_context& io;
    Backend& backend;
    const DevBackendOptions& options;
    tcp::acceptor acceptor;
    std::optional<net::ssl::context> tls;
    std::uint16_t boundPort = 0;

    static net::awaitable<void> acceptLoop(std::shared_ptr<Impl> self) {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(self->io);
            co_await self->acceptor.async_accept(socket, net::redirect_error(net::use_awaitable, ec));
            if (ec) {
                if (ec == net::error::operation_aborted || !self->acceptor.is_open()) co_return;
                continue;
            }
            beast::error_code endpointError;
            const auto remote = socket.remote_endpoint(endpointError);
            const bool loopback = !endpointError && remote.address().is_loopback();
            if (self->tls) {
                net::co_spawn(self->io, serveTls(self, std::move(socket), loopback), net::detached);
            } else {
                net::co_spawn(self->io, serve(self, beast::tcp_stream(std::move(socket)), loopback), net::detached);
            }
        }
    }

    static net::awaitable<void> serveTls(std::shared_ptr<Impl> self, tcp::socket socket, bool loopback) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *self->tls);
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        beast::error_code ec;
        co_await stream.async_handshake(net::ssl::stream_base::server, net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return;
        co_await serve(self, std::move(stream), loopback);
    }

    template <class S>
    static net::awaitable<void> respond(S& stream, const HttpResponse& response, unsigned version, bool keepAlive,
                                        beast::error_code& ec) {
        auto res = toBeast(response, version, keepAlive);
        co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
    }

    template <class S>
    static net::awaitable<void> serve(std::shared_ptr<Impl> self, S stream, bool loopback) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(self->options.maxBodyBytes);
            beast::get_lowest_layer(stream).expires_after(kIdleLimit);
            beast::error_code ec;
            co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
            if (ec) {
                std::optional<HttpResponse> refusal;
                if (ec == http::error::body_limit)
                    refusal = errorResponse(413, "payload_too_large", "The request body is too large.");
                else if (ec == http::error::header_limit)
                    refusal = errorResponse(431, "headers_too_large", "The request headers are too large.");
                else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                         ec != http::error::end_of_stream && ec != http::error::partial_message)
                    refusal = errorResponse(400, "bad_request", "The request could not be read.");
                if (refusal) {
                    beast::error_code ignored;
                    co_await respond(stream, *refusal, 11, false, ignored);
                }
                break;
            }
            auto& req = parser.get();
            HttpRequest request = toRequest(req, loopback);
            const bool keepAlive = req.keep_alive();
            const unsigned version = req.version();

            if (auto fault = self->backend.takeFault(request.method, request.path)) {
                if (fault->delay.count() > 0) {
                    net::steady_timer timer(self->io, fault->delay);
                    beast::error_code ignored;
                    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ignored));
                }
                if (fault->drop) {
                    self->backend.logRequest(request, 0);
                    break;
                }
                if (fault->response) {
                    self->backend.logRequest(request, fault->response->status);
                    co_await respond(stream, *fault->response, version, keepAlive, ec);
                    if (ec || !keepAlive) break;
                    continue;
                }
            }

            if (websocket::is_upgrade(req)) {
                WsAccept accept = self->backend.acceptWebSocket(request);
                if (accept.refusal) {
                    self->backend.logRequest(request, accept.refusal->status);
                    co_await respond(stream, *accept.refusal, version, false, ec);
                    break;
                }
                self->backend.logRequest(request, 101);
                beast::get_lowest_layer(stream).expires_never();
                websocket::stream<S> ws(std::move(stream));
                ws.read_message_max(accept.maxMessageBytes);
                ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
                co_await ws.async_accept(req, net::redirect_error(net::use_awaitable, ec));
                if (ec) co_return;
                auto session = std::make_shared<WsSession<S>>(std::move(ws));
                accept.attach(session);
                session->start();
                co_return;
            }

            HttpResponse response = self->backend.handle(request);
            self->backend.logRequest(request, response.status);
            co_await respond(stream, response, version, keepAlive, ec);
            if (ec || !keepAlive) break;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream).close();
    }
};

Server::Server(net::io_context& io, Backend& backend, const DevBackendOptions& options)
    : impl_(std::make_shared<Impl>(io, backend, options)) {}

Server::~Server() {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
}

std::string Server::start() {
    const auto& o = impl_->options;
    if (!o.tlsCertificateFile.empty() || !o.tlsKeyFile.empty()) {
        if (o.tlsCertificateFile.empty() || o.tlsKeyFile.empty()) return "TLS needs both a certificate and a key";
        impl_->tls.emplace(net::ssl::context::tls_server);
        beast::error_code ec;
        impl_->tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                                net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                                net::ssl::context::no_tlsv1_1);
        impl_->tls->use_certificate_chain_file(o.tlsCertificateFile, ec);
        if (ec) return "cannot read the TLS certificate: " + ec.message();
        impl_->tls->use_private_key_file(o.tlsKeyFile, net::ssl::context::pem, ec);
        if (ec) return "cannot read the TLS key: " + ec.message();
    }
    beast::error_code ec;
    auto address = net::ip::make_address(o.bindAddress, ec);
    if (ec) return "bad bind address: " + o.bindAddress;
    if (!address.is_loopback()) return "the dev backend serves on loopback only";
    tcp::endpoint endpoint(address, o.port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return "cannot listen on " + o.bindAddress + ":" + std::to_string(o.port) + ": " + ec.message();
    impl_->boundPort = impl_->acceptor.local_endpoint().port();
    net::co_spawn(impl_->io, Impl::acceptLoop(impl_), net::detached);
    return {};
}

std::uint16_t Server::port() const { return impl_->boundPort; }

}  // namespace zorv::devbackend
