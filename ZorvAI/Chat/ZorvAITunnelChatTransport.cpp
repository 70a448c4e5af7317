#include "ZorvAI/Chat/ZorvAITunnelChatTransport.hpp"

#include "Platform/Logger.hpp"
#include "ZorvAI/Chat/HermesChatSession.hpp"
#include "ZorvAI/Chat/HermesChatTransport.hpp"
#include "ZorvShared/API/UrlComponents.hpp"

namespace zorv {

ZorvAITunnelChatTransport::ZorvAITunnelChatTransport(Executor executor,
                                                     std::shared_ptr<ZorvAIChatSocketOpening> opener,
                                                     std::vector<std::string> requestedScopes,
                                                     ZorvAIChatWireFormat::OpenClawClientIdentity identity,
                                                     ZorvAIAttachmentStager stageAttachment,
                                                     OpenClawChatSession::Options options)
    : executor_(std::move(executor)),
      opener_(std::move(opener)),
      requestedScopes_(std::move(requestedScopes)),
      identity_(std::move(identity)),
      stageAttachment_(std::move(stageAttachment)),
      options_(std::move(options)) {}

std::string ZorvAITunnelChatTransport::tunnelPath(std::string_view url) {
    auto components = http::UrlComponents::split(url);
    if (!components) return "/";
    std::string path = components->path.empty() ? "/" : components->path;
    if (components->query && !components->query->empty()) path += "?" + *components->query;
    return path;
}

Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> ZorvAITunnelChatTransport::openSession(
    ZorvAIProviderConnection connection) {
    using Opened = Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>;
    enum class Road { openClaw, structured, terminal };
    Road road = Road::openClaw;
    std::string endpoint;
    if (connection.provider == ZorvAIProvider::claw) {
        if (!connection.eventsURL) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::missingChatEndpoint});
        endpoint = connection.eventsURL->text();
    } else if (!connection.webRenderable) {
        co_return fail(ZorvAIChatError{ZorvAIChatTransportError::chatUnavailableGatewayOnly});
    } else if (connection.structuredChatURL) {
        road = Road::structured;
        endpoint = connection.structuredChatURL->text();
    } else {
        auto pty = HermesChatTransport::ptyURL(connection);
        if (!pty) co_return fail(ZorvAIChatError{ZorvAIChatTransportError::missingChatEndpoint});
        road = Road::terminal;
        endpoint = pty->text();
    }

    std::string path = tunnelPath(endpoint);
    static const Logger tunnelChatLog("com.zorv.remote.client", "zorvai.chat");
    // The path's query may hold a token: only the path is logged.
    tunnelChatLog.info("opening tunnelled chat socket {}", pub(path.substr(0, path.find('?'))));
    std::vector<std::string> noSubprotocols;
    auto socket = co_await opener_->openChatSocket(std::move(path), std::move(noSubprotocols));
    switch (road) {
        case Road::openClaw: {
            auto chat = OpenClawChatSession::create(executor_, std::move(socket), connection.token, requestedScopes_,
                                                    identity_, options_);
            co_await chat->start();
            co_return Opened(std::move(chat));
        }
        case Road::structured: {
            auto chat = HermesStructuredChatSession::create(executor_, std::move(socket), stageAttachment_);
            co_await chat->start();
            co_return Opened(std::move(chat));
        }
        case Road::terminal:
            break;
    }
    auto chat = HermesChatSession::create(executor_, std::move(socket));
    co_await chat->start();
    co_return Opened(std::move(chat));
}

}  // namespace zorv
