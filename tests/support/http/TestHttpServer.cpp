#include "http/TestHttpServer.hpp"

#include <deque>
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

void TestHttpServer::stop() {
    impl_->stopped = true;
    error_code ec;
    impl_->acceptor.close(ec);
    for (auto& w : impl_->open)
        if (auto s = w.lock()) s->close();
    impl_->open.clear();
}

}  // namespace zorv::testing
