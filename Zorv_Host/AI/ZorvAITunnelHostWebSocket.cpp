// The AI tunnel's WebSocket relay: a socket to the agent in use per client socket id, messages both
// ways as zorvAIWsFrame, and one report of how a socket ended.

#include <algorithm>
#include <array>
#include <string>

#include "Platform/Encoding.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"

namespace zorv {

namespace {

constexpr std::string_view kChatPrefix = "zorvai-chat-";
constexpr std::array<int, 6> kAnnounceRetryMs = {50, 100, 200, 400, 800, 1500};
constexpr std::string_view kTooManySockets =
    "Too many sockets are open to the agent. Close one and try again.";
constexpr std::string_view kMessageTooLarge = "The agent sent a message too large for the session's channel.";
constexpr std::string_view kChannelRefused = "The session's channel did not accept the agent's message.";
constexpr int kMessageTooBig = 1009;  // the WebSocket close code for a message the receiver cannot take

bool isChatSocket(std::string_view socketId) {
    return socketId.substr(0, kChatPrefix.size()) == kChatPrefix;
}

// The URL-loading code a tunnel client knows for a socket failure, when the failure is one.
std::optional<std::int64_t> urlErrorCode(const SignalSocketError& error) {
    using Kind = SignalSocketError::Kind;
    switch (error.kind) {
        case Kind::cannotConnect:
            return -1004;
        case Kind::timedOut:
            return -1001;
        case Kind::tls:
            return -1200;
        case Kind::handshakeRefused:
            return -1011;
        case Kind::connectionLost:
            return -1005;
        case Kind::invalidRequest:
        case Kind::closed:
        case Kind::protocol:
            break;
    }
    return std::nullopt;
}

// The most agent bytes whose frame fits one message of the channel: the frame's JSON around its
// Base64 text is measured once per socket.
std::size_t largestAgentMessage(const std::string& socketId, std::size_t maxMessageBytes) {
    const auto empty = ControlWireCodec::encodeControl(
        control::ZorvAIWsFrame{socketId, control::ZorvAIWsFrame::Opcode::binary, ""});
    if (!empty || empty->size() >= maxMessageBytes) return 0;
    return (maxMessageBytes - empty->size()) / 4 * 3;
}

}  // namespace

bool ZorvAITunnelHost::isCurrentSocket(const std::string& socketId, std::uint64_t id) const {
    auto it = sockets_.find(socketId);
    return it != sockets_.end() && it->second.id == id;
}

void ZorvAITunnelHost::startWebSocket(control::ZorvAIWsOpen open) {
    // A new open replaces the socket of that id without a word to the client.
    dropSocket(open.socketId, 1001);
    spawnDetached(executor_, performWebSocketOpen(weak_from_this(), std::move(open)), "ai tunnel ws open");
}

Task<void> ZorvAITunnelHost::performWebSocketOpen(std::weak_ptr<ZorvAITunnelHost> weak,
                                                  control::ZorvAIWsOpen open) {
    auto self = weak.lock();
    if (!self) co_return;
    const std::string& socketId = open.socketId;
    const auto connection = self->service_->currentConnection();
    if (!connection) {
        self->emitWsError(socketId, std::string(kNoProvider), std::nullopt);
        co_return;
    }
    const auto url = webSocketURL(open.path, connection->webURL);
    if (!url) {
        self->emitWsError(socketId, "Could not resolve " + open.path + " against the provider WebSocket URL.",
                          std::nullopt);
        co_return;
    }
    SignalSocketRequest request;
    request.secure = url->isSecure();
    request.url = url->location();
    request.timeout = std::chrono::seconds(60);
    const bool chat = isChatSocket(socketId);
    if (!chat) request.headers.emplace_back("Origin", controlUiOrigin(connection->webURL));
    // The agent's token goes in the opening request as its style says (the HTTP relay adds none).
    http::Request withToken;
    connection->applyToken(withToken);
    request.headers.insert(request.headers.end(), withToken.headers.begin(), withToken.headers.end());
    if (!open.subprotocols.empty()) {
        std::string joined;
        for (const auto& p : open.subprotocols) joined += (joined.empty() ? "" : ", ") + p;
        request.headers.emplace_back("Sec-WebSocket-Protocol", joined);
    }
    // Another open of the same id may have been stored while this one was queued: it gives way.
    self->dropSocket(socketId, 1001);
    // Each socket holds a connection (a descriptor here and at the agent): a session gets a bounded
    // number of them, so that one client cannot starve the host.
    if (self->sockets_.size() >= self->options_.maxSockets) {
        self->emitWsError(socketId, std::string(kTooManySockets), std::nullopt);
        co_return;
    }
    auto socket = self->options_.webSockets(request);
    if (chat) self->dbg("WSOPEN chat socket=" + socketId);

    const std::uint64_t id = self->nextId_++;
    auto& entry = self->sockets_[socketId];
    entry.id = id;
    entry.socket = socket;
    spawnDetached(self->executor_,
                  receiveLoop(weak, socketId, id, socket,
                              largestAgentMessage(socketId, self->options_.maxChannelMessageBytes),
                              entry.receiveLoop.token()),
                  "ai tunnel ws receive");
    spawnDetached(self->executor_, pingAgent(weak, socketId, id, socket, entry.receiveLoop.token()),
                  "ai tunnel ws ping");
    socket->resume();

    // Announced at once: the client may queue frames while the agent's handshake runs.
    const ControlMessage opened = control::ZorvAIWsOpened{socketId, std::nullopt};
    if (!self->sendControl_ || !self->sendControl_(opened))
        spawnDetached(self->executor_, announceRetry(weak, socketId, id, self->options_.clock),
                      "ai tunnel ws announce");
}

Task<void> ZorvAITunnelHost::announceRetry(std::weak_ptr<ZorvAITunnelHost> weak, std::string socketId,
                                           std::uint64_t id, std::shared_ptr<Clock> clock) {
    for (const int ms : kAnnounceRetryMs) {
        if (!co_await clock->sleep(std::chrono::milliseconds(ms))) co_return;
        auto self = weak.lock();
        if (!self || !self->isCurrentSocket(socketId, id)) co_return;
        if (self->sendControl_ && self->sendControl_(control::ZorvAIWsOpened{socketId, std::nullopt}))
            co_return;
    }
}

Task<void> ZorvAITunnelHost::receiveLoop(std::weak_ptr<ZorvAITunnelHost> weak, std::string socketId,
                                         std::uint64_t id, std::shared_ptr<SignalSocket> socket,
                                         std::size_t largestMessage, CancelToken token) {
    for (;;) {
        if (token.cancelled()) {
            if (auto self = weak.lock()) self->handleReceiveLoopExit(socketId, id, std::nullopt);
            co_return;
        }
        auto received = co_await socket->receive();
        if (!received) {
            if (auto self = weak.lock()) self->handleReceiveLoopExit(socketId, id, received.error());
            co_return;
        }
        if (token.cancelled()) continue;
        // The frame has no way to travel in pieces: a message that cannot be one frame ends the socket
        // with an error rather than vanish while the socket looks healthy.
        if (received->bytes.size() > largestMessage) {
            auto self = weak.lock();
            if (self && self->isCurrentSocket(socketId, id))
                self->emitWsError(socketId, std::string(kMessageTooLarge), std::nullopt, kMessageTooBig);
            co_return;
        }
        const bool binary = received->kind == SignalSocketMessage::Kind::data;
        const ControlMessage frame = control::ZorvAIWsFrame{
            socketId, binary ? control::ZorvAIWsFrame::Opcode::binary : control::ZorvAIWsFrame::Opcode::text,
            base64Encode(received->bytes)};
        received->bytes = std::string();
        // The agent is not read until its message is on the channel: its own connection holds the
        // rest back, in order, and nothing piles up here.
        if (co_await deliver(weak, frame, token) == Flush::refused) {
            auto self = weak.lock();
            if (self && self->isCurrentSocket(socketId, id))
                self->emitWsError(socketId, std::string(kChannelRefused), std::nullopt);
            co_return;
        }
    }
}

Task<void> ZorvAITunnelHost::pingAgent(std::weak_ptr<ZorvAITunnelHost> weak, std::string socketId,
                                       std::uint64_t id, std::shared_ptr<SignalSocket> socket,
                                       CancelToken token) {
    // A connection can die without a word reaching the host: the agent's end gives up on a path
    // that loses what it sends and leaves, its close or reset lost too. A ping meets the peer's
    // reset, which fails the read and so reports the end; a live agent answers it within the
    // interval. One that has not answered by the next turn is taken for dead, and no second ping
    // goes out behind the first: a ping waits behind a send the agent never takes, and so would
    // every other.
    std::shared_ptr<Clock> clock;
    Duration interval{};
    {
        auto self = weak.lock();
        if (!self) co_return;
        clock = self->options_.clock;
        interval = self->options_.agentPingInterval;
    }
    auto answered = std::make_shared<bool>(true);
    while (co_await clock->sleep(interval, token)) {
        auto self = weak.lock();
        if (!self || !self->isCurrentSocket(socketId, id)) co_return;
        if (!*answered) {
            // Dropped without a close frame, which could only wait behind what the agent no longer
            // reads; reported as a connection lost while receiving.
            socket->cancel(1006, std::nullopt);
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval).count();
            self->handleReceiveLoopExit(
                socketId, id,
                SignalSocketError{SignalSocketError::Kind::timedOut,
                                  "The agent did not answer within " + std::to_string(seconds) + " s."});
            co_return;
        }
        // An answer, or the end of the socket (which its read reports).
        *answered = false;
        socket->sendPing([answered](std::optional<SignalSocketError>) { *answered = true; });
    }
}

void ZorvAITunnelHost::handleReceiveLoopExit(const std::string& socketId, std::uint64_t id,
                                             std::optional<SignalSocketError> error) {
    // Every other ending removes the entry first and reports (or silences) itself.
    if (!isCurrentSocket(socketId, id)) return;
    auto entry = std::move(sockets_[socketId]);
    sockets_.erase(socketId);
    entry.receiveLoop.cancel();
    std::vector<ControlMessage> reports;
    if (error) reports.push_back(control::ZorvAIWsError{socketId, error->description, urlErrorCode(*error)});
    const int code = entry.socket->closeCode().value_or(0);
    std::string reason = entry.socket->closeReason().value_or("");
    if (!isValidUtf8(reason)) reason.clear();
    reports.push_back(control::ZorvAIWsClose{socketId, code == 0 ? 1006 : code, reason});
    entry.socket->cancel(1000, std::nullopt);
    sendWaitingForRoom(std::move(reports));
}

void ZorvAITunnelHost::forwardClientFrame(const control::ZorvAIWsFrame& frame) {
    auto it = sockets_.find(frame.socketId);
    if (it == sockets_.end()) return;
    auto bytes = base64Decode(frame.base64);
    if (!bytes) return;
    auto& entry = it->second;
    if (entry.outboxBytes + bytes->size() > options_.maxQueuedWebSocketBytes) {
        emitWsError(frame.socketId, "The agent is not taking messages fast enough.", std::nullopt);
        return;
    }
    entry.outboxBytes += bytes->size();
    if (frame.opcode == control::ZorvAIWsFrame::Opcode::binary) {
        entry.outbox.push_back(SignalSocketMessage::data(std::move(*bytes)));
    } else {
        entry.outbox.push_back(
            SignalSocketMessage::string(isValidUtf8(*bytes) ? std::move(*bytes) : std::string()));
    }
    if (entry.writing) return;
    entry.writing = true;
    spawnDetached(executor_, writeLoop(weak_from_this(), frame.socketId, entry.id), "ai tunnel ws write");
}

Task<void> ZorvAITunnelHost::writeLoop(std::weak_ptr<ZorvAITunnelHost> weak, std::string socketId,
                                       std::uint64_t id) {
    // One send at a time per socket, in the order the frames were handled.
    for (;;) {
        std::shared_ptr<SignalSocket> socket;
        SignalSocketMessage message;
        {
            auto self = weak.lock();
            if (!self || !self->isCurrentSocket(socketId, id)) co_return;
            auto& entry = self->sockets_[socketId];
            if (entry.outbox.empty()) {
                entry.writing = false;
                co_return;
            }
            message = std::move(entry.outbox.front());
            entry.outbox.pop_front();
            entry.outboxBytes -= message.bytes.size();
            socket = entry.socket;
        }
        auto sent = co_await socket->send(std::move(message));
        if (!sent) {
            auto self = weak.lock();
            if (self && self->isCurrentSocket(socketId, id))
                self->emitWsError(socketId, sent.error().description, urlErrorCode(sent.error()));
            co_return;
        }
    }
}

void ZorvAITunnelHost::closeWebSocket(const std::string& socketId, std::int64_t code,
                                      const std::string& reason) {
    if (isChatSocket(socketId)) dbg("WSCLOSE chat socket=" + socketId + " code=" + std::to_string(code));
    dropSocket(socketId, static_cast<int>(std::clamp<std::int64_t>(code, 0, 65535)),
               reason.empty() ? std::nullopt : std::optional<std::string>(reason));
}

bool ZorvAITunnelHost::dropSocket(const std::string& socketId, int code, std::optional<std::string> reason) {
    auto it = sockets_.find(socketId);
    if (it == sockets_.end()) return false;
    auto entry = std::move(it->second);
    sockets_.erase(it);
    entry.end(code, std::move(reason));
    return true;
}

void ZorvAITunnelHost::emitWsError(const std::string& socketId, const std::string& message,
                                   std::optional<std::int64_t> code, int agentCloseCode) {
    std::vector<ControlMessage> reports{control::ZorvAIWsError{socketId, message, code}};
    if (dropSocket(socketId, agentCloseCode))
        reports.push_back(control::ZorvAIWsClose{socketId, 1006, message});
    sendWaitingForRoom(std::move(reports));
}

}  // namespace zorv
