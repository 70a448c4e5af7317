// The Beast WebSocket under the signaling channel and the AI tunnel, against a peer of our own on
// loopback that stops reading: pings asked for while a long send cannot finish, and the end of such
// a socket.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/AsyncLatch.hpp"
#include "ZorvShared/Signaling/SignalSocket.hpp"
#include "http/TestHttpServer.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

class BeastSocketBehindAStuckSend : public ::testing::Test {
protected:
    // Runs the context until the condition holds or the (real-time) limit passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        io.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
        return done();
    }

    boost::asio::io_context io;
    testing::TestHttpServer peer{io.get_executor()};
    AsyncLatch release{io.get_executor()};
};

// Three pings asked for while an 8 MiB send waits on a peer that reads nothing put one ping on its
// way, not three: the stream keeps one ping waiting behind a write, and a second would take the
// first one's place, which then never ends and holds the socket. The two earlier waits are told they
// were replaced; when the socket is dropped, the send, the last wait and the socket itself all end.
TEST_F(BeastSocketBehindAStuckSend, PingsMeanwhileAreOneAndTheDroppedSocketIsFreed) {
    bool accepted = false;
    peer.setWebSocketHandler(
        [&](std::shared_ptr<testing::TestWebSocket>, testing::RecordedRequest) -> Task<void> {
            accepted = true;
            co_await release.wait();  // holds the connection open, reading nothing
        });
    SignalSocketRequest request;
    request.url = *http::Url::parse(peer.baseUrl() + "/agent");
    auto socket = makeBeastSignalSocketFactory(io.get_executor())(request);
    socket->resume();

    std::optional<Result<void, SignalSocketError>> sent;
    boost::asio::co_spawn(
        io, socket->send(SignalSocketMessage::data(std::string(8u << 20, 's'))),
        [&](std::exception_ptr, Result<void, SignalSocketError> r) { sent = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return accepted; }));
    EXPECT_FALSE(runUntil([&] { return sent.has_value(); }, 300ms))
        << "the send was meant to wait on the peer";

    std::vector<std::optional<std::optional<SignalSocketError>>> answers(3);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        socket->sendPing([&answers, i](std::optional<SignalSocketError> e) { answers[i] = std::move(e); });
        runUntil([] { return false; }, 20ms);
    }
    ASSERT_TRUE(answers[0] && answers[1]);
    EXPECT_TRUE(*answers[0] && *answers[1]) << "replaced, not answered";
    EXPECT_FALSE(answers[2]);

    const std::weak_ptr<SignalSocket> weak = socket;
    socket->cancel(1006, std::nullopt);
    socket.reset();
    EXPECT_TRUE(runUntil([&] { return weak.expired() && sent.has_value(); }, 5s))
        << "the socket was never freed";
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);
    ASSERT_TRUE(answers[2]);
    EXPECT_TRUE(*answers[2]);
    release.open();
}

}  // namespace
}  // namespace zorv
