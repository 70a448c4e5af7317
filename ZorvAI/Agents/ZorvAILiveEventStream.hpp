#pragma once
// ZorvAILiveEventStream: the agent event feed over a WebSocket. Each subscription opens its own
// socket to the connection's eventsURL (no extra headers, no subprotocols: credentials travel only
// in the URL discovery built, or in the challenge answer), answers the agent's connect challenge
// when the connection's style asks for it, and turns every other message into an event.
//
// Limits that keep a misbehaving agent from hurting the host: a message larger than maxMessageBytes
// ends the stream (protocolError), as do maxUnreadableInARow messages in a row that carry no text
// (garbage); the subscriber's backlog is bounded (ZorvAIEventStreamLimits). Each end is a status the
// subscriber reads from endReason(), and is logged.
//
// A value that any object on the executor may hold; the streams it hands out live on their own.

#include <chrono>
#include <cstddef>
#include <memory>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "ZorvAI/Agents/ZorvAIEventStream.hpp"
#include "ZorvAI/Agents/ZorvAIProviderConnection.hpp"
#include "ZorvShared/Signaling/SignalSocket.hpp"

namespace zorv {

class ZorvAILiveEventStream final : public ZorvAIEventStreaming {
public:
    struct Options {
        std::size_t maxMessageBytes = 1u << 20;  // passed to the default socket factory
        std::size_t maxUnreadableInARow = 64;
        ZorvAIEventStreamLimits backlog;
        Duration openTimeout = std::chrono::seconds(15);
        std::shared_ptr<http::TlsContext> tls;  // system trust when empty
    };

    // Sockets from the product's Beast WebSocket client.
    ZorvAILiveEventStream(Executor executor, Options options);
    ZorvAILiveEventStream(Executor executor) : ZorvAILiveEventStream(std::move(executor), Options{}) {}
    // Sockets from a given factory (tests use a scripted one).
    ZorvAILiveEventStream(Executor executor, SignalSocketFactory session, Options options);

    ZorvAIEventStream subscribe(const ZorvAIProviderConnection& connection) override;

private:
    Executor executor_;
    SignalSocketFactory session_;
    Options options_;
};

}  // namespace zorv
