// The AI messages carried by signaling: the "kind" unions of commands, responses and content
// blocks, their exact error texts, and the difference between empty and absent collections.

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZorvShared/Wire/SignalingMessage.hpp"
#include "ZorvShared/Wire/DecodeFailureRow.hpp"

namespace zorv {
namespace {

using Case = SignalingMessage::Case;
using Kind = wire::DecodeError::Kind;
using AICommand = SignalingMessage::AICommand;
using AIResponse = SignalingMessage::AIResponse;

std::string aiMessage(const std::string& payload, const std::string& from = R"("fromDeviceId":"D-CLIENT",)") {
    return R"({"type":"aiMessage","messageId":"M1","toDeviceId":"D-HOST",)" + from + R"("payload":)" + payload + "}";
}

std::string command(const std::string& fields) {
    return R"({"kind":"command","command":{"requestId":"R1","text":"hi")" + (fields.empty() ? "" : "," + fields) + "}}";
}

std::string response(const std::string& content, const std::string& fields = "") {
    return R"({"kind":"response","response":{"requestId":"R1","isComplete":false,"content":[)" + content + "]" +
           (fields.empty() ? "" : "," + fields) + "}}";
}

SignalingMessage::AIMessage decodeAI(const std::string& json) {
    auto r = decodeSignalingMessage(json);
    EXPECT_TRUE(r.ok()) << json << "\n" << (r.ok() ? "" : r.error().message());
    if (!r.ok() || r->kind() != Case::aiMessage) return {};
    return *r->get<Case::aiMessage>();
}

nlohmann::json reencoded(const SignalingMessage::AIMessage& m) {
    auto text = encodeSignalingMessage(SignalingMessage::make<Case::aiMessage>(m));
    EXPECT_TRUE(text.ok());
    return nlohmann::json::parse(text.ok() ? *text : "{}");
}

const AICommand& commandOf(const SignalingMessage::AIMessage& m) { return std::get<AICommand>(m.payload.value); }
const AIResponse& responseOf(const SignalingMessage::AIMessage& m) { return std::get<AIResponse>(m.payload.value); }

TEST(SignalingAIMessage, AbsentSenderIsLeftOutAndNullReadsAsAbsent) {
    auto withNull = decodeAI(aiMessage(command(""), R"("fromDeviceId":null,)"));
    auto without = decodeAI(aiMessage(command(""), ""));
    EXPECT_EQ(withNull, without);
    EXPECT_EQ(without.fromDeviceId, std::nullopt);
    EXPECT_FALSE(reencoded(without).contains("fromDeviceId"));
    EXPECT_EQ(reencoded(without)["payload"]["kind"], "command");
}

TEST(SignalingAIMessage, EmptyAndAbsentCollectionsStayDifferent) {
    auto emptyParams = decodeAI(aiMessage(command(R"("parameters":{})")));
    auto noParams = decodeAI(aiMessage(command("")));
    EXPECT_NE(emptyParams, noParams);
    EXPECT_EQ(reencoded(emptyParams)["payload"]["command"]["parameters"], nlohmann::json::object());
    EXPECT_FALSE(reencoded(noParams)["payload"]["command"].contains("parameters"));

    auto emptyAttachments = decodeAI(aiMessage(command(R"("attachments":[])")));
    EXPECT_NE(emptyAttachments, noParams);
    EXPECT_EQ(reencoded(emptyAttachments)["payload"]["command"]["attachments"], nlohmann::json::array());

    // The parameter map compares by content, whatever the order it was written in.
    EXPECT_EQ(decodeAI(aiMessage(command(R"("parameters":{"a":"1","b":"2"})"))),
              decodeAI(aiMessage(command(R"("parameters":{"b":"2","a":"1"})"))));
}

TEST(SignalingAIMessage, AttachmentsAndFleetContextCarryAnyValues) {
    auto m = decodeAI(aiMessage(command(
        R"("attachments":[{"kind":"file","filename":"a.bin","mimeType":"x/y"},)"
        R"({"kind":"voice","dataBase64":"***not base64***","filename":"v","mimeType":"audio/mp4"}],)"
        R"("fleetContext":{"localDeviceId":"L","deviceStates":[{"deviceId":"D","deviceName":"N","stateLines":[]}]})")));
    const auto& cmd = commandOf(m);
    ASSERT_TRUE(cmd.attachments.has_value());
    ASSERT_EQ(cmd.attachments->size(), 2u);
    EXPECT_EQ((*cmd.attachments)[0].dataBase64, std::nullopt);
    EXPECT_EQ((*cmd.attachments)[0].fileId, std::nullopt);
    EXPECT_EQ((*cmd.attachments)[1].kind, SignalingMessage::AIAttachmentKind::voice);
    EXPECT_EQ((*cmd.attachments)[1].dataBase64, "***not base64***");
    EXPECT_EQ(reencoded(m)["payload"]["command"]["attachments"][0],
              nlohmann::json::parse(R"({"kind":"file","filename":"a.bin","mimeType":"x/y"})"));
    ASSERT_TRUE(cmd.fleetContext.has_value());
    EXPECT_TRUE(cmd.fleetContext->deviceStates.at(0).stateLines.empty());

    auto emptyFleet = decodeAI(aiMessage(command(R"("fleetContext":{"localDeviceId":"L","deviceStates":[]})")));
    EXPECT_TRUE(commandOf(emptyFleet).fleetContext->deviceStates.empty());
}

TEST(SignalingAIMessage, OnlyTheKeyNamedByKindIsRead) {
    auto m = decodeAI(aiMessage(
        R"({"kind":"response","command":{"bad":1},"response":{"requestId":"R","isComplete":true,"content":[]}})"));
    EXPECT_EQ(responseOf(m).requestId, "R");
    EXPECT_FALSE(reencoded(m)["payload"].contains("command"));
}

TEST(SignalingAIMessage, ResponsesAndTheirBlocks) {
    auto minimal = decodeAI(aiMessage(response("")));
    EXPECT_TRUE(responseOf(minimal).content.empty());
    EXPECT_FALSE(responseOf(minimal).isComplete);
    EXPECT_EQ(decodeAI(aiMessage(response("", R"("usage":null,"model":null)"))), minimal);
    const auto written = reencoded(minimal)["payload"]["response"];
    EXPECT_FALSE(written.contains("model"));
    EXPECT_FALSE(written.contains("usage"));

    auto blocks = decodeAI(aiMessage(response(
        R"({"kind":"webSearch","webSearch":{"query":"q","results":[]}},)"
        R"({"kind":"toolInvocation","toolInvocation":{"toolName":"t","status":"done"}},)"
        R"({"kind":"table","table":{"headers":["a","b"],"rows":[["1"],["1","2","3"],[]]}},)"
        R"({"kind":"error","error":{"message":"m"},"text":{"text":"ignored","format":"f"}})",
        R"("usage":{"promptTokens":9223372036854775807,"completionTokens":0})")));
    const auto& content = responseOf(blocks).content;
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(wire::caseName(content[0]), "webSearch");
    EXPECT_TRUE(std::get<SignalingMessage::AIWebSearchContent>(content[0].value).results.empty());
    const auto& tool = std::get<SignalingMessage::AIToolInvocationContent>(content[1].value);
    EXPECT_EQ(tool.status, SignalingMessage::AIToolInvocationContent::Status::done);
    EXPECT_EQ(tool.input, std::nullopt);
    EXPECT_EQ(responseOf(blocks).usage->promptTokens, 9223372036854775807);

    const auto out = reencoded(blocks)["payload"]["response"];
    EXPECT_EQ(out["content"][1]["toolInvocation"], nlohmann::json::parse(R"({"toolName":"t","status":"done"})"));
    EXPECT_EQ(out["content"][2]["table"]["rows"], nlohmann::json::parse(R"([["1"],["1","2","3"],[]])"));
    EXPECT_EQ(out["content"][3], nlohmann::json::parse(R"({"kind":"error","error":{"message":"m"}})"));
    EXPECT_EQ(out["usage"]["promptTokens"], 9223372036854775807);
}

TEST(SignalingAIMessage, Failures) {

    const std::string base = R"("content":[],"isComplete":true)";
    const testing::DecodeFailureRow rows[] = {
        {aiMessage(R"({"kind":"Command","command":{"requestId":"R","text":"t"}})"), Kind::dataCorrupted, "payload.kind",
         "Unknown AIMessagePayload kind: Command"},
        {aiMessage(R"({"kind":"command","response":{"requestId":"R","content":[],"isComplete":true}})"),
         Kind::keyNotFound, "payload.command", ""},
        {aiMessage(R"({"command":{"requestId":"R","text":"t"}})"), Kind::keyNotFound, "payload.kind", ""},
        {aiMessage(R"({"kind":"command","command":null})"), Kind::valueNotFound, "payload.command", ""},
        {R"({"type":"aiMessage","messageId":"M","toDeviceId":"T"})", Kind::keyNotFound, "payload", ""},
        {aiMessage(command(R"("parameters":{"n":1})")), Kind::typeMismatch, "payload.command.parameters.n", ""},
        {aiMessage(command(R"("attachments":[{"kind":"video","filename":"f","mimeType":"m"}])")), Kind::dataCorrupted,
         "payload.command.attachments[0].kind", ""},
        {aiMessage(command(R"("fleetContext":{"localDeviceId":"L"})")), Kind::keyNotFound,
         "payload.command.fleetContext.deviceStates", ""},
        {aiMessage(command(R"("fleetContext":{"localDeviceId":"L","deviceStates":[{"deviceId":"D","deviceName":"N"}]})")),
         Kind::keyNotFound, "payload.command.fleetContext.deviceStates[0].stateLines", ""},
        {aiMessage(R"({"kind":"response","response":{"requestId":"R","isComplete":true}})"), Kind::keyNotFound,
         "payload.response.content", ""},
        {aiMessage(R"({"kind":"response","response":{"requestId":"R","content":[]}})"), Kind::keyNotFound,
         "payload.response.isComplete", ""},
        {aiMessage(response(R"({"kind":"websearch","websearch":{"query":"q","results":[]}})")), Kind::dataCorrupted,
         "payload.response.content[0].kind", "Unknown AIResponseContent kind: websearch"},
        {aiMessage(response(R"({"kind":"text","error":{"message":"m"}})")), Kind::keyNotFound,
         "payload.response.content[0].text", ""},
        {aiMessage(response(R"({"kind":"toolInvocation","toolInvocation":{"toolName":"t","status":"finished"}})")),
         Kind::dataCorrupted, "payload.response.content[0].toolInvocation.status", ""},
        {aiMessage(response("", R"("usage":{"promptTokens":1.5,"completionTokens":0})")), Kind::dataCorrupted,
         "payload.response.usage.promptTokens", ""},
        {aiMessage(response("", R"("usage":{"promptTokens":9223372036854775808,"completionTokens":0})")),
         Kind::dataCorrupted, "payload.response.usage.promptTokens", ""},
        {aiMessage(response(R"({"kind":"table","table":{"headers":[],"rows":[[1]]}})")), Kind::typeMismatch,
         "payload.response.content[0].table.rows[0][0]", ""},
        {aiMessage(response(R"({"kind":"image","image":{"dataBase64":"x"}})")), Kind::keyNotFound,
         "payload.response.content[0].image.mimeType", ""},
    };
    for (const auto& row : rows) testing::expectSignalingDecodeFailure(row);
}

TEST(SignalingAIMessage, EnumerationsConvertFromTheirStrings) {
    using AttachmentKind = SignalingMessage::AIAttachmentKind;
    using Status = SignalingMessage::AIToolInvocationContent::Status;
    EXPECT_EQ(enumFromString<AttachmentKind>("voice"), AttachmentKind::voice);
    EXPECT_EQ(enumFromString<AttachmentKind>("Voice"), std::nullopt);
    EXPECT_EQ(enumName(Status::error), "error");
    EXPECT_EQ(enumFromString<Status>("finished"), std::nullopt);
    EXPECT_EQ(allCases<Status>().size(), 3u);
}

}  // namespace
}  // namespace zorv
