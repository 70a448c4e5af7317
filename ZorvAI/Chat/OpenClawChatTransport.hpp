#pragma once
// OpenClawChatTransport: opens an OpenClaw chat on a direct WebSocket to the gateway's address (the
// connection's eventsURL), exactly that address with no extra headers and no subprotocols: the token
// travels only inside the connect request, never in the URL or a header. Returns the session started
// but before the handshake. A plain value; openSession may be awaited from any executor.

#include <string>
#include <vector>

#include "ZorvAI/Chat/OpenClawChatSession.hpp"

namespace zorv {

class OpenClawChatTransport final : public ZorvAIChatTransport {
public:
    // executor: the one the sockets made by `session` belong to (and the sessions' readers).
    OpenClawChatTransport(Executor executor, SignalSocketFactory session, std::vector<std::string> requestedScopes,
                          ZorvAIChatWireFormat::OpenClawClientIdentity identity,
                          OpenClawChatSession::Options options = {});

    const std::vector<std::string>& requestedScopes() const { return requestedScopes_; }
    const ZorvAIChatWireFormat::OpenClawClientIdentity& identity() const { return identity_; }

    Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> openSession(
        ZorvAIProviderConnection connection) override;

private:
    Executor executor_;
    SignalSocketFactory session_;
    std::vector<std::string> requestedScopes_;
    ZorvAIChatWireFormat::OpenClawClientIdentity identity_;
    OpenClawChatSession::Options options_;
};

}  // namespace zorv
