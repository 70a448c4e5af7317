// The listener: binds the loopback port (optionally with TLS), accepts connections within the
// connection cap, pauses accepting while the process is out of descriptors, and hands each
// connection to the HTTP half (ServerHttp.cpp).

#include "tools/devbackend/Server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "tools/devbackend/Options.hpp"
#include "tools/devbackend/ServerDetail.hpp"

namespace zorv::devbackend {

using namespace server;
using tcp = net::ip::tcp;

namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Errors that say the process or the system is out of something a new connection needs: trying
// again at once would only spin.
bool outOfResources(const boost::system::error_code& ec) {
    return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

// Accepts the connection waiting on `acceptor` into `socket`, close-on-exec from the start: a
// program started by this process (or by a test holding a backend) never holds a copy, which would
// keep the connection open after the backend closed it.
beast::error_code acceptClosingOnExec(tcp::acceptor& acceptor, tcp::socket& socket) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return {errno, boost::system::system_category()};
    beast::error_code ec;
    socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
    if (ec) ::close(fd);
    return ec;
}

std::string busyAnswer() {
    const std::string body = errorResponse(503, "too_many_connections", "The server has too many open connections.").body;
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(net::io_context& ioContext, Backend& b, const DevBackendOptions& o)
        : shared(std::make_shared<Shared>(ioContext, b, o)), acceptor(ioContext) {}

    std::shared_ptr<Shared> shared;
    tcp::acceptor acceptor;
    std::optional<net::ssl::context> tls;
    std::uint16_t boundPort = 0;

    void print(const std::string& line) {
        if (shared->options.printLine) shared->options.printLine(line);
    }

    static net::awaitable<void> acceptLoop(std::shared_ptr<Impl> self) {
        bool paused = false;
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(self->shared->io);
            co_await self->acceptor.async_wait(tcp::acceptor::wait_read, net::redirect_error(net::use_awaitable, ec));
            if (!ec) ec = acceptClosingOnExec(self->acceptor, socket);
            if (ec) {
                if (ec == net::error::operation_aborted || !self->acceptor.is_open()) co_return;
                // Another wake-up took it, or the client gave up before it was accepted.
                if (ec == net::error::would_block || ec == net::error::try_again ||
                    ec == net::error::connection_aborted)
                    continue;
                if (outOfResources(ec)) {
                    // The pending connections stay in the listen queue until descriptors free up.
                    if (!paused) self->print("accept failed (" + ec.message() + "); pausing new connections");
                    paused = true;
                    net::steady_timer timer(self->shared->io, kAcceptPause);
                    beast::error_code ignored;
                    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ignored));
                }
                continue;
            }
            if (paused) self->print("accepting connections again");
            paused = false;
            if (self->shared->connections >= self->shared->options.maxConnections) {
                net::co_spawn(self->shared->io, refuse(self, std::move(socket)), net::detached);
                continue;
            }
            auto slot = std::make_shared<ConnectionSlot>(self->shared);
            beast::error_code endpointError;
            const auto remote = socket.remote_endpoint(endpointError);
            const bool loopback = !endpointError && remote.address().is_loopback();
            if (self->tls) {
                net::co_spawn(self->shared->io, serveTls(self, std::move(slot), std::move(socket), loopback), net::detached);
            } else {
                net::co_spawn(self->shared->io,
                              serveHttp(self->shared, std::move(slot), PlainStream(std::move(socket)), loopback),
                              net::detached);
            }
        }
    }

    // Past the cap a plain connection gets a 503 and is closed; a TLS one is closed at once.
    static net::awaitable<void> refuse(std::shared_ptr<Impl> self, tcp::socket socket) {
        beast::error_code ec;
        if (!self->tls) {
            const std::string answer = busyAnswer();
            co_await net::async_write(socket, net::buffer(answer), net::redirect_error(net::use_awaitable, ec));
            socket.shutdown(tcp::socket::shutdown_send, ec);
        }
        socket.close(ec);
    }

    static net::awaitable<void> serveTls(std::shared_ptr<Impl> self, Slot slot, tcp::socket socket, bool loopback) {
        TlsStream stream(PlainStream(std::move(socket)), *self->tls);
        beast::error_code ec;
        {
            ShutdownTimer limit(self->shared->io, beast::get_lowest_layer(stream).socket(), std::chrono::seconds(30));
            co_await stream.async_handshake(net::ssl::stream_base::server, net::redirect_error(net::use_awaitable, ec));
        }
        if (ec) {
            shutDownAndClose(beast::get_lowest_layer(stream).socket());
            co_return;
        }
        co_await serveHttp(self->shared, std::move(slot), std::move(stream), loopback);
    }
};

Server::Server(net::io_context& io, Backend& backend, const DevBackendOptions& options)
    : impl_(std::make_shared<Impl>(io, backend, options)) {}

Server::~Server() {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
}

std::string Server::start() {
    const auto& o = impl_->shared->options;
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
    // Close-on-exec from the start, like the connections it accepts; non-blocking, since a
    // connection may be gone again between the wake-up and the accept.
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) ec.assign(errno, boost::system::system_category());
    else impl_->acceptor.assign(endpoint.protocol(), fd, ec);
    if (ec && fd >= 0) ::close(fd);
    if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return "cannot listen on " + o.bindAddress + ":" + std::to_string(o.port) + ": " + ec.message();
    impl_->boundPort = impl_->acceptor.local_endpoint().port();
    net::co_spawn(impl_->shared->io, Impl::acceptLoop(impl_), net::detached);
    return {};
}

std::uint16_t Server::port() const { return impl_->boundPort; }

}  // namespace zorv::devbackend
