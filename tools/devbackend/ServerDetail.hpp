#pragma once
// What the server's translation units share: the stream types, the state every connection sees,
// and the two halves of a connection's life (HTTP exchanges, then possibly a WebSocket). Only the
// Server*.cpp files include this header, so Beast stays in them; each of those files instantiates
// one part of Beast, so that no single file carries the whole library.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

#include "tools/devbackend/Http.hpp"

namespace zorv::devbackend {

class Backend;
struct DevBackendOptions;

namespace server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;

// State of the listener that its connections share. Lives as long as any connection.
struct Shared {
    Shared(net::io_context& ioContext, Backend& b, const DevBackendOptions& o) : io(ioContext), backend(b), options(o) {}
    net::io_context& io;
    Backend& backend;
    const DevBackendOptions& options;
    std::size_t connections = 0;  // open TCP connections, HTTP or WebSocket
};

// Holds one of the listener's connection places until the connection closes, whichever part of
// the server then owns it.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { ++shared_->connections; }
    ~ConnectionSlot() { --shared_->connections; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    std::shared_ptr<Shared> shared_;
};
using Slot = std::shared_ptr<ConnectionSlot>;

// Shuts a connection's socket down both ways once its time is up, unless disarmed (or dropped)
// first: what waits on it then ends. The end reaches the client even where another process holds
// a copy of the socket, which a close alone would not do. Beast's own time limits close instead.
class ShutdownTimer {
public:
    ShutdownTimer(net::io_context& io, net::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit);
    ~ShutdownTimer() { disarm(); }
    ShutdownTimer(const ShutdownTimer&) = delete;
    ShutdownTimer& operator=(const ShutdownTimer&) = delete;
    void disarm();

private:
    net::steady_timer timer_;
    std::shared_ptr<bool> disarmed_ = std::make_shared<bool>(false);
};

// Shuts the socket down both ways, then closes it: its end goes out whoever else holds a copy.
void shutDownAndClose(net::ip::tcp::socket& socket);

// Answers HTTP requests on one connection until it closes or is upgraded to a WebSocket.
net::awaitable<void> serveHttp(std::shared_ptr<Shared> shared, Slot slot, PlainStream stream, bool loopback);
net::awaitable<void> serveHttp(std::shared_ptr<Shared> shared, Slot slot, TlsStream stream, bool loopback);

// Completes a WebSocket upgrade the backend accepted and hands the socket to accept.attach.
net::awaitable<void> upgradeWebSocket(Slot slot, PlainStream stream, Request request, WsAccept accept);
net::awaitable<void> upgradeWebSocket(Slot slot, TlsStream stream, Request request, WsAccept accept);

}  // namespace server
}  // namespace zorv::devbackend
