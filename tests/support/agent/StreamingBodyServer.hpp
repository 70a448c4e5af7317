#pragma once
// StreamingBodyServer: an HTTP/1.1 server on loopback that answers every request with 200 and a body
// of a given size, written from one small buffer, so that a test (or benchmark) can relay a very large
// answer without the server holding it. Body byte i is (i % 251). One connection at a time; each
// connection answers one request and closes.
//
// Runs on the executor it is given; destroy it on that executor's thread (or while it is not running).

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Executor.hpp"

namespace zorv::testing {

class StreamingBodyServer {
public:
    StreamingBodyServer(Executor executor, std::uint64_t bodyBytes)
        : state_(std::make_shared<State>(executor, bodyBytes)) {
        boost::asio::co_spawn(executor, serve(state_), boost::asio::detached);
    }
    ~StreamingBodyServer() {
        boost::system::error_code ignored;
        state_->acceptor.close(ignored);
    }
    StreamingBodyServer(const StreamingBodyServer&) = delete;
    StreamingBodyServer& operator=(const StreamingBodyServer&) = delete;

    std::uint16_t port() const { return state_->acceptor.local_endpoint().port(); }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

    static char byteAt(std::uint64_t i) { return static_cast<char>(i % 251); }

private:
    using tcp = boost::asio::ip::tcp;
    struct State {
        State(Executor executor, std::uint64_t bytes)
            : acceptor(executor, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
              bodyBytes(bytes) {}
        tcp::acceptor acceptor;
        std::uint64_t bodyBytes;
    };

    static Task<void> serve(std::shared_ptr<State> state) {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(state->acceptor.get_executor());
            try {
                socket = co_await state->acceptor.async_accept(boost::asio::use_awaitable);
            } catch (...) {
                co_return;  // closed
            }
            try {
                boost::asio::streambuf head;
                co_await boost::asio::async_read_until(socket, head, "\r\n\r\n", boost::asio::use_awaitable);
                const std::string header =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(state->bodyBytes) + "\r\nConnection: close\r\n\r\n";
                co_await boost::asio::async_write(socket, boost::asio::buffer(header),
                                                  boost::asio::use_awaitable);
                // 251 * 256: each piece starts where the pattern starts again.
                std::string piece(251 * 256, '\0');
                for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = byteAt(i);
                for (std::uint64_t sent = 0; sent < state->bodyBytes;) {
                    const auto n = static_cast<std::size_t>(
                        std::min<std::uint64_t>(piece.size(), state->bodyBytes - sent));
                    co_await boost::asio::async_write(socket, boost::asio::buffer(piece.data(), n),
                                                      boost::asio::use_awaitable);
                    sent += n;
                }
                socket.shutdown(tcp::socket::shutdown_both, ec);
            } catch (...) {
                // The client went away: wait for the next one.
            }
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace zorv::testing
