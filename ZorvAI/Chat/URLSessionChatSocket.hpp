#pragma once
// URLSessionChatSocket: a direct chat WebSocket to the agent, a thin wrapper over one socket of the
// product's WebSocket client (the task). It holds no state of its own: copies share the task. Its
// operations hop to the task's executor, so they may be awaited from any executor.
//
// receive() turns every failure of the task into ZorvAIChatSocketClosed with the close code the task
// reports at that moment (the agent's close frame; 1009 when the task refused a too-large message;
// 0 when no close code is known); send() passes the task's failure on unchanged.

#include <cstddef>
#include <memory>

#include "ZorvAI/Agents/ZorvAIURL.hpp"
#include "ZorvAI/Chat/ZorvAIChatSocket.hpp"

namespace zorv {

class URLSessionChatSocket final : public ZorvAIChatSocket {
public:
    // The largest message a direct chat socket accepts; a larger one ends the socket.
    static constexpr std::size_t maxMessageBytes = 16u << 20;

    // executor: the one the task belongs to.
    URLSessionChatSocket(Executor executor, std::shared_ptr<SignalSocket> task)
        : executor_(std::move(executor)), task_(std::move(task)) {}

    const std::shared_ptr<SignalSocket>& task() const { return task_; }

    Task<void> resume() override;
    Task<Result<void, ZorvAIChatSocketError>> send(ZorvAIChatSocketMessage message) override;
    Task<Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>> receive() override;
    Task<void> close(std::int64_t code, std::optional<std::string> reason) override;
    using ZorvAIChatSocket::close;

private:
    Executor executor_;
    std::shared_ptr<SignalSocket> task_;
};

// The WebSocket client the direct chat transports make their tasks with: the product's Beast client
// on the given executor, with the chat's message limit.
SignalSocketFactory makeChatSocketFactory(Executor executor, std::shared_ptr<http::TlsContext> tls = nullptr);

// The direct socket for an agent's WebSocket address, no headers, no subprotocols. The address is
// logged without its query (which may hold a token).
std::shared_ptr<ZorvAIChatSocket> openDirectChatSocket(const Executor& executor, const SignalSocketFactory& factory,
                                                       const ZorvAIURL& address);

}  // namespace zorv
