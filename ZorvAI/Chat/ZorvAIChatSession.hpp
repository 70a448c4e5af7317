#pragma once
// The two interfaces through which the rest of the chat client sees a chat, whatever the agent and
// whatever the road to it:
// - ZorvAIChatTransport turns a provider connection into a running session (built on a fresh
//   socket and already started); a connection that lacks the endpoint the transport needs fails
//   with missingChatEndpoint (or chatUnavailableGatewayOnly) before any socket is opened.
// - ZorvAIChatSession carries one conversation: its event stream (one reader, unbounded, ending
//   after the session's last event, a transport event), and send, abort and close going out.
//
// Sessions serialise their own operations and may be called from any executor.

#include <memory>
#include <variant>

#include "Platform/AsyncStream.hpp"
#include "Platform/Result.hpp"
#include "ZorvAI/Agents/ZorvAIProviderConnection.hpp"
#include "ZorvAI/Chat/ZorvAIChatEvent.hpp"
#include "ZorvAI/Chat/ZorvAIChatSocket.hpp"

namespace zorv {

using ZorvAIChatEventStream = AsyncStream<ZorvAIChatEvent>;

// What a chat operation fails with: the chat's own error, the socket's end, or the WebSocket
// client's failure passed on from the socket underneath.
using ZorvAIChatError = std::variant<ZorvAIChatTransportError, ZorvAIChatSocketClosed, SignalSocketError>;
std::string describe(const ZorvAIChatError& error);
ZorvAIChatError chatError(const ZorvAIChatSocketError& error);

class ZorvAIChatSession {
public:
    virtual ~ZorvAIChatSession() = default;
    // The session's event stream; there is one, and it is taken once by its one reader.
    virtual ZorvAIChatEventStream& events() = 0;
    virtual Task<Result<void, ZorvAIChatError>> send(ZorvAIOutboundMessage message) = 0;
    virtual Task<Result<void, ZorvAIChatError>> abort() = 0;
    // Ends the session and closes its socket with 1000; a second call does nothing.
    virtual Task<void> close() = 0;
};

class ZorvAIChatTransport {
public:
    virtual ~ZorvAIChatTransport() = default;
    virtual Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> openSession(
        ZorvAIProviderConnection connection) = 0;
};

}  // namespace zorv
