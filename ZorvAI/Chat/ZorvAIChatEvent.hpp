#pragma once
// The chat's vocabulary: the events a chat session streams (ZorvAIChatEvent and its payloads), the
// connection states, the outbound message with its attachments, and the errors the chat raises
// itself. Plain immutable values (the outbound message excepted): they compare and hash over every
// member, never leave the process as such, and may cross threads freely.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Hashing.hpp"

namespace zorv {

// Class of a failed run; the raw value is the gateway's wire word.
enum class ZorvAIChatErrorKind { refusal, timeout, rateLimit, contextLength, unknown };
std::string_view rawValue(ZorvAIChatErrorKind kind);
// Exact, case-sensitive match of a wire word; nothing otherwise.
std::optional<ZorvAIChatErrorKind> chatErrorKindFromRaw(std::string_view word);
// Never fails: an absent or unmatched word is unknown.
ZorvAIChatErrorKind chatErrorKindFromWire(const std::optional<std::string>& word);

struct ZorvAIChatDelta {
    std::optional<std::string> runId;
    std::string text;
    bool replace = false;  // text is the whole reply so far
    bool operator==(const ZorvAIChatDelta&) const = default;
};

struct ZorvAIAssistantMessage {
    std::string role;
    std::string text;  // may still hold media markers
    std::optional<std::string> stopReason;
    bool operator==(const ZorvAIAssistantMessage&) const = default;
};

struct ZorvAIChatUsage {
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    bool operator==(const ZorvAIChatUsage&) const = default;
};

struct ZorvAIChatCompletion {
    std::optional<std::string> runId;
    std::optional<ZorvAIAssistantMessage> message;
    std::optional<ZorvAIChatUsage> usage;
    std::optional<std::string> stopReason;
    bool operator==(const ZorvAIChatCompletion&) const = default;
};

struct ZorvAIChatAborted {
    std::optional<std::string> runId;
    std::optional<std::string> stopReason;
    bool operator==(const ZorvAIChatAborted&) const = default;
};

struct ZorvAIChatFailure {
    std::optional<std::string> runId;
    ZorvAIChatErrorKind kind = ZorvAIChatErrorKind::unknown;
    std::optional<std::string> message;
    std::optional<std::string> stopReason;
    bool operator==(const ZorvAIChatFailure&) const = default;
};

// One tool activity; a later activity with the same key updates the earlier one.
struct ZorvAIChatActivity {
    enum class Status { running, completed, failed };
    static std::string_view rawValue(Status status);
    static std::optional<Status> statusFromRaw(std::string_view word);

    std::optional<std::string> runId;
    std::string key;
    std::string title;
    Status status = Status::running;
    std::optional<std::string> imagePath;
    bool operator==(const ZorvAIChatActivity&) const = default;
};

struct ZorvAIChatHistoryItem {
    std::string role;
    std::string text;
    bool operator==(const ZorvAIChatHistoryItem&) const = default;
};

// Earlier turns of the conversation, in the order the session delivers them.
struct ZorvAIChatHistory {
    std::vector<ZorvAIChatHistoryItem> items;
    bool operator==(const ZorvAIChatHistory&) const = default;
};

// The connection's state. Only connected carries scopes and only connectRejected a reason.
struct ZorvAIChatTransportState {
    enum class Kind {
        connected,
        connectRejected,
        sendRequiresOperatorApproval,
        embeddedChatDisabled,
        authRequired,
        disconnected
    };
    Kind kind = Kind::disconnected;
    std::vector<std::string> scopes;
    std::string reason;

    static ZorvAIChatTransportState connected(std::vector<std::string> scopes) {
        return {Kind::connected, std::move(scopes), {}};
    }
    static ZorvAIChatTransportState connectRejected(std::string reason) {
        return {Kind::connectRejected, {}, std::move(reason)};
    }
    static ZorvAIChatTransportState sendRequiresOperatorApproval() {
        return {Kind::sendRequiresOperatorApproval, {}, {}};
    }
    static ZorvAIChatTransportState embeddedChatDisabled() { return {Kind::embeddedChatDisabled, {}, {}}; }
    static ZorvAIChatTransportState authRequired() { return {Kind::authRequired, {}, {}}; }
    static ZorvAIChatTransportState disconnected() { return {Kind::disconnected, {}, {}}; }
    bool operator==(const ZorvAIChatTransportState&) const = default;
};

// One event of a chat session's stream; the cases in their fixed order.
struct ZorvAIChatEvent {
    using Value = std::variant<ZorvAIChatDelta, ZorvAIChatCompletion, ZorvAIChatAborted, ZorvAIChatFailure,
                               ZorvAIChatTransportState, ZorvAIChatActivity, ZorvAIChatHistory>;
    Value value;

    static ZorvAIChatEvent delta(ZorvAIChatDelta d) { return {std::move(d)}; }
    static ZorvAIChatEvent completed(ZorvAIChatCompletion c) { return {std::move(c)}; }
    static ZorvAIChatEvent aborted(std::optional<std::string> runId, std::optional<std::string> stopReason) {
        return {ZorvAIChatAborted{std::move(runId), std::move(stopReason)}};
    }
    static ZorvAIChatEvent failed(ZorvAIChatFailure f) { return {std::move(f)}; }
    static ZorvAIChatEvent transport(ZorvAIChatTransportState s) { return {std::move(s)}; }
    static ZorvAIChatEvent activity(ZorvAIChatActivity a) { return {std::move(a)}; }
    static ZorvAIChatEvent history(std::vector<ZorvAIChatHistoryItem> items) {
        return {ZorvAIChatHistory{std::move(items)}};
    }

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    // completed, aborted and failed end a run.
    bool isRunTerminal() const;
    // The run a delta, completion, abort, failure or activity names; none for the other events.
    std::optional<std::string> runId() const;
    bool operator==(const ZorvAIChatEvent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ZorvAIChatEvent& event);
std::ostream& operator<<(std::ostream& os, const ZorvAIChatTransportState& state);

struct ZorvAIChatAttachment {
    std::string type;  // "image" marks a picture
    std::string mimeType;
    std::string fileName;
    std::string content;  // the file's bytes
    bool operator==(const ZorvAIChatAttachment&) const = default;
};

struct ZorvAIOutboundMessage {
    std::string text;  // may be empty when attachments are present
    std::vector<ZorvAIChatAttachment> attachments;
    std::string idempotencyKey;  // unique per message
    bool operator==(const ZorvAIOutboundMessage&) const = default;
};

// The errors the chat's transports and sessions raise themselves; description() is shown as it stands.
enum class ZorvAIChatTransportError {
    chatUnavailableGatewayOnly,
    missingChatEndpoint,
    sendRequiresOperatorApproval,
    encodingFailed,
    notConnected,
};
std::string_view description(ZorvAIChatTransportError error);
std::ostream& operator<<(std::ostream& os, ZorvAIChatTransportError error);

}  // namespace zorv

#define ZORV_AI_CHAT_HASH(Type, ...)                                                                \
    template <>                                                                                     \
    struct std::hash<zorv::Type> {                                                                  \
        std::size_t operator()(const zorv::Type& v) const { return zorv::hashValues(__VA_ARGS__); } \
    };

ZORV_AI_CHAT_HASH(ZorvAIChatDelta, v.runId, v.text, v.replace)
ZORV_AI_CHAT_HASH(ZorvAIAssistantMessage, v.role, v.text, v.stopReason)
ZORV_AI_CHAT_HASH(ZorvAIChatUsage, v.inputTokens, v.outputTokens)
ZORV_AI_CHAT_HASH(ZorvAIChatCompletion, v.runId, v.message, v.usage, v.stopReason)
ZORV_AI_CHAT_HASH(ZorvAIChatAborted, v.runId, v.stopReason)
ZORV_AI_CHAT_HASH(ZorvAIChatFailure, v.runId, v.kind, v.message, v.stopReason)
ZORV_AI_CHAT_HASH(ZorvAIChatActivity, v.runId, v.key, v.title, v.status, v.imagePath)
ZORV_AI_CHAT_HASH(ZorvAIChatHistoryItem, v.role, v.text)
ZORV_AI_CHAT_HASH(ZorvAIChatHistory, v.items)
ZORV_AI_CHAT_HASH(ZorvAIChatTransportState, v.kind, v.scopes, v.reason)
ZORV_AI_CHAT_HASH(ZorvAIChatEvent, v.value)
ZORV_AI_CHAT_HASH(ZorvAIChatAttachment, v.type, v.mimeType, v.fileName, v.content)
ZORV_AI_CHAT_HASH(ZorvAIOutboundMessage, v.text, v.attachments, v.idempotencyKey)
