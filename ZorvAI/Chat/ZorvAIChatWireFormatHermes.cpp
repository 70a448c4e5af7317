#include <nlohmann/json.hpp>

#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ChatJson.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

namespace zorv::ZorvAIChatWireFormat {

namespace {

using namespace chat_detail;
using HermesKind = HermesStructuredInbound::Kind;

// Every structured request: "jsonrpc", "id", "method" and "params" (all params are texts).
FrameResult encodeHermesRequest(const std::string& id, std::string_view method, json params) {
    json request = json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = id;
    request["method"] = method;
    request["params"] = std::move(params);
    auto text = frameText(request);
    if (!text) return fail(ZorvAIChatTransportError::encodingFailed);
    return std::move(*text);
}

// A tool's id: "tool_id", else its name, else "tool".
std::string hermesToolId(const json* payload) {
    if (auto id = stringMember(payload, "tool_id")) return *id;
    return stringMember(payload, "name").value_or("tool");
}

std::optional<std::int64_t> hermesTokenCount(const json* usage, std::string_view snake, std::string_view camel) {
    if (auto n = integerMember(usage, snake)) return n;
    return integerMember(usage, camel);
}

HermesStructuredInbound hermesEvent(std::string_view type, const json* payload) {
    HermesStructuredInbound out;
    if (type == "gateway.ready") return HermesStructuredInbound::of(HermesKind::gatewayReady);
    if (type == "message.start") return HermesStructuredInbound::of(HermesKind::messageStart);
    if (type == "message.delta") {
        out.kind = HermesKind::messageDelta;
        out.text = stringMember(payload, "text").value_or("");
    } else if (type == "message.complete") {
        out.kind = HermesKind::messageComplete;
        out.text = stringMember(payload, "text").value_or("");
        const json* usage = objectMember(payload, "usage");
        out.inputTokens = hermesTokenCount(usage, "input_tokens", "inputTokens");
        out.outputTokens = hermesTokenCount(usage, "output_tokens", "outputTokens");
        out.status = stringMember(payload, "status").value_or("complete");
    } else if (type == "tool.start") {
        out.kind = HermesKind::toolStart;
        out.toolId = hermesToolId(payload);
        out.name = stringMember(payload, "name").value_or("tool");
        out.context = stringMember(payload, "context");
    } else if (type == "tool.progress") {
        out.kind = HermesKind::toolProgress;
        out.name = stringMember(payload, "name").value_or("tool");
        out.preview = stringMember(payload, "preview");
    } else if (type == "tool.complete") {
        out.kind = HermesKind::toolComplete;
        out.toolId = hermesToolId(payload);
        out.name = stringMember(payload, "name").value_or("tool");
        out.summary = stringMember(payload, "summary");
        out.error = stringMember(payload, "error");
    }
    return out;
}

}  // namespace

ZorvAIChatEvent hermesDelta(std::string_view bytes) {
    return ZorvAIChatEvent::delta({std::nullopt, repairUtf8(bytes), false});
}

std::string hermesResizeSequence(std::int64_t cols, std::int64_t rows) {
    return "\x1b[RESIZE:" + std::to_string(cols) + ";" + std::to_string(rows) + "]";
}

ZorvAIChatTransportState hermesTransportState(std::int64_t closeCode) {
    if (closeCode == 4401) return ZorvAIChatTransportState::authRequired();
    if (closeCode == 4403) return ZorvAIChatTransportState::embeddedChatDisabled();
    return ZorvAIChatTransportState::disconnected();
}

std::ostream& operator<<(std::ostream& os, const HermesStructuredInbound& v) {
    // The kind only: agent text never reaches a log line.
    static constexpr const char* names[] = {"sessionCreated", "rpcError",     "messageDelta", "messageComplete",
                                            "toolStart",      "toolProgress", "toolComplete", "gatewayReady",
                                            "promptAck",      "messageStart", "ignored"};
    return os << names[static_cast<int>(v.kind)];
}

FrameResult hermesSessionCreateFrame(const std::string& id) {
    return encodeHermesRequest(id, "session.create", json::object());
}

FrameResult hermesPromptSubmitFrame(const std::string& id, const std::string& sessionId, const std::string& text) {
    return encodeHermesRequest(id, "prompt.submit", {{"session_id", sessionId}, {"text", text}});
}

FrameResult hermesImageAttachFrame(const std::string& id, const std::string& sessionId, const std::string& path) {
    return encodeHermesRequest(id, "image.attach", {{"session_id", sessionId}, {"path", path}});
}

FrameResult hermesInterruptFrame(const std::string& id, const std::string& sessionId) {
    return encodeHermesRequest(id, "session.interrupt", {{"session_id", sessionId}});
}

HermesStructuredInbound parseHermesStructuredInbound(std::string_view text) {
    json root = json::parse(text, nullptr, false);
    if (!root.is_object()) return HermesStructuredInbound::of(HermesKind::ignored);
    if (const json* error = objectMember(&root, "error")) {
        HermesStructuredInbound out = HermesStructuredInbound::of(HermesKind::rpcError);
        out.message = stringMember(error, "message").value_or("error");
        return out;
    }
    if (const json* result = objectMember(&root, "result")) {
        if (auto id = stringMember(result, "session_id")) {
            HermesStructuredInbound out = HermesStructuredInbound::of(HermesKind::sessionCreated);
            out.sessionId = std::move(*id);
            return out;
        }
        if (stringMember(result, "status") == "streaming") return HermesStructuredInbound::of(HermesKind::promptAck);
        return HermesStructuredInbound::of(HermesKind::ignored);
    }
    const json* params = objectMember(&root, "params");
    if (stringMember(&root, "method") != "event" || !params) return HermesStructuredInbound::of(HermesKind::ignored);
    static const json emptyPayload = json::object();
    const json* payload = objectMember(params, "payload");
    return hermesEvent(stringMember(params, "type").value_or(""), payload ? payload : &emptyPayload);
}

}  // namespace zorv::ZorvAIChatWireFormat
