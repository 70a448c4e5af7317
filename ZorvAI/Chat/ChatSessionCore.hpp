#pragma once
// ChatSessionCore: what the three chat sessions share, internal to the chat's .cpp files: the
// session's strand (its operations run there one at a time and interleave only where they wait),
// its event stream, its socket, the `closed` flag, and the one receive loop.
//
// The receive loop is a TaskHandle on the strand that holds the session weakly between messages:
// once the session is gone it ends. Every end of the event stream (the session finishing it, or the
// reader dropping it) closes the socket with 1000 from a background task; sockets take a second close
// quietly.

#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/CancelToken.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvAI/Chat/ChatExecutorHop.hpp"
#include "ZorvAI/Chat/ZorvAIChatSession.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

namespace zorv::chat_detail {

class ChatSessionCore;

// What the receive loop needs of a session.
class ChatReceiver {
public:
    virtual ~ChatReceiver() = default;
    virtual ChatSessionCore& core() = 0;
    // One received message, on the strand; the loop waits for it before the next receive.
    virtual Task<void> handleReceived(ZorvAIChatSocketMessage message) = 0;
    // The transport state that reports the end of the socket.
    virtual ZorvAIChatTransportState endState(const ZorvAIChatSocketError& error) const = 0;
};

class ChatSessionCore {
public:
    // executor: the one the event stream's reader runs on; the strand is made over it.
    ChatSessionCore(const Executor& executor, std::shared_ptr<ZorvAIChatSocket> socket, Logger logger);

    const Executor& strand() const { return strand_; }
    ZorvAIChatEventStream& events() { return events_; }
    ZorvAIChatSocket& socket() const { return *socket_; }
    bool closed() const { return closed_; }
    const Logger& logger() const { return logger_; }

    void emit(ZorvAIChatEvent event) { continuation_->yield(std::move(event)); }

    // On the strand: resumes the socket and starts the receive loop.
    Task<void> start(std::weak_ptr<ChatReceiver> receiver);
    // On the strand: ends the session without an event and closes the socket with 1000.
    Task<void> close();
    // The session ends with a last transport event; the stream's end closes the socket.
    void finishWith(const ZorvAIChatTransportState& state);

    // Sends one message; a socket failure as the chat's error.
    Task<Result<void, ZorvAIChatError>> sendMessage(ZorvAIChatSocketMessage message);
    // Sends a built frame as a text message; a frame that could not be built fails with its error
    // and sends nothing.
    Task<Result<void, ZorvAIChatError>> sendFrame(ZorvAIChatWireFormat::FrameResult frame);

private:
    using StreamEnds = std::pair<ZorvAIChatEventStream, std::shared_ptr<ZorvAIChatEventStream::Continuation>>;
    ChatSessionCore(const Executor& executor, std::shared_ptr<ZorvAIChatSocket> socket, Logger logger,
                    StreamEnds ends);
    static Task<void> receiveLoop(std::weak_ptr<ChatReceiver> weak, std::shared_ptr<ZorvAIChatSocket> socket,
                                  CancelToken token);

    Executor strand_;
    std::shared_ptr<ZorvAIChatSocket> socket_;
    Logger logger_;
    ZorvAIChatEventStream events_;
    std::shared_ptr<ZorvAIChatEventStream::Continuation> continuation_;
    bool closed_ = false;
    TaskHandle receiveTask_;
};

// Runs one of a session's operations on its strand and hands back its outcome. The caller's frame
// keeps the session alive; body captures plain pointers only (see ChatExecutorHop.hpp).
template <class T, class F>
Task<T> onStrand(const Executor& strand, F body) {
    if constexpr (std::is_void_v<T>) {
        co_await onExecutor(strand, std::move(body));
    } else {
        auto outcome = co_await onExecutor<T>(strand, std::move(body));
        co_return std::move(*outcome);
    }
}

// What every session's Impl (a ChatReceiver with enable_shared_from_this) forwards to its core, on
// its strand.
template <class Impl>
Task<void> startOnStrand(std::shared_ptr<Impl> self) {
    co_await onStrand<void>(self->core().strand(), [s = self.get()]() { return s->core().start(s->weak_from_this()); });
}

template <class Impl>
Task<void> closeOnStrand(std::shared_ptr<Impl> self) {
    co_await onStrand<void>(self->core().strand(), [s = self.get()]() { return s->core().close(); });
}

}  // namespace zorv::chat_detail
