// Signaling messages: the canonical fixtures shared with the dev backend, the "type" discriminator,
// routing targets and the payload rules of the session set-up messages.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Files.hpp"
#include "ZorvShared/Wire/SignalingMessage.hpp"
#include "ZorvShared/Wire/DecodeFailureRow.hpp"

namespace zorv {
namespace {

using Case = SignalingMessage::Case;
using Kind = wire::DecodeError::Kind;

const std::filesystem::path kFixtureDir = std::filesystem::path(ZORV_TEST_SUPPORT_DIR) / "wire" / "signaling";

struct Fixture {
    std::string name;  // file name without ".json"
    std::string text;
};

std::vector<Fixture> loadFixtures() {
    std::vector<Fixture> out;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtureDir)) {
        if (entry.path().extension() != ".json") continue;
        auto text = readWholeFile(entry.path(), 1 << 20);
        if (!text.ok()) continue;
        out.push_back({entry.path().stem().string(), *text});
    }
    std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
    return out;
}

std::string typeOf(const std::string& fixtureName) { return fixtureName.substr(0, fixtureName.find('-')); }

std::string encoded(const SignalingMessage& m) {
    auto text = encodeSignalingMessage(m);
    EXPECT_TRUE(text.ok()) << text.error();
    return text.ok() ? *text : std::string();
}

std::set<std::string> keysOf(const std::string& json) {
    std::set<std::string> keys;
    const auto parsed = nlohmann::json::parse(json);
    for (const auto& [k, v] : parsed.items()) keys.insert(k);
    return keys;
}

SignalingMessage decodeOk(const std::string& json) {
    auto r = decodeSignalingMessage(json);
    EXPECT_TRUE(r.ok()) << json << "\n" << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : SignalingMessage{};
}

SignalingMessage::PairRequest samplePairRequest() {
    return {"S1", "D-CLIENT", "D-HOST", std::nullopt, std::nullopt, 1920, 1080, 2.0, Codec::h264, "n",
            std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// ---- fixtures --------------------------------------------------------------------------------

TEST(SignalingFixtures, EveryFixtureRoundTripsToTheSameJson) {
    const auto fixtures = loadFixtures();
    ASSERT_FALSE(fixtures.empty()) << "no fixtures in " << kFixtureDir;
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        auto m = decodeSignalingMessage(f.text);
        ASSERT_TRUE(m.ok()) << m.error();
        EXPECT_EQ(m->typeName(), typeOf(f.name));
        const std::string out = encoded(*m);
        EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(f.text)) << out;
        auto again = decodeSignalingMessage(out);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *m);
    }
}

TEST(SignalingFixtures, EveryCaseHasAFixture) {
    std::set<std::string> types;
    for (const auto& f : loadFixtures()) types.insert(typeOf(f.name));
    for (auto name : wire::unionInfo<SignalingMessage>().names) EXPECT_TRUE(types.count(std::string(name))) << name;
}

// Cutting a message short anywhere, or damaging any byte, gives an error or another valid message,
// never a crash (the signaling channel drops what does not decode).
TEST(SignalingFixtures, TruncatedAndDamagedMessagesFailCleanly) {
    for (const auto& f : loadFixtures()) {
        SCOPED_TRACE(f.name);
        const std::string compact = nlohmann::json::parse(f.text).dump();
        for (std::size_t n = 0; n < compact.size(); ++n)
            EXPECT_FALSE(decodeSignalingMessage(std::string_view(compact).substr(0, n)).ok()) << n;
        for (std::size_t i = 0; i < compact.size(); ++i) {
            for (char c : {'"', '}', '\xff'}) {
                std::string damaged = compact;
                damaged[i] = c;
                (void)decodeSignalingMessage(damaged);
            }
        }
    }
}

// ---- envelope --------------------------------------------------------------------------------

TEST(SignalingMessage, HelloDecodesAndEncodesWithExactlyItsKeys) {
    auto m = decodeOk(R"({"type": "hello", "deviceId": "D1", "protocolVersion": 1})");
    ASSERT_EQ(m.kind(), Case::hello);
    EXPECT_EQ(m.get<Case::hello>()->deviceId, "D1");
    EXPECT_EQ(m.get<Case::hello>()->protocolVersion, 1);
    EXPECT_EQ(keysOf(encoded(m)), (std::set<std::string>{"type", "deviceId", "protocolVersion"}));
}

TEST(SignalingMessage, TypeAndTopLevelFailures) {
    const testing::DecodeFailureRow rows[] = {
        {R"({"type":"Hello","deviceId":"D1","protocolVersion":1})", Kind::dataCorrupted, "type",
         "unknown signal type Hello"},
        {R"({"type":"hello ","deviceId":"D1","protocolVersion":1})", Kind::dataCorrupted, "type",
         "unknown signal type hello "},
        {R"({"type":"","deviceId":"D1"})", Kind::dataCorrupted, "type", "unknown signal type "},
        {R"({"type":"pair\u0000Request"})", Kind::dataCorrupted, "type", "unknown signal type " + std::string("pair\0Request", 12)},
        {R"({"deviceId":"D1","protocolVersion":1})", Kind::keyNotFound, "type", ""},
        {R"({"type":null,"deviceId":"D1","protocolVersion":1})", Kind::valueNotFound, "type", ""},
        {R"({"type":7})", Kind::typeMismatch, "type", ""},
        {R"(["hello"])", Kind::typeMismatch, "", ""},
        {R"("hello")", Kind::typeMismatch, "", ""},
        {"null", Kind::typeMismatch, "", ""},  // a message that is null is not an object
        {R"({"type":"iceOffer","sessionId":null,"toDeviceId":"B","sdp":"x","sdpType":"offer"})",
         Kind::valueNotFound, "sessionId", ""},
        {"", Kind::dataCorrupted, "", ""},
        {R"({"type":"hello","deviceId":"D1","protocolVersion":1)", Kind::dataCorrupted, "", ""},
        {"{\"type\":\"hello\",\"deviceId\":\"\xc3\x28\",\"protocolVersion\":1}", Kind::dataCorrupted, "", ""},
        {R"({"type":"hello","deviceId":"D1"})", Kind::keyNotFound, "protocolVersion", ""},
    };
    for (const auto& row : rows) testing::expectSignalingDecodeFailure(row);
}

TEST(SignalingMessage, TextAndBinaryMessagesDecodeAlike) {
    const std::string text = R"({"type":"pushSubscribers","count":0})";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto a = decodeSignalingMessage(text);
    auto b = decodeSignalingMessage(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(decodeSignalingMessage(std::span<const std::uint8_t>()).ok());
}

TEST(SignalingMessage, OfferAndAnswerWithTheSamePayloadDiffer) {
    const SignalingMessage::SessionDescription d{"S1", "D2", "v=0\r\n", "offer", std::nullopt};
    const auto offer = SignalingMessage::iceOffer(d);
    const auto answer = SignalingMessage::iceAnswer(d);
    EXPECT_NE(offer, answer);
    EXPECT_EQ(offer, SignalingMessage::iceOffer(d));
    EXPECT_EQ(nlohmann::json::parse(encoded(offer))["type"], "iceOffer");
    EXPECT_EQ(nlohmann::json::parse(encoded(answer))["type"], "iceAnswer");
    EXPECT_EQ(decodeOk(encoded(answer)).kind(), Case::iceAnswer);
}

TEST(SignalingMessage, PushSubscribersEncodesFlat) {
    const auto m = SignalingMessage::make<Case::pushSubscribers>(SignalingMessage::PushSubscribers{3});
    EXPECT_EQ(nlohmann::json::parse(encoded(m)), nlohmann::json::parse(R"({"type":"pushSubscribers","count":3})"));
}

TEST(SignalingMessage, UnknownKeysAreIgnoredAndNotWrittenBack) {
    auto m = decodeOk(R"({"type":"endSession","sessionId":"S1","toDeviceId":"D2","extra":{"x":[1]},"v":2})");
    EXPECT_EQ(keysOf(encoded(m)), (std::set<std::string>{"type", "sessionId", "toDeviceId"}));
    // The sender the signaling service names is kept.
    auto named = decodeOk(R"({"type":"endSession","sessionId":"S1","toDeviceId":"D2","fromDeviceId":"C1"})");
    EXPECT_EQ(named.get<Case::endSession>()->fromDeviceId, "C1");
    EXPECT_EQ(keysOf(encoded(named)),
              (std::set<std::string>{"type", "sessionId", "toDeviceId", "fromDeviceId"}));
}

TEST(SignalingMessage, RoutingTargets) {
    struct Row {
        std::string json;
        std::optional<std::string> target;
    };
    const Row rows[] = {
        {R"({"type":"pairRequest","sessionId":"S","fromDeviceId":"FROM","toDeviceId":"TO","requestedWidth":1,)"
         R"("requestedHeight":1,"requestedScale":1,"preferredCodec":"av1","clientNonce":"n"})",
         "TO"},
        {R"({"type":"pairAck","sessionId":"S","toDeviceId":"TO","accepted":true})", "TO"},
        {R"({"type":"iceOffer","sessionId":"S","toDeviceId":"TO","sdp":"","sdpType":"offer"})", "TO"},
        {R"({"type":"iceAnswer","sessionId":"S","toDeviceId":"TO","sdp":"","sdpType":"answer"})", "TO"},
        {R"({"type":"iceCandidate","sessionId":"S","toDeviceId":"TO","candidate":"c"})", "TO"},
        {R"({"type":"endSession","sessionId":"S","toDeviceId":"TO"})", "TO"},
        {R"({"type":"aiMessage","messageId":"M","toDeviceId":"TO","fromDeviceId":"FROM",)"
         R"("payload":{"kind":"command","command":{"requestId":"R","text":"t"}}})",
         "TO"},
        {R"({"type":"directChatEndpoint","deviceId":"D","url":"u","authToken":"a","toDeviceId":"TO"})", "TO"},
        {R"({"type":"directChatEndpoint","deviceId":"D","url":"u","authToken":"a"})", std::nullopt},
        {R"({"type":"hello","deviceId":"D","protocolVersion":1})", std::nullopt},
        {R"({"type":"helloAck","onlineDeviceIds":["D"]})", std::nullopt},
        {R"({"type":"presence","deviceId":"D","online":true})", std::nullopt},
        {R"({"type":"error","code":"c","message":"m"})", std::nullopt},
        {R"({"type":"pushSubscribers","count":1})", std::nullopt},
        {R"({"type":"approvalRequest","requestId":"R","commandPreview":"p","classification":"c",)"
         R"("timeoutSeconds":1,"requestingDeviceName":"n","requiresDualApproval":false})",
         std::nullopt},
        {R"({"type":"approvalResponse","requestId":"R","approved":true})", std::nullopt},
        {R"({"type":"approvalTimeout","requestId":"R"})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(decodeOk(row.json).routingTarget(), row.target);
    }
}

// ---- payloads --------------------------------------------------------------------------------

TEST(SignalingPayloads, SessionTypeRoutingIsExact) {
    const std::pair<std::optional<std::string>, std::pair<bool, bool>> rows[] = {
        {std::nullopt, {false, false}}, {"zorvAI", {true, false}}, {"file", {false, true}},
        {"zorvai", {false, false}},     {"File", {false, false}},  {"file ", {false, false}},
        {"", {false, false}},
    };
    for (const auto& [type, expected] : rows) {
        SCOPED_TRACE(type.value_or("<absent>"));
        auto p = samplePairRequest();
        p.sessionType = type;
        EXPECT_EQ(p.isZorvAI(), expected.first);
        EXPECT_EQ(p.isFileBrowser(), expected.second);
    }
}

TEST(SignalingPayloads, PairRequestFieldRules) {
    const std::string base =
        R"("type":"pairRequest","sessionId":"S","fromDeviceId":"F","toDeviceId":"T","requestedWidth":1920,)"
        R"("requestedHeight":1080,"requestedScale":2,"preferredCodec":"h264","clientNonce":"n")";
    // Later keys replace earlier ones, so each row overrides one field of the base message.
    auto with = [&](const std::string& extra) { return "{" + base + (extra.empty() ? "" : "," + extra) + "}"; };

    auto plain = decodeOk(with(""));
    EXPECT_EQ(plain.get<Case::pairRequest>()->requestedScale, 2.0);
    EXPECT_EQ(plain.get<Case::pairRequest>()->fromDeviceTrustStatus, std::nullopt);
    EXPECT_EQ(decodeOk(with(R"("fromDeviceTrustStatus":null)")), plain);
    EXPECT_EQ(decodeOk(with(R"("fromDeviceTrustStatus":"blocked")")).get<Case::pairRequest>()->fromDeviceTrustStatus,
              DeviceTrustStatus::blocked);
    EXPECT_EQ(decodeOk(with(R"("preferredDisplayId":4294967295)")).get<Case::pairRequest>()->preferredDisplayId,
              4294967295u);
    EXPECT_EQ(decodeOk(with(R"("preferredDisplayId":0)")).get<Case::pairRequest>()->preferredDisplayId, 0u);

    struct Row {
        std::string extra;
        Kind kind;
        std::string path;
    };
    const Row failures[] = {
        {R"("preferredCodec":"vp8")", Kind::dataCorrupted, "preferredCodec"},
        {R"("preferredCodec":"H264")", Kind::dataCorrupted, "preferredCodec"},
        {R"("fromDeviceTrustStatus":"revoked")", Kind::dataCorrupted, "fromDeviceTrustStatus"},
        {R"("fromDeviceTrustStatus":1)", Kind::typeMismatch, "fromDeviceTrustStatus"},
        {R"("preferredDisplayId":4294967296)", Kind::dataCorrupted, "preferredDisplayId"},
        {R"("preferredDisplayId":-1)", Kind::dataCorrupted, "preferredDisplayId"},
        {R"("preferredDisplayId":1.5)", Kind::dataCorrupted, "preferredDisplayId"},
        {R"("requestedWidth":1920.5)", Kind::dataCorrupted, "requestedWidth"},
        {R"("requestedWidth":9223372036854775808)", Kind::dataCorrupted, "requestedWidth"},
        {R"("requestedWidth":"1920")", Kind::typeMismatch, "requestedWidth"},
        {R"("requestedScale":null)", Kind::valueNotFound, "requestedScale"},
        {R"("relayOnlyICE":"true")", Kind::typeMismatch, "relayOnlyICE"},
        {R"("capabilities":["binaryFileTransfer",1])", Kind::typeMismatch, "capabilities[1]"},
        {R"("clientNonce":null)", Kind::valueNotFound, "clientNonce"},
    };
    for (const auto& row : failures) testing::expectSignalingDecodeFailure({with(row.extra), row.kind, row.path});
    testing::expectSignalingDecodeFailure(
        {R"({"type":"pairRequest","sessionId":"S","fromDeviceId":"F"})", Kind::keyNotFound, "toDeviceId"});
}

TEST(SignalingPayloads, PairRequestEqualityAndNonFiniteScale) {
    auto a = samplePairRequest();
    auto b = a;
    a.capabilities = std::vector<std::string>{"x", "y"};
    b.capabilities = std::vector<std::string>{"y", "x"};
    EXPECT_NE(a, b);
    b.capabilities = a.capabilities;
    EXPECT_EQ(a, b);

    for (double scale : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        auto p = samplePairRequest();
        p.requestedScale = scale;
        auto r = encodeSignalingMessage(SignalingMessage::pairRequest(p));
        ASSERT_FALSE(r.ok());
        ASSERT_FALSE(r.error().codingPath.empty());
        EXPECT_EQ(r.error().codingPath.back().stringValue, "requestedScale");
    }
}

TEST(SignalingPayloads, OptionalFieldsAreLeftOutNotNull) {
    const auto refused = SignalingMessage::PairAck::refusing(samplePairRequest(), "host_busy");
    EXPECT_EQ(keysOf(encoded(SignalingMessage::pairAck(refused))),
              (std::set<std::string>{"type", "sessionId", "toDeviceId", "accepted", "reason"}));

    auto presence = decodeOk(R"({"type":"presence","deviceId":"D","online":false})");
    EXPECT_EQ(presence.get<Case::presence>()->relayReachable, std::nullopt);
    EXPECT_EQ(keysOf(encoded(presence)), (std::set<std::string>{"type", "deviceId", "online"}));
    EXPECT_EQ(decodeOk(R"({"type":"presence","deviceId":"D","online":false,"relayReachable":null})"), presence);

    auto response = decodeOk(R"({"type":"approvalResponse","requestId":"R","approved":true})");
    EXPECT_EQ(response.get<Case::approvalResponse>()->responseRationale, std::nullopt);
    EXPECT_EQ(response.get<Case::approvalResponse>()->responderDeviceId, std::nullopt);

    auto ack = decodeOk(R"({"type":"helloAck","onlineDeviceIds":[]})");
    EXPECT_TRUE(ack.get<Case::helloAck>()->onlineDeviceIds.empty());
    EXPECT_EQ(ack.get<Case::helloAck>()->relayReachableDeviceIds, std::nullopt);
}

TEST(SignalingPayloads, ValuesTheHostWrites) {
    auto request = samplePairRequest();
    request.preferredCodec = Codec::hevc;
    const control::HostDisplays displays{{{0, "virtual", "Zorv — pixel-perfect", 0, 0, false}}, 0};

    const auto accepted = SignalingMessage::PairAck::accepting(request, displays);
    EXPECT_EQ(accepted.sessionId, "S1");
    EXPECT_EQ(accepted.toDeviceId, "D-CLIENT");  // answered to the requester, not to the host itself
    EXPECT_TRUE(accepted.accepted);
    EXPECT_EQ(accepted.agreedCodec, Codec::hevc);
    EXPECT_EQ(accepted.reason, std::nullopt);
    EXPECT_EQ(accepted.hostDisplays, displays);
    EXPECT_EQ(accepted.capabilities, (std::vector<std::string>{"binaryFileTransfer"}));
    ASSERT_TRUE(accepted.hostNonce.has_value());
    EXPECT_EQ(accepted.hostNonce->size(), 36u);
    EXPECT_NE(accepted.hostNonce, SignalingMessage::PairAck::accepting(request, std::nullopt).hostNonce);
    EXPECT_EQ(keysOf(encoded(SignalingMessage::pairAck(SignalingMessage::PairAck::accepting(request, std::nullopt)))),
              (std::set<std::string>{"type", "sessionId", "toDeviceId", "accepted", "hostNonce", "agreedCodec",
                                     "capabilities"}));

    EXPECT_EQ(nlohmann::json::parse(encoded(SignalingMessage::hello(SignalingMessage::Hello::current("D1")))),
              nlohmann::json::parse(R"({"type":"hello","deviceId":"D1","protocolVersion":1})"));
    const auto answer = SignalingMessage::SessionDescription::answer("S1", "D-CLIENT", "v=0\r\n");
    EXPECT_EQ(answer.sdpType, "answer");
    EXPECT_EQ(SignalingMessage::iceAnswer(answer).routingTarget(), "D-CLIENT");
}

TEST(SignalingPayloads, RequiredFieldFailures) {
    const testing::DecodeFailureRow rows[] = {
        {R"({"type":"helloAck"})", Kind::keyNotFound, "onlineDeviceIds"},
        {R"({"type":"helloAck","onlineDeviceIds":null})", Kind::valueNotFound, "onlineDeviceIds"},
        {R"({"type":"presence","deviceId":"D","online":"true"})", Kind::typeMismatch, "online"},
        {R"({"type":"iceCandidate","sessionId":"S","toDeviceId":"T","candidate":"c","sdpMLineIndex":"0"})",
         Kind::typeMismatch, "sdpMLineIndex"},
        {R"({"type":"endSession","sessionId":"S"})", Kind::keyNotFound, "toDeviceId"},
        {R"({"type":"pushSubscribers","count":1.5})", Kind::dataCorrupted, "count"},
        {R"({"type":"pairAck","sessionId":"S","toDeviceId":"T","accepted":true,"agreedCodec":"vp9"})",
         Kind::dataCorrupted, "agreedCodec"},
        {R"({"type":"pairAck","sessionId":"S","toDeviceId":"T","accepted":true,)"
         R"("hostDisplays":{"entries":[{"id":-1,"kind":"virtual","name":"v","widthPx":0,"heightPx":0,"isPrimary":false}],"activeId":0}})",
         Kind::dataCorrupted, "hostDisplays.entries[0].id"},
        {R"({"type":"pairAck","sessionId":"S","toDeviceId":"T","accepted":true,"hostDisplays":{"entries":[]}})",
         Kind::keyNotFound, "hostDisplays.activeId"},
        {R"({"type":"approvalRequest","requestId":"R","commandPreview":"p","classification":"c",)"
         R"("timeoutSeconds":1,"requestingDeviceName":"n"})",
         Kind::keyNotFound, "requiresDualApproval"},
        {R"({"type":"directChatEndpoint","deviceId":"D","url":"u"})", Kind::keyNotFound, "authToken"},
    };
    for (const auto& row : rows) testing::expectSignalingDecodeFailure(row);
}

}  // namespace
}  // namespace zorv
