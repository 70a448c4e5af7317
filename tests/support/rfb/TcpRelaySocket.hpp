#pragma once
// TcpRelaySocket: the client end of a backend relay, in process: a SignalSocket that says "ready"
// and then carries a TCP connection to 127.0.0.1:port as binary messages, as the backend's client
// relay does with what the host's relay daemon reads from its VNC server: each message is what one
// read of the TCP connection gave (at most the relay's largest message), each send one write.
// Used on one executor; for the viewer's relay transport through RelayRFBTransport.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "ZorvShared/Signaling/SignalSocket.hpp"

namespace zorv::testing {

class TcpRelaySocket final : public SignalSocket {
public:
    static constexpr std::size_t maxMessageBytes = 4u << 20;

    TcpRelaySocket(Executor executor, std::uint16_t port) : socket_(executor), port_(port) {}

    // A factory for RelayRFBTransport whose every socket leads to the same port.
    static SignalSocketFactory factory(Executor executor, std::uint16_t port) {
        return [executor, port](const SignalSocketRequest&) -> std::shared_ptr<SignalSocket> {
            return std::make_shared<TcpRelaySocket>(executor, port);
        };
    }

    void resume() override {}
    void cancel(int, std::optional<std::string>) override {
        cancelled_ = true;
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
    Task<Result<void, SignalSocketError>> send(SignalSocketMessage message) override {
        if (cancelled_ || !socket_.is_open()) co_return fail(closed());
        if (message.kind == SignalSocketMessage::Kind::string) co_return Result<void, SignalSocketError>{};
        boost::system::error_code ec;
        co_await boost::asio::async_write(socket_, boost::asio::buffer(message.bytes),
                                          boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return fail(closed());
        co_return Result<void, SignalSocketError>{};
    }
    Task<Result<SignalSocketMessage, SignalSocketError>> receive() override {
        if (cancelled_) co_return fail(closed());
        if (!readySent_) {
            boost::system::error_code ec;
            const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port_);
            co_await socket_.async_connect(server, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return fail(SignalSocketError{SignalSocketError::Kind::cannotConnect, ec.message()});
            readySent_ = true;
            co_return SignalSocketMessage::string(R"({"type":"ready"})");
        }
        std::string bytes(maxMessageBytes, '\0');
        boost::system::error_code ec;
        const std::size_t n = co_await socket_.async_read_some(
            boost::asio::buffer(bytes), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return fail(closed());
        bytes.resize(n);
        co_return SignalSocketMessage::data(std::move(bytes));
    }
    void sendPing(std::function<void(std::optional<SignalSocketError>)> handler) override { handler(std::nullopt); }
    std::optional<std::string> closeReason() const override { return std::nullopt; }

private:
    static SignalSocketError closed() { return {SignalSocketError::Kind::closed, "relay closed"}; }

    boost::asio::ip::tcp::socket socket_;
    std::uint16_t port_;
    bool readySent_ = false;
    bool cancelled_ = false;
};

}  // namespace zorv::testing
