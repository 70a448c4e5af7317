#include "ZorvAI/Chat/OpenClawChatTransport.hpp"

#include "ZorvAI/Chat/URLSessionChatSocket.hpp"

namespace zorv {

OpenClawChatTransport::OpenClawChatTransport(Executor executor, SignalSocketFactory session,
                                             std::vector<std::string> requestedScopes,
                                             ZorvAIChatWireFormat::OpenClawClientIdentity identity,
                                             OpenClawChatSession::Options options)
    : executor_(std::move(executor)),
      session_(std::move(session)),
      requestedScopes_(std::move(requestedScopes)),
      identity_(std::move(identity)),
      options_(std::move(options)) {}

Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> OpenClawChatTransport::openSession(
    ZorvAIProviderConnection connection) {
    if (!connection.eventsURL) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::missingChatEndpoint});
    auto socket = openDirectChatSocket(executor_, session_, *connection.eventsURL);
    auto chat = OpenClawChatSession::create(executor_, std::move(socket), connection.token, requestedScopes_,
                                            identity_, options_);
    co_await chat->start();
    co_return std::shared_ptr<ZorvAIChatSession>(std::move(chat));
}

}  // namespace zorv
