#include "ZorvShared/Viewers/TCPRFBTransport.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <optional>

namespace zorv {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

auto awaitable(boost::system::error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

}  // namespace

struct TCPRFBTransport::Impl {
    enum class State { created, connecting, open, closed };

    Impl(Executor ex, std::string h, std::uint16_t p)
        : executor(ex), socket(ex), resolver(ex), host(std::move(h)), port(p) {}

    // The failure an operation reports: a closed transport, the end of the stream, or the system's own.
    RFBFailure failure(const boost::system::error_code& ec) const {
        if (state == State::closed || ec == asio::error::eof || ec == asio::error::operation_aborted)
            return RFBError::transportClosed();
        return RFBNetworkError{ec.message(), ec.value()};
    }

    void closeNow() {
        state = State::closed;
        boost::system::error_code ignored;
        resolver.cancel();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        for (auto& waiter : std::exchange(writeWaiters, {})) waiter->cancel();
    }

    Executor executor;
    tcp::socket socket;
    tcp::resolver resolver;
    std::string host;
    std::uint16_t port;
    State state = State::created;
    bool started = false;
    // Sends from several tasks go out one after another, in the order they came: the one in
    // flight hands `writing` on to the first waiter.
    bool writing = false;
    std::deque<std::shared_ptr<asio::steady_timer>> writeWaiters;
};

TCPRFBTransport::TCPRFBTransport(Executor executor, std::string host, std::uint16_t port)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(host), port)) {}

TCPRFBTransport::~TCPRFBTransport() {
    impl_->closeNow();
}

std::uint16_t TCPRFBTransport::effectivePort(std::uint16_t port) {
    return port == 0 ? 5900 : port;
}

RFBTask<void> TCPRFBTransport::start() {
    auto self = impl_;
    if (self->started || self->state == Impl::State::closed) co_return fail(RFBError::transportClosed());
    self->started = true;
    self->state = Impl::State::connecting;
    boost::system::error_code ec;
    auto endpoints = co_await self->resolver.async_resolve(
        self->host, std::to_string(effectivePort(self->port)), awaitable(ec));
    if (ec || self->state == Impl::State::closed) co_return fail(self->failure(ec));
    co_await asio::async_connect(self->socket, endpoints, awaitable(ec));
    if (ec || self->state == Impl::State::closed) co_return fail(self->failure(ec));
    self->socket.set_option(tcp::no_delay(true), ec);
    self->state = Impl::State::open;
    co_return Result<void, RFBFailure>{};
}

RFBTask<std::string> TCPRFBTransport::recv(std::size_t count) {
    auto self = impl_;
    if (self->state != Impl::State::open) co_return fail(RFBError::transportClosed());
    // Room is reserved for the whole count, but pages are written (and so held) only as bytes
    // arrive: a large count announced by the server costs nothing until it sends them.
    constexpr std::size_t piece = 256u << 10;
    std::string buffer;
    buffer.reserve(count);
    std::size_t got = 0;
    while (got < count) {
        boost::system::error_code ec;
        const std::size_t want = std::min(count - got, piece);
        buffer.resize(got + want);
        const std::size_t n =
            co_await self->socket.async_read_some(asio::buffer(buffer.data() + got, want), awaitable(ec));
        if (ec || self->state == Impl::State::closed) co_return fail(self->failure(ec));
        got += n;
        buffer.resize(got);
    }
    co_return buffer;
}

RFBTask<void> TCPRFBTransport::send(std::string data) {
    auto self = impl_;
    if (self->state != Impl::State::open) co_return fail(RFBError::transportClosed());
    boost::system::error_code ec;
    if (self->writing) {
        auto waiter =
            std::make_shared<asio::steady_timer>(self->executor, asio::steady_timer::time_point::max());
        self->writeWaiters.push_back(waiter);
        co_await waiter->async_wait(awaitable(ec));
        if (self->state == Impl::State::closed) co_return fail(RFBError::transportClosed());
    }
    self->writing = true;
    ec = {};
    co_await asio::async_write(self->socket, asio::buffer(data), awaitable(ec));
    if (self->writeWaiters.empty()) {
        self->writing = false;
    } else {
        self->writeWaiters.front()->cancel();
        self->writeWaiters.pop_front();
    }
    if (ec || self->state == Impl::State::closed) co_return fail(self->failure(ec));
    co_return Result<void, RFBFailure>{};
}

Task<void> TCPRFBTransport::close() {
    impl_->closeNow();
    co_return;
}

}  // namespace zorv
