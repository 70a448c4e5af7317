#include "ZorvShared/API/UrlComponents.hpp"

#include <cctype>

#include "Platform/Encoding.hpp"

namespace zorv::http {

namespace {

bool isUrlComponentCharacter(unsigned char c) {
    return c > 0x20 && c < 0x7f;
}

bool isUrlSchemeText(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::split(std::string_view text) {
    for (unsigned char c : text)
        if (!isUrlComponentCharacter(c)) return std::nullopt;
    UrlComponents out;
    std::string_view rest = text;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        out.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        out.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // A scheme is what comes before the first ":" when no "/" comes earlier.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos || colon < slash) {
            if (!isUrlSchemeText(rest.substr(0, colon))) return std::nullopt;
            out.scheme = std::string(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        const auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            out.user = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        // The port follows the last ":" outside an IPv6 literal's brackets.
        const auto bracket = authority.rfind(']');
        const auto colon = authority.rfind(':');
        if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
            const auto digits = authority.substr(colon + 1);
            for (unsigned char c : digits)
                if (!std::isdigit(c)) return std::nullopt;
            if (!digits.empty()) out.port = std::string(digits);
            authority = authority.substr(0, colon);
        }
        out.host = std::string(authority);
    }
    out.path = std::string(rest);
    return out;
}

std::string UrlComponents::text() const {
    std::string out;
    if (scheme) out += *scheme + ":";
    if (host) {
        out += "//";
        if (user) out += *user + "@";
        out += *host;
        if (port) out += ":" + *port;
        if (!path.empty() && path.front() != '/') out += '/';
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

void UrlComponents::setSingleQueryItem(std::string_view name, std::string_view value) {
    query = percentEncodeQueryComponent(name) + "=" + percentEncodeQueryComponent(value);
}

}  // namespace zorv::http
