// The signaling socket: token check, hello and helloAck, presence, routing by toDeviceId within an
// account only, and the revocation close.

#include "devbackend/Fixture.hpp"

namespace zorv::devbackend::testing {
namespace {

using nlohmann::json;

class SignalingTest : public DevBackendTest {
protected:
    std::unique_ptr<TestWebSocket> online(const TestDevice& device, json* helloAck = nullptr) {
        auto socket = TestWebSocket::connect(port_, "/v1/signal?token=" + device.token,
                                             {{"Authorization", "Bearer " + device.token}});
        EXPECT_TRUE(socket);
        if (!socket) return nullptr;
        EXPECT_TRUE(socket->sendBinary(json{{"type", "hello"}, {"deviceId", device.id}, {"protocolVersion", 1}}.dump()));
        auto ack = socket->read();
        EXPECT_TRUE(ack);
        if (ack) {
            EXPECT_EQ(ack->json()["type"], "helloAck") << ack->data;
            if (helloAck) *helloAck = ack->json();
        }
        return socket;
    }

    // The next message on the socket, skipping presence notices.
    std::optional<json> nextNonPresence(TestWebSocket& socket) {
        for (int i = 0; i < 20; ++i) {
            auto message = socket.read();
            if (!message) return std::nullopt;
            auto j = message->json();
            if (j["type"] != "presence") return j;
        }
        return std::nullopt;
    }

    static json pairRequest(const std::string& from, const std::string& to) {
        return json{{"type", "pairRequest"},     {"sessionId", "S1"},        {"fromDeviceId", from},
                    {"toDeviceId", to},          {"requestedWidth", 1920},   {"requestedHeight", 1080},
                    {"requestedScale", 2.0},     {"preferredCodec", "h264"}, {"clientNonce", "N1"},
                    {"fromDeviceTrustStatus", "trusted"}};
    }
};

TEST_F(SignalingTest, RoutesPairRequestWithinTheAccountOnly) {
    auto account = makeAccount("home@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientIOS", "pending");
    auto other = makeDevice(makeAccount("other@example.com"), "clientMac");

    auto hostSocket = online(host);
    json clientAck;
    auto clientSocket = online(client, &clientAck);
    auto otherSocket = online(other);
    ASSERT_TRUE(hostSocket && clientSocket && otherSocket);
    EXPECT_NE(clientAck["onlineDeviceIds"].dump().find(host.id), std::string::npos);
    EXPECT_EQ(clientAck["onlineDeviceIds"].dump().find(other.id), std::string::npos);

    // The host hears that the client came online; nobody tells the other account.
    auto presence = hostSocket->read();
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->json(), (json{{"type", "presence"}, {"deviceId", client.id}, {"online", true}}));

    ASSERT_TRUE(clientSocket->sendBinary(pairRequest(client.id, host.id).dump()));
    auto received = nextNonPresence(*hostSocket);
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)["type"], "pairRequest");
    EXPECT_EQ((*received)["fromDeviceId"], client.id);
    EXPECT_EQ((*received)["sessionId"], "S1");
    // The backend states the requester's trust; the requester's own claim does not count.
    EXPECT_EQ((*received)["fromDeviceTrustStatus"], "pending");

    // A device of another account cannot reach the host, and is told so as if it did not exist.
    ASSERT_TRUE(otherSocket->sendBinary(pairRequest(other.id, host.id).dump()));
    auto refusal = otherSocket->read();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->json()["type"], "error");
    EXPECT_EQ(refusal->json()["code"], "device_not_found");

    // The other account's socket never saw the pair request: its next message answers its own hello.
    ASSERT_TRUE(otherSocket->sendBinary(json{{"type", "hello"}, {"deviceId", other.id}, {"protocolVersion", 1}}.dump()));
    auto next = otherSocket->read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->json()["type"], "helloAck");

    // And the host did not get the stranger's request either: its next message is the answer path.
    ASSERT_TRUE(hostSocket->sendBinary(
        json{{"type", "pairAck"}, {"sessionId", "S1"}, {"toDeviceId", client.id}, {"accepted", true}}.dump()));
    auto ack = nextNonPresence(*clientSocket);
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["type"], "pairAck");
    EXPECT_EQ((*ack)["accepted"], true);
}

TEST_F(SignalingTest, RefusesSpoofedSendersAndMessagesBeforeHello) {
    auto account = makeAccount("spoof@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientMac");
    auto third = makeDevice(account, "clientIOS");
    auto hostSocket = online(host);
    auto clientSocket = online(client);
    ASSERT_TRUE(hostSocket && clientSocket);

    auto withSession = [&](const std::string& sessionId) {
        json message = pairRequest(client.id, host.id);
        message["sessionId"] = sessionId;
        return message;
    };
    struct Case {
        const char* name;
        json message;
        const char* code;
    } cases[] = {
        {"a pair request in another device's name", pairRequest(third.id, host.id), "sender_mismatch"},
        {"a routed message without a target", json{{"type", "iceCandidate"}, {"sessionId", "S"}, {"candidate", "c"}}, "bad_message"},
        {"an offline target", json{{"type", "endSession"}, {"sessionId", "S"}, {"toDeviceId", third.id}}, "device_offline"},
        {"not an object", json::array({1, 2}), "bad_message"},
        {"an empty session id", withSession(""), "bad_request"},
        {"a session id with a space", withSession("S 1"), "bad_request"},
        {"a session id of 129 characters", withSession(std::string(129, 's')),
         "bad_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clientSocket->sendText(c.message.dump()));
        auto answer = nextNonPresence(*clientSocket);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["type"], "error");
        EXPECT_EQ((*answer)["code"], c.code);
    }

    auto early = TestWebSocket::connect(port_, "/v1/signal?token=" + third.token);
    ASSERT_TRUE(early);
    early->sendText(pairRequest(third.id, host.id).dump());
    auto answer = early->read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json()["code"], "hello_required");

    // A token cannot speak for another device of the account.
    early->sendText(json{{"type", "hello"}, {"deviceId", host.id}, {"protocolVersion", 1}}.dump());
    auto refused = early->read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->json()["code"], "device_not_allowed");

    int status = 0;
    EXPECT_FALSE(TestWebSocket::connect(port_, "/v1/signal?token=nonsense", {}, &status));
    EXPECT_EQ(status, 401);
}

TEST_F(SignalingTest, TheServiceNamesTheSenderOfEverySessionMessage) {
    auto account = makeAccount("sender@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientMac");
    auto hostSocket = online(host);
    auto clientSocket = online(client);
    ASSERT_TRUE(hostSocket && clientSocket);
    // Whatever the sender writes into the key, the receiver reads the device that sent it.
    const json messages[] = {
        {{"type", "iceOffer"},
         {"sessionId", "S1"},
         {"toDeviceId", host.id},
         {"sdp", "v=0"},
         {"sdpType", "offer"},
         {"fromDeviceId", host.id}},
        {{"type", "iceCandidate"}, {"sessionId", "S1"}, {"toDeviceId", host.id}, {"candidate", "c"}},
        {{"type", "endSession"},
         {"sessionId", "S1"},
         {"toDeviceId", host.id},
         {"fromDeviceId", "someone-else"}},
    };
    for (const auto& message : messages) {
        SCOPED_TRACE(message["type"].get<std::string>());
        ASSERT_TRUE(clientSocket->sendBinary(message.dump()));
        auto received = nextNonPresence(*hostSocket);
        ASSERT_TRUE(received);
        EXPECT_EQ((*received)["type"], message["type"]);
        EXPECT_EQ((*received)["fromDeviceId"], client.id);
    }
}

TEST_F(SignalingTest, ABlockedDeviceCannotSignal) {
    auto account = makeAccount("blocked@example.com");
    auto host = makeDevice(account, "hostMac");
    auto blocked = makeDevice(account, "clientMac", "blocked");
    auto client = makeDevice(account, "clientIOS");

    // Its token no longer opens a signaling socket, by query item or header.
    int status = 0;
    EXPECT_FALSE(TestWebSocket::connect(port_, "/v1/signal?token=" + blocked.token, {}, &status));
    EXPECT_EQ(status, 403);
    status = 0;
    EXPECT_FALSE(
        TestWebSocket::connect(port_, "/v1/signal", {{"Authorization", "Bearer " + blocked.token}}, &status));
    EXPECT_EQ(status, 403);
    // Nor does the account's own token speak for it.
    auto asAccount = TestWebSocket::connect(port_, "/v1/signal?token=" + account.token);
    ASSERT_TRUE(asAccount);
    ASSERT_TRUE(asAccount->sendBinary(
        json{{"type", "hello"}, {"deviceId", blocked.id}, {"protocolVersion", 1}}.dump()));
    auto refused = asAccount->read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->json()["code"], "device_blocked");
    EXPECT_FALSE(asAccount->read());
    EXPECT_EQ(asAccount->closeReason(), "device_blocked");

    // A device blocked while it is connected loses its socket at once.
    auto hostSocket = online(host);
    auto clientSocket = online(client);
    ASSERT_TRUE(hostSocket && clientSocket);
    auto block = authorised(port_, host.token, "PATCH", "/v1/devices/" + client.id + "/trust",
                            R"({"trustStatus":"blocked"})");
    ASSERT_EQ(block.status, 200) << block.body;
    while (clientSocket->read()) {
    }
    EXPECT_EQ(clientSocket->closeReason(), "device_blocked");
}

TEST_F(SignalingTest, RevocationClosesTheSocketWithTheRevocationReason) {
    auto account = makeAccount("revoke@example.com");
    auto host = makeDevice(account, "hostMac");
    auto client = makeDevice(account, "clientMac");
    auto hostSocket = online(host);
    auto clientSocket = online(client);
    ASSERT_TRUE(hostSocket && clientSocket);

    auto revoke = authorised(port_, host.token, "POST", "/v1/devices/" + client.id + "/revoke");
    ASSERT_EQ(revoke.status, 200) << revoke.body;
    EXPECT_EQ(revoke.json()["kicked"], true);
    EXPECT_EQ(revoke.json()["revokedTokens"], 1);
    while (clientSocket->read()) {
    }
    EXPECT_EQ(clientSocket->closeReason(), "device_auth_revoked");

    // The host learns the client went offline.
    bool sawOffline = false;
    while (auto message = hostSocket->read(std::chrono::seconds(5))) {
        auto j = message->json();
        if (j["type"] == "presence" && j["deviceId"] == client.id && j["online"] == false) {
            sawOffline = true;
            break;
        }
    }
    EXPECT_TRUE(sawOffline);

    // Coming back with the revoked device's token is let in only to be closed with the reason.
    auto again = TestWebSocket::connect(port_, "/v1/signal?token=" + client.token);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->read());
    EXPECT_EQ(again->closeReason(), "device_auth_revoked");
}

}  // namespace
}  // namespace zorv::devbackend::testing
