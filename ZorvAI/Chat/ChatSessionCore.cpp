#include "ZorvAI/Chat/ChatSessionCore.hpp"

#include <boost/asio/strand.hpp>

namespace zorv::chat_detail {

namespace {

Task<void> closeChatSocket(std::shared_ptr<ZorvAIChatSocket> socket) {
    co_await socket->close();
}

}  // namespace

ChatSessionCore::ChatSessionCore(const Executor& executor, std::shared_ptr<ZorvAIChatSocket> socket,
                                 Logger logger)
    : ChatSessionCore(executor, std::move(socket), std::move(logger), ZorvAIChatEventStream::make(executor)) {}

ChatSessionCore::ChatSessionCore(const Executor& executor, std::shared_ptr<ZorvAIChatSocket> socket, Logger logger,
                                 StreamEnds ends)
    : strand_(boost::asio::make_strand(executor)),
      socket_(std::move(socket)),
      logger_(std::move(logger)),
      events_(std::move(ends.first)),
      continuation_(std::move(ends.second)) {
    continuation_->setOnEnd([socket = socket_, executor](AsyncStreamEnd) {
        spawnDetached(executor, closeChatSocket(socket), "chat socket close");
    });
}

Task<void> ChatSessionCore::start(std::weak_ptr<ChatReceiver> receiver) {
    co_await socket_->resume();
    receiveTask_.start(
        strand_,
        [receiver, socket = socket_](CancelToken token) { return receiveLoop(receiver, socket, token); },
        "chat receive loop");
}

Task<void> ChatSessionCore::receiveLoop(std::weak_ptr<ChatReceiver> weak, std::shared_ptr<ZorvAIChatSocket> socket,
                                        CancelToken token) {
    for (;;) {
        {
            auto session = weak.lock();
            if (!session || token.cancelled() || session->core().closed_) co_return;
        }
        auto received = co_await socket->receive();
        auto session = weak.lock();
        if (!session || token.cancelled()) co_return;
        if (!received) {
            if (!session->core().closed_) session->core().finishWith(session->endState(received.error()));
            co_return;
        }
        co_await session->handleReceived(std::move(received).value());
    }
}

Task<void> ChatSessionCore::close() {
    if (closed_) co_return;
    closed_ = true;
    receiveTask_.cancel();
    co_await socket_->close();
    continuation_->finish();
}

void ChatSessionCore::finishWith(const ZorvAIChatTransportState& state) {
    if (closed_) return;
    closed_ = true;
    receiveTask_.cancel();
    logger_.info("chat session ended: {}", state);
    continuation_->yield(ZorvAIChatEvent::transport(state));
    continuation_->finish();
}

Task<Result<void, ZorvAIChatError>> ChatSessionCore::sendMessage(ZorvAIChatSocketMessage message) {
    auto sent = co_await socket_->send(std::move(message));
    if (!sent) co_return fail(chatError(sent.error()));
    co_return Result<void, ZorvAIChatError>{};
}

Task<Result<void, ZorvAIChatError>> ChatSessionCore::sendFrame(ZorvAIChatWireFormat::FrameResult frame) {
    if (!frame) co_return fail(ZorvAIChatError{frame.error()});
    auto outgoing = ZorvAIChatSocketMessage::text(std::move(frame).value());
    co_return co_await sendMessage(std::move(outgoing));
}

}  // namespace zorv::chat_detail
