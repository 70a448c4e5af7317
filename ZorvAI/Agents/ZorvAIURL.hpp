#pragma once
// ZorvAIURL: the address of an agent's web interface or of one of its WebSockets, as discovery builds
// it: an absolute http, https, ws or wss URL with an optional fragment (a local OpenClaw gateway's web
// URL carries its token there). The address is also kept in its http(s) form, which the HTTP client
// and the WebSocket factory take.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ZorvShared/API/Url.hpp"

namespace zorv {

class ZorvAIURL {
public:
    // Nothing for any other scheme, a missing host or anything the HTTP client's parser refuses.
    static std::optional<ZorvAIURL> parse(std::string_view text);

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower case
    bool isWebSocket() const { return scheme_ == "ws" || scheme_ == "wss"; }
    bool isSecure() const { return scheme_ == "https" || scheme_ == "wss"; }
    const http::Url& location() const { return location_; }
    const std::string& host() const { return location_.host; }
    std::uint16_t port() const { return location_.port; }
    const std::string& path() const { return location_.path; }
    const std::optional<std::string>& query() const { return location_.query; }
    const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"

    bool operator==(const ZorvAIURL& o) const { return text_ == o.text_; }

private:
    std::string text_;
    std::string scheme_;
    http::Url location_;
    std::optional<std::string> fragment_;
};

std::ostream& operator<<(std::ostream& os, const ZorvAIURL& url);

// Percent-encodes a value for a URL fragment of the form name=value: everything a fragment allows
// stays, except "&" and "=", which would end the value.
std::string percentEncodeFragmentValue(std::string_view value);

}  // namespace zorv

template <>
struct std::hash<zorv::ZorvAIURL> {
    std::size_t operator()(const zorv::ZorvAIURL& u) const noexcept {
        return std::hash<std::string>{}(u.text());
    }
};
