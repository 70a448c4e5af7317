#include "http/TestHttpServer.hpp"

#include <algorithm>
#include <deque>
#include <type_traits>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

namespace zorv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

ScriptedAnswer ScriptedAnswer::json(int status, std::string body) {
    return text(status, std::move(body), "application/json");
}
ScriptedAnswer ScriptedAnswer::text(int status, std::string body, std::string contentType) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers.emplace_back("Content-Type", std::move(contentType));
    return a;
}
ScriptedAnswer ScriptedAnswer::bytes(int status, std::string body, std::string contentType) {
    return text(status, std::move(body), std::move(contentType));
}
ScriptedAnswer ScriptedAnswer::dropConnection() {
    ScriptedAnswer a;
    a.action = Action::dropConnection;
    return a;
}
ScriptedAnswer ScriptedAnswer::hang() {
    ScriptedAnswer a;
    a.action = Action::hang;
    return a;
}
ScriptedAnswer ScriptedAnswer::raw(std::string bytes) {
    ScriptedAnswer a;
    a.action = Action::raw;
    a.rawBytes = std::move(bytes);
    return a;
}
ScriptedAnswer& ScriptedAnswer::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}
ScriptedAnswer& ScriptedAnswer::after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
}
ScriptedAnswer& ScriptedAnswer::closingConnection() {
    closeAfter = true;
    return *this;
}
ScriptedAnswer& ScriptedAnswer::keepingConnectionOpen() {
    keepOpen = true;
    return *this;
}

namespace {

// The server's end of one upgraded plain connection.
class ServerWebSocket final : public TestWebSocket {
public:
    explicit ServerWebSocket(beast::tcp_stream stream) : ws_(std::move(stream)) {}
    beast::websocket::stream<beast::tcp_stream>& ws() { return ws_; }

    Task<std::optional<Message>> receive() override {
        if (done_) co_return std::nullopt;
        beast::flat_buffer buffer;
        error_code ec;
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            done_ = true;
            if (ec == beast::websocket::error::closed) peerCode_ = static_cast<int>(ws_.reason().code);
            co_return std::nullopt;
        }
        co_return Message{beast::buffers_to_string(buffer.data()), ws_.got_binary(), 1};
    }
    Task<bool> sendText(std::string text) override { co_return co_await write(std::move(text), false); }
    Task<bool> sendBinary(std::string bytes) override { co_return co_await write(std::move(bytes), true); }
    Task<bool> send(Message message) override {
        if (message.fragments <= 1) co_return co_await write(std::move(message.bytes), message.binary);
        if (done_) co_return false;
        ws_.binary(message.binary);
        const std::size_t step = std::max<std::size_t>(1, message.bytes.size() / message.fragments);
        for (std::size_t at = 0;;) {
            const std::size_t n = std::min(step, message.bytes.size() - at);
            const bool last = at + n >= message.bytes.size();
            error_code ec;
            co_await ws_.async_write_some(last, asio::buffer(message.bytes.data() + at, n),
                                          asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return false;
            at += n;
            if (last) co_return true;
        }
    }
    Task<void> close(int code, std::string reason) override {
        error_code ec;
        beast::websocket::close_reason why(static_cast<std::uint16_t>(code));
        why.reason = reason;
        co_await ws_.async_close(why, asio::redirect_error(asio::use_awaitable, ec));
        done_ = true;
    }
    void drop() override {
        done_ = true;
        error_code ec;
        ws_.next_layer().socket().close(ec);
    }
    std::optional<int> peerCloseCode() const override { return peerCode_; }

private:
    Task<bool> write(std::string data, bool binary) {
        if (done_) co_return false;
        ws_.binary(binary);
        error_code ec;
        co_await ws_.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    beast::websocket::stream<beast::tcp_stream> ws_;
    bool done_ = false;
    std::optional<int> peerCode_;
};

std::filesystem::path tlsDir() { return std::filesystem::path(ZORV_TEST_SUPPORT_DIR) / "tls"; }
}  // namespace

TestServerTls TestServerTls::localhost() { return {tlsDir() / "localhost.pem", tlsDir() / "localhost.key"}; }
TestServerTls TestServerTls::wrongHost() { return {tlsDir() / "wrong-host.pem", tlsDir() / "wrong-host.key"}; }
std::filesystem::path TestServerTls::caFile() { return tlsDir() / "ca.pem"; }

struct TestHttpServer::Impl : std::enable_shared_from_this<TestHttpServer::Impl> {
    Executor executor;
    tcp::acceptor acceptor;
    std::unique_ptr<ssl::context> tls;
    mutable std::mutex mutex;
    std::deque<ScriptedAnswer> queue;
    Handler handler;
    WebSocketHandler webSocketHandler;
    std::vector<std::weak_ptr<TestWebSocket>> sockets;  // dropped by stop()
    std::vector<RecordedRequest> log;
    std::size_t connections = 0;
    bool stopped = false;
    std::vector<std::weak_ptr<beast::tcp_stream>> open;  // closed by stop()

    explicit Impl(Executor ex) : executor(ex), acceptor(ex) {}

    ScriptedAnswer next(const RecordedRequest& r) {
        std::unique_lock lock(mutex);
        log.push_back(r);
        if (!queue.empty()) {
            ScriptedAnswer a = std::move(queue.front());
            queue.pop_front();
            return a;
        }
        Handler h = handler;
        lock.unlock();
        if (h) return h(r);
        return ScriptedAnswer::text(404, "no scripted answer");
    }

    // Static with the owner passed in: the coroutine starts later, maybe after the server is gone.
    static Task<void> acceptLoop(std::shared_ptr<Impl> self) { return self->acceptLoopBody(self); }
    Task<void> acceptLoopBody(std::shared_ptr<Impl> self) {
        for (;;) {
            error_code ec;
            tcp::socket socket(executor);
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || stopped) co_return;
            std::size_t id;
            {
                std::lock_guard lock(mutex);
                id = ++connections;
            }
            socket.set_option(tcp::no_delay(true), ec);
            auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
            open.push_back(stream);
            asio::co_spawn(executor, serveConnection(self, stream, id), asio::detached);
        }
    }

    Task<void> serveConnection([[maybe_unused]] std::shared_ptr<Impl> self, std::shared_ptr<beast::tcp_stream> stream, std::size_t id) {
        if (!tls) {
            co_await serve(*stream, *stream, id);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream&> s(*stream, *tls);
        error_code ec;
        co_await s.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await serve(s, *stream, id);
    }

    template <class Stream>
    Task<void> serve(Stream& stream, beast::tcp_stream& lowest, std::size_t id) {
        beast::flat_buffer buffer;
        for (;;) {
            bhttp::request_parser<bhttp::string_body> parser;
            parser.body_limit(256u << 20);
            error_code ec;
            co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || stopped) co_return;
            auto& req = parser.get();
            RecordedRequest r;
            r.method = std::string(req.method_string());
            r.target = std::string(req.target());
            const auto q = r.target.find('?');
            r.path = r.target.substr(0, q);
            if (q != std::string::npos) r.query = r.target.substr(q + 1);
            for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            r.body = req.body();
            r.connection = id;
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                if (beast::websocket::is_upgrade(req)) {
                    WebSocketHandler wsHandler;
                    {
                        std::lock_guard lock(mutex);
                        wsHandler = webSocketHandler;
                        if (wsHandler) log.push_back(r);
                    }
                    if (wsHandler) {
                        // A client sends nothing before the upgrade answer, so no bytes past the
                        // request wait in the read buffer.
                        // The WebSocket takes the connection over; stop() reaches it through `sockets`.
                        std::erase_if(open, [&](const std::weak_ptr<beast::tcp_stream>& w) {
                            auto locked = w.lock();
                            return !locked || locked.get() == &lowest;
                        });
                        auto socket = std::make_shared<ServerWebSocket>(std::move(stream));
                        sockets.push_back(socket);
                        socket->ws().read_message_max(64u << 20);
                        co_await socket->ws().async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
                        if (ec || stopped) co_return;
                        co_await wsHandler(socket, std::move(r));
                        socket->drop();
                        co_return;
                    }
                }
            }
            ScriptedAnswer a = next(r);

            if (a.delay.count() > 0) {
                asio::steady_timer t(executor, a.delay);
                co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (stopped) co_return;
            }
            switch (a.action) {
                case ScriptedAnswer::Action::dropConnection:
                    lowest.close();
                    co_return;
                case ScriptedAnswer::Action::hang: {
                    // Read until the client gives up and closes.
                    char sink[512];
                    for (;;) {
                        co_await lowest.socket().async_read_some(asio::buffer(sink),
                                                                 asio::redirect_error(asio::use_awaitable, ec));
                        if (ec) co_return;
                    }
                }
                case ScriptedAnswer::Action::raw:
                    co_await asio::async_write(stream, asio::buffer(a.rawBytes),
                                               asio::redirect_error(asio::use_awaitable, ec));
                    if (!ec && a.keepOpen) continue;
                    lowest.close();
                    co_return;
                case ScriptedAnswer::Action::respond:
                    break;
            }
            bhttp::response<bhttp::string_body> res;
            res.version(11);
            res.result(static_cast<unsigned>(a.status));
            for (const auto& [k, v] : a.headers) res.insert(k, v);
            res.body() = a.body;
            res.prepare_payload();
            const bool keep = req.keep_alive() && !a.closeAfter;
            res.keep_alive(keep);
            co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !keep) {
                lowest.close();
                co_return;
            }
        }
    }
};

TestHttpServer::TestHttpServer(Executor executor, std::optional<TestServerTls> tls)
    : impl_(std::make_shared<Impl>(executor)) {
    if (tls) {
        impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(tls->certificateChain.string());
        impl_->tls->use_private_key_file(tls->privateKey.string(), ssl::context::pem);
    }
    const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(loopback.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(loopback);
    impl_->acceptor.listen();
    asio::co_spawn(executor, Impl::acceptLoop(impl_), asio::detached);
}

TestHttpServer::~TestHttpServer() { stop(); }

std::uint16_t TestHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestHttpServer::baseUrl(std::string_view host) const {
    return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port());
}

void TestHttpServer::enqueue(ScriptedAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(answer));
}

void TestHttpServer::setHandler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void TestHttpServer::setWebSocketHandler(WebSocketHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->webSocketHandler = std::move(handler);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::size_t TestHttpServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log.size();
}

std::size_t TestHttpServer::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

RecordedRequest TestHttpServer::lastRequest() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->log.empty()) {
        ADD_FAILURE() << "the test server received no request";
        return {};
    }
    return impl_->log.back();
}

void TestHttpServer::closeConnections(const std::function<void(int)>& beforeClose) {
    for (auto& w : impl_->open) {
        auto s = w.lock();
        if (!s || !s->socket().is_open()) continue;
        if (beforeClose) beforeClose(s->socket().native_handle());
        s->close();
    }
    impl_->open.clear();
}

void TestHttpServer::stop() {
    impl_->stopped = true;
    error_code ec;
    impl_->acceptor.close(ec);
    for (auto& w : impl_->open)
        if (auto s = w.lock()) s->close();
    impl_->open.clear();
    for (auto& w : impl_->sockets)
        if (auto s = w.lock()) s->drop();
    impl_->sockets.clear();
}

}  // namespace zorv::testing
