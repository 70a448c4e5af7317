#include "ZorvShared/DesignSystem/ZorvSupportLinks.hpp"

#include <cctype>

namespace zorv::ZorvSupportLinks {

namespace {

bool validHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) return false;
    return host.front() != '.' && host.back() != '.';
}

// An http(s) address of scheme and host only.
bool validBase(std::string_view b) {
    constexpr std::string_view https = "https://";
    constexpr std::string_view http = "http://";
    if (b.substr(0, https.size()) == https) b.remove_prefix(https.size());
    else if (b.substr(0, http.size()) == http) b.remove_prefix(http.size());
    else return false;
    return validHost(b);
}

bool validMailbox(std::string_view mail) {
    const auto at = mail.find('@');
    if (at == std::string_view::npos || at == 0 || mail.find('@', at + 1) != std::string_view::npos) return false;
    for (char c : mail.substr(0, at))
        if (std::isspace(static_cast<unsigned char>(c)) || c == '?' || c == '&' || c == '/' || c == '#' ||
            c == '%' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return validHost(mail.substr(at + 1));
}

}  // namespace

std::optional<std::string> url(Destination d, std::string_view b, std::string_view mail) {
    if (d == Destination::support) {
        if (!validMailbox(mail)) return std::nullopt;
        return "mailto:" + std::string(mail);
    }
    if (!validBase(b)) return std::nullopt;
    std::string path;
    switch (d) {
    case Destination::help: path = "/help"; break;
    case Destination::privacy: path = "/legal/privacy"; break;
    case Destination::terms: path = "/legal/terms"; break;
    case Destination::downloadPage: path = "/download"; break;
    case Destination::support: break;
    }
    return std::string(b) + path;
}

std::optional<std::string> url(Destination d) { return url(d, base, supportEmail); }

}  // namespace zorv::ZorvSupportLinks
