#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ChatJson.hpp"

namespace zorv::ZorvAIChatWireFormat {

namespace {

using json = nlohmann::json;
using chat_detail::boolMember;
using chat_detail::integerMember;
using chat_detail::integerValue;
using chat_detail::member;
using chat_detail::objectMember;
using chat_detail::stringElements;
using chat_detail::stringMember;

// A response id: a string unchanged, a number in decimal (truncated toward zero); anything else,
// and numbers that do not fit 64 bits, absent.
std::optional<std::string> stringId(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::to_string(u);
    }
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    if (value->is_number_float()) {
        const double d = std::trunc(value->get<double>());
        if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return std::to_string(static_cast<std::int64_t>(d));
    }
    return std::nullopt;
}

std::string contentText(const json& message) {
    const json* content = member(&message, "content");
    if (content && content->is_array()) {
        std::string text;
        for (const auto& part : *content) {
            if (!part.is_object()) continue;
            if (stringMember(&part, "type") != "text") continue;
            if (auto t = stringMember(&part, "text")) text += *t;
        }
        return text;
    }
    if (content && content->is_string()) return content->get<std::string>();
    return {};
}

std::optional<ZorvAIAssistantMessage> parseAssistantMessage(const json* message) {
    if (!message) return std::nullopt;
    return ZorvAIAssistantMessage{stringMember(message, "role").value_or("assistant"), contentText(*message),
                                  stringMember(message, "stopReason")};
}

std::optional<ZorvAIChatUsage> parseUsage(const json* usage) {
    if (!usage) return std::nullopt;
    return ZorvAIChatUsage{integerMember(usage, "inputTokens"), integerMember(usage, "outputTokens")};
}

std::optional<ZorvAIChatEvent> parseChatPayload(const json* payload) {
    const auto state = stringMember(payload, "state");
    if (!state) return std::nullopt;
    auto runId = stringMember(payload, "runId");
    if (*state == "delta")
        return ZorvAIChatEvent::delta({std::move(runId), stringMember(payload, "deltaText").value_or(""),
                                       boolMember(payload, "replace").value_or(false)});
    if (*state == "final")
        return ZorvAIChatEvent::completed(
            {std::move(runId), parseAssistantMessage(objectMember(payload, "message")),
             parseUsage(objectMember(payload, "usage")), stringMember(payload, "stopReason")});
    if (*state == "aborted")
        return ZorvAIChatEvent::aborted(std::move(runId), stringMember(payload, "stopReason"));
    if (*state == "error")
        return ZorvAIChatEvent::failed(
            {std::move(runId), chatErrorKindFromWire(stringMember(payload, "errorKind")),
             stringMember(payload, "errorMessage"), stringMember(payload, "stopReason")});
    return std::nullopt;
}

std::string asciiLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return s;
}

std::optional<ZorvAIChatActivity> parseAgentPayload(const json* payload) {
    if (stringMember(payload, "stream") != "item") return std::nullopt;
    const json* data = objectMember(payload, "data");
    if (!data) return std::nullopt;
    ZorvAIChatActivity activity;
    auto key = stringMember(data, "toolCallId");
    if (!key) key = stringMember(data, "itemId");
    // Without an id of its own, every such item opens a new activity.
    activity.key = key ? std::move(*key) : makeUuidString();
    auto title = stringMember(data, "meta");
    if (!title) title = stringMember(data, "title");
    if (!title) title = stringMember(data, "name");
    activity.title = title.value_or("working\xE2\x80\xA6");
    activity.status = ZorvAIChatActivity::Status::running;
    if (stringMember(data, "phase") == "end") {
        const auto word = stringMember(data, "status");
        const auto lower = word ? asciiLower(*word) : std::string();
        activity.status = word && (lower == "failed" || lower == "error")
                              ? ZorvAIChatActivity::Status::failed
                              : ZorvAIChatActivity::Status::completed;
    }
    activity.runId = stringMember(payload, "runId");
    activity.imagePath = extractImagePath(activity.title);
    return activity;
}

OpenClawInbound parseHelloOk(const json& frame) {
    const json* auth = objectMember(&frame, "auth");
    return OpenClawInbound::helloOk(
        stringElements(member(auth, "scopes")),
        stringMember(objectMember(objectMember(&frame, "snapshot"), "sessionDefaults"), "mainSessionKey"),
        stringMember(auth, "deviceToken"));
}

OpenClawInbound parseResponse(const json& frame, std::size_t maxHistoryItems) {
    const bool ok = boolMember(&frame, "ok").value_or(true);
    auto id = stringId(member(&frame, "id"));
    const json* payload = objectMember(&frame, "payload");
    if (ok && !payload) return OpenClawInbound::ack(std::move(id), true, std::nullopt);
    if (ok) {
        const json* messages = member(payload, "messages");
        if (messages && messages->is_array() &&
            std::all_of(messages->begin(), messages->end(), [](const json& m) { return m.is_object(); }))
            return OpenClawInbound::chat(
                ZorvAIChatEvent::history(parseHistoryMessages(*messages, maxHistoryItems)));
        const json* auth = objectMember(payload, "auth");
        const json* scopesValue = member(auth, "scopes");
        const bool hasScopes = scopesValue && scopesValue->is_array();
        const json* snapshot = objectMember(payload, "snapshot");
        if (!hasScopes && !snapshot)
            return OpenClawInbound::ack(std::move(id), true, stringMember(payload, "runId"));
        return OpenClawInbound::helloOk(
            stringElements(scopesValue),
            stringMember(objectMember(snapshot, "sessionDefaults"), "mainSessionKey"),
            stringMember(auth, "deviceToken"));
    }
    const json* error = objectMember(&frame, "error");
    auto code = stringMember(objectMember(error, "details"), "code");
    if (!code) code = stringMember(error, "code");
    return OpenClawInbound::connectError(std::move(code), stringMember(error, "message"));
}

OpenClawInbound chatOrOther(const std::optional<ZorvAIChatEvent>& event) {
    return event ? OpenClawInbound::chat(*event) : OpenClawInbound::other();
}

FrameResult serialise(const std::string& id, std::string_view method, json params) {
    json frame = json::object();
    frame["type"] = "req";
    frame["id"] = id;
    frame["method"] = method;
    frame["params"] = std::move(params);
    auto text = chat_detail::frameText(frame);
    if (!text) return fail(ZorvAIChatTransportError::encodingFailed);
    return std::move(*text);
}

bool isAnyOf(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

std::vector<std::string_view> splitAt(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isAnyOf(text[i], separators)) {
            if (i > start) tokens.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

std::string_view trimChars(std::string_view s, std::string_view set) {
    while (!s.empty() && isAnyOf(s.front(), set)) s.remove_prefix(1);
    while (!s.empty() && isAnyOf(s.back(), set)) s.remove_suffix(1);
    return s;
}

constexpr std::string_view kMediaMarker = "MEDIA:";

}  // namespace

OpenClawInbound OpenClawInbound::challenge(std::optional<std::string> nonce) {
    OpenClawInbound v;
    v.kind = Kind::challenge;
    v.nonce = std::move(nonce);
    return v;
}
OpenClawInbound OpenClawInbound::helloOk(std::vector<std::string> scopes,
                                         std::optional<std::string> mainSessionKey,
                                         std::optional<std::string> deviceToken) {
    OpenClawInbound v;
    v.kind = Kind::helloOk;
    v.scopes = std::move(scopes);
    v.mainSessionKey = std::move(mainSessionKey);
    v.deviceToken = std::move(deviceToken);
    return v;
}
OpenClawInbound OpenClawInbound::ack(std::optional<std::string> id, bool ok,
                                     std::optional<std::string> runId) {
    OpenClawInbound v;
    v.kind = Kind::ack;
    v.id = std::move(id);
    v.ok = ok;
    v.runId = std::move(runId);
    return v;
}
OpenClawInbound OpenClawInbound::connectError(std::optional<std::string> code,
                                              std::optional<std::string> message) {
    OpenClawInbound v;
    v.kind = Kind::connectError;
    v.code = std::move(code);
    v.message = std::move(message);
    return v;
}
OpenClawInbound OpenClawInbound::chat(ZorvAIChatEvent event) {
    OpenClawInbound v;
    v.kind = Kind::chat;
    v.event = std::move(event);
    return v;
}
OpenClawInbound OpenClawInbound::other() {
    return {};
}

std::ostream& operator<<(std::ostream& os, const OpenClawInbound& v) {
    auto opt = [&](const std::optional<std::string>& s) -> std::ostream& {
        return s ? (os << '"' << *s << '"') : (os << "nil");
    };
    using K = OpenClawInbound::Kind;
    switch (v.kind) {
        case K::challenge:
            os << "challenge(";
            opt(v.nonce) << ")";
            break;
        case K::helloOk:
            os << "helloOk([";
            for (const auto& s : v.scopes) os << s << " ";
            os << "], ";
            opt(v.mainSessionKey) << ", device token " << (v.deviceToken ? "present" : "nil") << ")";
            break;
        case K::ack:
            os << "ack(";
            opt(v.id) << ", " << v.ok << ", ";
            opt(v.runId) << ")";
            break;
        case K::connectError:
            os << "connectError(";
            opt(v.code) << ", ";
            opt(v.message) << ")";
            break;
        case K::chat:
            os << "chat(" << *v.event << ")";
            break;
        case K::other:
            os << "other";
            break;
    }
    return os;
}

FrameResult openClawConnectFrame(const std::string& id, const std::optional<std::string>& token,
                                 const std::vector<std::string>& scopes,
                                 const OpenClawClientIdentity& identity,
                                 const std::optional<DeviceBlock>& device, int protocolVersion) {
    json params = json::object();
    params["minProtocol"] = std::min(protocolVersion, 3);
    params["maxProtocol"] = protocolVersion;
    params["client"] = {{"id", identity.id},
                        {"version", identity.version},
                        {"platform", identity.platform},
                        {"mode", identity.mode},
                        {"displayName", identity.displayName},
                        {"deviceFamily", identity.deviceFamily},
                        {"modelIdentifier", identity.modelIdentifier}};
    params["caps"] = json::array();
    params["role"] = identity.role;
    params["scopes"] = scopes;
    params["auth"] = json::object();
    if (token) params["auth"]["token"] = *token;
    if (device)
        params["device"] = {{"id", device->id},
                            {"publicKey", device->publicKey},
                            {"signature", device->signature},
                            {"signedAt", device->signedAt},
                            {"nonce", device->nonce}};
    return serialise(id, "connect", std::move(params));
}

FrameResult openClawChatSendFrame(const std::string& id, const std::string& sessionKey,
                                  const ZorvAIOutboundMessage& message, const std::string& thinking,
                                  std::int64_t timeoutMs) {
    json params = {{"sessionKey", sessionKey},
                   {"message", message.text},
                   {"thinking", thinking},
                   {"timeoutMs", timeoutMs},
                   {"idempotencyKey", message.idempotencyKey}};
    if (!message.attachments.empty()) {
        json attachments = json::array();
        for (const auto& a : message.attachments)
            attachments.push_back({{"type", a.type},
                                   {"mimeType", a.mimeType},
                                   {"fileName", a.fileName},
                                   {"content", base64Encode(a.content)}});
        params["attachments"] = std::move(attachments);
    }
    return serialise(id, "chat.send", std::move(params));
}

FrameResult openClawAbortFrame(const std::string& id, const std::string& sessionKey,
                               const std::optional<std::string>& runId) {
    json params = {{"sessionKey", sessionKey}};
    if (runId) params["runId"] = *runId;
    return serialise(id, "chat.abort", std::move(params));
}

FrameResult openClawHistoryFrame(const std::string& id, const std::string& sessionKey, std::int64_t limit) {
    return serialise(id, "chat.history", {{"sessionKey", sessionKey}, {"limit", limit}});
}

OpenClawInbound parseOpenClawInbound(std::string_view text, std::size_t maxHistoryItems) {
    const json frame = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!frame.is_object()) return OpenClawInbound::other();
    const auto type = stringMember(&frame, "type");
    const auto event = stringMember(&frame, "event");
    if (event == "connect.challenge") {
        auto nonce = stringMember(objectMember(&frame, "payload"), "nonce");
        if (!nonce) nonce = stringMember(&frame, "nonce");
        return OpenClawInbound::challenge(std::move(nonce));
    }
    if (type == "hello-ok") return parseHelloOk(frame);
    if (type == "res") return parseResponse(frame, maxHistoryItems);
    if (type == "event" && event == "chat")
        return chatOrOther(parseChatPayload(objectMember(&frame, "payload")));
    if (type == "event" && event == "agent") {
        auto activity = parseAgentPayload(objectMember(&frame, "payload"));
        return activity ? OpenClawInbound::chat(ZorvAIChatEvent::activity(std::move(*activity)))
                        : OpenClawInbound::other();
    }
    if (stringMember(&frame, "state")) return chatOrOther(parseChatPayload(&frame));
    return OpenClawInbound::other();
}

std::vector<ZorvAIChatHistoryItem> parseHistoryMessages(const json& messages, std::size_t maxItems) {
    std::vector<std::pair<std::int64_t, const json*>> ordered;
    if (messages.is_array()) {
        for (const auto& m : messages) {
            if (!m.is_object()) continue;
            ordered.emplace_back(integerMember(objectMember(&m, "__openclaw"), "seq").value_or(0), &m);
        }
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The latest turns, taken from the end: a gateway may answer with more than was asked for.
    std::vector<ZorvAIChatHistoryItem> items;
    for (auto it = ordered.rbegin(); it != ordered.rend() && items.size() < maxItems; ++it) {
        const json* m = it->second;
        auto role = stringMember(m, "role").value_or("assistant");
        if (role != "user" && role != "assistant") continue;
        const std::string text(trimWhitespaceAndNewlines(contentText(*m)));
        if (text.empty()) continue;
        items.push_back({std::move(role), text});
    }
    std::reverse(items.begin(), items.end());
    return items;
}

std::optional<ZorvAIChatTransportState> openClawTransportState(std::int64_t closeCode) {
    if (closeCode == 1008) return ZorvAIChatTransportState::sendRequiresOperatorApproval();
    return std::nullopt;
}

std::vector<std::string> extractMediaPaths(std::string_view text) {
    std::vector<std::string> paths;
    for (auto token : splitAt(text, " \n\t\r")) {
        if (!token.starts_with(kMediaMarker)) continue;
        const auto path = trimChars(token.substr(kMediaMarker.size()), "'\"`)]}.,");
        if (!path.empty()) paths.emplace_back(path);
    }
    return paths;
}

std::string strippingMediaMarkers(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        const auto line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string kept;
        for (auto word : splitAt(line, " ")) {
            if (word.starts_with(kMediaMarker)) continue;
            if (!kept.empty()) kept += ' ';
            kept += word;
        }
        out += kept;
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return std::string(trimWhitespaceAndNewlines(out));
}

std::optional<std::string> extractImagePath(std::string_view command) {
    static constexpr std::string_view kExtensions[] = {".png", ".jpg",  ".jpeg", ".gif", ".webp", ".heic",
                                                       ".m4a", ".mp3",  ".wav",  ".aac", ".caf",  ".aiff",
                                                       ".aif", ".flac", ".mp4",  ".mov", ".m4v"};
    const auto tokens = splitAt(command, " \t\n");
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        const auto token = trimChars(*it, "'\"");
        const auto lower = asciiLower(std::string(token));
        for (auto ext : kExtensions)
            if (lower.ends_with(ext)) return std::string(token);
    }
    return std::nullopt;
}

}  // namespace zorv::ZorvAIChatWireFormat
