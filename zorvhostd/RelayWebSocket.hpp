#pragma once
// The relay WebSocket over one stream type (TLS or plain TCP). Included only by the two files that
// instantiate it, so that each heavy instantiation compiles on its own.

#include "zorvhostd/RelaySocket.hpp"
#include "zorvhostd/RelaySocketFactories.hpp"
#include "zorvhostd/SecretText.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <functional>
#include <limits>

namespace zorv::hostd::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;


// Largest relay message accepted; a larger one is a protocol error that drops the socket.
constexpr std::size_t maxRelayMessageBytes = 16 * 1024 * 1024;

inline std::string describe(const boost::system::error_code& ec) { return ec.message(); }

// The transport's rate policy, used only to watch it (it limits nothing): every read and write the
// stream starts passes through it. That includes the close frame the WebSocket layer sends on its
// own when the relay breaks the protocol or sends a close; the layer says nothing else about that
// close until the relay has finished it, which a broken relay may never do.
class TransportWatch {
public:
    std::function<void()> onTransfer;

private:
    friend class beast::rate_policy_access;
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    std::size_t available_read_bytes() {
        notify();
        return unlimited;
    }
    std::size_t available_write_bytes() {
        notify();
        return unlimited;
    }
    void transfer_read_bytes(std::size_t) const noexcept {}
    void transfer_write_bytes(std::size_t) const noexcept {}
    void on_timer() const noexcept {}
    void notify() {
        if (onTransfer) onTransfer();
    }
};

using RelayTcpStream = beast::basic_stream<tcp, asio::any_io_executor, TransportWatch>;

template <class Stream>
class WebSocket final : public RelaySocket, public std::enable_shared_from_this<WebSocket<Stream>> {
public:
    static constexpr bool isTLS = !std::is_same_v<Stream, RelayTcpStream>;

    template <class... StreamArgs>
    WebSocket(asio::io_context& io, const RelayEndpoint& endpoint,
              std::vector<std::pair<std::string, std::string>> headers, const SocketTiming& timing,
              StreamArgs&&... streamArgs)
        : resolver_(io), ws_(std::forward<StreamArgs>(streamArgs)...), endpoint_(endpoint),
          headers_(std::move(headers)), timing_(timing) {}

    // The upgrade headers carry the device token.
    ~WebSocket() override {
        for (auto& header : headers_) wipeString(header.second);
    }

    void start() override {
        if (started_) return;
        started_ = true;
        auto self = this->shared_from_this();
        std::weak_ptr<WebSocket> weak = self;
        beast::get_lowest_layer(ws_).rate_policy().onTransfer = [weak] {
            if (auto socket = weak.lock()) socket->onTransfer();
        };
        resolver_.async_resolve(endpoint_.host, endpoint_.port,
                                [self](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                                    self->onResolved(ec, std::move(results));
                                });
    }

    void sendText(std::string text, SendHandler done) override { enqueue(Kind::text, std::move(text), std::move(done)); }
    void sendBinary(std::string bytes, SendHandler done) override {
        enqueue(Kind::binary, std::move(bytes), std::move(done));
    }
    void sendPing(SendHandler done) override { enqueue(Kind::ping, {}, std::move(done)); }

    void receive(ReceiveHandler handler) override {
        if (failure_ || cancelled_) {
            std::string error = failure_ ? *failure_ : "cancelled";
            asio::post(resolver_.get_executor(), [handler = std::move(handler), error] { handler(std::nullopt, error); });
            return;
        }
        pendingReceive_ = std::move(handler);
        pumpRead();
    }

    void setPongHandler(std::function<void()> onPong) override { onPong_ = std::move(onPong); }

    void cancel() override {
        if (cancelled_) return;
        cancelled_ = true;
        failQueued("cancelled");
        if (open_ && !failure_) {
            queue_.push_back(Entry{Kind::close, {}, {}});
            armCloseDeadline();
            pumpWrites();
        } else {
            closeTransport();
        }
    }

private:
    enum class Kind { text, binary, ping, close };
    struct Entry {
        Kind kind;
        std::string data;
        SendHandler done;
    };

    void enqueue(Kind kind, std::string data, SendHandler done) {
        if (failure_ || cancelled_) {
            std::string error = failure_ ? *failure_ : "cancelled";
            if (done) asio::post(resolver_.get_executor(), [done = std::move(done), error] { done(error); });
            return;
        }
        queue_.push_back(Entry{kind, std::move(data), std::move(done)});
        pumpWrites();
    }

    void onResolved(const boost::system::error_code& ec, tcp::resolver::results_type results) {
        if (cancelled_) return;
        if (ec) return fail("DNS lookup of " + endpoint_.host + " failed: " + describe(ec));
        auto self = this->shared_from_this();
        auto& tcpStream = beast::get_lowest_layer(ws_);
        tcpStream.expires_after(timing_.upgradeTimeout);
        tcpStream.async_connect(results, [self](const boost::system::error_code& ec2, const tcp::endpoint&) {
            self->onConnected(ec2);
        });
    }

    void onConnected(const boost::system::error_code& ec) {
        if (cancelled_) return;
        if (ec) return fail("connection to " + endpoint_.host + ":" + endpoint_.port + " failed: " + describe(ec));
        if constexpr (isTLS) {
            SSL* ssl = ws_.next_layer().native_handle();
            boost::system::error_code addressError;
            auto address = asio::ip::make_address(endpoint_.host, addressError);
            if (addressError) {
                // Server name for SNI, and the name the certificate must carry.
                SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str());
                SSL_set1_host(ssl, endpoint_.host.c_str());
            } else {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint_.host.c_str());
            }
            auto self = this->shared_from_this();
            ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                             [self](const boost::system::error_code& ec2) { self->onTLS(ec2); });
        } else {
            upgrade();
        }
    }

    void onTLS(const boost::system::error_code& ec) {
        if (cancelled_) return;
        if (ec) return fail("TLS handshake failed: " + describe(ec));
        upgrade();
    }

    void upgrade() {
        auto& tcpStream = beast::get_lowest_layer(ws_);
        tcpStream.expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = timing_.upgradeTimeout;
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
        // The decorator lives inside ws_ and runs only during its handshake, so it may read the
        // headers in place instead of keeping a second copy of the bearer token.
        ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
            req.set(beast::http::field::user_agent, "zorvhostd");
            for (const auto& [name, value] : headers_) req.set(name, value);
        }));
        ws_.read_message_max(maxRelayMessageBytes);
        ws_.auto_fragment(false);
        std::weak_ptr<WebSocket> weak = this->shared_from_this();
        ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::pong) return;
            if (auto self = weak.lock(); self && self->onPong_) self->onPong_();
        });
        std::string hostHeader = endpoint_.host;
        if (hostHeader.find(':') != std::string::npos) hostHeader = "[" + hostHeader + "]";
        if (endpoint_.port != (isTLS ? "443" : "80")) hostHeader += ":" + endpoint_.port;
        auto self = this->shared_from_this();
        ws_.async_handshake(response_, hostHeader, endpoint_.target,
                            [self](const boost::system::error_code& ec) { self->onUpgraded(ec); });
    }

    void onUpgraded(const boost::system::error_code& ec) {
        if (cancelled_) return;
        if (ec) {
            std::string text = "WebSocket upgrade failed: " + describe(ec);
            if (ec == websocket::error::upgrade_declined)
                text = "WebSocket upgrade refused with HTTP status " + std::to_string(response_.result_int());
            return fail(text);
        }
        open_ = true;
        pumpWrites();
        pumpRead();
    }

    void pumpWrites() {
        if (!open_ || writing_ || queue_.empty() || failure_) return;
        writing_ = true;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        auto self = this->shared_from_this();
        auto done = [self](const boost::system::error_code& ec, std::size_t = 0) { self->onWritten(ec); };
        switch (current_.kind) {
            case Kind::text:
                ws_.text(true);
                ws_.async_write(asio::buffer(current_.data), done);
                break;
            case Kind::binary:
                ws_.binary(true);
                ws_.async_write(asio::buffer(current_.data), done);
                break;
            case Kind::ping:
                ws_.async_ping({}, [self](const boost::system::error_code& ec) { self->onWritten(ec); });
                break;
            case Kind::close:
                ws_.async_close(websocket::close_code::going_away,
                                [self](const boost::system::error_code&) { self->closeTransport(); });
                break;
        }
    }

    void onWritten(const boost::system::error_code& ec) {
        writing_ = false;
        Entry finished = std::move(current_);
        if (ec) {
            std::string error = describe(ec);
            if (finished.done) finished.done(error);
            fail(error);
            return;
        }
        if (finished.done) finished.done(std::nullopt);
        pumpWrites();
    }

    void pumpRead() {
        if (!open_ || reading_ || !pendingReceive_ || failure_) return;
        reading_ = true;
        auto self = this->shared_from_this();
        ws_.async_read(readBuffer_, [self](const boost::system::error_code& ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(const boost::system::error_code& ec) {
        reading_ = false;
        auto handler = std::move(pendingReceive_);
        pendingReceive_ = nullptr;
        if (ec) {
            std::string error = describe(ec);
            if (!failure_) failure_ = error;
            failQueued(error);
            if (handler) handler(std::nullopt, error);
            return;
        }
        Message message{ws_.got_binary(), beast::buffers_to_string(readBuffer_.data())};
        readBuffer_.consume(readBuffer_.size());
        if (handler) handler(std::move(message), {});
    }

    void fail(const std::string& error) {
        if (!failure_) failure_ = error;
        failQueued(error);
        if (pendingReceive_ && !reading_) {
            auto handler = std::move(pendingReceive_);
            pendingReceive_ = nullptr;
            handler(std::nullopt, error);
        }
        closeTransport();
    }

    // The completions run later, never inside the call that failed them: the caller (the relay
    // client dropping this socket) finishes what it is doing first, so a tunnel session ends with
    // the client's reason rather than with "cancelled".
    void failQueued(const std::string& error) {
        auto queued = std::move(queue_);
        queue_.clear();
        for (auto& entry : queued)
            if (entry.done) asio::post(resolver_.get_executor(), [done = std::move(entry.done), error] { done(error); });
    }

    void onTransfer() {
        // Open for us but no longer for the WebSocket layer: it is closing on its own.
        if (open_ && !ws_.is_open()) armCloseDeadline();
    }

    // A closing handshake gets `closeTimeout`; then the transport is shut down, which ends the
    // pending operations (a read with the error that started the close) and so the socket.
    void armCloseDeadline() {
        if (closeDeadline_) return;
        std::weak_ptr<WebSocket> weak = this->shared_from_this();
        closeDeadline_ = timing_.clock.schedule(timing_.closeTimeout, [weak] {
            auto self = weak.lock();
            if (!self) return;
            boost::system::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
    }

    void closeTransport() {
        boost::system::error_code ignored;
        resolver_.cancel();
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    tcp::resolver resolver_;
    websocket::stream<Stream> ws_;
    RelayEndpoint endpoint_;
    std::vector<std::pair<std::string, std::string>> headers_;
    SocketTiming timing_;
    std::unique_ptr<Timer> closeDeadline_;
    beast::websocket::response_type response_;
    beast::flat_buffer readBuffer_;
    std::deque<Entry> queue_;
    Entry current_{Kind::text, {}, {}};
    ReceiveHandler pendingReceive_;
    std::function<void()> onPong_;
    std::optional<std::string> failure_;
    bool started_ = false;
    bool open_ = false;
    bool writing_ = false;
    bool reading_ = false;
    bool cancelled_ = false;
};

}  // namespace zorv::hostd::detail
