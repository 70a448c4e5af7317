#include "ZorvAI/Chat/HermesChatSession.hpp"

#include "ZorvAI/Chat/ChatSessionCore.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

namespace zorv {

using HermesTerminalOutcome = Result<void, ZorvAIChatError>;

struct HermesChatSession::Impl final : chat_detail::ChatReceiver, std::enable_shared_from_this<Impl> {
    Impl(Executor executor, std::shared_ptr<ZorvAIChatSocket> socket)
        : session(executor, std::move(socket), Logger("com.zorv.remote.client", "zorvai.chat.hermes")) {}

    chat_detail::ChatSessionCore& core() override { return session; }
    ZorvAIChatTransportState endState(const ZorvAIChatSocketError& error) const override {
        if (const auto* closed = std::get_if<ZorvAIChatSocketClosed>(&error))
            return ZorvAIChatWireFormat::hermesTransportState(closed->code);
        return ZorvAIChatTransportState::disconnected();
    }
    Task<void> handleReceived(ZorvAIChatSocketMessage message) override {
        if (!connected) {
            connected = true;
            session.emit(ZorvAIChatEvent::transport(ZorvAIChatTransportState::connected({})));
        }
        // A text frame is its UTF-8 bytes; each frame is decoded on its own.
        if (!message.bytes.empty()) session.emit(ZorvAIChatWireFormat::hermesDelta(message.bytes));
        co_return;
    }

    // Terminal input is always a binary frame.
    Task<HermesTerminalOutcome> type(std::string bytes) {
        if (session.closed()) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::notConnected});
        auto outgoing = ZorvAIChatSocketMessage::data(std::move(bytes));
        co_return co_await session.sendMessage(std::move(outgoing));
    }

    chat_detail::ChatSessionCore session;
    bool connected = false;
};

std::shared_ptr<HermesChatSession> HermesChatSession::create(Executor executor,
                                                             std::shared_ptr<ZorvAIChatSocket> socket) {
    auto impl = std::make_shared<Impl>(std::move(executor), std::move(socket));
    return std::shared_ptr<HermesChatSession>(new HermesChatSession(std::move(impl)));
}

HermesChatSession::HermesChatSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HermesChatSession::~HermesChatSession() = default;

ZorvAIChatEventStream& HermesChatSession::events() { return impl_->session.events(); }

Task<void> HermesChatSession::start() { return chat_detail::startOnStrand(impl_); }

Task<HermesTerminalOutcome> HermesChatSession::send(ZorvAIOutboundMessage message) {
    // Attachments and the idempotency key have no place in a terminal.
    const auto self = impl_;
    auto* typed = &message.text;
    co_return co_await chat_detail::onStrand<HermesTerminalOutcome>(
        self->session.strand(), [s = self.get(), typed]() { return s->type(std::move(*typed) + "\r"); });
}

Task<HermesTerminalOutcome> HermesChatSession::abort() {
    const auto self = impl_;
    co_return co_await chat_detail::onStrand<HermesTerminalOutcome>(
        self->session.strand(), [s = self.get()]() { return s->type(std::string(1, '\x03')); });
}

Task<HermesTerminalOutcome> HermesChatSession::resize(std::int64_t cols, std::int64_t rows) {
    const auto self = impl_;
    co_return co_await chat_detail::onStrand<HermesTerminalOutcome>(
        self->session.strand(),
        [s = self.get(), cols, rows]() { return s->type(ZorvAIChatWireFormat::hermesResizeSequence(cols, rows)); });
}

Task<void> HermesChatSession::close() { return chat_detail::closeOnStrand(impl_); }

}  // namespace zorv
