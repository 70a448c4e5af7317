#include "ZorvAI/Chat/URLSessionChatSocket.hpp"

namespace zorv {

Task<void> URLSessionChatSocket::resume() {
    task_->resume();
    co_return;
}

Task<Result<void, ZorvAIChatSocketError>> URLSessionChatSocket::send(ZorvAIChatSocketMessage message) {
    auto task = task_;
    auto sent = co_await task->send(message.kind == ZorvAIChatSocketMessage::Kind::data
                                        ? SignalSocketMessage::data(std::move(message.bytes))
                                        : SignalSocketMessage::string(std::move(message.bytes)));
    if (!sent) co_return fail(ZorvAIChatSocketError{sent.error()});
    co_return Result<void, ZorvAIChatSocketError>{};
}

Task<Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>> URLSessionChatSocket::receive() {
    auto task = task_;
    auto received = co_await task->receive();
    if (!received) co_return fail(ZorvAIChatSocketError{ZorvAIChatSocketClosed{task->closeCode().value_or(0)}});
    auto& message = received.value();
    if (message.kind == SignalSocketMessage::Kind::string) co_return ZorvAIChatSocketMessage::text(std::move(message.bytes));
    co_return ZorvAIChatSocketMessage::data(std::move(message.bytes));
}

Task<void> URLSessionChatSocket::close(std::int64_t code, std::optional<std::string> reason) {
    task_->cancel(static_cast<int>(code), std::move(reason));
    co_return;
}

SignalSocketFactory makeChatSocketFactory(Executor executor, std::shared_ptr<http::TlsContext> tls) {
    return makeBeastSignalSocketFactory(std::move(executor),
                                        BeastSignalSocketOptions{std::move(tls), URLSessionChatSocket::maxMessageBytes});
}

}  // namespace zorv
