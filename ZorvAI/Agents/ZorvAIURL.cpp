#include "ZorvAI/Agents/ZorvAIURL.hpp"

#include <algorithm>
#include <cctype>

namespace zorv {

std::optional<ZorvAIURL> ZorvAIURL::parse(std::string_view text) {
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    std::string scheme(text.substr(0, sep));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string httpScheme;
    if (scheme == "http" || scheme == "ws")
        httpScheme = "http";
    else if (scheme == "https" || scheme == "wss")
        httpScheme = "https";
    else
        return std::nullopt;

    std::string_view rest = text.substr(sep + 3);
    std::optional<std::string> fragment;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    auto location = http::Url::parse(httpScheme + "://" + std::string(rest));
    if (!location) return std::nullopt;

    ZorvAIURL url;
    url.text_ = std::string(text);
    url.scheme_ = std::move(scheme);
    url.location_ = std::move(*location);
    url.fragment_ = std::move(fragment);
    return url;
}

std::ostream& operator<<(std::ostream& os, const ZorvAIURL& url) {
    return os << url.text();
}

std::string percentEncodeFragmentValue(std::string_view value) {
    static constexpr std::string_view kKept = "-._~!$'()*+,;:@/?";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace zorv
