#pragma once
// ZorvAIChatWireFormat: the agents' chat conversations as text, with no state, no socket and no
// file. For the OpenClaw gateway: the four request frames the client sends (connect, chat.send,
// chat.abort, chat.history), the classification of every frame the gateway sends, and the text
// functions for media markers and tool image paths. For Hermes: the terminal's byte forms and close
// codes, and the structured chat's JSON-RPC requests and the classification of its messages
// (ZorvAIChatWireFormatHermes.cpp). Every function may be called from any thread.
//
// The parsers accept any text and never throw: what they cannot read is `other` (`ignored`), and a
// member of an unexpected type counts as missing.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/Hashing.hpp"
#include "Platform/Result.hpp"
#include "ZorvAI/Chat/ZorvAIChatEvent.hpp"

namespace zorv {

namespace ZorvAIChatWireFormat {

// The scopes a client asks for unless its caller chooses others.
inline const std::vector<std::string> defaultOperatorScopes{"operator.read", "operator.write",
                                                            "operator.talk.secrets"};
inline constexpr std::string_view defaultSessionKey = "agent:main:main";

// How the client describes itself in the connect frame (role goes into the params, the others into
// the client block).
struct OpenClawClientIdentity {
    std::string id;
    std::string version;
    std::string platform;
    std::string mode;
    std::string displayName;
    std::string deviceFamily;
    std::string modelIdentifier;
    std::string role;
    bool operator==(const OpenClawClientIdentity&) const = default;
};

// The signed device block of the connect params.
struct DeviceBlock {
    std::string id;
    std::string publicKey;  // Base64 URL, no fill
    std::string signature;  // Base64 URL, no fill
    std::int64_t signedAt = 0;
    std::string nonce;
    bool operator==(const DeviceBlock&) const = default;
};

// One received frame, classified.
struct OpenClawInbound {
    enum class Kind { challenge, helloOk, ack, connectError, chat, other };
    Kind kind = Kind::other;
    // challenge: nonce. helloOk: scopes, mainSessionKey, deviceToken. ack: id, ok, runId.
    // connectError: code, message. chat: event.
    std::optional<std::string> nonce;
    std::vector<std::string> scopes;
    std::optional<std::string> mainSessionKey;
    std::optional<std::string> deviceToken;
    std::optional<std::string> id;
    bool ok = false;
    std::optional<std::string> runId;
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<ZorvAIChatEvent> event;

    static OpenClawInbound challenge(std::optional<std::string> nonce);
    static OpenClawInbound helloOk(std::vector<std::string> scopes, std::optional<std::string> mainSessionKey,
                                   std::optional<std::string> deviceToken);
    static OpenClawInbound ack(std::optional<std::string> id, bool ok, std::optional<std::string> runId);
    static OpenClawInbound connectError(std::optional<std::string> code, std::optional<std::string> message);
    static OpenClawInbound chat(ZorvAIChatEvent event);
    static OpenClawInbound other();
    bool operator==(const OpenClawInbound&) const = default;
};
std::ostream& operator<<(std::ostream& os, const OpenClawInbound& inbound);

using FrameResult = Result<std::string, ZorvAIChatTransportError>;

FrameResult openClawConnectFrame(const std::string& id, const std::optional<std::string>& token,
                                 const std::vector<std::string>& scopes,
                                 const OpenClawClientIdentity& identity,
                                 const std::optional<DeviceBlock>& device, int protocolVersion);
FrameResult openClawChatSendFrame(const std::string& id, const std::string& sessionKey,
                                  const ZorvAIOutboundMessage& message, const std::string& thinking,
                                  std::int64_t timeoutMs);
FrameResult openClawAbortFrame(const std::string& id, const std::string& sessionKey,
                               const std::optional<std::string>& runId);
FrameResult openClawHistoryFrame(const std::string& id, const std::string& sessionKey, std::int64_t limit);

// maxHistoryItems: the most history turns a response is taken for (the limit the request asked for).
OpenClawInbound parseOpenClawInbound(std::string_view text, std::size_t maxHistoryItems);
// Message objects (elements that are not objects are skipped) to history items: ordered by
// "__openclaw"."seq", only user and assistant turns with text, the latest maxItems of them.
std::vector<ZorvAIChatHistoryItem> parseHistoryMessages(const nlohmann::json& messages, std::size_t maxItems);

// 1008 (the gateway's policy close) means sending needs the operator's approval; nothing otherwise.
std::optional<ZorvAIChatTransportState> openClawTransportState(std::int64_t closeCode);

// Paths named by "MEDIA:<path>" words, in order of appearance.
std::vector<std::string> extractMediaPaths(std::string_view text);
// The text without its "MEDIA:" words.
std::string strippingMediaMarkers(std::string_view text);
// The last word of a tool command that names a picture, sound or video file.
std::optional<std::string> extractImagePath(std::string_view command);

// ---- Hermes terminal ("/api/pty") ----

// Terminal output as a delta: no run id, the bytes as UTF-8 with every invalid sequence replaced.
ZorvAIChatEvent hermesDelta(std::string_view bytes);
// ESC "[RESIZE:<cols>;<rows>]".
std::string hermesResizeSequence(std::int64_t cols, std::int64_t rows);
// 4401 authRequired, 4403 embeddedChatDisabled, anything else disconnected.
ZorvAIChatTransportState hermesTransportState(std::int64_t closeCode);

// ---- Hermes structured chat (JSON-RPC 2.0) ----

// One inbound message, classified.
struct HermesStructuredInbound {
    enum class Kind {
        sessionCreated,
        rpcError,
        messageDelta,
        messageComplete,
        toolStart,
        toolProgress,
        toolComplete,
        gatewayReady,
        promptAck,
        messageStart,
        ignored
    };
    Kind kind = Kind::ignored;
    // sessionCreated: sessionId. rpcError: message. messageDelta: text. messageComplete: text,
    // inputTokens, outputTokens, status. toolStart: toolId, name, context. toolProgress: name,
    // preview. toolComplete: toolId, name, summary, error.
    std::string sessionId;
    std::string message;
    std::string text;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::string status;
    std::string toolId;
    std::string name;
    std::optional<std::string> context;
    std::optional<std::string> preview;
    std::optional<std::string> summary;
    std::optional<std::string> error;

    static HermesStructuredInbound of(Kind kind) {
        HermesStructuredInbound v;
        v.kind = kind;
        return v;
    }
    bool operator==(const HermesStructuredInbound&) const = default;
};
std::ostream& operator<<(std::ostream& os, const HermesStructuredInbound& inbound);

FrameResult hermesSessionCreateFrame(const std::string& id);
FrameResult hermesPromptSubmitFrame(const std::string& id, const std::string& sessionId, const std::string& text);
FrameResult hermesImageAttachFrame(const std::string& id, const std::string& sessionId, const std::string& path);
FrameResult hermesInterruptFrame(const std::string& id, const std::string& sessionId);
HermesStructuredInbound parseHermesStructuredInbound(std::string_view text);

}  // namespace ZorvAIChatWireFormat

}  // namespace zorv

template <>
struct std::hash<zorv::ZorvAIChatWireFormat::OpenClawClientIdentity> {
    std::size_t operator()(const zorv::ZorvAIChatWireFormat::OpenClawClientIdentity& v) const {
        return zorv::hashValues(v.id, v.version, v.platform, v.mode, v.displayName, v.deviceFamily,
                                v.modelIdentifier, v.role);
    }
};
template <>
struct std::hash<zorv::ZorvAIChatWireFormat::OpenClawInbound> {
    std::size_t operator()(const zorv::ZorvAIChatWireFormat::OpenClawInbound& v) const {
        return zorv::hashValues(v.kind, v.nonce, v.scopes, v.mainSessionKey, v.deviceToken, v.id, v.ok,
                                v.runId, v.code, v.message, v.event);
    }
};
