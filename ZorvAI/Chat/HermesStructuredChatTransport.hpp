#pragma once
// HermesStructuredChatTransport: opens a Hermes structured chat on a direct WebSocket to the
// connection's structuredChatURL, unchanged (any token it needs is already in its query; the address
// is logged without it). A plain value; openSession may be awaited from any executor.

#include "ZorvAI/Chat/HermesStructuredChatSession.hpp"

namespace zorv {

class HermesStructuredChatTransport final : public ZorvAIChatTransport {
public:
    // executor: the one the sockets made by `session` belong to (and the sessions' readers).
    HermesStructuredChatTransport(Executor executor, SignalSocketFactory session,
                                  ZorvAIAttachmentStager stageAttachment);

    Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> openSession(
        ZorvAIProviderConnection connection) override;

private:
    Executor executor_;
    SignalSocketFactory session_;
    ZorvAIAttachmentStager stageAttachment_;
};

}  // namespace zorv
