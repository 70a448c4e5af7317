#include "ZorvShared/Signaling/SignalSocket.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/Encoding.hpp"

namespace zorv {

std::string_view kindName(SignalSocketError::Kind kind) {
    using Kind = SignalSocketError::Kind;
    switch (kind) {
        case Kind::invalidRequest: return "invalidRequest";
        case Kind::cannotConnect: return "cannotConnect";
        case Kind::tls: return "tls";
        case Kind::handshakeRefused: return "handshakeRefused";
        case Kind::timedOut: return "timedOut";
        case Kind::closed: return "closed";
        case Kind::connectionLost: return "connectionLost";
        case Kind::protocol: return "protocol";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const SignalSocketError& e) {
    return os << "SignalSocketError{" << kindName(e.kind) << ": " << e.description << "}";
}

std::string SignalSocketRequest::text() const {
    return (secure ? "wss://" : "ws://") + url.hostHeader() + url.target();
}

std::string SignalSocketRequest::redactedText() const {
    return (secure ? "wss://" : "ws://") + url.hostHeader() + (url.path.empty() ? "/" : url.path);
}

std::optional<SignalSocketRequest> makeSignalSocketRequest(std::string_view baseURL, std::string_view accessToken) {
    return makeBackendSocketRequest(baseURL, "/v1/signal", encodeQueryItems({{"token", std::string(accessToken)}}),
                                    accessToken);
}

std::optional<SignalSocketRequest> makeBackendSocketRequest(std::string_view baseURL, std::string path,
                                                            std::string query, std::string_view accessToken) {
    const auto schemeEnd = baseURL.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    std::string scheme(baseURL.substr(0, schemeEnd));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    SignalSocketRequest request;
    if (scheme == "https" || scheme == "wss") request.secure = true;
    else if (scheme == "http" || scheme == "ws") request.secure = false;
    else return std::nullopt;

    // The URL parser knows the http(s) forms, whose default ports are those of ws(s).
    auto url = http::Url::parse(std::string(request.secure ? "https" : "http") + std::string(baseURL.substr(schemeEnd)));
    if (!url) return std::nullopt;
    url->path = std::move(path);
    url->query = std::move(query);
    request.url = std::move(*url);
    request.headers.emplace_back("Authorization", "Bearer " + std::string(accessToken));
    return request;
}

}  // namespace zorv
