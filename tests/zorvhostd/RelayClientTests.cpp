// The relay client and its tunnel against a fake relay (TLS with a test CA, or plain) and a fake
// TCP server standing in for the VNC server. Timers run on a virtual clock; sockets are real.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "zorvhostd/RelayClient.hpp"
#include "zorvhostd/RelaySocket.hpp"
#include "zorvhostd/TunnelSession.hpp"
#include "zorvhostd/support/FakeRelay.hpp"
#include "zorvhostd/support/TestSupport.hpp"

namespace zorv::hostd {
namespace {

using namespace std::chrono_literals;
using test::FakeRelay;
using test::RelayFrame;
using Json = nlohmann::json;

constexpr const char* token = "secret-token-123";

class RelayClientTest : public ::testing::Test {
protected:
    RelayConfig configFor(const FakeRelay& r) {
        RelayConfig config;
        config.relay = *RelayEndpoint::parse(r.url());
        config.caFile = test::certPath("ca.pem");
        config.credentialPath = dir.file("zorvhostd-token.json");
        config.tunnelPort = vnc.port();
        return config;
    }
    void writeCredential() {
        test::writeFile(dir.file("zorvhostd-token.json"), std::string(R"({"deviceId":"dev-1","token":")") + token + "\"}");
    }
    void start(const RelayConfig& config) {
        client = std::make_shared<RelayClient>(io, clock, config);
        client->setRunning();
        client->connect();
    }
    bool wait(const std::function<bool()>& done) { return test::waitFor(io, done); }
    void startConnected(bool tls = true) {
        relay = std::make_unique<FakeRelay>(tls);
        writeCredential();
        start(configFor(*relay));
        ASSERT_TRUE(wait([&] { return client->phase() == RelayClient::Phase::connected; })) << log.dump();
    }
    // The JSON of every text frame connection i has received.
    std::vector<Json> texts(std::size_t i = 0) {
        std::vector<Json> out;
        for (const auto& frame : relay->frames(i, RelayFrame::Kind::text)) out.push_back(Json::parse(frame.data));
        return out;
    }
    std::vector<Json> closeFrames(std::size_t i = 0) {
        std::vector<Json> out;
        for (auto& json : texts(i))
            if (json["type"] == "close") out.push_back(json);
        return out;
    }
    void openSession(const std::string& id, std::size_t tcpConnections = 1) {
        relay->sendText(0, Json({{"type", "connect"}, {"sessionId", id}}).dump());
        ASSERT_TRUE(wait([&] {
            return vnc.connectionCount() == tcpConnections && log.contains("tunnel-open(:" + std::to_string(vnc.port()) +
                                                                          ") — session " + id);
        })) << log.dump();
    }

    boost::asio::io_context io;
    VirtualClock clock{[this] {
        io.restart();
        io.poll();
    }};
    test::LogCapture log;
    test::TempDir dir;
    test::FakeTcpServer vnc;
    std::unique_ptr<FakeRelay> relay;
    std::shared_ptr<RelayClient> client;
};

TEST_F(RelayClientTest, RegisterIsTheFirstFrameWithTheCredentialHeaders) {
    startConnected();
    ASSERT_TRUE(wait([&] { return !relay->frames(0).empty(); }));
    auto frames = relay->frames(0);
    ASSERT_EQ(frames[0].kind, RelayFrame::Kind::text);
    EXPECT_EQ(Json::parse(frames[0].data), Json({{"type", "register"}, {"deviceId", "dev-1"}}));
    auto headers = relay->headers(0);
    EXPECT_EQ(headers["authorization"], std::string("Bearer ") + token);
    EXPECT_EQ(headers["x-zorv-device-id"], "dev-1");
    EXPECT_EQ(headers.count("sec-websocket-protocol"), 0u);
    EXPECT_EQ(relay->target(0), "/v1/host-relay");
    EXPECT_TRUE(log.contains("ws-connecting — " + relay->url() + " (deviceId dev-1)"));
    EXPECT_TRUE(log.contains("ws-open — relay socket up; register-sent (deviceId dev-1)"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
}

TEST_F(RelayClientTest, CredentialWithControlCharactersNeverReachesTheUpgradeOrTheLog) {
    relay = std::make_unique<FakeRelay>(false);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"CR LF in the token", R"({"deviceId":"dev-1","token":"tok\r\nX-Injected: 1"})"},
        {"LF in the device id", R"({"deviceId":"dev-1\nX-Injected: 1","token":"tok"})"},
        {"NUL in the token", R"({"deviceId":"dev-1","token":"tok\u0000X-Injected"})"},
        {"NUL in the device id", R"({"deviceId":"dev-1\u0000X-Injected","token":"tok"})"},
    };
    const std::string refused = "no-credential-idle — credential present but unusable (credential deviceId/token "
                                "holds a control character); will retry in 30s";
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        test::writeFile(dir.file("zorvhostd-token.json"), content);
        const std::size_t before = log.count(refused);
        start(configFor(*relay));
        EXPECT_EQ(log.count(refused), before + 1) << log.dump();
        // No socket was opened: the client waits for the next credential attempt.
        EXPECT_EQ(client->phase(), RelayClient::Phase::idle);
        EXPECT_EQ(clock.nextDelay(), 30000ms);
        client.reset();
    }
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("X-Injected"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << line.text;
    }
    EXPECT_EQ(relay->connectionCount(), 0u);
}

TEST_F(RelayClientTest, MissingCredentialIdlesAndRetriesEveryThirtySeconds) {
    relay = std::make_unique<FakeRelay>(true);
    start(configFor(*relay));
    const std::string idle = "no-credential-idle — no credential at " + dir.file("zorvhostd-token.json") +
                             " yet (P2 enrollment not installed?); will retry in 30s";
    EXPECT_EQ(log.count(idle), 1u);
    EXPECT_EQ(clock.nextDelay(), 30000ms);
    clock.advance(30s);
    EXPECT_EQ(log.count(idle), 2u);

    // The network coming back retries at once and waits 30 s again.
    client->reconnectNow();
    EXPECT_TRUE(log.contains("reachability up — reconnecting relay immediately (cancelling backoff wait)"));
    EXPECT_EQ(log.count(idle), 3u);
    EXPECT_EQ(clock.nextDelay(), 30000ms);
    EXPECT_EQ(client->backoff(), 1000ms);

    test::writeFile(dir.file("zorvhostd-token.json"), R"({"deviceId":"","token":"x"})");
    clock.advance(30s);
    EXPECT_TRUE(log.contains("no-credential-idle — credential present but unusable (credential JSON missing "
                             "deviceId/token); will retry in 30s"));
    EXPECT_EQ(relay->connectionCount(), 0u);

    writeCredential();
    clock.advance(30s);
    EXPECT_TRUE(wait([&] { return client->phase() == RelayClient::Phase::connected; })) << log.dump();
}

TEST_F(RelayClientTest, ASecondConnectIsRefusedWhileASessionIsActive) {
    startConnected();
    openSession("s1");
    for (const char* id : {"s2", "s1"}) {
        SCOPED_TRACE(id);
        relay->sendText(0, Json({{"type", "connect"}, {"sessionId", id}}).dump());
        ASSERT_TRUE(wait([&] {
            auto closes = closeFrames();
            return !closes.empty() && closes.back()["sessionId"] == id;
        })) << log.dump();
        EXPECT_EQ(closeFrames().back(),
                  Json({{"type", "close"}, {"sessionId", id}, {"reason", "host busy: single session only"}}));
        EXPECT_TRUE(log.contains(std::string("rejecting connect for session ") + id +
                                 " — session s1 already active (P3 single-session)"));
    }
    EXPECT_EQ(client->activeSessionId(), "s1");
    EXPECT_EQ(vnc.connectionCount(), 1u);
    EXPECT_FALSE(vnc.peerClosed(0));
}

TEST_F(RelayClientTest, BackendCloseIsEchoedWithItsReason) {
    startConnected();
    struct Case {
        Json frame;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {Json({{"type", "close"}, {"sessionId", "s1"}, {"reason", "viewer left"}}), "viewer left"},
        {Json({{"type", "close"}, {"sessionId", "s2"}}), "backend close"},
        {Json({{"type", "close"}, {"sessionId", "s3"}, {"reason", 42}}), "backend close"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        const std::string id = c.frame["sessionId"];
        SCOPED_TRACE(id);
        openSession(id, ++n);
        // A close for another session changes nothing.
        relay->sendText(0, Json({{"type", "close"}, {"sessionId", "other"}}).dump());
        relay->sendText(0, c.frame.dump());
        ASSERT_TRUE(wait([&] { return closeFrames().size() == n; })) << log.dump();
        EXPECT_EQ(closeFrames().back(), Json({{"type", "close"}, {"sessionId", id}, {"reason", c.reason}}));
        EXPECT_EQ(log.count("tunnel-closed — session " + id + ": " + c.reason), 1u);
        EXPECT_TRUE(log.contains("close-request — session other (no reason)"));
        EXPECT_FALSE(client->activeSessionId());
        EXPECT_TRUE(wait([&] { return vnc.peerClosed(n - 1); }));
    }
}

TEST_F(RelayClientTest, BackoffDoublesToSixtySecondsAndResetsAfterARegister) {
    relay = std::make_unique<FakeRelay>(true);
    relay->setRejectStatus(401);
    writeCredential();
    start(configFor(*relay));
    const std::string dropped = "ws-dropped(ws upgrade/register send failed: WebSocket upgrade refused with HTTP status 401)";
    ASSERT_TRUE(wait([&] { return log.count(dropped) == 1; })) << log.dump();
    const std::vector<Millis> expected = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(clock.nextDelay(), expected[k]);
        EXPECT_EQ(client->phase(), RelayClient::Phase::idle);
        clock.advance(expected[k]);
        ASSERT_TRUE(wait([&] { return log.count(dropped) == k + 2; })) << log.dump();
    }
    relay->setRejectStatus(0);
    clock.advance(*clock.nextDelay());
    ASSERT_TRUE(wait([&] { return client->phase() == RelayClient::Phase::connected; })) << log.dump();
    EXPECT_EQ(client->backoff(), 1000ms);

    // The relay going away is a receive error; the next wait is 1 s again.
    relay->abort(relay->connectionCount() - 1);
    ASSERT_TRUE(wait([&] { return log.contains("ws-dropped(ws receive error: "); })) << log.dump();
    EXPECT_EQ(clock.nextDelay(), 1000ms);
}

TEST_F(RelayClientTest, TcpBurstReachesTheRelayInOrderInFramesOfAtMost64KiB) {
    startConnected();
    openSession("s1");
    std::string burst(200'000, '\0');
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    vnc.send(0, burst);
    auto binaryBytes = [&] {
        std::size_t total = 0;
        for (auto& frame : relay->frames(0, RelayFrame::Kind::binary)) total += frame.data.size();
        return total;
    };
    ASSERT_TRUE(wait([&] { return binaryBytes() >= burst.size(); })) << log.dump();
    std::string joined;
    auto frames = relay->frames(0, RelayFrame::Kind::binary);
    for (auto& frame : frames) {
        EXPECT_LE(frame.data.size(), 65536u);
        EXPECT_FALSE(frame.data.empty());
        joined += frame.data;
    }
    EXPECT_GE(frames.size(), 4u);
    EXPECT_TRUE(joined == burst);

    // Relay to TCP: frames are written in order; an empty frame writes nothing.
    relay->sendBinary(0, "RFB 003.008\n");
    relay->sendBinary(0, "");
    relay->sendBinary(0, std::string(100'000, 'x'));
    EXPECT_TRUE(wait([&] { return vnc.received(0).size() == 12 + 100'000; }));
    EXPECT_EQ(vnc.received(0), "RFB 003.008\n" + std::string(100'000, 'x'));
}

// One byte of a flood that cannot be mistaken for a shifted copy of itself.
char floodByte(std::size_t offset) { return static_cast<char>((offset * 131 + offset / 4093) & 0xFF); }

TEST_F(RelayClientTest, ASlowLocalServerHoldsBackTheRelayInsteadOfFillingMemory) {
    startConnected(false);
    openSession("s1");
    constexpr std::size_t frameBytes = 1 << 20;
    constexpr std::size_t frameCount = 64;
    constexpr std::size_t limit = TunnelSession::maxQueuedInboundBytes + frameBytes;
    auto flood = [&] {
        for (std::size_t k = 0; k < frameCount; ++k) {
            std::string frame(frameBytes, '\0');
            for (std::size_t i = 0; i < frameBytes; ++i) frame[i] = floodByte(k * frameBytes + i);
            relay->sendBinary(0, frame);
        }
    };

    // The local server stops reading: the daemon queues at most its limit (plus the frame that
    // filled it) and leaves the rest with the relay.
    vnc.setReading(false);
    flood();
    ASSERT_TRUE(wait([&] { return client->relayReadPaused(); })) << log.dump();
    EXPECT_LE(client->tunnelQueuedBytes(), limit);
    EXPECT_GT(relay->unsentBytes(0), 0u);

    // Reading again drains the queue and resumes the relay; every byte arrives, in order.
    vnc.setReading(true);
    ASSERT_TRUE(test::waitFor(io, [&] { return vnc.receivedSize(0) == frameCount * frameBytes; }, 60s))
        << vnc.receivedSize(0);
    const std::string received = vnc.received(0);
    std::size_t mismatch = 0;
    while (mismatch < received.size() && received[mismatch] == floodByte(mismatch)) ++mismatch;
    EXPECT_EQ(mismatch, received.size());
    EXPECT_FALSE(client->relayReadPaused());
    EXPECT_EQ(client->tunnelQueuedBytes(), 0u);

    // Stalled again, then closed by the local server: the session ends with its own reason, the
    // queue goes with it, and what the relay still holds is read and dropped.
    vnc.setReading(false);
    flood();
    ASSERT_TRUE(wait([&] { return client->relayReadPaused(); })) << log.dump();
    EXPECT_LE(client->tunnelQueuedBytes(), limit);
    vnc.close(0);
    ASSERT_TRUE(wait([&] { return closeFrames().size() == 1; })) << log.dump();
    EXPECT_EQ(closeFrames()[0]["reason"], "tunnel TCP EOF (screensharingd closed)");
    EXPECT_FALSE(client->activeSessionId());
    EXPECT_EQ(client->tunnelQueuedBytes(), 0u);
    ASSERT_TRUE(wait([&] { return relay->unsentBytes(0) == 0 && !client->relayReadPaused(); })) << log.dump();
    vnc.setReading(true);
    openSession("s2", 2);
    EXPECT_EQ(client->phase(), RelayClient::Phase::connected);
}

TEST_F(RelayClientTest, ARelayThatNeverFinishesTheCloseAfterAProtocolViolationIsLeftWithinSeconds) {
    const std::string dropped = "ws-dropped(ws receive error: ";
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        const std::size_t drops = log.count(dropped);
        startConnected(tls);
        openSession("s1", tls ? 2 : 1);
        // A frame with a reserved bit set: the daemon fails the connection with a close (1002),
        // which the relay never answers.
        relay->setAnswerCloses(false);
        relay->sendRaw(0, std::string("\xC2\x01x", 3));
        ASSERT_TRUE(wait([&] { return !relay->frames(0, RelayFrame::Kind::close).empty(); })) << log.dump();
        EXPECT_EQ(relay->frames(0, RelayFrame::Kind::close)[0].closeCode, 1002);
        EXPECT_EQ(log.count(dropped), drops) << log.dump();

        clock.advance(5s);
        ASSERT_TRUE(wait([&] { return log.count(dropped) == drops + 1; })) << log.dump();
        EXPECT_EQ(log.count("tunnel-closed — session s1: ws dropped: ws receive error: "), drops + 1);
        EXPECT_EQ(clock.nextDelay(), 1000ms);
        clock.advance(1s);
        EXPECT_TRUE(wait([&] { return relay->connectionCount() == 2 && client->phase() == RelayClient::Phase::connected; }))
            << log.dump();
        client.reset();
        relay.reset();
    }
    EXPECT_FALSE(log.contains("keepalive"));
}

TEST_F(RelayClientTest, MissingPongDropsTheSocketAtTheSecondTick) {
    startConnected(false);
    relay->setAnswerPings(false);
    openSession("s1");
    clock.advance(20s);
    ASSERT_TRUE(wait([&] { return relay->frames(0, RelayFrame::Kind::ping).size() == 1; }));
    EXPECT_TRUE(client->pongPending());
    clock.advance(20s);
    EXPECT_TRUE(log.contains("ws-dropped(keepalive pong timeout)")) << log.dump();
    EXPECT_TRUE(log.contains("tunnel-closed — session s1: ws dropped: keepalive pong timeout"));
    ASSERT_TRUE(wait([&] { return !relay->frames(0, RelayFrame::Kind::close).empty(); }));
    EXPECT_EQ(relay->frames(0, RelayFrame::Kind::close)[0].closeCode, 1001);
    EXPECT_TRUE(closeFrames().empty());
    EXPECT_TRUE(wait([&] { return vnc.peerClosed(0); }));
    EXPECT_EQ(clock.nextDelay(), 1000ms);
}

TEST_F(RelayClientTest, AnsweredPingsKeepTheSocket) {
    startConnected();
    for (std::size_t k = 1; k <= 3; ++k) {
        clock.advance(20s);
        ASSERT_TRUE(wait([&] { return relay->frames(0, RelayFrame::Kind::ping).size() == k && !client->pongPending(); }));
    }
    EXPECT_EQ(client->phase(), RelayClient::Phase::connected);
    EXPECT_FALSE(log.contains("ws-dropped"));
}

// The local server stops reading while the relay floods: reading the relay pauses, and the relay's
// pong waits behind the flood it holds.
class PausedRelayTest : public RelayClientTest {
protected:
    static constexpr std::size_t frameBytes = 1 << 20;
    static constexpr std::size_t frameCount = 32;
    void pauseBehindAFlood() {
        startConnected(false);
        openSession("s1");
        vnc.setReading(false);
        for (std::size_t k = 0; k < frameCount; ++k) relay->sendBinary(0, std::string(frameBytes, 'v'));
        ASSERT_TRUE(wait([&] { return client->relayReadPaused(); })) << log.dump();
    }
    void drain() {
        vnc.setReading(true);
        ASSERT_TRUE(test::waitFor(
            io, [&] { return vnc.receivedSize(0) == frameCount * frameBytes; }, 60s))
            << vnc.receivedSize(0);
        EXPECT_FALSE(client->relayReadPaused());
    }
};

TEST_F(PausedRelayTest, AStalledLocalServerDoesNotCostAHealthyRelayItsConnection) {
    pauseBehindAFlood();
    clock.advance(20s);
    ASSERT_TRUE(wait([&] { return relay->frames(0, RelayFrame::Kind::ping).size() == 1; }));
    EXPECT_TRUE(client->pongPending()) << "the pong is queued behind the flood";
    // Ticks while paused neither drop the relay nor ping again.
    clock.advance(20s);
    clock.advance(20s);
    EXPECT_FALSE(log.contains("ws-dropped")) << log.dump();
    EXPECT_EQ(client->phase(), RelayClient::Phase::connected);
    EXPECT_EQ(client->activeSessionId(), "s1");
    EXPECT_EQ(relay->frames(0, RelayFrame::Kind::ping).size(), 1u);

    // The local server reads again: the flood goes through, then the pong.
    drain();
    ASSERT_TRUE(wait([&] { return !client->pongPending(); })) << log.dump();
    for (std::size_t k = 2; k <= 3; ++k) {
        clock.advance(20s);
        ASSERT_TRUE(wait(
            [&] { return relay->frames(0, RelayFrame::Kind::ping).size() == k && !client->pongPending(); }));
    }
    EXPECT_FALSE(log.contains("ws-dropped")) << log.dump();
    EXPECT_EQ(client->activeSessionId(), "s1");
}

TEST_F(PausedRelayTest, ARelayThatNeverAnswersIsStillDroppedOnceReadingResumes) {
    pauseBehindAFlood();
    relay->setAnswerPings(false);
    clock.advance(20s);
    ASSERT_TRUE(wait([&] { return relay->frames(0, RelayFrame::Kind::ping).size() == 1; }));
    clock.advance(20s);
    EXPECT_FALSE(log.contains("ws-dropped")) << log.dump();
    drain();
    EXPECT_TRUE(client->pongPending());
    // The first tick after the pause still allows for a pong behind the last of the data; the next
    // one, after a whole interval of reading, drops the relay.
    clock.advance(20s);
    EXPECT_FALSE(log.contains("ws-dropped")) << log.dump();
    clock.advance(20s);
    EXPECT_TRUE(log.contains("ws-dropped(keepalive pong timeout)")) << log.dump();
    EXPECT_TRUE(log.contains("tunnel-closed — session s1: ws dropped: keepalive pong timeout"));
    EXPECT_EQ(relay->frames(0, RelayFrame::Kind::ping).size(), 1u);
}

TEST_F(RelayClientTest, MalformedControlFramesAreLoggedAndIgnored) {
    startConnected();
    const std::string longText = "{" + std::string(300, 'x');
    const std::vector<std::string> bad = {"not json", "[1]", R"({"sessionId":"s1"})",
                                          R"({"type":"hello"})", R"({"type":"connect"})", longText};
    for (const auto& text : bad) relay->sendText(0, text);
    relay->sendText(0, R"({"type":"register","deviceId":"dev-1"})");
    openSession("s1");
    auto errors = 0u;
    for (const auto& line : log.lines()) {
        if (line.text.rfind("relay control frame unparseable, ignoring: ", 0) != 0) continue;
        ++errors;
        EXPECT_EQ(line.level, LogLevel::error);
        EXPECT_LE(line.text.size(), std::string("relay control frame unparseable, ignoring: ").size() + 120);
    }
    EXPECT_EQ(errors, bad.size());
    EXPECT_TRUE(log.contains("relay control frame unparseable, ignoring: {" + std::string(119, 'x')));
    EXPECT_EQ(client->phase(), RelayClient::Phase::connected);
}

TEST_F(RelayClientTest, TlsPeerAndHostNameAreVerified) {
    relay = std::make_unique<FakeRelay>(true);
    writeCredential();
    struct Case {
        const char* name;
        std::string ca;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"unknown CA", test::certPath("other-ca.pem"), relay->url()},
        {"wrong host name", test::certPath("ca.pem"), "wss://127.0.0.1:" + std::to_string(relay->port()) + "/v1/host-relay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = configFor(*relay);
        config.caFile = c.ca;
        config.relay = *RelayEndpoint::parse(c.url);
        log.lines();
        start(config);
        ASSERT_TRUE(wait([&] { return client->phase() == RelayClient::Phase::idle; })) << log.dump();
        client.reset();
    }
    EXPECT_EQ(log.count("ws-dropped(ws upgrade/register send failed: TLS handshake failed: "), 2u) << log.dump();
    for (std::size_t i = 0; i < relay->connectionCount(); ++i) EXPECT_TRUE(relay->headers(i).empty());
}

TEST_F(RelayClientTest, TunnelEndsAreReportedToTheRelay) {
    startConnected();
    // The local server closing its end.
    openSession("s1");
    vnc.close(0);
    ASSERT_TRUE(wait([&] { return closeFrames().size() == 1; })) << log.dump();
    EXPECT_EQ(closeFrames()[0]["reason"], "tunnel TCP EOF (screensharingd closed)");
    EXPECT_FALSE(client->activeSessionId());
}

TEST_F(RelayClientTest, NoLocalServerEndsTheSessionAsWaiting) {
    relay = std::make_unique<FakeRelay>(true);
    writeCredential();
    auto config = configFor(*relay);
    config.tunnelPort = test::unusedPort();
    start(config);
    ASSERT_TRUE(wait([&] { return client->phase() == RelayClient::Phase::connected; }));
    relay->sendText(0, R"({"type":"connect","sessionId":"s1"})");
    ASSERT_TRUE(wait([&] { return closeFrames().size() == 1; })) << log.dump();
    const std::string reason = closeFrames()[0]["reason"];
    EXPECT_EQ(reason.rfind("tunnel :" + std::to_string(config.tunnelPort) + " waiting: ", 0), 0u) << reason;
    EXPECT_EQ(log.count("tunnel-closed — session s1: "), 1u);
}

TEST_F(RelayClientTest, RelayDropEndsTheSessionAndReconnectNowRespectsThePhase) {
    startConnected();
    client->reconnectNow();
    EXPECT_TRUE(log.contains("reachability reconnect requested but relay already connected — ignoring"));
    openSession("s1");
    relay->abort(0);
    ASSERT_TRUE(wait([&] { return log.contains("tunnel-closed — session s1: ws dropped: ws receive error: "); }))
        << log.dump();
    EXPECT_TRUE(wait([&] { return vnc.peerClosed(0); }));
    EXPECT_FALSE(client->activeSessionId());

    // Network back while waiting: connect at once, and a second report while connecting is ignored.
    ASSERT_TRUE(client->reconnectPending());
    client->reconnectNow();
    EXPECT_FALSE(client->reconnectPending());
    EXPECT_EQ(client->phase(), RelayClient::Phase::connecting);
    client->reconnectNow();
    EXPECT_TRUE(log.contains("reachability reconnect requested but relay already connecting — ignoring"));
    EXPECT_TRUE(wait([&] { return client->phase() == RelayClient::Phase::connected && relay->connectionCount() == 2; }));
}

TEST_F(RelayClientTest, ReconnectNowDoesNothingBeforeStartUp) {
    relay = std::make_unique<FakeRelay>(true);
    writeCredential();
    client = std::make_shared<RelayClient>(io, clock, configFor(*relay));
    client->reconnectNow();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(client->phase(), RelayClient::Phase::idle);
}

// A socket whose upgrade never finishes keeps its sends queued; cancelling it fails them with
// "cancelled" in order, but only after `cancel` has returned, so that the caller finishes first.
TEST(RelaySocket, CancelFailsQueuedSendsAfterItReturns) {
    boost::asio::io_context io;
    VirtualClock clock;
    // Accepted by the kernel, never answered: the upgrade request waits forever.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    RelayConfig config;
    config.relay = *RelayEndpoint::parse("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/");
    RelayConnector connector(io, clock, config);
    auto socket = connector.make({});
    socket->start();
    std::vector<std::string> results;
    bool cancelling = false;
    auto record = [&](std::string what) {
        return [&results, &cancelling, what](const std::optional<std::string>& error) {
            EXPECT_FALSE(cancelling) << what << " completed inside cancel()";
            results.push_back(what + ": " + error.value_or("sent"));
        };
    };
    socket->sendPing(record("ping"));
    socket->sendBinary("bytes", record("binary"));
    cancelling = true;
    socket->cancel();
    cancelling = false;
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(test::waitFor(io, [&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<std::string>{"ping: cancelled", "binary: cancelled"}));
}

}  // namespace
}  // namespace zorv::hostd
