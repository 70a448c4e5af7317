#include "ZorvAI/Chat/HermesStructuredChatSession.hpp"

#include <vector>

#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ChatSessionCore.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

namespace zorv {

using StructuredOutcome = Result<void, ZorvAIChatError>;
using StructuredKind = ZorvAIChatWireFormat::HermesStructuredInbound::Kind;

struct HermesStructuredChatSession::Impl final : chat_detail::ChatReceiver, std::enable_shared_from_this<Impl> {
    Impl(Executor executor, std::shared_ptr<ZorvAIChatSocket> socket, ZorvAIAttachmentStager stager)
        : session(executor, std::move(socket), Logger("com.zorv.remote.client", "zorvai.chat.hermes-rpc")),
          stageAttachment(std::move(stager)) {}

    chat_detail::ChatSessionCore& core() override { return session; }
    ZorvAIChatTransportState endState(const ZorvAIChatSocketError& error) const override {
        if (const auto* closed = std::get_if<ZorvAIChatSocketClosed>(&error))
            return ZorvAIChatWireFormat::hermesTransportState(closed->code);
        return ZorvAIChatTransportState::disconnected();
    }
    Task<void> handleReceived(ZorvAIChatSocketMessage message) override;

    std::string takeRequestId() { return "w" + std::to_string(nextId++); }
    Task<StructuredOutcome> sendHere(ZorvAIOutboundMessage message);
    Task<StructuredOutcome> submit(ZorvAIOutboundMessage message, std::string toSession);
    Task<StructuredOutcome> abortHere();
    void emitActivity(std::string key, std::string title, ZorvAIChatActivity::Status status,
                      const std::string& commandText);

    chat_detail::ChatSessionCore session;
    ZorvAIAttachmentStager stageAttachment;
    std::optional<std::string> sessionId;
    std::vector<ZorvAIOutboundMessage> pendingSends;
    std::int64_t nextId = 1;
    std::int64_t turnSeq = 0;
    std::optional<std::string> currentRunId;
};

std::shared_ptr<HermesStructuredChatSession> HermesStructuredChatSession::create(
    Executor executor, std::shared_ptr<ZorvAIChatSocket> socket, ZorvAIAttachmentStager stageAttachment) {
    auto impl = std::make_shared<Impl>(std::move(executor), std::move(socket), std::move(stageAttachment));
    return std::shared_ptr<HermesStructuredChatSession>(new HermesStructuredChatSession(std::move(impl)));
}

HermesStructuredChatSession::HermesStructuredChatSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HermesStructuredChatSession::~HermesStructuredChatSession() = default;

ZorvAIChatEventStream& HermesStructuredChatSession::events() { return impl_->session.events(); }

Task<void> HermesStructuredChatSession::start() { return chat_detail::startOnStrand(impl_); }

Task<StructuredOutcome> HermesStructuredChatSession::send(ZorvAIOutboundMessage message) {
    const auto self = impl_;
    co_return co_await chat_detail::onStrand<StructuredOutcome>(
        self->session.strand(), [s = self.get(), m = &message]() { return s->sendHere(std::move(*m)); });
}

Task<StructuredOutcome> HermesStructuredChatSession::abort() {
    const auto self = impl_;
    co_return co_await chat_detail::onStrand<StructuredOutcome>(self->session.strand(),
                                                                [s = self.get()]() { return s->abortHere(); });
}

Task<void> HermesStructuredChatSession::close() { return chat_detail::closeOnStrand(impl_); }

void HermesStructuredChatSession::Impl::emitActivity(std::string key, std::string title,
                                                     ZorvAIChatActivity::Status status,
                                                     const std::string& commandText) {
    session.emit(ZorvAIChatEvent::activity(
        {currentRunId, std::move(key), std::move(title), status, ZorvAIChatWireFormat::extractImagePath(commandText)}));
}

Task<void> HermesStructuredChatSession::Impl::handleReceived(ZorvAIChatSocketMessage message) {
    // A binary frame must be strict UTF-8; anything else reads as nothing (and is ignored).
    std::string text = std::move(message.bytes);
    if (message.kind == ZorvAIChatSocketMessage::Kind::data && !isValidUtf8(text)) text.clear();
    auto inbound = ZorvAIChatWireFormat::parseHermesStructuredInbound(text);
    switch (inbound.kind) {
        case StructuredKind::gatewayReady: {
            session.emit(ZorvAIChatEvent::transport(ZorvAIChatTransportState::connected({})));
            auto create = ZorvAIChatWireFormat::hermesSessionCreateFrame(takeRequestId());
            (void)co_await session.sendFrame(std::move(create));
            break;
        }
        case StructuredKind::sessionCreated: {
            sessionId = inbound.sessionId;
            session.logger().info("agent session created");
            auto queued = std::exchange(pendingSends, {});
            for (auto& waiting : queued) {
                // Each queued message goes out with the id it was queued for; a failure drops it alone.
                std::string target = inbound.sessionId;
                (void)co_await submit(std::move(waiting), std::move(target));
                if (session.closed()) break;
            }
            break;
        }
        case StructuredKind::rpcError:
            session.emit(ZorvAIChatEvent::failed({currentRunId, ZorvAIChatErrorKind::unknown, inbound.message, "error"}));
            break;
        case StructuredKind::messageDelta:
            session.emit(ZorvAIChatEvent::delta({currentRunId, inbound.text, false}));
            break;
        case StructuredKind::messageComplete: {
            auto runId = std::exchange(currentRunId, std::nullopt);
            if (inbound.status == "interrupted") {
                session.emit(ZorvAIChatEvent::aborted(std::move(runId), inbound.status));
            } else if (inbound.status == "error") {
                session.emit(ZorvAIChatEvent::failed(
                    {std::move(runId), ZorvAIChatErrorKind::unknown, inbound.text, inbound.status}));
            } else {
                session.emit(ZorvAIChatEvent::completed(
                    {std::move(runId), ZorvAIAssistantMessage{"assistant", inbound.text, inbound.status},
                     ZorvAIChatUsage{inbound.inputTokens, inbound.outputTokens}, inbound.status}));
            }
            break;
        }
        case StructuredKind::toolStart: {
            std::string title = inbound.context ? inbound.name + " " + *inbound.context : inbound.name;
            emitActivity(inbound.toolId, std::move(title), ZorvAIChatActivity::Status::running,
                         inbound.context.value_or(inbound.name));
            break;
        }
        case StructuredKind::toolComplete: {
            const std::string shown = inbound.summary.value_or(inbound.name);
            emitActivity(inbound.toolId, shown,
                         inbound.error ? ZorvAIChatActivity::Status::failed : ZorvAIChatActivity::Status::completed,
                         shown);
            break;
        }
        case StructuredKind::toolProgress:
        case StructuredKind::promptAck:
        case StructuredKind::messageStart:
        case StructuredKind::ignored:
            break;
    }
}

Task<StructuredOutcome> HermesStructuredChatSession::Impl::sendHere(ZorvAIOutboundMessage message) {
    if (session.closed()) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::notConnected});
    if (!sessionId) {
        pendingSends.push_back(std::move(message));
        co_return StructuredOutcome{};
    }
    std::string target = *sessionId;
    co_return co_await submit(std::move(message), std::move(target));
}

Task<StructuredOutcome> HermesStructuredChatSession::Impl::submit(ZorvAIOutboundMessage message, std::string toSession) {
    ++turnSeq;
    currentRunId = toSession + ":" + std::to_string(turnSeq);
    if (stageAttachment) {
        // Every attachment is staged and attached by path, whatever its kind; one that cannot be
        // staged is left out.
        for (auto& attachment : message.attachments) {
            // The stager's task is made before it is awaited: no temporaries in the wait.
            auto staging = stageAttachment(attachment.fileName, attachment.mimeType, std::move(attachment.content));
            auto path = co_await std::move(staging);
            if (!path) continue;
            auto attach = ZorvAIChatWireFormat::hermesImageAttachFrame(takeRequestId(), toSession, *path);
            auto attached = co_await session.sendFrame(std::move(attach));
            if (!attached) co_return attached;
        }
    }
    auto prompt = ZorvAIChatWireFormat::hermesPromptSubmitFrame(takeRequestId(), toSession, message.text);
    co_return co_await session.sendFrame(std::move(prompt));
}

Task<StructuredOutcome> HermesStructuredChatSession::Impl::abortHere() {
    if (session.closed() || !sessionId) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::notConnected});
    auto interrupt = ZorvAIChatWireFormat::hermesInterruptFrame(takeRequestId(), *sessionId);
    co_return co_await session.sendFrame(std::move(interrupt));
}

}  // namespace zorv
