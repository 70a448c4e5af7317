#pragma once
// ZorvAIEventStream: a subscriber's stream of one agent's events, and the producer end that a feed
// (the live WebSocket feed, or a fake in tests) writes into.
//
// The subscriber reads with next() until it returns nothing; endReason() then says why the stream
// ended. Destroying the stream (or calling end()) ends the subscription: the producer's termination
// handler runs once, which closes the feed's socket.
//
// The buffer is bounded: a feed that outruns its subscriber by more than maxBacklogEvents events or
// maxBacklogBytes bytes of message text is cut off (endReason backlogFull), so an endless feed can
// never exhaust memory.
//
// Both ends belong to one executor and are used on it only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "Platform/CancelToken.hpp"
#include "Platform/Executor.hpp"
#include "ZorvAI/Agents/ZorvAIProviderEvent.hpp"

namespace zorv {

struct ZorvAIProviderConnection;

struct ZorvAIEventStreamEnd {
    enum class Kind {
        noFeed,            // the connection offers no event feed; nothing was opened
        closedByAgent,     // the agent closed the socket
        connectionFailed,  // the socket could not be opened, or broke
        cancelled,         // the subscriber ended the stream
        protocolError,     // the agent broke the WebSocket protocol or sent too large a message
        backlogFull,       // the agent sent more than the subscriber read (see above)
        garbage,           // the agent sent nothing but unreadable messages for too long
    };
    Kind kind = Kind::closedByAgent;
    std::string detail;  // what went wrong, for logs; never a token
    bool operator==(const ZorvAIEventStreamEnd&) const = default;
};
std::string_view kindName(ZorvAIEventStreamEnd::Kind kind);
std::ostream& operator<<(std::ostream& os, const ZorvAIEventStreamEnd& e);

struct ZorvAIEventStreamLimits {
    std::size_t maxBacklogEvents = 4096;
    std::size_t maxBacklogBytes = 16u << 20;
};

class ZorvAIEventStreamProducer;

class ZorvAIEventStream {
public:
    struct State;

    // A new stream and its producer end.
    static std::pair<ZorvAIEventStream, std::shared_ptr<ZorvAIEventStreamProducer>> make(
        const Executor& executor, ZorvAIEventStreamLimits limits = {});
    // A stream that has already ended, with no element.
    static ZorvAIEventStream finished(const Executor& executor, ZorvAIEventStreamEnd why);

    ZorvAIEventStream(ZorvAIEventStream&&) noexcept;
    ZorvAIEventStream& operator=(ZorvAIEventStream&&) noexcept;
    ~ZorvAIEventStream();

    // The next event; nothing once the stream has ended (or when the token fires).
    Task<std::optional<ZorvAIProviderEvent>> next(CancelToken token = {});
    // Why the stream ended; nothing while it runs (buffered events may remain to be read).
    std::optional<ZorvAIEventStreamEnd> endReason() const;
    // Ends the subscription now (what destroying the stream does).
    void end();

private:
    explicit ZorvAIEventStream(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

class ZorvAIEventStreamProducer {
public:
    explicit ZorvAIEventStreamProducer(std::shared_ptr<ZorvAIEventStream::State> state);

    // Hands an event to the subscriber. False when the stream has ended (also when this event made
    // the backlog overflow: the stream then ends with backlogFull).
    bool yield(ZorvAIProviderEvent event);
    // Ends the stream; the first reason given wins. Buffered events stay readable.
    void finish(ZorvAIEventStreamEnd why);
    bool isFinished() const;
    // Runs once, when the subscriber ends the stream or the backlog overflows; runs at once when the
    // stream has already ended that way.
    void setOnTermination(std::function<void()> handler);

private:
    std::shared_ptr<ZorvAIEventStream::State> state_;
};

// What hands out event streams: the live WebSocket feed, or a fake in tests.
class ZorvAIEventStreaming {
public:
    virtual ~ZorvAIEventStreaming() = default;
    virtual ZorvAIEventStream subscribe(const ZorvAIProviderConnection& connection) = 0;
};

}  // namespace zorv
