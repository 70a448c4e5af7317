#include "ZorvAI/Agents/ZorvAIProviderConnection.hpp"

#include "Platform/Encoding.hpp"

namespace zorv {

void ZorvAIProviderConnection::applyToken(http::Request& request) const {
    if (!token || token->empty()) return;
    using Kind = AuthStyle::Kind;
    switch (authStyle.kind) {
        case Kind::bearer:
            request.headers.emplace_back("Authorization", "Bearer " + *token);
            break;
        case Kind::header:
            request.headers.emplace_back(authStyle.name, *token);
            break;
        // The token alone is the credential: no user name and no colon.
        case Kind::basic:
            request.headers.emplace_back("Authorization", "Basic " + base64Encode(*token));
            break;
        case Kind::cookie:
            request.headers.emplace_back("Cookie", authStyle.name + "=" + *token);
            break;
        case Kind::queryParam:
        case Kind::urlFragment:
        case Kind::wsChallengeResponse:
        case Kind::none:
            break;
    }
}

http::Request ZorvAIProviderConnection::makeWebRequest() const {
    http::Request request;
    request.method = "GET";
    request.url = webURL.location();
    request.timeout = std::chrono::seconds(60);
    applyToken(request);
    return request;
}

std::ostream& operator<<(std::ostream& os, const ZorvAIProviderConnection& c) {
    // Never the token: connections end up in test failure messages and logs.
    os << "ZorvAIProviderConnection(" << c.provider << ", " << c.webURL.location().origin()
       << ", token: " << (c.token ? "set" : "none") << ", renderable: " << c.webRenderable << ")";
    return os;
}

}  // namespace zorv
