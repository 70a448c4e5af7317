#include "ZorvAI/Chat/ZorvAIChatLaunch.hpp"

#include "ZorvAI/Chat/HermesChatTransport.hpp"
#include "ZorvAI/Chat/HermesStructuredChatTransport.hpp"
#include "ZorvAI/Chat/OpenClawChatTransport.hpp"
#include "ZorvAI/Chat/URLSessionChatSocket.hpp"

namespace zorv {

std::string_view title(ZorvAILaunchMode mode) {
    return mode == ZorvAILaunchMode::webUI ? "Web UI" : "Chat";
}

SymbolName symbolImage(ZorvAILaunchMode mode) {
    return mode == ZorvAILaunchMode::webUI ? SymbolName("safari")
                                           : SymbolName("bubble.left.and.bubble.right");
}

std::ostream& operator<<(std::ostream& os, const ZorvAIPaneContentMode& mode) {
    switch (mode.kind) {
        case ZorvAIPaneContentMode::Kind::gatewayGate:
            return os << "gatewayGate(" << enumName(mode.provider) << ")";
        case ZorvAIPaneContentMode::Kind::chat:
            return os << "chat";
        case ZorvAIPaneContentMode::Kind::webView:
            return os << "webView";
    }
    return os;
}

namespace ZorvAIChatLaunch {

ZorvAIChatWireFormat::OpenClawClientIdentity directClientIdentity() {
    return {"openclaw-ios", "1.0", "ios", "ui", "Zorv", "iphone", "iPhone", "operator"};
}

ZorvAIChatAvailability availability(const ZorvAIProviderConnection& connection) {
    if (connection.provider == ZorvAIProvider::hermes) {
        if (connection.webRenderable) return ZorvAIChatAvailability::available();
        return ZorvAIChatAvailability::unavailable(std::string(hermesGatewayOnlyText));
    }
    if (connection.eventsURL) return ZorvAIChatAvailability::available();
    return ZorvAIChatAvailability::unavailable(std::string(openClawNoEndpointText));
}

ZorvAIPaneContentMode paneContentMode(const ZorvAIProviderConnection& connection, ZorvAILaunchMode launchMode) {
    if (launchMode == ZorvAILaunchMode::chat && availability(connection).isAvailable())
        return ZorvAIPaneContentMode::chat();
    // A chat that is not possible falls back to the web UI where there is one.
    if (connection.webRenderable) return ZorvAIPaneContentMode::webView();
    return ZorvAIPaneContentMode::gatewayGate(connection.provider);
}

std::shared_ptr<ZorvAIChatTransport> makeTransport(const ZorvAIProviderConnection& connection, Executor executor) {
    auto sockets = makeChatSocketFactory(executor);
    if (connection.provider == ZorvAIProvider::claw)
        return std::make_shared<OpenClawChatTransport>(std::move(executor), std::move(sockets),
                                                       ZorvAIChatWireFormat::defaultOperatorScopes,
                                                       directClientIdentity());
    if (connection.structuredChatURL)
        return std::make_shared<HermesStructuredChatTransport>(std::move(executor), std::move(sockets),
                                                               localFileStager);
    return std::make_shared<HermesChatTransport>(std::move(executor), std::move(sockets));
}

}  // namespace ZorvAIChatLaunch

}  // namespace zorv
