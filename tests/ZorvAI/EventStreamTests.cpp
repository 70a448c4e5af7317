// The agent event feed: message parsing, the challenge answer, and the live WebSocket feed against a
// fake agent on loopback, including split, malformed, oversized, garbage and endless streams.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "ZorvAI/Agents/ZorvAILiveEventStream.hpp"
#include "agent/FakeAgentServer.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

using testing::FakeAgentServer;
using testing::runTask;
using Message = testing::TestWebSocket::Message;
using EndKind = ZorvAIEventStreamEnd::Kind;
using EventKind = ZorvAIProviderEvent::Kind;

TEST(ZorvAIEventParsing, MessageShapes) {
    struct Case {
        std::string text;
        std::optional<std::string> title;  // nothing: no event
        std::optional<std::string> body;
        EventKind kind;
    };
    const std::vector<Case> cases = {
        {R"({"type":"notification","title":"Done","body":"All good"})", "Done", "All good",
         EventKind::notification()},
        {R"({"method":"agent.progress","params":{"message":"half way"}})", "agent.progress", "half way",
         EventKind::unknown("claw")},
        {"plain text, not JSON", "Zorv AI", std::nullopt, EventKind::unknown("claw")},
        {R"({"event":"connect.challenge","payload":{}})", std::nullopt, std::nullopt, EventKind::unknown("")},
        {R"({"event":"connect.ack"})", std::nullopt, std::nullopt, EventKind::unknown("")},
        // A challenge named only in "method" is an ordinary event.
        {R"({"method":"connect.challenge"})", "connect.challenge", std::nullopt, EventKind::unknown("claw")},
        {R"({"event":"chat.delta","title":5,"text":"hi"})", "chat.delta", "hi", EventKind::unknown("chat.delta")},
        {R"({"title":"t","body":3,"message":"m","type":"note"})", "t", "m", EventKind::unknown("claw")},
        {R"({"params":{"body":"pb","message":"pm"}})", "Zorv AI", "pb", EventKind::unknown("claw")},
        {R"({"params":"not an object","text":7})", "Zorv AI", std::nullopt, EventKind::unknown("claw")},
        {"[1,2,3]", "Zorv AI", std::nullopt, EventKind::unknown("claw")},
        {std::string(300, '[') + std::string(300, ']'), "Zorv AI", std::nullopt, EventKind::unknown("claw")},
    };
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1234));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        auto e = ZorvAIEventParsing::parse(c.text, ZorvAIProvider::claw, at);
        if (!c.title) {
            EXPECT_FALSE(e);
            continue;
        }
        ASSERT_TRUE(e);
        EXPECT_EQ(e->title, *c.title);
        EXPECT_EQ(e->body, c.body);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->raw, c.text);
        EXPECT_EQ(e->receivedAt, at);
        EXPECT_EQ(e->provider, ZorvAIProvider::claw);
    }
    EXPECT_EQ(ZorvAIEventParsing::parse("x", ZorvAIProvider::hermes)->kind, EventKind::unknown("hermes"));
}

TEST(ZorvAIEventParsing, ChallengeAnswerIsBuiltAsJson) {
    EXPECT_EQ(ZorvAIEventParsing::challengeAnswer("token", "abc"),
              R"({"method":"connect","params":{"auth":{"token":"abc"}},"id":1})");
    // Quotes and braces in the token or field name cannot add members or change the shape.
    const std::string token = R"(a"},"admin":true,"x":{"b\)";
    auto j = nlohmann::json::parse(ZorvAIEventParsing::challengeAnswer("to\"ken", token));
    EXPECT_EQ(j.size(), 3u);
    EXPECT_EQ(j["params"]["auth"].size(), 1u);
    EXPECT_EQ(j["params"]["auth"]["to\"ken"], token);
    // Bytes that are not UTF-8 still give valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(ZorvAIEventParsing::challengeAnswer("token", "\xff\xfe")));
}

class LiveEventStreamTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    FakeAgentServer agent{io.get_executor(), FakeAgentServer::Kind::openClaw};

    ZorvAIProviderConnection conn(std::optional<std::string> token, ZorvAIProviderConnection::AuthStyle style,
                                  std::string path = "/") {
        return ZorvAIProviderConnection(
            ZorvAIProvider::claw, *ZorvAIURL::parse(agent.baseUrl() + "/"), std::move(token),
            std::move(style), ZorvAIURL::parse("ws://127.0.0.1:" + std::to_string(agent.port()) + path),
            std::nullopt, true, std::nullopt);
    }

    std::vector<ZorvAIProviderEvent> drain(ZorvAIEventStream& stream) {
        std::vector<ZorvAIProviderEvent> out;
        while (auto e = runTask(io, stream.next())) {
            if (!*e) break;
            out.push_back(std::move(**e));
        }
        return out;
    }

    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        io.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline)
            io.run_one_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(done()) << "condition not reached";
    }
};

TEST_F(LiveEventStreamTest, AnswersTheChallengeAndParsesEveryShape) {
    const std::string token = R"(s3"cret)";
    FakeAgentServer::Feed feed;
    feed.challenge = true;
    feed.token = token;
    feed.messages = {
        Message{R"({"type":"notification","title":"Build","body":"green"})"},
        Message{R"({"type":"notification","title":"Split","body":"in four frames"})", false, 4},
        Message{"\xff\xfe\xfd", true},  // not UTF-8: skipped
        Message{R"({"method":"agent.progress","params":{"message":"binary json"}})", true},
        Message{""},  // empty: skipped
        Message{"not json at all"},
        Message{R"({"note":"mentions connect.challenge in passing"})"},  // answered as a challenge
        Message{R"({"event":"connect.ack"})"},
        Message{R"({"title":"last"})"},
    };
    feed.then = FakeAgentServer::Feed::Then::stayOpen;
    agent.setFeed(feed);
    ZorvAILiveEventStream live(io.get_executor());
    auto stream =
        live.subscribe(conn(token, ZorvAIProviderConnection::AuthStyle::wsChallengeResponse("token")));
    std::vector<ZorvAIProviderEvent> events;
    while (events.size() < 5) {
        auto e = runTask(io, stream.next());
        ASSERT_TRUE(e && *e);
        events.push_back(std::move(**e));
    }
    EXPECT_EQ(events[4].title, "last");
    stream.end();
    runUntil([&] { return agent.feedEnded(); });
    EXPECT_EQ(stream.endReason()->kind, EndKind::cancelled);
    EXPECT_EQ(events[0].kind, EventKind::notification());
    EXPECT_EQ(events[0].title, "Build");
    EXPECT_EQ(events[1].body, "in four frames");
    EXPECT_EQ(events[2].title, "agent.progress");
    EXPECT_EQ(events[2].body, "binary json");
    EXPECT_EQ(events[3].title, "Zorv AI");
    EXPECT_EQ(events[3].raw, "not json at all");

    const auto sent = agent.receivedFromClient();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(sent[0]),
              nlohmann::json::parse(R"({"method":"connect","params":{"auth":{"token":"s3\"cret"}},"id":1})"));
    EXPECT_EQ(sent[1], sent[0]);
    const auto upgrade = agent.http().lastRequest();
    EXPECT_FALSE(upgrade.hasHeader("Authorization"));
    EXPECT_FALSE(upgrade.hasHeader("Origin"));
    EXPECT_FALSE(upgrade.hasHeader("Sec-WebSocket-Protocol"));
}

TEST_F(LiveEventStreamTest, WithoutATokenTheChallengeGoesToTheParser) {
    FakeAgentServer::Feed feed;
    feed.messages = {Message{R"({"event":"connect.challenge"})"},
                     Message{R"({"method":"connect.challenge"})"}};
    agent.setFeed(feed);
    ZorvAILiveEventStream live(io.get_executor());
    auto stream =
        live.subscribe(conn(std::nullopt, ZorvAIProviderConnection::AuthStyle::wsChallengeResponse("token")));
    auto events = drain(stream);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "connect.challenge");
    EXPECT_TRUE(agent.receivedFromClient().empty());
}

TEST_F(LiveEventStreamTest, AWrongChallengeAnswerIsClosedByTheAgent) {
    FakeAgentServer::Feed feed;
    feed.challenge = true;
    feed.token = "right";
    feed.messages = {Message{R"({"title":"secret"})"}};
    agent.setFeed(feed);
    ZorvAILiveEventStream live(io.get_executor());
    auto stream =
        live.subscribe(conn("wrong", ZorvAIProviderConnection::AuthStyle::wsChallengeResponse("token")));
    EXPECT_TRUE(drain(stream).empty());
    EXPECT_EQ(stream.endReason()->kind, EndKind::closedByAgent);
}

TEST_F(LiveEventStreamTest, EndingTheStreamClosesTheSocketNormally) {
    FakeAgentServer::Feed feed;
    feed.messages = {Message{R"({"title":"one"})"}};
    feed.then = FakeAgentServer::Feed::Then::stayOpen;
    agent.setFeed(feed);
    ZorvAILiveEventStream live(io.get_executor());
    {
        auto stream = live.subscribe(conn(std::nullopt, ZorvAIProviderConnection::AuthStyle::none()));
        auto first = runTask(io, stream.next());
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->title, "one");
    }
    runUntil([&] { return agent.feedEnded(); });
    EXPECT_EQ(agent.clientCloseCode(), 1000);
}

TEST_F(LiveEventStreamTest, MisbehavingAgentsAreCutOffWithAStatus) {
    struct Case {
        std::string name;
        FakeAgentServer::Feed feed;
        ZorvAILiveEventStream::Options options;
        EndKind expected;
    };
    std::vector<Case> cases;
    {
        Case c{"a message over the size limit", {}, {}, EndKind::protocolError};
        c.options.maxMessageBytes = 1024;
        c.feed.messages = {Message{R"({"title":"ok"})"}, Message{std::string(4096, 'x'), false, 3}};
        c.feed.then = FakeAgentServer::Feed::Then::stayOpen;
        cases.push_back(c);
    }
    {
        Case c{"an endless flood the reader does not keep up with", {}, {}, EndKind::backlogFull};
        c.options.backlog.maxBacklogEvents = 16;
        c.feed.then = FakeAgentServer::Feed::Then::flood;
        cases.push_back(c);
    }
    {
        Case c{"nothing but unreadable frames", {}, {}, EndKind::garbage};
        c.options.maxUnreadableInARow = 8;
        c.feed.messages.assign(20, Message{"\xc3\x28", true});
        c.feed.then = FakeAgentServer::Feed::Then::stayOpen;
        cases.push_back(c);
    }
    {
        Case c{"a dropped connection", {}, {}, EndKind::connectionFailed};
        c.feed.messages = {Message{R"({"title":"ok"})"}};
        c.feed.then = FakeAgentServer::Feed::Then::drop;
        cases.push_back(c);
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent.setFeed(c.feed);
        ZorvAILiveEventStream live(io.get_executor(), c.options);
        auto stream = live.subscribe(conn(std::nullopt, ZorvAIProviderConnection::AuthStyle::none()));
        if (c.expected == EndKind::backlogFull) runUntil([&] { return stream.endReason().has_value(); });
        (void)drain(stream);
        ASSERT_TRUE(stream.endReason());
        EXPECT_EQ(stream.endReason()->kind, c.expected) << *stream.endReason();
        // The agent's side ends too: nothing keeps the socket open.
        runUntil([&] { return agent.feedEnded(); });
        agent.setFeed({});
    }
}

TEST_F(LiveEventStreamTest, NoFeedOpensNothing) {
    ZorvAILiveEventStream live(io.get_executor());
    auto c = conn("t", ZorvAIProviderConnection::AuthStyle::none());
    c.eventsURL.reset();
    auto stream = live.subscribe(c);
    EXPECT_TRUE(drain(stream).empty());
    EXPECT_EQ(stream.endReason()->kind, EndKind::noFeed);
    EXPECT_EQ(agent.http().connectionCount(), 0u);
}

TEST(LiveEventStreamHermes, TheTokenTravelsInTheFeedAddress) {
    boost::asio::io_context io;
    FakeAgentServer hermes(io.get_executor(), FakeAgentServer::Kind::hermes);
    hermes.setPageToken("h tok");
    FakeAgentServer::Feed feed;
    feed.messages = {Message{R"({"type":"notification","title":"Hermes says hi"})"}};
    hermes.setFeed(feed);
    ZorvAILiveEventStream live(io.get_executor());
    for (const std::string token : {"h%20tok", "wrong"}) {
        SCOPED_TRACE(token);
        auto c = ZorvAIProviderConnection(
            ZorvAIProvider::hermes, *ZorvAIURL::parse(hermes.baseUrl() + "/"), "h tok",
            ZorvAIProviderConnection::AuthStyle::header("X-Hermes-Session-Token"),
            ZorvAIURL::parse("ws://127.0.0.1:" + std::to_string(hermes.port()) +
                             "/api/events?token=" + token),
            std::nullopt, true, std::nullopt);
        auto stream = live.subscribe(c);
        std::vector<ZorvAIProviderEvent> events;
        while (auto e = runTask(io, stream.next())) {
            if (!*e) break;
            events.push_back(**e);
        }
        EXPECT_EQ(events.size(), token == "wrong" ? 0u : 1u);
        if (!events.empty()) {
            EXPECT_EQ(events[0].provider, ZorvAIProvider::hermes);
        }
    }
}

}  // namespace
}  // namespace zorv
