#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "FakeSignalSocket.hpp"
#include "ZorvShared/Viewers/RelayRFBTransport.hpp"
#include "http/RunTask.hpp"
#include "rfb/LiveHeap.hpp"

namespace zorv {
namespace {

namespace asio = boost::asio;
using testing::FakeSignalSocket;
using testing::runTask;
using Msg = SignalSocketMessage;

TEST(RelayRFBTransportURL, SchemeFollowsTheBackendAndTheTokenStaysOutOfLogText) {
    struct Case {
        const char* base;
        std::optional<std::string> url;  // nothing: refused
    };
    const std::vector<Case> cases = {
        {"https://api.example:8443/api/?x=1",
         "wss://api.example:8443/v1/client-relay?deviceId=dev%201&token=t%26k"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/v1/client-relay?deviceId=dev%201&token=t%26k"},
        // A base already in WebSocket form keeps its security, whatever its letter case.
        {"wss://api.example", "wss://api.example/v1/client-relay?deviceId=dev%201&token=t%26k"},
        {"WSS://api.example", "wss://api.example/v1/client-relay?deviceId=dev%201&token=t%26k"},
        {"ws://api.example", "ws://api.example/v1/client-relay?deviceId=dev%201&token=t%26k"},
        {"ftp://api.example", std::nullopt},
        {"api.example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto r = RelayRFBTransport::relayRequest(c.base, "dev 1", "t&k");
        ASSERT_EQ(r.has_value(), c.url.has_value());
        if (!r) continue;
        EXPECT_EQ(r->text(), *c.url);
        EXPECT_EQ(r->redactedText().find("t%26k"), std::string::npos);
        ASSERT_EQ(r->headers.size(), 1u);
        EXPECT_EQ(r->headers[0].second, "Bearer t&k");
    }
}

class RelayRFBTransportTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<FakeSignalSocket> socket;
    std::shared_ptr<RelayRFBTransport> transport = std::make_shared<RelayRFBTransport>(
        io.get_executor(),
        [this](const SignalSocketRequest& r) {
            socket = std::make_shared<FakeSignalSocket>(io.get_executor(), r);
            return socket;
        },
        "dev", "tok", "https://backend.test");
    std::optional<Result<void, RFBFailure>> started;

    void beginStart() {
        asio::co_spawn(
            io, [this]() -> Task<void> { started = co_await transport->start(); }, asio::detached);
        settle();
    }
    void settle() {
        io.restart();
        io.poll();
    }
    void open() {
        beginStart();
        socket->deliver(Msg::string(R"({"type":"ready"})"));
        settle();
        ASSERT_TRUE(started && started->ok());
    }
};

TEST_F(RelayRFBTransportTest, WaitsForReadyKeepingEarlyBytesAndIgnoringOtherTexts) {
    beginStart();
    ASSERT_TRUE(socket && socket->resumed);
    EXPECT_EQ(socket->request.text(), "wss://backend.test/v1/client-relay?deviceId=dev&token=tok");
    socket->deliver(Msg::data("RFB "));
    for (const char* ignored :
         {R"({"type":"hello"})", "not json", "[1,2]", R"({"type":"close"})", R"({"type":7})"})
        socket->deliver(Msg::string(ignored));
    settle();
    EXPECT_FALSE(started.has_value());
    socket->deliver(Msg::string(R"({"type":"ready"})"));
    socket->deliver(Msg::data("003.008\n"));
    settle();
    ASSERT_TRUE(started && started->ok());
    EXPECT_EQ(**runTask(io, transport->recv(12)), "RFB 003.008\n");
}

TEST_F(RelayRFBTransportTest, FailuresBeforeReadyCarryTheirMessage) {
    beginStart();
    const std::string refusal = R"({"type":"error","reason":"host offline","code":4})";
    socket->deliver(Msg::string(refusal));
    settle();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->error().description(), "Tunnel unavailable: Relay refused session: " + refusal);

    transport = std::make_shared<RelayRFBTransport>(
        io.get_executor(),
        [this](const SignalSocketRequest& r) {
            socket = std::make_shared<FakeSignalSocket>(io.get_executor(), r);
            return socket;
        },
        "dev", "tok", "https://backend.test");
    started.reset();
    beginStart();
    socket->failWith({SignalSocketError::Kind::handshakeRefused, "HTTP 401 from backend.test:443"});
    settle();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->error().description(),
              "Tunnel unavailable: Relay closed before ready: HTTP 401 from backend.test:443");
}

TEST_F(RelayRFBTransportTest, ReadsSpanMessagesAndEndAfterCloseOnceTheBufferIsUsed) {
    open();
    for (const char* piece : {"abcd", "efgh", "ijkl"}) socket->deliver(Msg::data(piece));
    EXPECT_EQ(**runTask(io, transport->recv(10)), "abcdefghij");
    socket->deliver(Msg::string(R"({"type":"close"})"));
    EXPECT_EQ(**runTask(io, transport->recv(2)), "kl");
    auto more = runTask(io, transport->recv(1));
    EXPECT_EQ(more->error(), RFBFailure(RFBError::transportClosed()));
    EXPECT_TRUE(runTask(io, transport->recv(0))->ok());
}

// One relay message of 64 KiB of Bell bytes, read a byte at a time as the client reads messages: the
// executor runs other work between the reads, and every byte comes out in order.
TEST_F(RelayRFBTransportTest, ALargeMessageReadByteByByteLetsTheExecutorRunOtherWork) {
    open();
    std::string bells(64u << 10, '\x02');
    bells.back() = '\x03';
    socket->deliver(Msg::data(bells));
    std::size_t read = 0, readWhenOtherWorkRan = 0;
    bool last = false, otherRan = false;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            for (std::size_t i = 0; i < bells.size(); ++i) {
                auto byte = co_await transport->recv(1);
                if (!byte) co_return;
                ++read;
                last = *byte == std::string(1, '\x03');
            }
        },
        asio::detached);
    asio::post(io, [&] {
        readWhenOtherWorkRan = read;
        otherRan = true;
    });
    io.restart();
    while ((read < bells.size() || !otherRan) && io.run_one()) {
    }
    EXPECT_EQ(read, bells.size());
    EXPECT_TRUE(last);
    EXPECT_GT(readWhenOtherWorkRan, 0u);
    EXPECT_LE(readWhenOtherWorkRan, RelayRFBTransport::yieldAfterReads);
}

TEST_F(RelayRFBTransportTest, SendsAreDataMessagesAndCloseSaysGoodbyeOnce) {
    open();
    ASSERT_TRUE(runTask(io, transport->send("hi"))->ok());
    runTask(io, transport->close());
    ASSERT_EQ(socket->sent.size(), 2u);
    EXPECT_EQ(socket->sent[0], Msg::data("hi"));
    EXPECT_EQ(socket->sent[1], Msg::string(R"({"type":"close","reason":"client ended"})"));
    EXPECT_EQ(socket->cancelCode, 1001);
    runTask(io, transport->close());
    EXPECT_EQ(socket->sent.size(), 2u);
    EXPECT_EQ(runTask(io, transport->send("x"))->error(), RFBFailure(RFBError::transportClosed()));
}

TEST_F(RelayRFBTransportTest, UnreadBytesBeforeReadyAreCapped) {
    beginStart();
    socket->deliver(Msg::data(std::string(RelayRFBTransport::maxUnreadBytes, 'x')));
    socket->deliver(Msg::data("y"));
    settle();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->error().description(),
              "Tunnel unavailable: Relay sent more than 16777216 bytes before ready");
}

// A send that the peer never takes (it stopped reading) does not hold close() up: the socket is
// dropped at once, without the goodbye that would have to wait behind it, which fails the send in
// flight and the one queued after it.
TEST_F(RelayRFBTransportTest, CloseDropsTheSocketAtOnceBehindAStuckSend) {
    open();
    socket->holdSends = true;
    std::optional<Result<void, RFBFailure>> stuck, queued;
    asio::co_spawn(
        io, [&]() -> Task<void> { stuck = co_await transport->send("stuck"); }, asio::detached);
    asio::co_spawn(
        io, [&]() -> Task<void> { queued = co_await transport->send("queued"); }, asio::detached);
    settle();
    ASSERT_EQ(socket->sendsInFlight, 1);
    EXPECT_TRUE(runTask(io, transport->close(), std::chrono::seconds(5)))
        << "close waited for the stuck send";
    settle();
    EXPECT_EQ(socket->cancelCode, 1006);
    EXPECT_TRUE(socket->sent.empty());
    ASSERT_TRUE(stuck && queued);
    EXPECT_EQ(stuck->error(), RFBFailure(RFBError::transportClosed()));
    EXPECT_EQ(queued->error(), RFBFailure(RFBError::transportClosed()));
}

// A read larger than what is held (a whole Raw picture) gathers the relay's messages into a buffer
// of its own: once it returns, the transport keeps none of those bytes, so the picture is held once,
// as over TCP, and the bytes after it are still there for the next read.
TEST_F(RelayRFBTransportTest, ALargeReadHoldsItsBytesOnce) {
    open();
    constexpr std::size_t count = 24u << 20, piece = 4u << 20;
    const std::size_t before = testing::liveHeapBytes();
    std::optional<Result<std::string, RFBFailure>> got;
    asio::co_spawn(
        io, [&]() -> Task<void> { got = co_await transport->recv(count); }, asio::detached);
    for (std::size_t sent = 0; sent < count; sent += piece)
        socket->deliver(Msg::data(std::string(piece, 'p')));
    socket->deliver(Msg::data("next"));
    io.restart();
    while (!got && io.run_one()) {
    }
    ASSERT_TRUE(got && got->ok());
    const std::size_t now = testing::liveHeapBytes();
    const std::size_t held = now > before ? now - before : 0;
    EXPECT_EQ((*got)->size(), count);
    EXPECT_LE(held, count + piece) << "the read's bytes are held " << static_cast<double>(held) / count
                                   << " times";
    got.reset();
    EXPECT_EQ(**runTask(io, transport->recv(4)), "next");
}

}  // namespace
}  // namespace zorv
