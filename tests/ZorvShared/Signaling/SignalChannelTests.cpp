// The signaling channel's state machine over a scripted socket and virtual time: connecting,
// presence, subscribers, the write queue, keep-alive, failures, back-off, revocation, stop() and
// destruction.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Logger.hpp"
#include "ZorvShared/Signaling/SignalChannel.hpp"
#include "support/FakeSignalSocket.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;
using Kind = SignalChannel::State::Kind;

const std::string kToken = "eyJhbGciOi.secret-token-value.sig";

SignalSocketMessage frame(const std::string& json) { return SignalSocketMessage::data(json); }
SignalSocketMessage helloAck(const std::string& online, const std::string& relay = "") {
    return frame(R"({"type":"helloAck","onlineDeviceIds":[)" + online + "]" +
                 (relay.empty() ? "" : R"(,"relayReachableDeviceIds":[)" + relay + "]") + "}");
}
SignalSocketMessage presence(const std::string& id, bool online, std::optional<bool> relay = std::nullopt) {
    std::string j = R"({"type":"presence","deviceId":")" + id + R"(","online":)" + (online ? "true" : "false");
    if (relay) j += std::string(R"(,"relayReachable":)") + (*relay ? "true" : "false");
    return frame(j + "}");
}
const std::string kEndSession = R"({"type":"endSession","sessionId":"S1","toDeviceId":"D1","reason":"host_ended"})";

class SignalChannelTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }
    void TearDown() override {
        channel.reset();
        run();
    }

    void make(std::string baseURL = "https://api.example.test", Duration keepAlive = 25s) {
        SignalChannelOptions options;
        options.clock = clock;
        options.keepAliveInterval = keepAlive;
        options.makeSocket = [this](const SignalSocketRequest& r) {
            auto s = std::make_shared<FakeSignalSocket>(io.get_executor(), r);
            sockets.push_back(s);
            return s;
        };
        channel = std::make_unique<SignalChannel>(io.get_executor(), std::move(baseURL), options);
        channel->setOnStateChange([this](const SignalChannel::State& s) { states.push_back(s); });
    }

    void run() {
        io.restart();
        io.poll();
    }
    void advance(Duration d) { clock->advance(d, io); }
    FakeSignalSocket& current() { return *sockets.back(); }

    // Starts and answers the hello: the channel is connected on a new socket.
    void connect(const std::string& online = R"("D2")") {
        channel->start(kToken, "D1");
        run();
        current().deliver(helloAck(online));
        run();
        ASSERT_EQ(channel->state().kind, Kind::connected);
    }

    std::optional<Result<void, SignalError>> send(SignalingMessage m) {
        std::optional<Result<void, SignalError>> out;
        boost::asio::co_spawn(io, [&, task = channel->send(std::move(m))]() mutable -> Task<void> {
            out.emplace(co_await std::move(task));
        }, [](std::exception_ptr) {});
        run();
        return out;
    }

    static SignalingMessage endSession() { return *decodeSignalingMessage(std::string_view(kEndSession)); }

    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::vector<std::shared_ptr<FakeSignalSocket>> sockets;
    std::vector<SignalChannel::State> states;
    std::unique_ptr<SignalChannel> channel;
};

TEST(SignalSocketRequestTest, SchemeHostPortPathAndToken) {
    struct Row {
        const char* base;
        const char* expected;  // the socket URL; empty: refused
    };
    const Row rows[] = {
        {"https://api.example.test:8443/api?x=1", "wss://api.example.test:8443/v1/signal?token=T%20k"},
        {"HTTPS://Api.Example.Test", "wss://api.example.test/v1/signal?token=T%20k"},
        {"wss://h.test", "wss://h.test/v1/signal?token=T%20k"},
        {"WsS://h.test/", "wss://h.test/v1/signal?token=T%20k"},
        {"http://127.0.0.1:8080/base/", "ws://127.0.0.1:8080/v1/signal?token=T%20k"},
        {"Ws://h.test", "ws://h.test/v1/signal?token=T%20k"},
        {"ftp://h.test", ""},
        {"httpx://h.test", ""},
        {"h.test:443", ""},
        {"https://", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        auto request = makeSignalSocketRequest(row.base, "T k");
        if (!*row.expected) {
            EXPECT_FALSE(request);
            continue;
        }
        ASSERT_TRUE(request);
        EXPECT_EQ(request->text(), row.expected);
        EXPECT_EQ(request->redactedText().find("token"), std::string::npos);
        EXPECT_EQ(request->timeout, 60s);
        ASSERT_EQ(request->headers.size(), 1u);
        EXPECT_EQ(request->headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer T k"}));
    }
}

TEST_F(SignalChannelTest, ConnectsWithHelloAndSendsOnlyWhenConnected) {
    EXPECT_FALSE(send(endSession())->ok());
    channel->start(kToken, "D1");
    channel->start(kToken, "D1");  // a second start while connecting opens nothing new
    run();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_TRUE(current().resumed);
    EXPECT_EQ(current().request.text(), "wss://api.example.test/v1/signal?token=" + kToken);
    EXPECT_EQ(states, std::vector<SignalChannel::State>{SignalChannel::State::connecting()});
    ASSERT_EQ(current().sent.size(), 1u);
    EXPECT_EQ(current().sent[0].kind, SignalSocketMessage::Kind::data);
    EXPECT_EQ(decodeSignalingMessage(std::string_view(current().sent[0].bytes)).value(),
              SignalingMessage::hello(SignalingMessage::Hello{"D1", 1}));

    auto refused = send(endSession());
    ASSERT_TRUE(refused && !refused->ok());
    EXPECT_EQ(refused->error().kind, SignalError::Kind::notConnected);

    current().deliver(helloAck(R"("D2","D3")", R"("R1")"));
    current().deliver(helloAck(R"("D2")"));  // the second ack changes the sets, not the state
    run();
    EXPECT_EQ(channel->state(), SignalChannel::State::connected());
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(channel->onlineDeviceIds(), (std::set<std::string>{"D2"}));
    EXPECT_TRUE(channel->relayReachableDeviceIds().empty());

    auto sent = send(endSession());
    ASSERT_TRUE(sent && sent->ok());
    EXPECT_EQ(current().sentTypes().back(), "endSession");
    EXPECT_EQ(current().sent.back().kind, SignalSocketMessage::Kind::data);
}

TEST_F(SignalChannelTest, PresenceUpdatesTheSetsBeforeSubscribersSeeTheMessage) {
    auto stream = channel->messages();
    std::vector<std::pair<SignalChannel::State, std::set<std::string>>> seen;
    boost::asio::co_spawn(io, [&]() -> Task<void> {
        while (auto m = co_await stream.next()) seen.emplace_back(channel->state(), channel->onlineDeviceIds());
    }, [](std::exception_ptr) {});
    connect(R"("D2")");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, SignalChannel::State::connected());
    EXPECT_EQ(seen[0].second, (std::set<std::string>{"D2"}));

    struct Row {
        SignalSocketMessage message;
        std::set<std::string> online, relay;
    };
    const Row rows[] = {
        {presence("R1", false, true), {"D2"}, {"R1"}},
        {presence("D2", false), {}, {"R1"}},            // relay membership stays as it was
        {presence("R1", true, true), {"R1"}, {}},       // online wins over the relay
        {presence("D3", false, true), {"R1"}, {"D3"}},
        {presence("D3", false, false), {"R1"}, {}},
        {SignalSocketMessage::string(R"({"type":"presence","deviceId":"D4","online":true})"), {"R1", "D4"}, {}},
        {frame(R"({"type":"presence","deviceId":"D5"})"), {"R1", "D4"}, {}},  // undecodable: nothing
        {frame("not json"), {"R1", "D4"}, {}},
        {helloAck(R"("D9")"), {"D9"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message.bytes);
        current().deliver(row.message);
        run();
        EXPECT_EQ(channel->onlineDeviceIds(), row.online);
        EXPECT_EQ(channel->relayReachableDeviceIds(), row.relay);
    }
    EXPECT_EQ(seen.size(), 8u);  // every decodable message, none of the broken ones
    EXPECT_EQ(channel->state(), SignalChannel::State::connected());
}

TEST_F(SignalChannelTest, SubscribersGetLaterMessagesInOrderAcrossRestarts) {
    connect();
    current().deliver(frame(kEndSession));
    run();
    auto first = channel->messages();   // subscribed after the first message: does not get it
    auto second = channel->messages();
    {
        auto dropped = channel->messages();  // gone before anything arrives
    }
    current().deliver(presence("D7", true));
    run();
    channel->stop();
    connect();
    current().deliver(frame(kEndSession));
    run();
    for (auto* stream : {&first, &second}) {
        std::vector<std::string> types;
        while (auto m = stream->poll()) types.emplace_back(m->typeName());
        EXPECT_EQ(types, (std::vector<std::string>{"presence", "helloAck", "endSession"}));
    }
}

TEST_F(SignalChannelTest, WritesTakeTurnsOnTheSocket) {
    channel->start(kToken, "D1");
    current().holdSends = true;
    run();  // the hello is in flight and held
    current().deliver(helloAck(R"("D2")"));
    run();
    std::optional<Result<void, SignalError>> a, b;
    for (auto* out : {&a, &b}) {
        boost::asio::co_spawn(io, [&, out, task = channel->send(endSession())]() mutable -> Task<void> {
            out->emplace(co_await std::move(task));
        }, [](std::exception_ptr) {});
    }
    run();
    EXPECT_EQ(current().sendsInFlight, 1);
    for (int i = 0; i < 3; ++i) {
        current().releaseSends();
        run();
    }
    EXPECT_EQ(current().maxSendsInFlight, 1);
    EXPECT_EQ(current().sentTypes(), (std::vector<std::string>{"hello", "endSession", "endSession"}));
    EXPECT_TRUE(a && a->ok() && b && b->ok());
}

TEST_F(SignalChannelTest, HelloAgainAfterEverySixthPong) {
    connect();
    for (int ping = 1; ping <= 12; ++ping) {
        advance(25s);
        ASSERT_EQ(current().pings.size(), 1u) << "ping " << ping;
        current().answerPings();
        run();
    }
    EXPECT_EQ(current().sentTypes(), (std::vector<std::string>{"hello", "hello", "hello"}));
    EXPECT_EQ(sockets.size(), 1u);
    EXPECT_EQ(channel->state(), SignalChannel::State::connected());
}

TEST_F(SignalChannelTest, MissingPongWithinOneIntervalFailsTheSocket) {
    connect();
    advance(25s);
    ASSERT_EQ(current().pings.size(), 1u);
    advance(25s - 1ms);
    EXPECT_EQ(channel->state(), SignalChannel::State::connected());
    advance(1ms);
    EXPECT_EQ(channel->state().kind, Kind::failed);
    EXPECT_NE(channel->state().failureText.find("no pong within 25 s"), std::string::npos);
    EXPECT_EQ(sockets[0]->cancelCode, 1006);
    EXPECT_TRUE(channel->onlineDeviceIds().empty());
    advance(1s);
    EXPECT_EQ(sockets.size(), 2u);
    EXPECT_EQ(channel->state(), SignalChannel::State::connecting());
}

TEST_F(SignalChannelTest, BackoffDoublesToThirtySecondsAndHelloAckResetsIt) {
    channel->start(kToken, "D1");
    run();
    auto failAndMeasure = [&] {
        const std::size_t before = sockets.size();
        current().failWith(SignalSocketError{SignalSocketError::Kind::connectionLost, "reset"});
        run();
        EXPECT_EQ(channel->state().kind, Kind::failed);
        Duration waited = 0s;
        while (sockets.size() == before && waited < 60s) {
            advance(1s);
            waited += 1s;
        }
        return std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    };
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 7; ++i) waits.push_back(failAndMeasure());
    EXPECT_EQ(waits, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 30, 30}));
    current().deliver(helloAck(""));
    run();
    EXPECT_EQ(failAndMeasure(), 1);
    // Each failure and each reconnect told the owner: failed, then connecting again.
    EXPECT_GE(states.size(), 16u);
}

TEST_F(SignalChannelTest, RevokedCloseStopsReconnectingButCapitalisedWordDoesNot) {
    struct Row {
        const char* reason;
        Kind expected;
        std::size_t socketsAfterTenSeconds;
    };
    const Row rows[] = {{"device_auth_revoked", Kind::authRevoked, 1}, {"device_auth_Revoked", Kind::failed, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        sockets.clear();
        make();
        connect();
        current().failWith(SignalSocketError{SignalSocketError::Kind::closed, "closed by the server (code 1008)"},
                           std::string(row.reason));
        run();
        EXPECT_EQ(channel->state().kind, row.expected);
        EXPECT_TRUE(channel->onlineDeviceIds().empty());
        advance(10s);
        EXPECT_EQ(sockets.size(), row.socketsAfterTenSeconds);
    }
}

TEST_F(SignalChannelTest, ErrorsOfReplacedSocketsChangeNothing) {
    channel->start(kToken, "D1");
    sockets[0]->holdSends = true;
    run();  // the first socket's hello is still being written
    channel->stop();
    channel->start(kToken, "D1");
    ASSERT_EQ(sockets.size(), 2u);
    run();  // now the old hello fails, on a socket that is no longer current
    current().deliver(helloAck(R"("D2")"));
    run();
    EXPECT_EQ(channel->state(), SignalChannel::State::connected());
    EXPECT_EQ(states, (std::vector<SignalChannel::State>{SignalChannel::State::connecting(),
                                                         SignalChannel::State::disconnected(),
                                                         SignalChannel::State::connecting(),
                                                         SignalChannel::State::connected()}));
    EXPECT_FALSE(sockets[1]->cancelCode);
    EXPECT_EQ(sockets[0]->cancelCode, 1001);
}

TEST_F(SignalChannelTest, StopWithReconnectPendingConnectsNoMore) {
    connect();
    current().failWith(SignalSocketError{SignalSocketError::Kind::connectionLost, "reset"});
    run();
    channel->stop();
    EXPECT_EQ(channel->state(), SignalChannel::State::disconnected());
    advance(120s);
    EXPECT_EQ(sockets.size(), 1u);
    EXPECT_EQ(clock->sleeperCount(), 0u);

    // Stopping a live socket closes it with 1001, and its late error is ignored.
    connect();
    channel->stop();
    EXPECT_EQ(current().cancelCode, 1001);
    run();
    EXPECT_EQ(channel->state(), SignalChannel::State::disconnected());
    EXPECT_TRUE(channel->onlineDeviceIds().empty());
    advance(120s);
    EXPECT_EQ(sockets.size(), 2u);
}

TEST_F(SignalChannelTest, FailureTextsAndLogsNeverCarryTheToken) {
    std::vector<std::string> logged;
    Logger::setSinkForTesting([&](const LogRecord& r) { logged.push_back(r.message); });
    connect();
    // A lower layer that leaks the request target into its error text.
    current().failWith(SignalSocketError{SignalSocketError::Kind::connectionLost,
                                         "read wss://api.example.test/v1/signal?token=" + kToken + ": reset"});
    run();
    advance(1s);
    current().failWith(SignalSocketError{SignalSocketError::Kind::connectionLost, "broken pipe"});  // hello fails
    run();
    Logger::setSinkForTesting({});
    ASSERT_GE(states.size(), 4u);
    for (const auto& s : states) EXPECT_EQ(s.failureText.find(kToken), std::string::npos) << s.failureText;
    EXPECT_NE(states[2].failureText.find("<token>"), std::string::npos);
    for (const auto& line : logged) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_FALSE(logged.empty());
}

TEST_F(SignalChannelTest, HelloFailureIsTheChannelsOwnError) {
    channel->start(kToken, "D1");
    current().failWith(SignalSocketError{SignalSocketError::Kind::connectionLost, "broken pipe"});
    run();
    ASSERT_EQ(channel->state().kind, Kind::failed);
    // The hello's send failed before the receive loop noticed: either report names the socket.
    EXPECT_NE(channel->state().failureText.find("broken pipe"), std::string::npos);

    sockets.clear();
    make();
    channel->start(kToken, "D1");
    current().holdSends = true;
    run();
    current().failWith(SignalSocketError{SignalSocketError::Kind::connectionLost, "broken pipe"});
    EXPECT_EQ(channel->state().kind, Kind::connecting);  // nothing ran yet
    run();
    EXPECT_EQ(channel->state().kind, Kind::failed);

    // A hello that cannot be sent on a socket that is otherwise up: the text is the channel's own
    // error, in its domain with code -1, around the send error's description.
    sockets.clear();
    make();
    channel->start(kToken, "D1");
    current().failSends = SignalSocketError{SignalSocketError::Kind::connectionLost, "broken pipe"};
    run();
    ASSERT_EQ(channel->state().kind, Kind::failed);
    EXPECT_EQ(channel->state().failureText, R"(Error Domain=SignalChannel Code=-1 "hello failed: broken pipe")");
    EXPECT_EQ(current().cancelCode, 1006);
}

TEST_F(SignalChannelTest, NothingReachesADestroyedChannel) {
    auto stream = channel->messages();
    std::optional<std::optional<SignalingMessage>> lastRead;
    boost::asio::co_spawn(io, [&]() -> Task<void> { lastRead.emplace(co_await stream.next()); },
                          [](std::exception_ptr) {});
    connect();
    lastRead.reset();
    boost::asio::co_spawn(io, [&]() -> Task<void> { lastRead.emplace(co_await stream.next()); },
                          [](std::exception_ptr) {});
    advance(25s);  // a ping waits for its pong
    current().holdSends = true;
    std::optional<Result<void, SignalError>> queued;
    boost::asio::co_spawn(io, [&, task = channel->send(endSession())]() mutable -> Task<void> {
        queued.emplace(co_await std::move(task));
    }, [](std::exception_ptr) {});
    run();
    auto socket = sockets.back();
    channel.reset();
    EXPECT_EQ(socket->cancelCode, 1001);
    // Late events of every kind: they find no channel and touch nothing.
    socket->answerPings();
    socket->deliver(frame(kEndSession));
    socket->releaseSends();
    run();
    advance(5min);
    EXPECT_EQ(states.size(), 2u);
    ASSERT_TRUE(lastRead);
    EXPECT_FALSE(*lastRead);  // the stream ended with the channel
    EXPECT_TRUE(queued && !queued->ok());
    EXPECT_EQ(clock->sleeperCount(), 0u);

    // A channel destroyed from inside its own callback while it fails, with a reconnect due.
    make();
    channel->setOnStateChange([this](const SignalChannel::State& s) {
        if (s.kind == Kind::failed) channel.reset();
    });
    connect();
    current().failWith(SignalSocketError{SignalSocketError::Kind::connectionLost, "reset"});
    run();
    EXPECT_FALSE(channel);
    const auto count = sockets.size();
    advance(60s);
    EXPECT_EQ(sockets.size(), count);
}

}  // namespace
}  // namespace zorv::testing
