#include "zorvhostd/TunnelSession.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <deque>

#include "zorvhostd/Log.hpp"

namespace zorv::hostd {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TunnelSession::Tcp {
    explicit Tcp(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    bool ready = false;
    bool writing = false;
    std::deque<std::string> outbound;
    std::size_t outboundBytes = 0;
    // Set when the queue reaches its limit; cleared, with a call of the drained callback, once the
    // local server has taken it down to the resume mark.
    bool full = false;
    std::string readBuffer = std::string(maxReadBytes, '\0');
};

namespace {

// The errors where the local server is simply not there (yet): the connection is waiting for it.
bool isWaiting(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::network_unreachable ||
           ec == asio::error::host_unreachable || ec == asio::error::timed_out;
}

}  // namespace

TunnelSession::TunnelSession(asio::io_context& io, std::string sessionId, std::shared_ptr<RelaySocket> ws,
                             std::string host, std::uint16_t port, OnClose onClose, std::function<void()> onDrained)
    : io_(io), sessionId_(std::move(sessionId)), ws_(std::move(ws)), host_(std::move(host)), port_(port),
      onClose_(std::move(onClose)), onDrained_(std::move(onDrained)) {}

TunnelSession::~TunnelSession() = default;

std::size_t TunnelSession::queuedInboundBytes() const { return tcp_ ? tcp_->outboundBytes : 0; }

void TunnelSession::start() {
    if (tcp_ || finished_) return;
    tcp_ = std::make_unique<Tcp>(io_);
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host_, ec);
    if (ec) {
        close("tunnel :" + std::to_string(port_) + " failed: " + ec.message());
        return;
    }
    std::weak_ptr<TunnelSession> weak = shared_from_this();
    tcp_->socket.async_connect(tcp::endpoint(address, port_), [weak](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self || self->finished_) return;
        if (error) return self->onConnected(error.message(), isWaiting(error));
        self->onConnected({}, false);
    });
}

void TunnelSession::onConnected(const std::string& error, bool waiting) {
    const std::string port = std::to_string(port_);
    if (!error.empty()) {
        close("tunnel :" + port + (waiting ? " waiting: " : " failed: ") + error);
        return;
    }
    boost::system::error_code ignored;
    tcp_->socket.set_option(tcp::no_delay(true), ignored);
    tcp_->ready = true;
    emit("tunnel-open(:" + port + ") — session " + sessionId_ + ": TCP to " + host_ + ":" + port + " ready");
    pumpWrites();
    pumpTCPToWS();
}

void TunnelSession::pumpTCPToWS() {
    if (!tcp_ || finished_) return;
    std::weak_ptr<TunnelSession> weak = shared_from_this();
    tcp_->socket.async_read_some(
        asio::buffer(tcp_->readBuffer), [weak](const boost::system::error_code& ec, std::size_t n) {
            auto self = weak.lock();
            if (!self || self->finished_ || !self->tcp_) return;
            if (n > 0) {
                // Forward what arrived even when the stream ended with it; the next read reports the end.
                std::string bytes = self->tcp_->readBuffer.substr(0, n);
                self->ws_->sendBinary(std::move(bytes), [weak](const std::optional<std::string>& error) {
                    auto session = weak.lock();
                    if (!session || session->finished_) return;
                    if (error) return session->close("relay WS send failed: " + *error);
                    session->pumpTCPToWS();
                });
                return;
            }
            if (ec == asio::error::eof) return self->close("tunnel TCP EOF (screensharingd closed)");
            if (ec) return self->close("tunnel TCP recv error: " + ec.message());
            self->pumpTCPToWS();
        });
}

void TunnelSession::forwardInbound(std::string bytes) {
    if (!tcp_ || finished_ || bytes.empty()) return;
    tcp_->outboundBytes += bytes.size();
    tcp_->outbound.push_back(std::move(bytes));
    if (tcp_->outboundBytes >= maxQueuedInboundBytes) tcp_->full = true;
    pumpWrites();
}

void TunnelSession::pumpWrites() {
    if (!tcp_ || finished_ || !tcp_->ready || tcp_->writing || tcp_->outbound.empty()) return;
    tcp_->writing = true;
    std::weak_ptr<TunnelSession> weak = shared_from_this();
    asio::async_write(tcp_->socket, asio::buffer(tcp_->outbound.front()),
                      [weak](const boost::system::error_code& ec, std::size_t) {
                          auto self = weak.lock();
                          if (!self || self->finished_ || !self->tcp_) return;
                          auto& link = *self->tcp_;
                          link.writing = false;
                          link.outboundBytes -= link.outbound.front().size();
                          link.outbound.pop_front();
                          if (ec) return self->close("tunnel TCP send failed: " + ec.message());
                          self->pumpWrites();
                          if (link.full && link.outboundBytes <= resumeInboundBytes) {
                              link.full = false;
                              if (self->onDrained_) self->onDrained_();
                          }
                      });
}

void TunnelSession::close(const std::string& reason) {
    if (finished_) return;
    finished_ = true;
    if (tcp_) {
        boost::system::error_code ignored;
        tcp_->socket.close(ignored);
        // Operations still in flight hold the buffers they point into: keep them until they finish.
        auto held = std::shared_ptr<Tcp>(std::move(tcp_));
        asio::post(io_, [held] {});
    }
    onDrained_ = nullptr;
    emit("tunnel-closed — session " + sessionId_ + ": " + reason);
    if (auto onClose = std::move(onClose_)) onClose(sessionId_, reason);
}

}  // namespace zorv::hostd
