#include "ZorvAI/Chat/HermesStructuredChatTransport.hpp"

#include "ZorvAI/Chat/URLSessionChatSocket.hpp"

namespace zorv {

HermesStructuredChatTransport::HermesStructuredChatTransport(Executor executor, SignalSocketFactory session,
                                                             ZorvAIAttachmentStager stageAttachment)
    : executor_(std::move(executor)), session_(std::move(session)), stageAttachment_(std::move(stageAttachment)) {}

Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> HermesStructuredChatTransport::openSession(
    ZorvAIProviderConnection connection) {
    if (!connection.webRenderable)
        co_return fail(ZorvAIChatError{ZorvAIChatTransportError::chatUnavailableGatewayOnly});
    if (!connection.structuredChatURL) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::missingChatEndpoint});
    auto chat = HermesStructuredChatSession::create(
        executor_, openDirectChatSocket(executor_, session_, *connection.structuredChatURL), stageAttachment_);
    co_await chat->start();
    co_return std::shared_ptr<ZorvAIChatSession>(std::move(chat));
}

}  // namespace zorv
