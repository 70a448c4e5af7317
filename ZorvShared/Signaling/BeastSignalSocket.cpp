// The signaling socket over Boost.Beast: TCP, TLS verified like every other client connection of
// the product, and the WebSocket upgrade with the bearer header.

#include <algorithm>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "Platform/TaskHandle.hpp"
#include "ZorvShared/API/TlsClientSupport.hpp"
#include "ZorvShared/Signaling/AsyncEvent.hpp"
#include "ZorvShared/Signaling/SignalSocket.hpp"

namespace zorv {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;
using signaling_detail::AsyncEvent;
using Kind = SignalSocketError::Kind;

// A close handshake with a peer that no longer answers must not keep the socket around for long.
constexpr auto kCloseHandshakeLimit = std::chrono::seconds(5);

bool isSafeHeaderText(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

class BeastSignalSocket final : public SignalSocket, public std::enable_shared_from_this<BeastSignalSocket> {
public:
    using Plain = websocket::stream<beast::tcp_stream>;
    using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    BeastSignalSocket(Executor executor, SignalSocketRequest request, std::shared_ptr<http::TlsContext> tls,
                      std::size_t maxMessageBytes)
        : executor_(std::move(executor)),
          request_(std::move(request)),
          tls_(std::move(tls)),
          maxMessageBytes_(maxMessageBytes),
          resolver_(executor_),
          openTimer_(executor_),
          opened_(std::make_shared<AsyncEvent<bool>>(executor_)) {
        where_ = request_.url.hostHeader();
        if (request_.secure) secure_ = std::make_unique<Secure>(executor_, tls_->impl().context);
        else plain_ = std::make_unique<Plain>(executor_);
    }

    void resume() override {
        if (phase_ != Phase::idle) return;
        phase_ = Phase::opening;
        spawnDetached(executor_, open(shared_from_this()), "signal socket open");
    }

    void cancel(int closeCode, std::optional<std::string> reason) override {
        if (phase_ == Phase::ended) return;
        const bool sendCloseFrame = phase_ == Phase::open && closeCode >= 1000 && closeCode <= 4999 &&
                                    closeCode != 1005 && closeCode != 1006 && closeCode != 1015;
        if (!sendCloseFrame) {
            end(SignalSocketError{Kind::closed, "closed by this device"});
            return;
        }
        // Say goodbye properly; the close handshake ends the reads, and a time limit ends a close
        // that the peer never answers.
        markEnded(SignalSocketError{Kind::closed, "closed by this device"});
        websocket::close_reason why(static_cast<std::uint16_t>(closeCode));
        if (reason) why.reason = *reason;
        spawnDetached(
            executor_,
            [](std::shared_ptr<BeastSignalSocket> socket, websocket::close_reason goodbye) -> Task<void> {
                error_code ec;
                co_await socket->withStream([&](auto& ws) -> Task<void> {
                    co_await ws.async_close(goodbye, asio::redirect_error(asio::use_awaitable, ec));
                });
                socket->closeTransport();
            }(shared_from_this(), why),
            "signal socket close");
    }

    Task<Result<void, SignalSocketError>> send(SignalSocketMessage message) override {
        auto self = shared_from_this();
        if (auto failure = co_await waitOpen()) co_return fail(std::move(*failure));
        error_code ec;
        co_await withStream([&](auto& ws) -> Task<void> {
            ws.binary(message.kind == SignalSocketMessage::Kind::data);
            co_await ws.async_write(asio::buffer(message.bytes), asio::redirect_error(asio::use_awaitable, ec));
        });
        if (ec) {
            auto error = errorFor(ec, "send");
            end(error);
            co_return fail(std::move(error));
        }
        co_return Result<void, SignalSocketError>{};
    }

    Task<Result<SignalSocketMessage, SignalSocketError>> receive() override {
        auto self = shared_from_this();
        if (auto failure = co_await waitOpen()) co_return fail(std::move(*failure));
        beast::flat_buffer buffer;
        error_code ec;
        bool binary = false;
        co_await withStream([&](auto& ws) -> Task<void> {
            co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            binary = ws.got_binary();
            if (ec == websocket::error::closed) {
                closeReason_ = std::string(ws.reason().reason.data(), ws.reason().reason.size());
                closeCode_ = ws.reason().code;
            } else if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
                // Beast answers a too-large message with a close frame of its own.
                closeCode_ = static_cast<std::uint16_t>(websocket::close_code::too_big);
            }
        });
        if (ec) {
            auto error = errorFor(ec, "receive");
            end(error);
            co_return fail(std::move(error));
        }
        std::string bytes = beast::buffers_to_string(buffer.data());
        co_return binary ? SignalSocketMessage::data(std::move(bytes)) : SignalSocketMessage::string(std::move(bytes));
    }

    void sendPing(std::function<void(std::optional<SignalSocketError>)> pongHandler) override {
        if (phase_ == Phase::ended) {
            pongHandler(endError_);
            return;
        }
        // One wait for a pong at a time: a new one replaces the wait of an older one, which is told so.
        if (pongHandler_) callPongHandler(SignalSocketError{Kind::protocol, "ping replaced by a newer one"});
        pongHandler_ = std::move(pongHandler);
        // And one ping frame on its way at a time. The stream keeps a single ping waiting behind a
        // write in progress: a second one would take its place, and the first would never run nor
        // be freed, holding this socket for good. The pong to the ping on its way answers the new
        // wait as well.
        if (pingOnItsWay_) return;
        pingOnItsWay_ = true;
        spawnDetached(
            executor_,
            [](std::shared_ptr<BeastSignalSocket> self) -> Task<void> {
                if (auto failure = co_await self->waitOpen()) {
                    self->pingOnItsWay_ = false;
                    self->callPongHandler(*failure);
                    co_return;
                }
                error_code ec;
                co_await self->withStream([&](auto& ws) -> Task<void> {
                    co_await ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
                });
                self->pingOnItsWay_ = false;
                if (ec) self->callPongHandler(self->errorFor(ec, "ping"));
            }(shared_from_this()),
            "signal socket ping");
    }

    std::optional<std::string> closeReason() const override { return closeReason_; }
    std::optional<int> closeCode() const override {
        if (closeCode_ == 0) return std::nullopt;
        return closeCode_;
    }

private:
    enum class Phase { idle, opening, open, ended };

    template <class F>
    Task<void> withStream(F&& f) {
        if (secure_) co_await f(*secure_);
        else co_await f(*plain_);
    }

    beast::tcp_stream& transport() {
        return secure_ ? beast::get_lowest_layer(*secure_) : beast::get_lowest_layer(*plain_);
    }

    void closeTransport() {
        error_code ignored;
        transport().socket().shutdown(tcp::socket::shutdown_both, ignored);
        transport().close();
    }

    // Nothing when the socket is open; else why it could not open (or has ended).
    Task<std::optional<SignalSocketError>> waitOpen() {
        if (phase_ == Phase::idle) co_return SignalSocketError{Kind::invalidRequest, "socket not started"};
        if (phase_ == Phase::opening) co_await opened_->wait();
        if (phase_ == Phase::open) co_return std::nullopt;
        co_return endError_.value_or(SignalSocketError{Kind::closed, "closed"});
    }

    void markEnded(SignalSocketError error) {
        if (phase_ == Phase::ended) return;
        phase_ = Phase::ended;
        endError_ = std::move(error);
        openTimer_.cancel();
        resolver_.cancel();
        opened_->set(false);
        callPongHandler(*endError_);
    }

    void end(SignalSocketError error) {
        const bool wasEnded = phase_ == Phase::ended;
        markEnded(std::move(error));
        if (!wasEnded) closeTransport();
    }

    void callPongHandler(std::optional<SignalSocketError> error) {
        if (auto handler = std::move(pongHandler_)) {
            pongHandler_ = nullptr;
            handler(std::move(error));
        }
    }

    SignalSocketError errorFor(const error_code& ec, std::string_view step) const {
        if (phase_ == Phase::ended && endError_) return *endError_;
        if (timedOut_) return {Kind::timedOut, std::string(step) + " " + where_ + ": timed out"};
        if (ec == websocket::error::closed) {
            return {Kind::closed, "closed by the server (code " + std::to_string(closeCode_) + ")"};
        }
        if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
            return {Kind::protocol, std::string(step) + " " + where_ + ": message too large"};
        if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
            return {Kind::protocol, std::string(step) + " " + where_ + ": " + ec.message()};
        return {Kind::connectionLost, std::string(step) + " " + where_ + ": " + ec.message()};
    }

    static Task<void> open(std::shared_ptr<BeastSignalSocket> self) { co_await self->openSteps(); }

    Task<void> openSteps() {
        for (const auto& [name, value] : request_.headers) {
            if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) {
                end(SignalSocketError{Kind::invalidRequest, "invalid header " + name});
                co_return;
            }
        }
        // One limit for the whole opening: the timer cuts whichever step is running.
        openTimer_.expires_after(request_.timeout);
        openTimer_.async_wait([weak = weak_from_this()](const error_code& ec) {
            auto self = weak.lock();
            if (ec || !self || self->phase_ != Phase::opening) return;
            self->timedOut_ = true;
            self->resolver_.cancel();
            self->closeTransport();
        });

        error_code ec;
        auto endpoints = co_await resolver_.async_resolve(request_.url.host, std::to_string(request_.url.port),
                                                          asio::redirect_error(asio::use_awaitable, ec));
        if (phase_ != Phase::opening) co_return;
        if (ec) {
            end(timedOut_ ? SignalSocketError{Kind::timedOut, "resolve " + request_.url.host + ": timed out"}
                          : SignalSocketError{Kind::cannotConnect, "resolve " + request_.url.host + ": " + ec.message()});
            co_return;
        }
        co_await transport().async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (phase_ != Phase::opening) co_return;
        if (ec) {
            end(timedOut_ ? SignalSocketError{Kind::timedOut, "connect " + where_ + ": timed out"}
                          : SignalSocketError{Kind::cannotConnect, "connect " + where_ + ": " + ec.message()});
            co_return;
        }
        transport().socket().set_option(tcp::no_delay(true), ec);

        if (secure_) {
            SSL* ssl = secure_->next_layer().native_handle();
            http::prepareClientTls(ssl, request_.url.host);
            co_await secure_->next_layer().async_handshake(asio::ssl::stream_base::client,
                                                           asio::redirect_error(asio::use_awaitable, ec));
            if (phase_ != Phase::opening) co_return;
            if (ec) {
                end(timedOut_ ? SignalSocketError{Kind::timedOut, "TLS handshake " + where_ + ": timed out"}
                              : SignalSocketError{Kind::tls, "TLS handshake " + where_ + ": " +
                                                                 http::tlsHandshakeFailure(ssl, ec)});
                co_return;
            }
        }

        websocket::response_type answer;
        co_await withStream([&](auto& ws) -> Task<void> {
            ws.read_message_max(maxMessageBytes_);
            ws.set_option(websocket::stream_base::decorator([headers = request_.headers](websocket::request_type& r) {
                r.set(beast::http::field::user_agent, "Zorv");
                for (const auto& [name, value] : headers) r.set(name, value);
            }));
            co_await ws.async_handshake(answer, request_.url.hostHeader(), request_.url.target(),
                                        asio::redirect_error(asio::use_awaitable, ec));
        });
        if (phase_ != Phase::opening) co_return;
        if (ec) {
            if (timedOut_) end(SignalSocketError{Kind::timedOut, "upgrade " + where_ + ": timed out"});
            else if (ec == websocket::error::upgrade_declined)
                end(SignalSocketError{Kind::handshakeRefused, "upgrade " + where_ + " refused with HTTP " +
                                                                  std::to_string(answer.result_int())});
            else end(SignalSocketError{Kind::connectionLost, "upgrade " + where_ + ": " + ec.message()});
            co_return;
        }
        openTimer_.cancel();
        co_await withStream([&](auto& ws) -> Task<void> {
            // From here on the channel keeps its own keep-alive; Beast only limits the close handshake.
            transport().expires_never();
            websocket::stream_base::timeout limits{};
            limits.handshake_timeout = kCloseHandshakeLimit;
            limits.idle_timeout = websocket::stream_base::none();
            limits.keep_alive_pings = false;
            ws.set_option(limits);
            ws.control_callback([weak = weak_from_this()](websocket::frame_type kind, beast::string_view) {
                auto self = weak.lock();
                if (self && kind == websocket::frame_type::pong) self->callPongHandler(std::nullopt);
            });
            co_return;
        });
        phase_ = Phase::open;
        opened_->set(true);
    }

    Executor executor_;
    SignalSocketRequest request_;
    std::shared_ptr<http::TlsContext> tls_;
    std::size_t maxMessageBytes_;
    std::string where_;
    std::unique_ptr<Plain> plain_;
    std::unique_ptr<Secure> secure_;
    tcp::resolver resolver_;
    asio::steady_timer openTimer_;
    std::shared_ptr<AsyncEvent<bool>> opened_;
    Phase phase_ = Phase::idle;
    bool timedOut_ = false;
    std::optional<SignalSocketError> endError_;
    std::function<void(std::optional<SignalSocketError>)> pongHandler_;
    bool pingOnItsWay_ = false;  // an async_ping not yet finished
    std::optional<std::string> closeReason_;
    std::uint16_t closeCode_ = 0;
};

}  // namespace

SignalSocketFactory makeBeastSignalSocketFactory(Executor executor, BeastSignalSocketOptions options) {
    if (!options.tls) options.tls = http::TlsContext::systemTrust();
    return [executor = std::move(executor), options](const SignalSocketRequest& request) -> std::shared_ptr<SignalSocket> {
        return std::make_shared<BeastSignalSocket>(executor, request, options.tls, options.maxMessageBytes);
    };
}

}  // namespace zorv
