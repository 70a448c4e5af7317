#include "ZorvAI/Chat/URLSessionChatSocket.hpp"

#include "ZorvAI/Chat/ChatExecutorHop.hpp"

namespace zorv {

using chat_detail::onExecutor;

Task<void> URLSessionChatSocket::resume() {
    co_await onExecutor(executor_, [task = task_]() -> Task<void> {
        task->resume();
        co_return;
    });
}

Task<Result<void, ZorvAIChatSocketError>> URLSessionChatSocket::send(ZorvAIChatSocketMessage message) {
    using Sent = Result<void, ZorvAIChatSocketError>;
    co_return co_await onExecutor<Sent>(
        executor_, [task = task_, m = std::move(message)]() mutable -> Task<Sent> {
            auto sent = co_await task->send(m.kind == ZorvAIChatSocketMessage::Kind::data
                                                ? SignalSocketMessage::data(std::move(m.bytes))
                                                : SignalSocketMessage::string(std::move(m.bytes)));
            if (!sent) co_return fail(ZorvAIChatSocketError{sent.error()});
            co_return Sent{};
        });
}

Task<Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>> URLSessionChatSocket::receive() {
    using Received = Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>;
    co_return co_await onExecutor<Received>(executor_, [task = task_]() -> Task<Received> {
        auto received = co_await task->receive();
        // Whatever ended the socket, the session learns it as a close with the code seen last.
        if (!received)
            co_return fail(ZorvAIChatSocketError{ZorvAIChatSocketClosed{task->closeCode().value_or(0)}});
        auto& message = received.value();
        if (message.kind == SignalSocketMessage::Kind::string)
            co_return ZorvAIChatSocketMessage::text(std::move(message.bytes));
        co_return ZorvAIChatSocketMessage::data(std::move(message.bytes));
    });
}

Task<void> URLSessionChatSocket::close(std::int64_t code, std::optional<std::string> reason) {
    co_await onExecutor(executor_, [task = task_, code, r = std::move(reason)]() mutable -> Task<void> {
        task->cancel(static_cast<int>(code), std::move(r));
        co_return;
    });
}

SignalSocketFactory makeChatSocketFactory(Executor executor, std::shared_ptr<http::TlsContext> tls) {
    return makeBeastSignalSocketFactory(
        std::move(executor), BeastSignalSocketOptions{std::move(tls), URLSessionChatSocket::maxMessageBytes});
}

}  // namespace zorv
