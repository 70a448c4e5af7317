#pragma once
// ZorvAIProviderConnection: one reachable AI agent as discovery describes it: where its web interface
// is, which token opens it and how the token is presented, and which extra endpoints (event feed,
// file upload, structured chat) it offers. A plain immutable value; any thread may use it.

#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "ZorvAI/Agents/ZorvAIURL.hpp"
#include "ZorvShared/AI/ZorvAIProvider.hpp"
#include "ZorvShared/API/HttpClient.hpp"

namespace zorv {

struct ZorvAIProviderConnection {
    // How the agent expects its token.
    struct AuthStyle {
        enum class Kind { bearer, header, basic, cookie, queryParam, urlFragment, wsChallengeResponse, none };
        Kind kind = Kind::none;
        // The header, cookie, query or fragment name, or the challenge answer's token field.
        std::string name;

        static AuthStyle bearer() { return {Kind::bearer, {}}; }
        static AuthStyle header(std::string name) { return {Kind::header, std::move(name)}; }
        static AuthStyle basic() { return {Kind::basic, {}}; }
        static AuthStyle cookie(std::string name) { return {Kind::cookie, std::move(name)}; }
        static AuthStyle queryParam(std::string name) { return {Kind::queryParam, std::move(name)}; }
        static AuthStyle urlFragment(std::string name) { return {Kind::urlFragment, std::move(name)}; }
        static AuthStyle wsChallengeResponse(std::string tokenField) {
            return {Kind::wsChallengeResponse, std::move(tokenField)};
        }
        static AuthStyle none() { return {Kind::none, {}}; }

        bool operator==(const AuthStyle&) const = default;
    };

    ZorvAIProviderConnection(ZorvAIProvider agent, ZorvAIURL web, std::optional<std::string> accessToken,
                             AuthStyle style, std::optional<ZorvAIURL> events,
                             std::optional<ZorvAIURL> upload, bool renderable,
                             std::optional<ZorvAIURL> structuredChat)
        : provider(agent),
          webURL(std::move(web)),
          token(std::move(accessToken)),
          authStyle(std::move(style)),
          eventsURL(std::move(events)),
          fileUploadURL(std::move(upload)),
          webRenderable(renderable),
          structuredChatURL(std::move(structuredChat)) {}

    ZorvAIProvider provider;
    ZorvAIURL webURL;
    std::optional<std::string> token;
    AuthStyle authStyle;
    std::optional<ZorvAIURL> eventsURL;
    std::optional<ZorvAIURL> fileUploadURL;
    bool webRenderable;
    std::optional<ZorvAIURL> structuredChatURL;

    // GET webURL (without its fragment), 60 s time limit, with the token applied by the style.
    http::Request makeWebRequest() const;
    // Adds the token to a request by the style: a header for bearer, header, basic and cookie;
    // nothing for the other styles or when the token is absent or empty.
    void applyToken(http::Request& request) const;

    bool operator==(const ZorvAIProviderConnection&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ZorvAIProviderConnection& c);

}  // namespace zorv
