#include "ZorvShared/API/Url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "Platform/Encoding.hpp"

namespace zorv::http {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool hasControlOrSpace(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

std::uint16_t defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
    std::vector<std::string_view> out;
    const bool absolute = !in.empty() && in.front() == '/';
    std::size_t pos = absolute ? 1 : 0;
    bool trailingSlash = false;
    while (pos <= in.size()) {
        const std::size_t next = std::min(in.find('/', pos), in.size());
        const std::string_view seg = in.substr(pos, next - pos);
        trailingSlash = false;
        if (seg == "..") {
            if (!out.empty()) out.pop_back();
            trailingSlash = true;
        } else if (seg == ".") {
            trailingSlash = true;
        } else {
            out.push_back(seg);
        }
        pos = next + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) result += '/';
        result += out[i];
    }
    if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
    return result;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || hasControlOrSpace(text)) return std::nullopt;
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    Url u;
    u.scheme = lower(text.substr(0, schemeEnd));
    if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
    std::string_view rest = text.substr(schemeEnd + 3);
    const auto authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = rest.substr(authorityEnd);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view portText;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        u.host = lower(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
        u.host = lower(authority);
    }
    if (u.host.empty()) return std::nullopt;
    u.port = defaultPort(u.scheme);
    if (!portText.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (ec != std::errc{} || end != portText.data() + portText.size() || value == 0 || value > 65535)
            return std::nullopt;
        u.port = static_cast<std::uint16_t>(value);
    }
    const auto q = rest.find('?');
    u.path = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) u.query = std::string(rest.substr(q + 1));
    return u;
}

std::string Url::hostHeader() const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != defaultPort(scheme)) h += ":" + std::to_string(port);
    return h;
}

std::string Url::origin() const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + h + ":" + std::to_string(port);
}

std::string Url::target() const {
    std::string t = path.empty() ? "/" : path;
    if (query) t += "?" + *query;
    return t;
}

std::string Url::text() const { return scheme + "://" + hostHeader() + target(); }

std::optional<Url> Url::resolving(std::string_view reference) const {
    if (hasControlOrSpace(reference)) return std::nullopt;
    if (auto hash = reference.find('#'); hash != std::string_view::npos) reference = reference.substr(0, hash);
    if (reference.find("://") != std::string_view::npos && reference.find("://") < reference.find_first_of("/?")) {
        return parse(reference);
    }
    if (reference.substr(0, 2) == "//") return parse(scheme + ":" + std::string(reference));
    Url u = *this;
    const auto q = reference.find('?');
    std::string_view refPath = reference.substr(0, q);
    std::optional<std::string> refQuery;
    if (q != std::string_view::npos) refQuery = std::string(reference.substr(q + 1));
    if (refPath.empty()) {
        if (refQuery) u.query = refQuery;
        return u;
    }
    if (refPath.front() == '/') {
        u.path = removeDotSegments(refPath);
    } else {
        const auto slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
        u.path = removeDotSegments(folder + std::string(refPath));
    }
    u.query = refQuery;
    return u;
}

Url Url::appendingPath(std::string_view extra, std::optional<std::string> newQuery) const {
    Url u = *this;
    std::string base = path;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!extra.empty() && extra.front() == '/') extra.remove_prefix(1);
    u.path = base + "/" + std::string(extra);
    u.query = std::move(newQuery);
    return u;
}

std::string pathWithQuery(std::string_view path, const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out(path);
    if (!items.empty()) out += "?" + encodeQueryItems(items);
    return out;
}

}  // namespace zorv::http
