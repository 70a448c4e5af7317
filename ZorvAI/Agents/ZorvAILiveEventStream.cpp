#include "ZorvAI/Agents/ZorvAILiveEventStream.hpp"

#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"

namespace zorv {

namespace {

const Logger& liveEventLog() {
    static const Logger logger("com.zorv.remote.client", "ai.events");
    return logger;
}

using EndKind = ZorvAIEventStreamEnd::Kind;

ZorvAIEventStreamEnd endFor(const SignalSocketError& e) {
    using K = SignalSocketError::Kind;
    switch (e.kind) {
        case K::closed:
            return {EndKind::closedByAgent, e.description};
        case K::protocol:
            return {EndKind::protocolError, e.description};
        default:
            return {EndKind::connectionFailed, e.description};
    }
}

// One subscription: the socket, what the challenge answer needs and the producer end of the stream.
// Kept alive by its receive loop; released when a receive fails, which cancelling the socket forces.
struct WSRunner {
    std::shared_ptr<SignalSocket> task;
    ZorvAIProvider provider;
    std::optional<std::string> token;
    ZorvAIProviderConnection::AuthStyle authStyle;
    std::shared_ptr<ZorvAIEventStreamProducer> continuation;
    std::size_t maxUnreadableInARow = 64;
    std::size_t unreadableInARow = 0;
    std::string where;  // host and port, for log lines

    static Task<void> receiveLoop(std::shared_ptr<WSRunner> self) {
        for (;;) {
            auto received = co_await self->task->receive();
            if (!received) {
                if (!self->continuation->isFinished()) {
                    auto why = endFor(received.error());
                    liveEventLog().info("event feed of {} ended: {}", pub(self->where), pub(kindName(why.kind)));
                    self->continuation->finish(std::move(why));
                }
                co_return;
            }
            if (self->continuation->isFinished()) continue;  // cut off: wait for the cancel to land
            co_await self->handle(std::move(*received));
        }
    }

    Task<void> handle(SignalSocketMessage message) {
        std::string text = std::move(message.bytes);
        if (message.kind == SignalSocketMessage::Kind::data && !isValidUtf8(text)) text.clear();
        if (text.empty()) {
            if (++unreadableInARow >= maxUnreadableInARow) {
                liveEventLog().error("event feed of {} sent {} unreadable messages in a row; closing it", pub(where),
                            pub(unreadableInARow));
                continuation->finish(
                    {EndKind::garbage, std::to_string(unreadableInARow) + " unreadable messages in a row"});
                task->cancel(1000, std::nullopt);
            }
            co_return;
        }
        unreadableInARow = 0;
        if (authStyle.kind == ZorvAIProviderConnection::AuthStyle::Kind::wsChallengeResponse &&
            text.find("connect.challenge") != std::string::npos && token) {
            // The outcome is not observed: an agent that did not get the answer closes the socket.
            (void)co_await task->send(
                SignalSocketMessage::string(ZorvAIEventParsing::challengeAnswer(authStyle.name, *token)));
            co_return;
        }
        if (auto event = ZorvAIEventParsing::parse(text, provider)) {
            if (!continuation->yield(std::move(*event))) {
                liveEventLog().error("event feed of {} outran its reader; closing it", pub(where));
            }
        }
    }
};

}  // namespace

ZorvAILiveEventStream::ZorvAILiveEventStream(Executor executor, Options options)
    : executor_(std::move(executor)), options_(std::move(options)) {
    session_ = makeBeastSignalSocketFactory(executor_,
                                            BeastSignalSocketOptions{options_.tls, options_.maxMessageBytes});
}

ZorvAILiveEventStream::ZorvAILiveEventStream(Executor executor, SignalSocketFactory session, Options options)
    : executor_(std::move(executor)), session_(std::move(session)), options_(std::move(options)) {}

ZorvAIEventStream ZorvAILiveEventStream::subscribe(const ZorvAIProviderConnection& connection) {
    if (!connection.eventsURL || !connection.eventsURL->isWebSocket())
        return ZorvAIEventStream::finished(executor_, {EndKind::noFeed, {}});

    SignalSocketRequest request;
    request.secure = connection.eventsURL->isSecure();
    request.url = connection.eventsURL->location();
    request.timeout = options_.openTimeout;
    auto socket = session_(request);
    if (!socket) return ZorvAIEventStream::finished(executor_, {EndKind::connectionFailed, "no socket"});

    auto [stream, producer] = ZorvAIEventStream::make(executor_, options_.backlog);
    auto runner = std::make_shared<WSRunner>();
    runner->task = socket;
    runner->provider = connection.provider;
    runner->token = connection.token;
    runner->authStyle = connection.authStyle;
    runner->continuation = producer;
    runner->maxUnreadableInARow = std::max<std::size_t>(1, options_.maxUnreadableInARow);
    runner->where = request.url.hostHeader();

    // Ending the stream closes the socket normally; the pending receive then fails and ends the loop.
    std::weak_ptr<SignalSocket> weakSocket = socket;
    producer->setOnTermination([weakSocket] {
        if (auto s = weakSocket.lock()) s->cancel(1000, std::nullopt);
    });
    socket->resume();
    spawnDetached(executor_, WSRunner::receiveLoop(runner), "ai event feed");
    return std::move(stream);
}

}  // namespace zorv
