// The WebSocket half of a connection: the upgrade, then one session object that queues sends and
// reads messages until the socket closes.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>

#include "tools/devbackend/ServerDetail.hpp"

namespace zorv::devbackend::server {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;

// One accepted WebSocket on stream type S (plain TCP or TLS).
template <class S>
class WsSession final : public WsPeer, public std::enable_shared_from_this<WsSession<S>> {
public:
    WsSession(websocket::stream<S> ws, Slot slot) : ws_(std::move(ws)), slot_(std::move(slot)) {}
    ~WsSession() override { release(queued_); }

    void sendText(std::string text) override { enqueue(Out{std::move(text), false, false, {}}); }
    void sendBinary(std::string bytes) override { enqueue(Out{std::move(bytes), true, false, {}}); }
    void close(std::uint16_t code, std::string reason) override {
        if (closing_) return;
        if (reason.size() > 120) reason.resize(120);
        enqueue(Out{{}, false, true, websocket::close_reason(static_cast<websocket::close_code>(code), reason)});
        closing_ = true;
    }
    std::size_t queuedBytes() const override { return queued_; }

    void start() { net::co_spawn(ws_.get_executor(), readLoop(this->shared_from_this()), net::detached); }

private:
    struct Out {
        std::string data;
        bool binary = false;
        bool isClose = false;
        websocket::close_reason reason;
    };

    void release(std::size_t bytes) {
        queued_ -= bytes;
        if (budget) budget->used -= bytes;
    }

    void dropQueue() {
        release(queued_);
        queue_.clear();
    }

    void enqueue(Out out) {
        if (closing_ || finished_) return;
        const std::size_t size = out.data.size();
        if (queued_ + size > kMaxQueuedBytes || (budget && budget->used + size > budget->limit)) {
            dropQueue();
            closing_ = true;
            queue_.push_back(Out{{}, false, true, websocket::close_reason(websocket::close_code::policy_error, "send queue overflow")});
        } else {
            queued_ += size;
            if (budget) budget->used += size;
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
            self->release(item.data.size());
            beast::error_code ec;
            if (item.isClose) {
                co_await self->ws_.async_close(item.reason, net::redirect_error(net::use_awaitable, ec));
                self->dropQueue();
                break;
            }
            self->ws_.binary(item.binary);
            co_await self->ws_.async_write(net::buffer(item.data), net::redirect_error(net::use_awaitable, ec));
            if (ec) {
                self->dropQueue();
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
        self->dropQueue();
        self->onMessage = nullptr;
        auto closed = std::move(self->onClosed);
        self->onClosed = nullptr;
        if (closed) closed();
        shutDownAndClose(beast::get_lowest_layer(self->ws_).socket());
    }

    websocket::stream<S> ws_;
    Slot slot_;
    std::deque<Out> queue_;
    std::size_t queued_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool finished_ = false;
};

template <class S>
net::awaitable<void> upgrade(Slot slot, S stream, Request request, WsAccept accept) {
    beast::get_lowest_layer(stream).expires_never();
    websocket::stream<S> ws(std::move(stream));
    ws.read_message_max(accept.maxMessageBytes);
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    beast::error_code ec;
    co_await ws.async_accept(request, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
    auto session = std::make_shared<WsSession<S>>(std::move(ws), std::move(slot));
    accept.attach(session);
    session->start();
}

}  // namespace

net::awaitable<void> upgradeWebSocket(Slot slot, PlainStream stream, Request request, WsAccept accept) {
    return upgrade(std::move(slot), std::move(stream), std::move(request), std::move(accept));
}

net::awaitable<void> upgradeWebSocket(Slot slot, TlsStream stream, Request request, WsAccept accept) {
    return upgrade(std::move(slot), std::move(stream), std::move(request), std::move(accept));
}

}  // namespace zorv::devbackend::server
