// The host relay and the client relay: a daemon registers its device, a viewer of the same account
// asks for it, and bytes flow both ways until one side closes.

#include "devbackend/Fixture.hpp"

namespace zorv::devbackend::testing {
namespace {

using nlohmann::json;

class RelayTest : public DevBackendTest {
protected:
    std::unique_ptr<TestWebSocket> registerDaemon(const TestDevice& host) {
        auto daemon = TestWebSocket::connect(port_, "/v1/host-relay",
                                             {{"Authorization", "Bearer " + host.token}, {"X-Zorv-Device-Id", host.id}});
        EXPECT_TRUE(daemon);
        if (daemon) {
            EXPECT_TRUE(daemon->sendText(json{{"type", "register"}, {"deviceId", host.id}}.dump()));
        }
        return daemon;
    }

    std::unique_ptr<TestWebSocket> openViewer(const std::string& hostId, const std::string& token) {
        auto viewer = TestWebSocket::connect(port_, "/v1/client-relay?deviceId=" + hostId + "&token=" + token,
                                             {{"Authorization", "Bearer " + token}});
        EXPECT_TRUE(viewer);
        return viewer;
    }

    // Registration is processed in order with later frames of the same socket, but a viewer comes
    // on another socket: wait until the relay reports the host reachable to a signaling peer.
    void waitUntilRegistered(const TestAccount& account, const TestDevice& host) {
        auto watcher = makeDevice(account, "clientIOS");
        auto signal = TestWebSocket::connect(port_, "/v1/signal?token=" + watcher.token);
        ASSERT_TRUE(signal);
        for (int i = 0; i < 50; ++i) {
            signal->sendText(json{{"type", "hello"}, {"deviceId", watcher.id}, {"protocolVersion", 1}}.dump());
            auto ack = signal->read();
            ASSERT_TRUE(ack);
            auto j = ack->json();
            if (j["type"] == "helloAck" && j["relayReachableDeviceIds"].dump().find(host.id) != std::string::npos) return;
        }
        FAIL() << "host never became reachable";
    }
};

TEST_F(RelayTest, BridgesBytesBetweenViewerAndDaemonUntilTheDaemonCloses) {
    auto account = makeAccount("relay@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientMac");
    auto daemon = registerDaemon(host);
    ASSERT_TRUE(daemon);
    waitUntilRegistered(account, host);

    auto viewer = openViewer(host.id, client.token);
    ASSERT_TRUE(viewer);
    auto connect = daemon->read();
    ASSERT_TRUE(connect);
    EXPECT_FALSE(connect->binary);
    ASSERT_EQ(connect->json()["type"], "connect");
    const std::string sessionId = connect->json()["sessionId"];
    EXPECT_FALSE(sessionId.empty());
    auto ready = viewer->read();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->json()["type"], "ready");

    const std::string rfbHello("RFB 003.008\n", 12);
    ASSERT_TRUE(daemon->sendBinary(rfbHello));
    auto atViewer = viewer->read();
    ASSERT_TRUE(atViewer);
    EXPECT_TRUE(atViewer->binary);
    EXPECT_EQ(atViewer->data, rfbHello);

    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
    ASSERT_TRUE(viewer->sendBinary(allBytes));
    auto atDaemon = daemon->read();
    ASSERT_TRUE(atDaemon);
    EXPECT_TRUE(atDaemon->binary);
    EXPECT_EQ(atDaemon->data, allBytes);

    // A second viewer while the session runs is refused; the first keeps going.
    auto second = openViewer(host.id, client.token);
    ASSERT_TRUE(second);
    auto busy = second->read();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->json()["type"], "error");
    EXPECT_EQ(busy->json()["reason"], "host_busy");

    ASSERT_TRUE(daemon->sendText(json{{"type", "close"}, {"sessionId", sessionId}, {"reason", "vnc closed"}}.dump()));
    auto closed = viewer->read();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->json()["type"], "close");
    EXPECT_FALSE(viewer->read());
}

TEST_F(RelayTest, ViewerCloseReachesTheDaemonAndFreesTheHost) {
    auto account = makeAccount("relay2@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientIOS");
    auto daemon = registerDaemon(host);
    ASSERT_TRUE(daemon);
    waitUntilRegistered(account, host);

    auto viewer = openViewer(host.id, client.token);
    auto connect = daemon->read();
    ASSERT_TRUE(connect);
    const std::string sessionId = connect->json()["sessionId"];
    ASSERT_TRUE(viewer->read());  // ready
    ASSERT_TRUE(viewer->sendText(R"({"type":"close","reason":"client ended"})"));
    auto close = daemon->read();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->json()["type"], "close");
    EXPECT_EQ(close->json()["sessionId"], sessionId);
    EXPECT_EQ(close->json()["reason"], "client ended");

    // The host is free again for the next viewer.
    auto next = openViewer(host.id, client.token);
    auto nextConnect = daemon->read();
    ASSERT_TRUE(nextConnect);
    EXPECT_EQ(nextConnect->json()["type"], "connect");
    EXPECT_NE(nextConnect->json()["sessionId"], sessionId);
}

TEST_F(RelayTest, RefusesOtherAccountsUntrustedViewersAndBadTokens) {
    auto account = makeAccount("owner@example.com");
    auto host = makeDevice(account, "hostMac");
    auto pending = makeDevice(account, "clientMac", "pending");
    auto stranger = makeDevice(makeAccount("stranger@example.com"), "clientMac");
    auto daemon = registerDaemon(host);
    ASSERT_TRUE(daemon);
    waitUntilRegistered(account, host);

    struct Case {
        const char* name;
        std::string token;
        const char* reason;
    } cases[] = {{"another account's viewer", stranger.token, "host_unavailable"},
                 {"an untrusted viewer", pending.token, "device_not_trusted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = openViewer(host.id, c.token);
        ASSERT_TRUE(viewer);
        auto answer = viewer->read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->json()["type"], "error");
        EXPECT_EQ(answer->json()["reason"], c.reason);
    }
    int status = 0;
    EXPECT_FALSE(TestWebSocket::connect(port_, "/v1/client-relay?deviceId=" + host.id + "&token=forged", {}, &status));
    EXPECT_EQ(status, 401);
    EXPECT_FALSE(TestWebSocket::connect(port_, "/v1/host-relay", {}, &status));
    EXPECT_EQ(status, 401);

    // A daemon may not register a device of another account.
    auto intruder = TestWebSocket::connect(port_, "/v1/host-relay", {{"Authorization", "Bearer " + stranger.token}});
    ASSERT_TRUE(intruder);
    intruder->sendText(json{{"type", "register"}, {"deviceId", host.id}}.dump());
    auto refusal = intruder->read();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->json()["reason"], "device_not_allowed");
}

TEST_F(RelayTest, DaemonDropEndsTheViewerSession) {
    auto account = makeAccount("drop@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientMac");
    auto daemon = registerDaemon(host);
    ASSERT_TRUE(daemon);
    waitUntilRegistered(account, host);
    auto viewer = openViewer(host.id, client.token);
    ASSERT_TRUE(daemon->read());  // connect
    ASSERT_TRUE(viewer->read());  // ready
    daemon->close();
    auto closed = viewer->read();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->json()["type"], "close");
}

}  // namespace
}  // namespace zorv::devbackend::testing
