// The gateway's chat wire format: classification of received frames (a table over the frame shapes
// and their odd members), the request frames, the history order and the media-marker texts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

namespace zorv {
namespace {

namespace W = ZorvAIChatWireFormat;
using Inbound = W::OpenClawInbound;
using Status = ZorvAIChatActivity::Status;
using json = nlohmann::json;

ZorvAIChatActivity activity(std::optional<std::string> run, std::string key, std::string title, Status status,
                            std::optional<std::string> image = std::nullopt) {
    return {std::move(run), std::move(key), std::move(title), status, std::move(image)};
}

TEST(ZorvAIChatWireFormat, ClassifiesFrames) {
    const std::vector<std::pair<std::string, Inbound>> cases = {
        // Not JSON, not an object, unknown shapes.
        {"", Inbound::other()},
        {"not json", Inbound::other()},
        {"[1,2]", Inbound::other()},
        {"\"text\"", Inbound::other()},
        {R"({"type":"event","event":"presence","payload":{}})", Inbound::other()},
        {"{\"type\":\"res\",\"id\":\"\xff\"}", Inbound::other()},
        // The challenge wins whatever the type; nonce from the payload, else the top level.
        {R"({"type":"res","event":"connect.challenge","payload":{"nonce":"n1"},"nonce":"top"})",
         Inbound::challenge("n1")},
        {R"({"event":"connect.challenge","payload":{"nonce":5},"nonce":"top"})", Inbound::challenge("top")},
        {R"({"type":"event","event":"connect.challenge"})", Inbound::challenge(std::nullopt)},
        // hello-ok at the top level; non-string scopes skipped.
        {R"({"type":"hello-ok","auth":{"scopes":["operator.read",3,"operator.write"],"deviceToken":"dt"},
            "snapshot":{"sessionDefaults":{"mainSessionKey":"agent:x"}}})",
         Inbound::helloOk({"operator.read", "operator.write"}, "agent:x", "dt")},
        {R"({"type":"hello-ok","auth":"nope"})", Inbound::helloOk({}, std::nullopt, std::nullopt)},
        // Responses.
        {R"({"type":"res"})", Inbound::ack(std::nullopt, true, std::nullopt)},
        {R"({"type":"res","ok":"yes","id":"a"})", Inbound::ack("a", true, std::nullopt)},
        {R"({"type":"res","id":7})", Inbound::ack("7", true, std::nullopt)},
        {R"({"type":"res","id":7.9})", Inbound::ack("7", true, std::nullopt)},
        {R"({"type":"res","id":-7.9})", Inbound::ack("-7", true, std::nullopt)},
        {R"({"type":"res","id":{"n":1}})", Inbound::ack(std::nullopt, true, std::nullopt)},
        {R"({"type":"res","id":1e300})", Inbound::ack(std::nullopt, true, std::nullopt)},
        {R"({"type":"res","id":18446744073709551615})", Inbound::ack(std::nullopt, true, std::nullopt)},
        {R"({"type":"res","id":"3","payload":{"runId":"r9"}})", Inbound::ack("3", true, "r9")},
        {R"({"type":"res","payload":{"snapshot":{}}})", Inbound::helloOk({}, std::nullopt, std::nullopt)},
        {R"({"type":"res","payload":{"auth":{"scopes":["a"],"deviceToken":"t"}}})",
         Inbound::helloOk({"a"}, std::nullopt, "t")},
        // "auth" without a scopes array and no snapshot is a plain acknowledgement.
        {R"({"type":"res","payload":{"auth":{"deviceToken":"t"},"runId":"r"}})",
         Inbound::ack(std::nullopt, true, "r")},
        {R"({"type":"res","payload":{"messages":[]}})", Inbound::chat(ZorvAIChatEvent::history({}))},
        // Messages that are not all objects are not a history.
        {R"({"type":"res","payload":{"messages":[1]}})", Inbound::ack(std::nullopt, true, std::nullopt)},
        {R"({"type":"res","ok":false})", Inbound::connectError(std::nullopt, std::nullopt)},
        {R"({"type":"res","ok":false,"error":{"code":"E1","message":"m","details":{"code":"PAIRING"}}})",
         Inbound::connectError("PAIRING", "m")},
        {R"({"type":"res","ok":false,"error":{"code":"E1","details":{"code":4}}})",
         Inbound::connectError("E1", std::nullopt)},
        // Chat payloads.
        {R"({"type":"event","event":"chat","payload":{"state":"delta","runId":"r","deltaText":"He","replace":true}})",
         Inbound::chat(ZorvAIChatEvent::delta({"r", "He", true}))},
        {R"({"type":"event","event":"chat","payload":{"state":"delta","replace":"yes"}})",
         Inbound::chat(ZorvAIChatEvent::delta({std::nullopt, "", false}))},
        {R"({"type":"event","event":"chat","payload":{"state":"DELTA","deltaText":"x"}})", Inbound::other()},
        {R"({"type":"event","event":"chat","payload":"delta"})", Inbound::other()},
        {R"({"state":"final","message":{"content":"done"}})",
         Inbound::chat(ZorvAIChatEvent::completed(
             {std::nullopt, ZorvAIAssistantMessage{"assistant", "done", {}}, {}, {}}))},
        {R"({"type":"event","event":"chat","payload":{"state":"final","runId":"r","stopReason":"end"}})",
         Inbound::chat(ZorvAIChatEvent::completed({"r", std::nullopt, std::nullopt, "end"}))},
        {R"({"type":"event","event":"chat","payload":{"state":"final","message":{"role":"bot","stopReason":"s",
            "content":[{"type":"text","text":"a"},{"type":"image","text":"no"},{"text":"x"},{"type":"text","text":"b"}]},
            "usage":{"inputTokens":12,"outputTokens":3.5}}})",
         Inbound::chat(ZorvAIChatEvent::completed({std::nullopt, ZorvAIAssistantMessage{"bot", "ab", "s"},
                                                   ZorvAIChatUsage{12, std::nullopt}, std::nullopt}))},
        {R"({"type":"event","event":"chat","payload":{"state":"aborted","runId":"r","stopReason":"user"}})",
         Inbound::chat(ZorvAIChatEvent::aborted("r", "user"))},
        {R"({"type":"event","event":"chat","payload":{"state":"error","errorKind":"Timeout","errorMessage":"slow"}})",
         Inbound::chat(
             ZorvAIChatEvent::failed({std::nullopt, ZorvAIChatErrorKind::unknown, "slow", std::nullopt}))},
        {R"({"type":"event","event":"chat","payload":{"state":"error","errorKind":"rate_limit","runId":"r"}})",
         Inbound::chat(
             ZorvAIChatEvent::failed({"r", ZorvAIChatErrorKind::rateLimit, std::nullopt, std::nullopt}))},
        // Agent items become tool activities.
        {R"({"type":"event","event":"agent","payload":{"stream":"tool","data":{"toolCallId":"t"}}})",
         Inbound::other()},
        {R"({"type":"event","event":"agent","payload":{"stream":"item","data":"x"}})", Inbound::other()},
        {R"({"type":"event","event":"agent","payload":{"stream":"item","runId":"r",
            "data":{"toolCallId":"t1","itemId":"i1","title":"cp a.png '/tmp/Shot.PNG'","phase":"end","status":"ERROR"}}})",
         Inbound::chat(ZorvAIChatEvent::activity(
             activity("r", "t1", "cp a.png '/tmp/Shot.PNG'", Status::failed, "/tmp/Shot.PNG")))},
        {R"({"type":"event","event":"agent","payload":{"stream":"item",
            "data":{"itemId":"i1","meta":"m","name":"n","phase":"update","status":"failed"}}})",
         Inbound::chat(ZorvAIChatEvent::activity(activity(std::nullopt, "i1", "m", Status::running)))},
        {R"({"type":"event","event":"agent","payload":{"stream":"item","data":{"itemId":"i","name":"n","phase":"end"}}})",
         Inbound::chat(ZorvAIChatEvent::activity(activity(std::nullopt, "i", "n", Status::completed)))},
        {R"({"type":"event","event":"agent","payload":{"stream":"item","data":{"itemId":"i","phase":"end","status":"ok"}}})",
         Inbound::chat(
             ZorvAIChatEvent::activity(activity(std::nullopt, "i", "working\u2026", Status::completed)))},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(W::parseOpenClawInbound(text, 50), expected);
    }
}

TEST(ZorvAIChatWireFormat, AnonymousAgentItemsEachOpenANewActivity) {
    const std::string frame =
        R"({"type":"event","event":"agent","payload":{"stream":"item","data":{"phase":"start"}}})";
    const auto first = W::parseOpenClawInbound(frame, 50);
    const auto second = W::parseOpenClawInbound(frame, 50);
    ASSERT_EQ(first.kind, Inbound::Kind::chat);
    const auto* a = first.event->get<ZorvAIChatActivity>();
    const auto* b = second.event->get<ZorvAIChatActivity>();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->key.size(), 36u);
    EXPECT_NE(a->key, b->key);
}

TEST(ZorvAIChatWireFormat, HistoryOrderAndFilter) {
    const auto messages = json::parse(R"([
        {"role":"user","content":"third","__openclaw":{"seq":3}},
        {"content":[{"type":"text","text":"  unnumbered \n"}]},
        {"role":"system","content":"dropped","__openclaw":{"seq":0}},
        {"role":"assistant","content":" \t\n","__openclaw":{"seq":2}},
        {"role":"user","content":"first","__openclaw":{"seq":1}},
        {"role":"assistant","content":"also unnumbered","__openclaw":{"seq":"x"}},
        7
    ])");
    const std::vector<ZorvAIChatHistoryItem> expected = {
        {"assistant", "unnumbered"}, {"assistant", "also unnumbered"}, {"user", "first"}, {"user", "third"}};
    EXPECT_EQ(W::parseHistoryMessages(messages, 50), expected);
    // Asked for fewer, the latest are taken, still oldest first.
    EXPECT_EQ(W::parseHistoryMessages(messages, 2),
              (std::vector<ZorvAIChatHistoryItem>{expected.end() - 2, expected.end()}));
    EXPECT_TRUE(W::parseHistoryMessages(messages, 0).empty());
}

TEST(ZorvAIChatWireFormat, RequestFrames) {
    const W::OpenClawClientIdentity identity{"zorv-client", "1.2",      "Linux", "ui",
                                             "Desk",        "Computer", "PC1",   "operator"};
    auto connect = W::openClawConnectFrame("1", std::nullopt, {"operator.read"}, identity, std::nullopt, 2);
    ASSERT_TRUE(connect);
    auto frame = json::parse(*connect);
    EXPECT_EQ(frame["type"], "req");
    EXPECT_EQ(frame["id"], "1");
    EXPECT_EQ(frame["method"], "connect");
    const auto& params = frame["params"];
    EXPECT_EQ(params["minProtocol"], 2);
    EXPECT_EQ(params["maxProtocol"], 2);
    EXPECT_EQ(params["auth"], json::object());
    EXPECT_FALSE(params.contains("device"));
    EXPECT_EQ(params["caps"], json::array());
    EXPECT_EQ(params["role"], "operator");
    EXPECT_FALSE(params["client"].contains("role"));
    EXPECT_EQ(params["client"].size(), 7u);
    EXPECT_EQ(params["client"]["modelIdentifier"], "PC1");

    const W::DeviceBlock device{"dev", "pk", "sig", 1700000000123, "n"};
    frame = json::parse(*W::openClawConnectFrame("2", "tok", W::defaultOperatorScopes, identity, device, 4));
    EXPECT_EQ(frame["params"]["minProtocol"], 3);
    EXPECT_EQ(frame["params"]["maxProtocol"], 4);
    EXPECT_EQ(frame["params"]["auth"], (json{{"token", "tok"}}));
    EXPECT_EQ(frame["params"]["scopes"], (json{"operator.read", "operator.write", "operator.talk.secrets"}));
    EXPECT_EQ(frame["params"]["device"], (json{{"id", "dev"},
                                               {"publicKey", "pk"},
                                               {"signature", "sig"},
                                               {"signedAt", 1700000000123},
                                               {"nonce", "n"}}));

    ZorvAIOutboundMessage message{"hi \u00e9", {}, "key-1"};
    frame = json::parse(*W::openClawChatSendFrame("3", "agent:main:main", message, "low", 30000));
    EXPECT_EQ(frame["params"], (json{{"sessionKey", "agent:main:main"},
                                     {"message", "hi \u00e9"},
                                     {"thinking", "low"},
                                     {"timeoutMs", 30000},
                                     {"idempotencyKey", "key-1"}}));
    message.attachments.push_back({"image", "image/png", "a.png", std::string("\xfb\xff\0", 3)});
    frame = json::parse(*W::openClawChatSendFrame("3", "s", message, "low", 30000));
    EXPECT_EQ(
        frame["params"]["attachments"],
        (json::array(
            {{{"type", "image"}, {"mimeType", "image/png"}, {"fileName", "a.png"}, {"content", "+/8A"}}})));

    frame = json::parse(*W::openClawAbortFrame("4", "s", std::nullopt));
    EXPECT_EQ(frame["params"], (json{{"sessionKey", "s"}}));
    frame = json::parse(*W::openClawAbortFrame("4", "s", "r1"));
    EXPECT_EQ(frame["params"], (json{{"sessionKey", "s"}, {"runId", "r1"}}));
    frame = json::parse(*W::openClawHistoryFrame("5", "s", 50));
    EXPECT_EQ(frame["method"], "chat.history");
    EXPECT_EQ(frame["params"], (json{{"sessionKey", "s"}, {"limit", 50}}));
}

TEST(ZorvAIChatWireFormat, TextThatIsNotUtf8CannotBeEncoded) {
    ZorvAIOutboundMessage message{"bad \xc3", {}, "k"};
    auto frame = W::openClawChatSendFrame("1", "s", message, "low", 1);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), ZorvAIChatTransportError::encodingFailed);
    auto abort = W::openClawAbortFrame("1", "s", std::string("\xff"));
    ASSERT_FALSE(abort);
    EXPECT_EQ(abort.error(), ZorvAIChatTransportError::encodingFailed);
}

TEST(ZorvAIChatWireFormat, CloseCodeToTransportState) {
    EXPECT_EQ(W::openClawTransportState(1008), ZorvAIChatTransportState::sendRequiresOperatorApproval());
    for (std::int64_t code : {0, 1000, 1006, 1009, 4008})
        EXPECT_EQ(W::openClawTransportState(code), std::nullopt) << code;
}

TEST(ZorvAIChatWireFormat, MediaMarkersAndImagePaths) {
    using Paths = std::vector<std::string>;
    EXPECT_EQ(W::extractMediaPaths("See MEDIA:/tmp/a.png, and MEDIA:'/tmp/b.jpg'."),
              (Paths{"/tmp/a.png", "/tmp/b.jpg"}));
    EXPECT_EQ(W::extractMediaPaths("MEDIA:"), Paths{});
    EXPECT_EQ(W::extractMediaPaths("MEDIA:\"\")"), Paths{});
    EXPECT_EQ(W::extractMediaPaths("a\tMEDIA:/x.png\rMEDIA:/x.png"), (Paths{"/x.png", "/x.png"}));

    EXPECT_EQ(W::strippingMediaMarkers("Done.\nMEDIA:/tmp/a.png\n"), "Done.");
    EXPECT_EQ(W::strippingMediaMarkers("Done.\tMEDIA:/tmp/a.png"), "Done.\tMEDIA:/tmp/a.png");
    EXPECT_EQ(W::strippingMediaMarkers("  a   MEDIA:/x  b \n\n c "), "a b\n\nc");

    EXPECT_EQ(W::extractImagePath("cp a.png b.jpg"), "b.jpg");
    EXPECT_EQ(W::extractImagePath("open '/tmp/Shot.PNG' now"), "/tmp/Shot.PNG");
    EXPECT_EQ(W::extractImagePath("ls -la"), std::nullopt);
    EXPECT_EQ(W::extractImagePath("say \"clip.M4A\""), "clip.M4A");
    EXPECT_EQ(W::extractImagePath(""), std::nullopt);
}

}  // namespace
}  // namespace zorv
