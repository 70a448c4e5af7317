#pragma once
// ZorvAITunnelChatTransport: opens a chat with an agent that runs next to a remote host, through that
// host's AI tunnel. It picks the chat endpoint from the connection (OpenClaw's gateway, Hermes's
// structured endpoint, or else Hermes's terminal), asks the opener for a tunnel socket on that
// endpoint's path and query (the host resolves them against the agent it serves: scheme, host and port
// play no part here), and starts the matching session on it. A connection that lacks its endpoint
// fails before any socket is asked for. A plain value; openSession may be awaited from any executor.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvAI/Chat/HermesStructuredChatSession.hpp"
#include "ZorvAI/Chat/OpenClawChatSession.hpp"

namespace zorv {

class ZorvAITunnelChatTransport final : public ZorvAIChatTransport {
public:
    // executor: the one the sessions' readers run on. stageAttachment may be empty.
    ZorvAITunnelChatTransport(Executor executor, std::shared_ptr<ZorvAIChatSocketOpening> opener,
                              std::vector<std::string> requestedScopes,
                              ZorvAIChatWireFormat::OpenClawClientIdentity identity,
                              ZorvAIAttachmentStager stageAttachment, OpenClawChatSession::Options options = {});

    // The percent-encoded path ("/" when empty) and non-empty query of a URL, exactly as written;
    // "/" when the URL cannot be taken apart.
    static std::string tunnelPath(std::string_view url);

    Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> openSession(
        ZorvAIProviderConnection connection) override;

private:
    Executor executor_;
    std::shared_ptr<ZorvAIChatSocketOpening> opener_;
    std::vector<std::string> requestedScopes_;
    ZorvAIChatWireFormat::OpenClawClientIdentity identity_;
    ZorvAIAttachmentStager stageAttachment_;
    OpenClawChatSession::Options options_;
};

}  // namespace zorv
