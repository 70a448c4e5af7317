// The chat sockets: the tunnel socket against a recording outbound side (queueing before the open,
// deliveries, close codes, the end of the outbound side), and the direct socket against a fake
// gateway on loopback (text and binary frames, the agent's close code, the message limit).

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/URLSessionChatSocket.hpp"
#include "ZorvAI/Chat/ZorvAIChatTunnelSocket.hpp"
#include "agent/FakeAgentServer.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

using testing::runTask;
using Msg = ZorvAIChatSocketMessage;
using Opcode = ZorvAIChatTunnelOpcode;

struct RecordingOutbound final : ZorvAIChatTunnelOutbound {
    std::vector<std::string> calls;
    void openTunnelSocket(const std::string& id, const std::string& path,
                          const std::vector<std::string>& protocols) override {
        std::string joined;
        for (const auto& p : protocols) joined += (joined.empty() ? "" : ",") + p;
        calls.push_back("open " + id + " " + path + " [" + joined + "]");
    }
    void sendTunnelFrame(const std::string& id, Opcode opcode, const std::string& base64) override {
        calls.push_back("frame " + id + (opcode == Opcode::text ? " text " : " binary ") + base64);
    }
    void closeTunnelSocket(const std::string& id, std::int64_t code, const std::string& reason) override {
        calls.push_back("close " + id + " " + std::to_string(code) + " '" + reason + "'");
    }
};

using Received = Result<Msg, ZorvAIChatSocketError>;

// Runs an operation that returns nothing to its end.
void run(boost::asio::io_context& io, Task<void> task) {
    EXPECT_TRUE(runTask(io, [](Task<void> t) -> Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task))));
}
ZorvAIChatSocketError closed(std::int64_t code) {
    return ZorvAIChatSocketClosed{code};
}

class TunnelSocketTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<RecordingOutbound> outbound = std::make_shared<RecordingOutbound>();
    std::shared_ptr<ZorvAIChatTunnelSocket> socket = std::make_shared<ZorvAIChatTunnelSocket>(
        io.get_executor(), "zorvai-chat-1", "/chat?x=1", std::vector<std::string>{"a", "b"}, outbound);

    void send(Msg m) {
        auto sent = runTask(io, socket->send(std::move(m)));
        ASSERT_TRUE(sent && sent->ok());
    }
    Received receive() { return runTask(io, socket->receive()).value_or(fail(closed(-1))); }
    // Starts a receive that waits; its outcome lands in the returned slot.
    std::shared_ptr<std::optional<Received>> startReceive() {
        auto slot = std::make_shared<std::optional<Received>>();
        boost::asio::co_spawn(
            io, [s = socket, slot]() -> Task<void> { slot->emplace(co_await s->receive()); },
            [](std::exception_ptr) {});
        io.restart();
        io.poll();
        return slot;
    }
};

TEST_F(TunnelSocketTest, QueuesUntilOpenedThenSendsInOrder) {
    run(io, socket->resume());
    run(io, socket->resume());
    send(Msg::text("h\u00e9llo \U0001F600"));
    send(Msg::data(std::string("\0\1", 2)));
    EXPECT_EQ(outbound->calls, (std::vector<std::string>{"open zorvai-chat-1 /chat?x=1 [a,b]"}));
    socket->deliverOpened("a");
    socket->deliverOpened(std::nullopt);
    send(Msg::text("after"));
    EXPECT_EQ(outbound->calls, (std::vector<std::string>{
                                   "open zorvai-chat-1 /chat?x=1 [a,b]",
                                   "frame zorvai-chat-1 text " + base64Encode("h\u00e9llo \U0001F600"),
                                   "frame zorvai-chat-1 binary AAE=",
                                   "frame zorvai-chat-1 text YWZ0ZXI=",
                               }));
}

TEST_F(TunnelSocketTest, OpenRequestsAndRetries) {
    socket->retryTunnelOpenIfNeeded();  // before resume: nothing
    EXPECT_TRUE(outbound->calls.empty());
    run(io, socket->resume());
    socket->retryTunnelOpenIfNeeded();
    EXPECT_EQ(outbound->calls.size(), 2u);
    socket->deliverOpened(std::nullopt);
    socket->retryTunnelOpenIfNeeded();  // open: nothing
    EXPECT_EQ(outbound->calls.size(), 2u);
    run(io, socket->close());
    run(io, socket->resume());  // closing is final
    socket->retryTunnelOpenIfNeeded();
    EXPECT_EQ(outbound->calls.back(), "close zorvai-chat-1 1000 ''");
    EXPECT_EQ(outbound->calls.size(), 3u);
}

TEST_F(TunnelSocketTest, NoQueuedFrameFollowsTheClientsClose) {
    run(io, socket->resume());
    send(Msg::text("queued"));
    run(io, socket->close(4001, std::string("bye \xff")));
    socket->deliverOpened(std::nullopt);  // the host's answer to the open crosses our close
    EXPECT_TRUE(socket->tunnelOpened());
    EXPECT_EQ(outbound->calls, (std::vector<std::string>{"open zorvai-chat-1 /chat?x=1 [a,b]",
                                                         "close zorvai-chat-1 4001 ''"}));
    auto sent = runTask(io, socket->send(Msg::text("late")));
    ASSERT_TRUE(sent);
    ASSERT_FALSE(sent->ok());
    EXPECT_EQ(sent->error(), closed(4001));
}

TEST_F(TunnelSocketTest, DeliveredFramesAndTheEnd) {
    socket->deliverFrame(Opcode::text, base64Encode("caf\xc3\xa9 \xff!"));
    socket->deliverFrame(Opcode::text, "not base64!");
    socket->deliverFrame(Opcode::binary, "AP8=");
    socket->deliverError("agent failed", 57);  // the end comes with the close alone
    socket->deliverClose(4000);
    socket->deliverClose(1000);
    socket->deliverFrame(Opcode::text, base64Encode("ignored"));
    EXPECT_EQ(receive(), Received(Msg::text("caf\xc3\xa9 \xef\xbf\xbd!")));
    EXPECT_EQ(receive(), Received(Msg::data(std::string("\0\xff", 2))));
    EXPECT_EQ(receive(), Received(fail(closed(4000))));
    EXPECT_EQ(receive(), Received(fail(closed(4000))));
}

TEST_F(TunnelSocketTest, WaitingReceiveIsAnswered) {
    auto first = startReceive();
    EXPECT_FALSE(*first);
    socket->deliverFrame(Opcode::text, base64Encode("one"));
    io.restart();
    io.poll();
    EXPECT_EQ(*first, Received(Msg::text("one")));

    auto waiting = startReceive();
    auto second = startReceive();  // outside the contract, still answered
    socket->deliverClose(1001);
    socket->deliverClose(1000);
    io.restart();
    io.poll();
    EXPECT_EQ(*waiting, Received(fail(closed(1001))));
    EXPECT_EQ(*second, Received(fail(closed(1001))));

    // Our own close fails a waiting receive with our code.
    auto other = std::make_shared<ZorvAIChatTunnelSocket>(io.get_executor(), "s2", "/",
                                                          std::vector<std::string>{}, outbound);
    auto slot = std::make_shared<std::optional<Received>>();
    boost::asio::co_spawn(
        io, [other, slot]() -> Task<void> { slot->emplace(co_await other->receive()); },
        [](std::exception_ptr) {});
    io.restart();
    io.poll();
    run(io, other->close(1000, std::nullopt));
    io.restart();
    io.poll();
    EXPECT_EQ(*slot, Received(fail(closed(1000))));
}

TEST_F(TunnelSocketTest, OutboundThatHasGoneAwayIsSkipped) {
    outbound.reset();
    run(io, socket->resume());
    socket->deliverOpened(std::nullopt);
    send(Msg::text("dropped"));
    run(io, socket->close());
    EXPECT_TRUE(socket->didClose());
    EXPECT_EQ(socket->closeCode(), 1000);
}

class DirectSocketTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    testing::FakeAgentServer gateway{io.get_executor(), testing::FakeAgentServer::Kind::openClaw};

    std::shared_ptr<URLSessionChatSocket> open() {
        SignalSocketRequest request;
        request.url = *http::Url::parse(gateway.baseUrl() + "/");
        return std::make_shared<URLSessionChatSocket>(io.get_executor(),
                                                      makeChatSocketFactory(io.get_executor())(request));
    }
};

TEST_F(DirectSocketTest, ReadsTextAndBinaryThenFailsWithTheAgentsCloseCode) {
    testing::FakeAgentServer::Feed feed;
    feed.messages = {{R"({"type":"event"})", false}, {std::string("\0\x01\xff", 3), true}};
    feed.closeCode = 1008;
    gateway.setFeed(feed);
    auto socket = open();
    run(io, socket->resume());
    auto sent = runTask(io, socket->send(Msg::text("hello")));
    ASSERT_TRUE(sent && sent->ok());
    EXPECT_EQ(runTask(io, socket->receive()), Received(Msg::text(R"({"type":"event"})")));
    EXPECT_EQ(runTask(io, socket->receive()), Received(Msg::data(std::string("\0\x01\xff", 3))));
    EXPECT_EQ(runTask(io, socket->receive()), Received(fail(closed(1008))));
}

TEST_F(DirectSocketTest, AMessageAboveTheLimitEndsTheSocket) {
    testing::FakeAgentServer::Feed feed;
    feed.messages = {{"small", false}, {std::string(URLSessionChatSocket::maxMessageBytes + 1, 'x'), false}};
    feed.then = testing::FakeAgentServer::Feed::Then::stayOpen;
    gateway.setFeed(feed);
    auto socket = open();
    run(io, socket->resume());
    EXPECT_EQ(runTask(io, socket->receive()), Received(Msg::text("small")));
    auto end = runTask(io, socket->receive());
    ASSERT_TRUE(end);
    ASSERT_FALSE(end->ok());
    EXPECT_EQ(end->error(), closed(1009));
}

TEST_F(DirectSocketTest, OurCloseReachesTheAgent) {
    testing::FakeAgentServer::Feed feed;
    feed.then = testing::FakeAgentServer::Feed::Then::stayOpen;
    gateway.setFeed(feed);
    auto socket = open();
    run(io, socket->resume());
    auto sent = runTask(io, socket->send(Msg::text("hi")));
    ASSERT_TRUE(sent && sent->ok());
    run(io, socket->close());
    auto end = runTask(io, socket->receive());
    ASSERT_TRUE(end && !end->ok());
    // Let the server read the close frame.
    for (int i = 0; i < 200 && !gateway.feedEnded(); ++i) io.run_one_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gateway.clientCloseCode(), 1000);
    EXPECT_EQ(gateway.receivedFromClient(), std::vector<std::string>{"hi"});
}

}  // namespace
}  // namespace zorv
