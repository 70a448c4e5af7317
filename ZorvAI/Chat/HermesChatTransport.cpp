#include "ZorvAI/Chat/HermesChatTransport.hpp"

#include <algorithm>
#include <cctype>

#include "ZorvAI/Chat/URLSessionChatSocket.hpp"
#include "ZorvShared/API/UrlComponents.hpp"

namespace zorv {

HermesChatTransport::HermesChatTransport(Executor executor, SignalSocketFactory session)
    : executor_(std::move(executor)), session_(std::move(session)) {}

std::optional<ZorvAIURL> HermesChatTransport::ptyURL(const ZorvAIProviderConnection& connection) {
    auto components = http::UrlComponents::split(connection.webURL.text());
    if (!components) return std::nullopt;
    std::string scheme = components->scheme.value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    components->scheme = scheme == "https" || scheme == "wss" ? "wss" : "ws";
    components->path = "/api/pty";
    if (connection.token && !connection.token->empty()) components->setSingleQueryItem("token", *connection.token);
    return ZorvAIURL::parse(components->text());
}

Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> HermesChatTransport::openSession(
    ZorvAIProviderConnection connection) {
    if (!connection.webRenderable)
        co_return fail(ZorvAIChatError{ZorvAIChatTransportError::chatUnavailableGatewayOnly});
    auto address = ptyURL(connection);
    if (!address) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::missingChatEndpoint});
    auto chat = HermesChatSession::create(executor_, openDirectChatSocket(executor_, session_, *address));
    co_await chat->start();
    co_return std::shared_ptr<ZorvAIChatSession>(std::move(chat));
}

}  // namespace zorv
