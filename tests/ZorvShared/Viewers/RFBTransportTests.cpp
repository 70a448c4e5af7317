#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ZorvShared/Viewers/SSHTunnelRFBTransport.hpp"
#include "ZorvShared/Viewers/TCPRFBTransport.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::runTask;

const RFBFailure kClosed = RFBError::transportClosed();
using Bytes = Result<std::string, RFBFailure>;

void closeTransport(asio::io_context& io, RFBTransport& transport) {
    runTask(io, [&]() -> Task<bool> {
        co_await transport.close();
        co_return true;
    }());
}

// A VNC-server stand-in on loopback: accepts one connection and lets the test script it.
class TCPRFBTransportTest : public ::testing::Test {
protected:
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::optional<tcp::socket> peer;
    TCPRFBTransport transport{io.get_executor(), "127.0.0.1", acceptor.local_endpoint().port()};

    void connect() {
        asio::co_spawn(
            io, [this]() -> Task<void> { peer.emplace(co_await acceptor.async_accept(asio::use_awaitable)); },
            asio::detached);
        auto started = runTask(io, transport.start());
        ASSERT_TRUE(started && started->ok());
        while (!peer) io.run_one();
    }
    // The server writes each piece as its own packet, letting the client run in between.
    void serverWrites(std::vector<std::string> pieces, bool thenClose = false) {
        asio::co_spawn(
            io,
            [this, pieces = std::move(pieces), thenClose]() -> Task<void> {
                for (const auto& piece : pieces) {
                    co_await asio::async_write(*peer, asio::buffer(piece), asio::use_awaitable);
                    co_await asio::post(io, asio::use_awaitable);
                }
                if (thenClose) peer->close();
            },
            asio::detached);
    }
    Bytes recv(std::size_t n) { return runTask(io, transport.recv(n)).value(); }
};

TEST_F(TCPRFBTransportTest, ReadsAreExactWhateverPiecesTheBytesArriveIn) {
    connect();
    EXPECT_EQ(recv(0), Bytes(""));
    serverWrites({"0123", "4567", "89ab"});
    EXPECT_EQ(recv(12), Bytes("0123456789ab"));
    serverWrites({"abcdefghij"});
    EXPECT_EQ(recv(4), Bytes("abcd"));
    EXPECT_EQ(recv(6), Bytes("efghij"));
    // A stream that ends early hands out nothing of the read.
    serverWrites({"xyz"}, true);
    EXPECT_EQ(recv(12).error(), kClosed);
}

TEST_F(TCPRFBTransportTest, ConcurrentSendsArriveWholeAndInOrder) {
    connect();
    std::string expected;
    int finished = 0;
    for (int i = 0; i < 16; ++i) {
        std::string message(200000, static_cast<char>('a' + i));
        expected += message;
        asio::co_spawn(
            io,
            [this, message, &finished]() -> Task<void> {
                auto sent = co_await transport.send(message);
                EXPECT_TRUE(sent.ok());
                ++finished;
            },
            asio::detached);
    }
    std::string received(expected.size(), '\0');
    auto read = runTask(io, [&]() -> Task<std::size_t> {
        co_return co_await asio::async_read(*peer, asio::buffer(received), asio::use_awaitable);
    }());
    ASSERT_TRUE(read);
    while (finished < 16) io.run_one();
    EXPECT_TRUE(received == expected);
}

TEST_F(TCPRFBTransportTest, CloseEndsPendingAndLaterOperations) {
    connect();
    Bytes pending = std::string("unset");
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            pending = co_await transport.recv(4);
            done = true;
        },
        asio::detached);
    io.poll();
    EXPECT_FALSE(done);
    closeTransport(io, transport);
    closeTransport(io, transport);
    while (!done) io.run_one();
    EXPECT_EQ(pending.error(), kClosed);
    EXPECT_EQ(recv(0).error(), kClosed);
    EXPECT_EQ(runTask(io, transport.send("x"))->error(), kClosed);
    EXPECT_EQ(runTask(io, transport.start())->error(), kClosed);
}

TEST_F(TCPRFBTransportTest, BeforeStartNothingFlowsAndARefusedConnectionKeepsTheSystemText) {
    EXPECT_EQ(recv(0).error(), kClosed);
    EXPECT_EQ(runTask(io, transport.send("x"))->error(), kClosed);

    const auto port = acceptor.local_endpoint().port();
    acceptor.close();
    TCPRFBTransport refused(io.get_executor(), "127.0.0.1", port);
    auto started = runTask(io, refused.start());
    ASSERT_TRUE(started);
    ASSERT_FALSE(started->ok());
    EXPECT_EQ(started->error(), RFBFailure(RFBNetworkError{"Connection refused", ECONNREFUSED}));

    TCPRFBTransport closedFirst(io.get_executor(), "127.0.0.1", port);
    closeTransport(io, closedFirst);
    EXPECT_EQ(runTask(io, closedFirst.start())->error(), kClosed);

    EXPECT_EQ(TCPRFBTransport::effectivePort(0), 5900);
    EXPECT_EQ(TCPRFBTransport::effectivePort(5901), 5901);
}

TEST(SSHTunnelRFBTransport, CarriesNoBytes) {
    asio::io_context io;
    SSHTunnelRFBTransport transport("ssh-1", "10.0.0.2", 5900);
    EXPECT_EQ(runTask(io, transport.start())->error().description(),
              "Tunnel unavailable: VNC-over-SSH requires the SSH module which is still landing. Disable 'VNC "
              "over SSH' "
              "on this profile to connect directly.");
    EXPECT_EQ(runTask(io, transport.recv(4))->error(),
              RFBFailure(RFBError::tunnelUnavailable("SSH tunnel not available")));
    EXPECT_EQ(runTask(io, transport.send("x"))->error(),
              RFBFailure(RFBError::tunnelUnavailable("SSH tunnel not available")));
    closeTransport(io, transport);
}

}  // namespace
}  // namespace zorv
