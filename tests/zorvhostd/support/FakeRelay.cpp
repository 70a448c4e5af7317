#include "zorvhostd/support/FakeRelay.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <mutex>
#include <thread>

namespace zorv::hostd::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

std::string certPath(const std::string& name) { return std::string(ZORVHOSTD_TEST_CERTS) + "/" + name; }

bool waitFor(asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto work = asio::make_work_guard(io);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
    }
    io.restart();
    io.poll();
    return true;
}

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string acceptKey(const std::string& key) {
    std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// A server frame: final, unmasked.
std::string serverFrame(int opcode, const std::string& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.push_back(126);
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        frame.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
    }
    return frame + payload;
}

struct Connection {
    std::map<std::string, std::string> headers;
    std::string target;
    std::vector<RelayFrame> frames;
    bool ended = false;
    std::size_t unsent = 0;
    // Set on the server thread once the connection can write; used only there.
    std::function<void(std::string)> write;
    std::function<void()> abort;
};

}  // namespace

// Reads from the stream until `pending` holds at least n bytes.
template <class Stream>
awaitable<void> readAtLeast(Stream& stream, std::string& pending, std::size_t n) {
    std::string chunk(16384, '\0');
    while (pending.size() < n) {
        std::size_t got = co_await stream.async_read_some(asio::buffer(chunk), use_awaitable);
        pending.append(chunk.data(), got);
    }
}

struct FakeRelay::Impl {
    asio::io_context io;
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    int rejectStatus = 0;
    bool answerPings = true;
    bool answerCloses = true;

    template <class Stream>
    awaitable<void> serve(std::shared_ptr<Stream> stream, std::shared_ptr<Connection> connection) {
        struct Writer {
            std::shared_ptr<Stream> stream;
            std::deque<std::string> queue;
            bool writing = false;
        };
        auto writer = std::make_shared<Writer>(Writer{stream, {}, false});
        // The connection owns `write` and so these closures: they point back at it without owning it.
        Connection* counted = connection.get();
        auto pumpHolder = std::make_shared<std::function<void()>>();
        *pumpHolder = [this, counted, writer, weakPump = std::weak_ptr<std::function<void()>>(pumpHolder)] {
            if (writer->writing || writer->queue.empty()) return;
            writer->writing = true;
            asio::async_write(*writer->stream, asio::buffer(writer->queue.front()),
                              [this, counted, writer, weakPump](const boost::system::error_code& ec, std::size_t) {
                                  writer->writing = false;
                                  {
                                      std::lock_guard lock(mutex);
                                      counted->unsent -= writer->queue.front().size();
                                  }
                                  writer->queue.pop_front();
                                  if (ec) {
                                      std::lock_guard lock(mutex);
                                      for (auto& bytes : writer->queue) counted->unsent -= bytes.size();
                                      writer->queue.clear();
                                      return;
                                  }
                                  if (auto p = weakPump.lock()) (*p)();
                              });
        };
        auto write = [this, counted, writer, pumpHolder](std::string bytes) {
            {
                std::lock_guard lock(mutex);
                counted->unsent += bytes.size();
            }
            writer->queue.push_back(std::move(bytes));
            (*pumpHolder)();
        };
        auto abortConnection = [stream] {
            boost::system::error_code ignored;
            beast::get_lowest_layer(*stream).close(ignored);
        };

        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(*stream, buffer, request, use_awaitable);
        int reject;
        {
            std::lock_guard lock(mutex);
            for (const auto& field : request) connection->headers[lower(std::string(field.name_string()))] = std::string(field.value());
            connection->target = std::string(request.target());
            connection->write = write;
            connection->abort = abortConnection;
            reject = rejectStatus;
        }
        if (reject != 0) {
            http::response<http::string_body> response{static_cast<http::status>(reject), 11};
            response.set(http::field::connection, "close");
            response.body() = "refused";
            response.prepare_payload();
            co_await http::async_write(*stream, response, use_awaitable);
            abortConnection();
            co_return;
        }
        std::string accept = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " +
                             acceptKey(std::string(request[http::field::sec_websocket_key])) + "\r\n\r\n";
        write(accept);

        std::string pending(static_cast<const char*>(buffer.data().data()), buffer.size());
        auto take = [&](std::size_t n) {
            std::string out = pending.substr(0, n);
            pending.erase(0, n);
            return out;
        };
        std::string message;
        int messageOpcode = 0;
        for (;;) {
            co_await readAtLeast(*stream, pending, 2);
            auto b0 = static_cast<unsigned char>(pending[0]);
            auto b1 = static_cast<unsigned char>(pending[1]);
            take(2);
            std::uint64_t length = b1 & 0x7F;
            if (length == 126) {
                co_await readAtLeast(*stream, pending, 2);
                auto bytes = take(2);
                length = (std::uint64_t(static_cast<unsigned char>(bytes[0])) << 8) | static_cast<unsigned char>(bytes[1]);
            } else if (length == 127) {
                co_await readAtLeast(*stream, pending, 8);
                auto bytes = take(8);
                length = 0;
                for (char c : bytes) length = (length << 8) | static_cast<unsigned char>(c);
            }
            if (length > 64 * 1024 * 1024) throw std::runtime_error("frame too large");
            std::string mask;
            if (b1 & 0x80) {
                co_await readAtLeast(*stream, pending, 4);
                mask = take(4);
            }
            co_await readAtLeast(*stream, pending, static_cast<std::size_t>(length));
            std::string payload = take(static_cast<std::size_t>(length));
            if (!mask.empty())
                for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(payload[k] ^ mask[k % 4]);
            const int opcode = b0 & 0x0F;
            const bool fin = (b0 & 0x80) != 0;
            if (opcode == 0x9) {
                bool answer;
                {
                    std::lock_guard lock(mutex);
                    connection->frames.push_back({RelayFrame::Kind::ping, payload, 0});
                    answer = answerPings;
                }
                if (answer) write(serverFrame(0xA, payload));
                continue;
            }
            if (opcode == 0xA) continue;
            if (opcode == 0x8) {
                int code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]) : 1005;
                bool answer;
                {
                    std::lock_guard lock(mutex);
                    connection->frames.push_back({RelayFrame::Kind::close, payload.size() > 2 ? payload.substr(2) : "", code});
                    answer = answerCloses;
                }
                if (answer) write(serverFrame(0x8, payload.substr(0, std::min<std::size_t>(2, payload.size()))));
                continue;
            }
            if (opcode == 0x1 || opcode == 0x2) {
                messageOpcode = opcode;
                message = payload;
            } else if (opcode == 0x0) {
                message += payload;
            }
            if (fin) {
                std::lock_guard lock(mutex);
                connection->frames.push_back({messageOpcode == 0x1 ? RelayFrame::Kind::text : RelayFrame::Kind::binary,
                                              std::move(message), 0});
                message.clear();
            }
        }
    }

    awaitable<void> serveTLS(std::shared_ptr<asio::ssl::stream<tcp::socket>> stream,
                             std::shared_ptr<Connection> connection) {
        co_await stream->async_handshake(asio::ssl::stream_base::server, use_awaitable);
        co_await serve(stream, connection);
    }

    awaitable<void> acceptLoop() {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
            auto connection = std::make_shared<Connection>();
            {
                std::lock_guard lock(mutex);
                connections.push_back(connection);
            }
            auto finished = [this, connection](std::exception_ptr) {
                std::lock_guard lock(mutex);
                connection->ended = true;
            };
            if (tls) {
                auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), *tls);
                asio::co_spawn(io, serveTLS(stream, connection), finished);
            } else {
                auto stream = std::make_shared<tcp::socket>(std::move(socket));
                asio::co_spawn(io, serve(stream, connection), finished);
            }
        }
    }
};

FakeRelay::FakeRelay(bool tls) : impl_(std::make_unique<Impl>()) {
    if (tls) {
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(certPath("server.pem"));
        impl_->tls->use_private_key_file(certPath("server.key"), asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeRelay::~FakeRelay() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t FakeRelay::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeRelay::url() const {
    return (impl_->tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port()) + "/v1/host-relay";
}

void FakeRelay::setRejectStatus(int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->rejectStatus = status;
}

void FakeRelay::setAnswerPings(bool answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->answerPings = answer;
}

void FakeRelay::setAnswerCloses(bool answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->answerCloses = answer;
}

std::size_t FakeRelay::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

std::map<std::string, std::string> FakeRelay::headers(std::size_t i) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.at(i)->headers;
}

std::string FakeRelay::target(std::size_t i) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.at(i)->target;
}

std::vector<RelayFrame> FakeRelay::frames(std::size_t i) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.at(i)->frames;
}

std::vector<RelayFrame> FakeRelay::frames(std::size_t i, RelayFrame::Kind kind) const {
    std::vector<RelayFrame> out;
    for (auto& frame : frames(i))
        if (frame.kind == kind) out.push_back(frame);
    return out;
}

bool FakeRelay::ended(std::size_t i) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.at(i)->ended;
}

void FakeRelay::sendText(std::size_t i, const std::string& text) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(impl_->mutex);
        connection = impl_->connections.at(i);
    }
    asio::post(impl_->io, [connection, frame = serverFrame(0x1, text)] {
        if (connection->write) connection->write(frame);
    });
}

void FakeRelay::sendBinary(std::size_t i, const std::string& bytes) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(impl_->mutex);
        connection = impl_->connections.at(i);
    }
    asio::post(impl_->io, [connection, frame = serverFrame(0x2, bytes)] {
        if (connection->write) connection->write(frame);
    });
}

void FakeRelay::sendRaw(std::size_t i, const std::string& bytes) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(impl_->mutex);
        connection = impl_->connections.at(i);
    }
    asio::post(impl_->io, [connection, bytes] {
        if (connection->write) connection->write(bytes);
    });
}

std::size_t FakeRelay::unsentBytes(std::size_t i) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.at(i)->unsent;
}

void FakeRelay::abort(std::size_t i) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(impl_->mutex);
        connection = impl_->connections.at(i);
    }
    asio::post(impl_->io, [connection] {
        if (connection->abort) connection->abort();
    });
}

// ---- FakeTcpServer ----

namespace {
struct TcpConnection {
    explicit TcpConnection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::string received;
    bool peerClosed = false;
    std::deque<std::string> queue;
    bool writing = false;
};
}  // namespace

struct FakeTcpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<TcpConnection>> connections;
    // Used only on the server thread: readers wait on the gate while reading is off.
    bool reading = true;
    asio::steady_timer gate{io, asio::steady_timer::time_point::max()};

    void pump(const std::shared_ptr<TcpConnection>& c) {
        if (c->writing || c->queue.empty()) return;
        c->writing = true;
        asio::async_write(c->socket, asio::buffer(c->queue.front()), [this, c](const boost::system::error_code& ec, std::size_t) {
            c->writing = false;
            c->queue.pop_front();
            if (!ec) pump(c);
        });
    }

    awaitable<void> readLoop(std::shared_ptr<TcpConnection> c) {
        char chunk[65536];
        for (;;) {
            boost::system::error_code ec;
            while (!reading) co_await gate.async_wait(asio::redirect_error(use_awaitable, ec));
            std::size_t n = co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(use_awaitable, ec));
            std::lock_guard lock(mutex);
            c->received.append(chunk, n);
            if (ec) {
                c->peerClosed = true;
                co_return;
            }
        }
    }

    awaitable<void> acceptLoop() {
        for (;;) {
            auto c = std::make_shared<TcpConnection>(co_await acceptor.async_accept(use_awaitable));
            {
                std::lock_guard lock(mutex);
                connections.push_back(c);
            }
            asio::co_spawn(io, readLoop(c), asio::detached);
        }
    }

    std::shared_ptr<TcpConnection> at(std::size_t i) const {
        std::lock_guard lock(mutex);
        return connections.at(i);
    }
};

FakeTcpServer::FakeTcpServer() : impl_(std::make_unique<Impl>()) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeTcpServer::~FakeTcpServer() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t FakeTcpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::size_t FakeTcpServer::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

std::string FakeTcpServer::received(std::size_t i) const {
    auto c = impl_->at(i);
    std::lock_guard lock(impl_->mutex);
    return c->received;
}

std::size_t FakeTcpServer::receivedSize(std::size_t i) const {
    auto c = impl_->at(i);
    std::lock_guard lock(impl_->mutex);
    return c->received.size();
}

bool FakeTcpServer::peerClosed(std::size_t i) const {
    auto c = impl_->at(i);
    std::lock_guard lock(impl_->mutex);
    return c->peerClosed;
}

void FakeTcpServer::send(std::size_t i, const std::string& bytes) {
    auto c = impl_->at(i);
    asio::post(impl_->io, [this, c, bytes] {
        c->queue.push_back(bytes);
        impl_->pump(c);
    });
}

void FakeTcpServer::close(std::size_t i) {
    auto c = impl_->at(i);
    asio::post(impl_->io, [c] {
        boost::system::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    });
}

void FakeTcpServer::setReading(bool reading) {
    asio::post(impl_->io, [this, reading] {
        impl_->reading = reading;
        if (reading) impl_->gate.cancel();
    });
}

std::uint16_t unusedPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace zorv::hostd::test
