#include "ZorvAI/Chat/OpenClawChatSession.hpp"

#include <algorithm>
#include <chrono>

#include "Platform/BlockingCall.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ChatSessionCore.hpp"
#include "ZorvAI/Chat/ZorvAIDeviceAuthPayload.hpp"

namespace zorv {

using chat_detail::ChatSessionCore;
using chat_detail::onStrand;
using OpenClawKind = ZorvAIChatWireFormat::OpenClawInbound::Kind;
using ChatOutcome = Result<void, ZorvAIChatError>;

struct OpenClawChatSession::Impl final : chat_detail::ChatReceiver, std::enable_shared_from_this<Impl> {
    Impl(Executor executor, std::shared_ptr<ZorvAIChatSocket> socket, std::optional<std::string> gatewayToken,
         std::vector<std::string> scopes, ZorvAIChatWireFormat::OpenClawClientIdentity client, Options o)
        : session(executor, std::move(socket), Logger("com.zorv.remote.client", "zorvai.chat.openclaw")),
          token(std::move(gatewayToken)),
          requestedScopes(std::move(scopes)),
          identity(std::move(client)),
          options(std::move(o)) {
        if (!options.clock) options.clock = std::make_shared<SystemClock>();
        if (!options.loadIdentity)
            options.loadIdentity = [] { return ZorvAIDeviceIdentityStore::loadOrCreate(); };
    }

    ChatSessionCore& core() override { return session; }
    ZorvAIChatTransportState endState(const ZorvAIChatSocketError& error) const override {
        if (const auto* closed = std::get_if<ZorvAIChatSocketClosed>(&error))
            if (auto state = ZorvAIChatWireFormat::openClawTransportState(closed->code)) return *state;
        return ZorvAIChatTransportState::disconnected();
    }
    Task<void> handleReceived(ZorvAIChatSocketMessage message) override;

    std::string takeRequestId() { return std::to_string(nextId++); }
    Task<void> sendConnect(std::optional<std::string> nonce);
    Task<void> acceptHello(ZorvAIChatWireFormat::OpenClawInbound hello);
    Task<ChatOutcome> sendHere(ZorvAIOutboundMessage message);
    Task<ChatOutcome> sendOnWire(ZorvAIOutboundMessage message);
    Task<ChatOutcome> abortHere();

    ChatSessionCore session;
    std::optional<std::string> token;
    std::vector<std::string> requestedScopes;
    ZorvAIChatWireFormat::OpenClawClientIdentity identity;
    Options options;
    std::vector<std::string> grantedScopes;
    bool handshakeComplete = false;
    bool canSend = false;
    std::optional<ZorvAIDeviceIdentity> deviceIdentity;
    std::vector<ZorvAIOutboundMessage> pendingSends;
    std::string sessionKey{ZorvAIChatWireFormat::defaultSessionKey};
    std::optional<std::string> currentRunId;
    std::int64_t nextId = 1;
};

std::shared_ptr<OpenClawChatSession> OpenClawChatSession::create(
    Executor executor, std::shared_ptr<ZorvAIChatSocket> socket, std::optional<std::string> token,
    std::vector<std::string> requestedScopes, ZorvAIChatWireFormat::OpenClawClientIdentity identity,
    Options options) {
    auto impl = std::make_shared<Impl>(std::move(executor), std::move(socket), std::move(token),
                                       std::move(requestedScopes), std::move(identity), std::move(options));
    return std::shared_ptr<OpenClawChatSession>(new OpenClawChatSession(std::move(impl)));
}

OpenClawChatSession::OpenClawChatSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenClawChatSession::~OpenClawChatSession() = default;

ZorvAIChatEventStream& OpenClawChatSession::events() {
    return impl_->session.events();
}

Task<void> OpenClawChatSession::start() {
    return chat_detail::startOnStrand(impl_);
}

Task<ChatOutcome> OpenClawChatSession::send(ZorvAIOutboundMessage message) {
    const auto self = impl_;
    co_return co_await onStrand<ChatOutcome>(
        self->session.strand(), [s = self.get(), m = &message]() { return s->sendHere(std::move(*m)); });
}

Task<ChatOutcome> OpenClawChatSession::abort() {
    const auto self = impl_;
    co_return co_await onStrand<ChatOutcome>(self->session.strand(),
                                             [s = self.get()]() { return s->abortHere(); });
}

Task<void> OpenClawChatSession::close() {
    return chat_detail::closeOnStrand(impl_);
}

Task<void> OpenClawChatSession::Impl::handleReceived(ZorvAIChatSocketMessage message) {
    const std::string text = message.kind == ZorvAIChatSocketMessage::Kind::text ? std::move(message.bytes)
                                                                                 : repairUtf8(message.bytes);
    auto inbound = ZorvAIChatWireFormat::parseOpenClawInbound(text, static_cast<std::size_t>(historyLimit));
    switch (inbound.kind) {
        case OpenClawKind::challenge:
            // Signing proves the device once, for the connect request: a challenge after the
            // handshake would make the client sign the gateway's nonces on demand.
            if (!handshakeComplete) co_await sendConnect(std::move(inbound.nonce));
            break;
        case OpenClawKind::helloOk:
            if (!handshakeComplete) co_await acceptHello(std::move(inbound));
            break;
        case OpenClawKind::ack:
            if (inbound.runId) currentRunId = std::move(inbound.runId);
            break;
        case OpenClawKind::connectError: {
            if (handshakeComplete) break;
            std::string reason;
            for (const auto& part : {inbound.code, inbound.message}) {
                if (!part || part->empty()) continue;
                reason += (reason.empty() ? "" : ": ") + *part;
            }
            if (reason.empty()) reason = "the gateway rejected the connection";
            session.finishWith(ZorvAIChatTransportState::connectRejected(std::move(reason)));
            break;
        }
        case OpenClawKind::chat:
            // The end of another run leaves the current one to be aborted.
            if (inbound.event->isRunTerminal() &&
                (!inbound.event->runId() || inbound.event->runId() == currentRunId))
                currentRunId.reset();
            session.emit(std::move(*inbound.event));
            break;
        case OpenClawKind::other:
            break;
    }
}

Task<void> OpenClawChatSession::Impl::sendConnect(std::optional<std::string> nonce) {
    std::optional<ZorvAIChatWireFormat::DeviceBlock> device;
    if (nonce) {
        if (!deviceIdentity) {
            // A file read: on the pool, once per session.
            auto load = options.loadIdentity;
            auto loaded = co_await runBlocking(BlockingPool::shared(), load);
            if (session.closed()) co_return;
            if (!deviceIdentity) deviceIdentity = std::move(loaded);
        }
        const auto signedAtMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(options.clock->wall().time_since_epoch())
                .count();
        device = ZorvAIDeviceAuthPayload::signedDevice(*deviceIdentity, identity.id, identity.mode,
                                                       identity.role, requestedScopes, token, *nonce,
                                                       identity.platform, identity.deviceFamily, signedAtMs);
    }
    auto frame = ZorvAIChatWireFormat::openClawConnectFrame(takeRequestId(), token, requestedScopes, identity,
                                                            device, protocolVersion);
    // A connect request that does not go out is not retried: the gateway's next challenge asks again.
    (void)co_await session.sendFrame(std::move(frame));
}

Task<void> OpenClawChatSession::Impl::acceptHello(ZorvAIChatWireFormat::OpenClawInbound hello) {
    grantedScopes = std::move(hello.scopes);
    canSend = std::find(grantedScopes.begin(), grantedScopes.end(), "operator.write") != grantedScopes.end();
    if (hello.mainSessionKey) sessionKey = std::move(*hello.mainSessionKey);
    handshakeComplete = true;
    // Queued messages go out first; without operator.write they stay queued for good.
    if (canSend) {
        auto queued = std::exchange(pendingSends, {});
        for (auto& message : queued) {
            auto sent = co_await sendOnWire(std::move(message));
            if (!sent) break;
        }
    }
    if (session.closed()) co_return;
    session.logger().info("gateway accepted the chat with {} scopes", pub(grantedScopes.size()));
    session.emit(ZorvAIChatEvent::transport(ZorvAIChatTransportState::connected(grantedScopes)));
    auto frame = ZorvAIChatWireFormat::openClawHistoryFrame(takeRequestId(), sessionKey, historyLimit);
    (void)co_await session.sendFrame(std::move(frame));
}

Task<ChatOutcome> OpenClawChatSession::Impl::sendHere(ZorvAIOutboundMessage message) {
    if (session.closed()) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::notConnected});
    if (!handshakeComplete) {
        pendingSends.push_back(std::move(message));
        co_return ChatOutcome{};
    }
    co_return co_await sendOnWire(std::move(message));
}

Task<ChatOutcome> OpenClawChatSession::Impl::sendOnWire(ZorvAIOutboundMessage message) {
    if (!canSend) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::sendRequiresOperatorApproval});
    auto frame = ZorvAIChatWireFormat::openClawChatSendFrame(takeRequestId(), sessionKey, message,
                                                             thinkingLevel, runTimeoutMs);
    co_return co_await session.sendFrame(std::move(frame));
}

Task<ChatOutcome> OpenClawChatSession::Impl::abortHere() {
    if (session.closed() || !handshakeComplete)
        co_return fail(ZorvAIChatError{ZorvAIChatTransportError::notConnected});
    auto frame = ZorvAIChatWireFormat::openClawAbortFrame(takeRequestId(), sessionKey, currentRunId);
    co_return co_await session.sendFrame(std::move(frame));
}

}  // namespace zorv
