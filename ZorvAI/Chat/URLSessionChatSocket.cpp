#include "ZorvAI/Chat/URLSessionChatSocket.hpp"

#include "Platform/Logger.hpp"
#include "ZorvAI/Chat/ChatExecutorHop.hpp"

namespace zorv {

using chat_detail::onExecutor;

// Each operation keeps the task alive in its own frame while the body runs on the task's executor.
Task<void> URLSessionChatSocket::resume() {
    const auto task = task_;
    co_await onExecutor(executor_, [t = task.get()]() -> Task<void> {
        t->resume();
        co_return;
    });
}

Task<Result<void, ZorvAIChatSocketError>> URLSessionChatSocket::send(ZorvAIChatSocketMessage message) {
    using Sent = Result<void, ZorvAIChatSocketError>;
    const auto task = task_;
    auto sent = co_await onExecutor<Sent>(executor_, [t = task.get(), m = &message]() -> Task<Sent> {
        // Built apart from the co_await: GCC 12 mishandles a conditional's temporaries inside one.
        auto outgoing = m->kind == ZorvAIChatSocketMessage::Kind::data
                            ? SignalSocketMessage::data(std::move(m->bytes))
                            : SignalSocketMessage::string(std::move(m->bytes));
        auto result = co_await t->send(std::move(outgoing));
        if (!result) co_return fail(ZorvAIChatSocketError{result.error()});
        co_return Sent{};
    });
    co_return std::move(*sent);
}

Task<Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>> URLSessionChatSocket::receive() {
    using Received = Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>;
    const auto task = task_;
    auto received = co_await onExecutor<Received>(executor_, [t = task.get()]() -> Task<Received> {
        auto result = co_await t->receive();
        // Whatever ended the socket, the session learns it as a close with the code seen last.
        if (!result)
            co_return fail(ZorvAIChatSocketError{ZorvAIChatSocketClosed{t->closeCode().value_or(0)}});
        auto& message = result.value();
        if (message.kind == SignalSocketMessage::Kind::string)
            co_return ZorvAIChatSocketMessage::text(std::move(message.bytes));
        co_return ZorvAIChatSocketMessage::data(std::move(message.bytes));
    });
    co_return std::move(*received);
}

Task<void> URLSessionChatSocket::close(std::int64_t code, std::optional<std::string> reason) {
    const auto task = task_;
    co_await onExecutor(executor_, [t = task.get(), code, r = &reason]() -> Task<void> {
        t->cancel(static_cast<int>(code), std::move(*r));
        co_return;
    });
}

std::shared_ptr<ZorvAIChatSocket> openDirectChatSocket(const Executor& executor, const SignalSocketFactory& factory,
                                                       const ZorvAIURL& address) {
    SignalSocketRequest request;
    request.secure = address.isSecure();
    request.url = address.location();
    static const Logger directSocketLog("com.zorv.remote.client", "zorvai.chat");
    directSocketLog.info("opening chat socket {}", pub(request.redactedText()));
    return std::make_shared<URLSessionChatSocket>(executor, factory(request));
}

SignalSocketFactory makeChatSocketFactory(Executor executor, std::shared_ptr<http::TlsContext> tls) {
    return makeBeastSignalSocketFactory(
        std::move(executor), BeastSignalSocketOptions{std::move(tls), URLSessionChatSocket::maxMessageBytes});
}

}  // namespace zorv
