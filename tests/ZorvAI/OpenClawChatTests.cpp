// The OpenClaw chat session and its direct transport against scripted gateways on loopback: the
// whole conversation end to end (signed connect verified by the gateway, queued send, history, deltas,
// tool activity, completion, abort, close 1008), then the handshake's rules one by one.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.hpp"
#include "ZorvAI/Chat/OpenClawChatTransport.hpp"
#include "ZorvAI/Chat/URLSessionChatSocket.hpp"
#include "ZorvAI/Chat/ZorvAIChatLaunch.hpp"
#include "agent/ChatGatewayScripts.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

using nlohmann::json;
using testing::ChatGatewayRecord;
using testing::chatMessage;
using testing::runTask;
using testing::TestHttpServer;
using testing::TestWebSocket;
using State = ZorvAIChatTransportState;
using Opened = Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>;

constexpr std::int64_t kSignedAt = 1'700'000'000'000;  // the virtual clock's start, in milliseconds

// Gateway scripts. Free coroutines: their state lives in their own frames, not in a handler that a
// later test case replaces.
Task<void> threeChallenges(std::shared_ptr<TestWebSocket> ws, std::shared_ptr<ChatGatewayRecord> record) {
    {
        std::vector<std::string> frames = {R"({"type":"event","event":"connect.challenge"})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);
    {
        std::vector<std::string> frames = {
            R"({"type":"event","event":"connect.challenge","payload":{"nonce":"a"}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);
    {
        std::vector<std::string> frames = {R"({"type":"res","event":"connect.challenge","nonce":"b"})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);
    std::string why;
    co_await ws->close(1000, std::move(why));
}

// After the handshake: three more challenges (never answered), an acknowledged run r1, then the end of
// another run r0; the client's abort that follows is recorded.
Task<void> challengesAndRunsAfterHello(std::shared_ptr<TestWebSocket> ws,
                                       std::shared_ptr<ChatGatewayRecord> record) {
    {
        std::vector<std::string> frames = {
            R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n"}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);  // connect
    {
        std::vector<std::string> frames = {
            R"({"type":"res","id":"1","ok":true,"payload":{"auth":{"scopes":["operator.write"]}}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);  // chat.history
    {
        std::vector<std::string> frames = {
            R"({"type":"event","event":"connect.challenge","payload":{"nonce":"x"}})",
            R"({"type":"event","event":"connect.challenge","payload":{"nonce":"y"}})",
            R"({"type":"event","event":"connect.challenge"})",
            R"({"type":"res","id":"9","ok":true,"payload":{"runId":"r1"}})",
            R"({"type":"event","event":"chat","payload":{"state":"aborted","runId":"r0"}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);  // the client's abort
    std::string why;
    co_await ws->close(1000, std::move(why));
}

Task<void> readOnlyHello(std::shared_ptr<TestWebSocket> ws, std::shared_ptr<ChatGatewayRecord> record) {
    {
        std::vector<std::string> frames = {
            R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n"}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);
    // A successful response carrying the handshake, as some gateways answer the connect request.
    {
        std::vector<std::string> frames = {
            R"({"type":"res","id":"1","ok":true,"payload":{"auth":{"scopes":["operator.read",7]}}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);  // the history request, nothing before it
    {
        std::vector<std::string> frames = {
            R"({"type":"res","ok":false,"error":{"code":"E1","message":"late"}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }  // ignored
    {
        std::vector<std::string> frames = {R"({"type":"hello-ok","auth":{"scopes":["operator.write"]}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }  // ignored
    {
        std::vector<std::string> frames = {
            R"({"type":"event","event":"chat","payload":{"state":"delta","deltaText":"x"}})"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    co_await testing::receiveClientJson(*ws, *record);  // waits for the client's close
}

Task<void> refuseConnect(std::shared_ptr<TestWebSocket> ws, std::string error) {
    std::string frame = R"({"type":"res","ok":false,"error":)" + error + "}";
    co_await ws->sendText(std::move(frame));
    auto rest = co_await ws->receive();  // the client's close
    (void)rest;
}

// Frames the session must survive (not JSON, not an object, invalid UTF-8, empty), then the end.
Task<void> oddFramesThenEnd(std::shared_ptr<TestWebSocket> ws, int code) {
    {
        std::vector<std::string> frames = {"not json"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    {
        std::vector<std::string> frames = {"[1,2]"};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    std::string broken =
        "{\"type\":\"event\",\"event\":\"chat\",\"payload\":{\"state\":\"delta\",\"deltaText\":\"\xff\"}}";
    co_await ws->sendBinary(std::move(broken));
    {
        std::vector<std::string> frames = {""};
        co_await testing::sendFrames(*ws, std::move(frames));
    }
    std::string why;
    if (code == 0)
        ws->drop();
    else
        co_await ws->close(code, std::move(why));
}

class OpenClawChatTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    TestHttpServer gateway{io.get_executor()};
    std::shared_ptr<ChatGatewayRecord> record = std::make_shared<ChatGatewayRecord>();
    ZorvAIDeviceIdentity identity = ZorvAIDeviceIdentityStore::loadOrCreate(std::nullopt);
    int identityLoads = 0;

    OpenClawChatSession::Options options() {
        OpenClawChatSession::Options o;
        o.clock = std::make_shared<VirtualClock>();
        o.loadIdentity = [this] {
            ++identityLoads;
            return identity;
        };
        return o;
    }
    OpenClawChatTransport transport() {
        return OpenClawChatTransport(io.get_executor(), makeChatSocketFactory(io.get_executor()),
                                     ZorvAIChatWireFormat::defaultOperatorScopes,
                                     ZorvAIChatLaunch::directClientIdentity(), options());
    }
    ZorvAIProviderConnection connection(std::optional<std::string> token = "gw-token",
                                        bool withEvents = true) {
        std::optional<ZorvAIURL> events;
        if (withEvents) events = ZorvAIURL::parse("ws://127.0.0.1:" + std::to_string(gateway.port()));
        return ZorvAIProviderConnection(ZorvAIProvider::claw, *ZorvAIURL::parse(gateway.baseUrl() + "/"),
                                        std::move(token), ZorvAIProviderConnection::AuthStyle::none(), events,
                                        std::nullopt, true, std::nullopt);
    }
    // A gateway whose every connection runs `script`.
    void script(std::function<Task<void>(std::shared_ptr<TestWebSocket>)> body) {
        // body is called, not awaited in place: the coroutine it returns owns its state.
        gateway.setWebSocketHandler([body](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest) {
            return body(std::move(ws));
        });
    }
    std::shared_ptr<ZorvAIChatSession> open() {
        auto t = transport();
        auto opened = runTask(io, t.openSession(connection()));
        EXPECT_TRUE(opened && opened->ok());
        return opened && opened->ok() ? opened->value() : nullptr;
    }
    std::vector<ZorvAIChatEvent> eventsToEnd(ZorvAIChatSession& chat) {
        return runTask(io, testing::readChatEventsUntil(chat.events(), nullptr))
            .value_or(std::vector<ZorvAIChatEvent>{});
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& r : record->requests)
            out.push_back(r.value("id", "?") + " " + r.value("method", "?"));
        return out;
    }
};

TEST_F(OpenClawChatTest, WholeConversationOverADirectSocket) {
    std::optional<testing::RecordedRequest> upgrade;
    gateway.setWebSocketHandler([&](std::shared_ptr<TestWebSocket> ws, testing::RecordedRequest request) {
        upgrade = request;
        return testing::openClawGatewayScript(std::move(ws), record, "gw-token", kSignedAt);
    });
    auto t = transport();
    auto outcome = runTask(
        io, [](OpenClawChatTransport& tr, ZorvAIProviderConnection c) -> Task<testing::OpenClawDriveOutcome> {
            auto opened = co_await tr.openSession(std::move(c));
            if (!opened) co_return testing::OpenClawDriveOutcome{};
            co_return co_await testing::driveOpenClawChat(opened.value());
        }(t, connection()));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(record->finished);
    EXPECT_TRUE(record->signatureVerified) << record->requests.at(0).dump();

    // The token travels only inside the connect request.
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(upgrade->path, "/");
    EXPECT_FALSE(upgrade->query);
    EXPECT_FALSE(upgrade->hasHeader("Authorization"));
    EXPECT_FALSE(upgrade->hasHeader("Sec-WebSocket-Protocol"));

    EXPECT_EQ(methods(), (std::vector<std::string>{"1 connect", "2 chat.send", "3 chat.history",
                                                   "4 chat.send", "5 chat.abort"}));
    const auto& connect = record->requests[0]["params"];
    EXPECT_EQ(connect["auth"], (json{{"token", "gw-token"}}));
    EXPECT_EQ(connect["minProtocol"], 3);
    EXPECT_EQ(connect["maxProtocol"], 4);
    EXPECT_EQ(connect["role"], "operator");
    EXPECT_EQ(connect["scopes"], json(ZorvAIChatWireFormat::defaultOperatorScopes));
    EXPECT_EQ(connect["client"]["id"], "openclaw-ios");
    EXPECT_EQ(record->requests[1]["params"]["message"], "first");
    EXPECT_EQ(record->requests[1]["params"]["sessionKey"], "agent:main:zorv");
    EXPECT_EQ(record->requests[1]["params"]["thinking"], "low");
    EXPECT_EQ(record->requests[1]["params"]["timeoutMs"], 30000);
    EXPECT_EQ(record->requests[2]["params"], (json{{"sessionKey", "agent:main:zorv"}, {"limit", 50}}));
    EXPECT_EQ(record->requests[4]["params"], (json{{"sessionKey", "agent:main:zorv"}, {"runId", "run-2"}}));

    EXPECT_TRUE(outcome->queuedSendOk);
    EXPECT_TRUE(outcome->abortOk);
    const std::vector<ZorvAIChatEvent> expected = {
        ZorvAIChatEvent::transport(State::connected({"operator.read", "operator.write"})),
        ZorvAIChatEvent::history({{"user", "earlier question"}, {"assistant", "earlier reply"}}),
        ZorvAIChatEvent::delta({"run-1", "Hel", false}),
        ZorvAIChatEvent::delta({"run-1", "lo", false}),
        ZorvAIChatEvent::activity(
            {"run-1", "t1", "open /tmp/shot.png", ZorvAIChatActivity::Status::completed, "/tmp/shot.png"}),
        ZorvAIChatEvent::completed({"run-1", ZorvAIAssistantMessage{"assistant", "Hello", std::nullopt},
                                    ZorvAIChatUsage{3, 2}, std::nullopt}),
        ZorvAIChatEvent::delta({"run-2", "Wor", false}),
        ZorvAIChatEvent::aborted("run-2", std::nullopt),
        ZorvAIChatEvent::transport(State::sendRequiresOperatorApproval()),
    };
    EXPECT_EQ(outcome->events, expected);
    ASSERT_TRUE(outcome->sendAfterEnd);
    EXPECT_EQ(*outcome->sendAfterEnd, ZorvAIChatError{ZorvAIChatTransportError::notConnected});
}

TEST_F(OpenClawChatTest, ChallengesAreAnsweredEachTimeAndSignedOnlyWithANonce) {
    script([r = record](std::shared_ptr<TestWebSocket> ws) { return threeChallenges(std::move(ws), r); });
    auto chat = open();
    ASSERT_TRUE(chat);
    EXPECT_EQ(eventsToEnd(*chat),
              std::vector<ZorvAIChatEvent>{ZorvAIChatEvent::transport(State::disconnected())});
    ASSERT_EQ(methods(), (std::vector<std::string>{"1 connect", "2 connect", "3 connect"}));
    EXPECT_FALSE(record->requests[0]["params"].contains("device"));
    EXPECT_TRUE(testing::verifyOpenClawConnect(record->requests[1], "a", "gw-token", kSignedAt));
    EXPECT_TRUE(testing::verifyOpenClawConnect(record->requests[2], "b", "gw-token", kSignedAt));
    EXPECT_EQ(record->requests[2]["params"]["device"]["id"], identity.deviceId);
    EXPECT_EQ(identityLoads, 1);
}

// A gateway cannot make the client sign its nonces once connected, and the end of another run does
// not make the client forget the run it would abort.
TEST_F(OpenClawChatTest, ChallengesAfterTheHandshakeAreIgnoredAndAbortKeepsTheCurrentRun) {
    script([r = record](std::shared_ptr<TestWebSocket> ws) {
        return challengesAndRunsAfterHello(std::move(ws), r);
    });
    auto chat = open();
    ASSERT_TRUE(chat);
    auto seen = runTask(io, testing::readChatEventsUntil(chat->events(), [](const ZorvAIChatEvent& e) {
                            return e.get<ZorvAIChatAborted>() != nullptr;
                        }));
    ASSERT_TRUE(seen && !seen->empty());
    EXPECT_TRUE(runTask(io, chat->abort())->ok());
    eventsToEnd(*chat);
    ASSERT_EQ(methods(), (std::vector<std::string>{"1 connect", "2 chat.history", "3 chat.abort"}));
    EXPECT_EQ(record->requests[2]["params"]["runId"], "r1");
}

TEST_F(OpenClawChatTest, ReadOnlyHelloKeepsMessagesQueuedAndRefusesSends) {
    script([r = record](std::shared_ptr<TestWebSocket> ws) { return readOnlyHello(std::move(ws), r); });
    auto t = transport();
    auto chat = runTask(io, [](OpenClawChatTransport& tr, ZorvAIProviderConnection c) -> Task<Opened> {
        auto opened = co_await tr.openSession(std::move(c));
        auto queued = chatMessage("queued");
        if (opened) (void)co_await opened.value()->send(std::move(queued));
        co_return opened;
    }(t, connection()));
    ASSERT_TRUE(chat && chat->ok());
    auto session = chat->value();
    auto head = runTask(io, testing::readChatEventsUntil(session->events(), [](const ZorvAIChatEvent& e) {
                            return e.get<ZorvAIChatDelta>() != nullptr;
                        }));
    ASSERT_TRUE(head);
    EXPECT_EQ(*head,
              (std::vector<ZorvAIChatEvent>{ZorvAIChatEvent::transport(State::connected({"operator.read"})),
                                            ZorvAIChatEvent::delta({std::nullopt, "x", false})}));
    auto refused = runTask(io, session->send(chatMessage("now")));
    ASSERT_TRUE(refused && !refused->ok());
    EXPECT_EQ(refused->error(), ZorvAIChatError{ZorvAIChatTransportError::sendRequiresOperatorApproval});
    EXPECT_EQ(methods(), (std::vector<std::string>{"1 connect", "2 chat.history"}));
    EXPECT_EQ(record->requests[1]["params"]["sessionKey"], "agent:main:main");
    EXPECT_TRUE(testing::runTask(io, session->close()));
    EXPECT_TRUE(testing::runTask(io, session->close()));  // a second close does nothing
    EXPECT_TRUE(eventsToEnd(*session).empty());           // and no event follows a close
    auto late = runTask(io, session->abort());
    ASSERT_TRUE(late && !late->ok());
    EXPECT_EQ(late->error(), ZorvAIChatError{ZorvAIChatTransportError::notConnected});
}

TEST_F(OpenClawChatTest, RefusedConnectEndsWithTheGatewaysReason) {
    struct Case {
        const char* error;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"code":"E1","message":"denied"})", "E1: denied"},
        {R"({"code":"","message":"denied"})", "denied"},
        {R"({"code":"E1","details":{"code":"DEVICE"},"message":""})", "DEVICE"},
        {"{}", "the gateway rejected the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error = c.error;
        script([error](std::shared_ptr<TestWebSocket> ws) { return refuseConnect(std::move(ws), error); });
        auto chat = open();
        ASSERT_TRUE(chat);
        // abort before the hello is refused and sends nothing
        auto early = runTask(io, chat->abort());
        ASSERT_TRUE(early && !early->ok());
        EXPECT_EQ(early->error(), ZorvAIChatError{ZorvAIChatTransportError::notConnected});
        EXPECT_EQ(eventsToEnd(*chat),
                  std::vector<ZorvAIChatEvent>{ZorvAIChatEvent::transport(State::connectRejected(c.reason))});
    }
}

TEST_F(OpenClawChatTest, SocketEndIsOneTransportEvent) {
    struct Case {
        int code;  // 0: the connection drops without a close frame
        State state;
    };
    const Case cases[] = {{1008, State::sendRequiresOperatorApproval()},
                          {1000, State::disconnected()},
                          {4403, State::disconnected()},
                          {0, State::disconnected()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const int code = c.code;
        script([code](std::shared_ptr<TestWebSocket> ws) { return oddFramesThenEnd(std::move(ws), code); });
        auto chat = open();
        ASSERT_TRUE(chat);
        EXPECT_EQ(eventsToEnd(*chat),
                  (std::vector<ZorvAIChatEvent>{ZorvAIChatEvent::delta({std::nullopt, "\xef\xbf\xbd", false}),
                                                ZorvAIChatEvent::transport(c.state)}));
    }
}

TEST_F(OpenClawChatTest, TransportNeedsTheGatewayAddress) {
    auto t = transport();
    auto opened = runTask(io, t.openSession(connection("gw-token", false)));
    ASSERT_TRUE(opened && !opened->ok());
    EXPECT_EQ(opened->error(), ZorvAIChatError{ZorvAIChatTransportError::missingChatEndpoint});
    EXPECT_EQ(gateway.requestCount(), 0u);
}

}  // namespace
}  // namespace zorv
