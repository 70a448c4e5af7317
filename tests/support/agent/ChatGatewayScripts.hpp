#pragma once
// Scripted chat agents for the chat sessions' tests, run as WebSocket handlers of a TestHttpServer on
// loopback, and the client's side of the same conversations. Each script plays one conversation in a
// fixed order and records what the client sent; the driver plays the user. The same pair runs over a
// direct socket and through a host's AI tunnel.
//
// OpenClaw: challenge, signed connect (verified with ed25519Verify against the text rebuilt from the
// request), hello, the queued chat.send flushed before chat.history, a history answer, two deltas, a
// tool activity, completion, a second message, abort with its run id, and a close with 1008.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Ed25519.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ZorvAIChatSession.hpp"
#include "ZorvAI/Chat/ZorvAIDeviceAuthPayload.hpp"
#include "http/TestHttpServer.hpp"

namespace zorv::testing {

struct ChatGatewayRecord {
    std::vector<nlohmann::json> requests;  // every client frame, parsed (null when not JSON)
    std::vector<TestWebSocket::Message> raw;
    bool signatureVerified = false;
    std::optional<std::string> upgradeQuery;
    bool finished = false;
};

inline Task<std::optional<nlohmann::json>> receiveClientJson(TestWebSocket& ws, ChatGatewayRecord& record) {
    auto message = co_await ws.receive();
    if (!message) co_return std::nullopt;
    record.raw.push_back(*message);
    auto parsed = nlohmann::json::parse(message->bytes, nullptr, false);
    record.requests.push_back(parsed);
    co_return parsed;
}

// Checks a connect request's device block the way a gateway does.
inline bool verifyOpenClawConnect(const nlohmann::json& connect, const std::string& nonce,
                                  const std::optional<std::string>& token, std::int64_t expectedSignedAt) {
    try {
        const auto& params = connect.at("params");
        const auto& device = params.at("device");
        const auto& client = params.at("client");
        std::vector<std::string> scopes = params.at("scopes");
        const std::string payload = ZorvAIDeviceAuthPayload::buildV3(
            device.at("id").get<std::string>(), client.at("id").get<std::string>(),
            client.at("mode").get<std::string>(), params.at("role").get<std::string>(), scopes,
            device.at("signedAt").get<std::int64_t>(), token, device.at("nonce").get<std::string>(),
            client.at("platform").get<std::string>(), client.at("deviceFamily").get<std::string>());
        auto publicKey = base64UrlDecode(device.at("publicKey").get<std::string>());
        auto signature = base64UrlDecode(device.at("signature").get<std::string>());
        return publicKey && signature && device.at("nonce") == nonce &&
               device.at("signedAt").get<std::int64_t>() == expectedSignedAt &&
               device.at("id") == hexEncode(sha256Bytes(*publicKey)) && ed25519Verify(*publicKey, payload, *signature);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Sends text frames in order. Callers build the texts first: g++ 12 cannot keep a braced JSON
// initializer, or a literal turned into a string, inside a co_await expression.
inline Task<void> sendFrames(TestWebSocket& ws, std::vector<std::string> frames) {
    for (auto& f : frames) co_await ws.sendText(std::move(f));
}

inline std::string chatEventFrame(const nlohmann::json& payload) {
    return nlohmann::json{{"type", "event"}, {"event", "chat"}, {"payload", payload}}.dump();
}

// The whole OpenClaw conversation, gateway side. Frames are built before they are awaited: g++ 12
// cannot keep a braced JSON initializer inside a co_await expression.
inline Task<void> openClawGatewayScript(std::shared_ptr<TestWebSocket> ws, std::shared_ptr<ChatGatewayRecord> record,
                                        std::optional<std::string> token, std::int64_t expectedSignedAt) {
    using nlohmann::json;
    std::string frame = R"({"type":"event","event":"connect.challenge","payload":{"nonce":"nonce-1"}})";
    co_await ws->sendText(std::move(frame));
    auto connect = co_await receiveClientJson(*ws, *record);
    if (!connect) co_return;
    record->signatureVerified = verifyOpenClawConnect(*connect, "nonce-1", token, expectedSignedAt);
    frame = R"({"type":"hello-ok","auth":{"scopes":["operator.read","operator.write"],"deviceToken":"dt"},)"
            R"("snapshot":{"sessionDefaults":{"mainSessionKey":"agent:main:zorv"}}})";
    co_await ws->sendText(std::move(frame));
    auto queued = co_await receiveClientJson(*ws, *record);
    auto history = co_await receiveClientJson(*ws, *record);
    if (!queued || !history) co_return;
    std::vector<std::string> frames;
    frames.push_back(json{{"type", "res"}, {"id", (*queued)["id"]}, {"ok", true}, {"payload", {{"runId", "run-1"}}}}.dump());
    frames.push_back(json{{"type", "res"},
                          {"id", (*history)["id"]},
                          {"ok", true},
                          {"payload",
                           {{"messages",
                             {{{"role", "assistant"}, {"content", "earlier reply"}, {"__openclaw", {{"seq", 2}}}},
                              {{"role", "user"}, {"content", "earlier question"}, {"__openclaw", {{"seq", 1}}}}}}}}}
                         .dump());
    frames.push_back(chatEventFrame({{"state", "delta"}, {"runId", "run-1"}, {"deltaText", "Hel"}}));
    frames.push_back(chatEventFrame({{"state", "delta"}, {"runId", "run-1"}, {"deltaText", "lo"}}));
    frames.push_back(json{{"type", "event"},
                          {"event", "agent"},
                          {"payload",
                           {{"stream", "item"},
                            {"runId", "run-1"},
                            {"data", {{"toolCallId", "t1"}, {"title", "open /tmp/shot.png"}, {"phase", "end"}}}}}}
                         .dump());
    frames.push_back(chatEventFrame({{"state", "final"},
                                     {"runId", "run-1"},
                                     {"message", {{"role", "assistant"}, {"content", "Hello"}}},
                                     {"usage", {{"inputTokens", 3}, {"outputTokens", 2}}}}));
    for (auto& f : frames) co_await ws->sendText(std::move(f));
    auto second = co_await receiveClientJson(*ws, *record);
    if (!second) co_return;
    frames.clear();
    frames.push_back(json{{"type", "res"}, {"id", (*second)["id"]}, {"payload", {{"runId", "run-2"}}}}.dump());
    frames.push_back(chatEventFrame({{"state", "delta"}, {"runId", "run-2"}, {"deltaText", "Wor"}}));
    for (auto& f : frames) co_await ws->sendText(std::move(f));
    auto abort = co_await receiveClientJson(*ws, *record);
    if (!abort) co_return;
    frame = chatEventFrame({{"state", "aborted"}, {"runId", "run-2"}});
    co_await ws->sendText(std::move(frame));
    std::string why = "operator approval needed";
    co_await ws->close(1008, std::move(why));
    record->finished = true;
}

inline Task<std::vector<ZorvAIChatEvent>> readChatEventsUntil(ZorvAIChatEventStream& events,
                                                              std::function<bool(const ZorvAIChatEvent&)> last) {
    std::vector<ZorvAIChatEvent> out;
    for (;;) {
        auto next = co_await events.next();
        if (!next) co_return out;
        out.push_back(*next);
        if (last && last(*next)) co_return out;
    }
}

inline ZorvAIOutboundMessage chatMessage(std::string text, std::string key = "k") {
    ZorvAIOutboundMessage m;
    m.text = std::move(text);
    m.idempotencyKey = std::move(key);
    return m;
}

struct OpenClawDriveOutcome {
    std::vector<ZorvAIChatEvent> events;
    bool queuedSendOk = false;
    bool abortOk = false;
    std::optional<ZorvAIChatError> sendAfterEnd;
};

// The user's side: a message before the hello, the first reply to its end, a second message, abort
// once its run is known, then the stream to its end.
inline Task<OpenClawDriveOutcome> driveOpenClawChat(std::shared_ptr<ZorvAIChatSession> chat) {
    // Every argument is named before its wait (g++ 12 and temporaries in co_await expressions).
    OpenClawDriveOutcome outcome;
    std::function<bool(const ZorvAIChatEvent&)> runEnds = [](const ZorvAIChatEvent& e) { return e.isRunTerminal(); };
    std::function<bool(const ZorvAIChatEvent&)> firstDelta = [](const ZorvAIChatEvent& e) {
        return e.get<ZorvAIChatDelta>() != nullptr;
    };
    std::function<bool(const ZorvAIChatEvent&)> toTheEnd;
    auto message = chatMessage("first", "k1");
    auto first = co_await chat->send(std::move(message));
    outcome.queuedSendOk = first.ok();
    outcome.events = co_await readChatEventsUntil(chat->events(), runEnds);
    message = chatMessage("second", "k2");
    auto second = co_await chat->send(std::move(message));
    if (!second) co_return outcome;
    auto running = co_await readChatEventsUntil(chat->events(), firstDelta);
    outcome.events.insert(outcome.events.end(), running.begin(), running.end());
    auto aborted = co_await chat->abort();
    outcome.abortOk = aborted.ok();
    auto tail = co_await readChatEventsUntil(chat->events(), toTheEnd);
    outcome.events.insert(outcome.events.end(), tail.begin(), tail.end());
    message = chatMessage("late");
    auto late = co_await chat->send(std::move(message));
    if (!late) outcome.sendAfterEnd = late.error();
    co_return outcome;
}

}  // namespace zorv::testing
