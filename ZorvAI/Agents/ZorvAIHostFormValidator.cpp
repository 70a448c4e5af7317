#include "ZorvAI/Agents/ZorvAIHostFormValidator.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/PlatformWords.hpp"

namespace zorv {

std::string_view trimBlanks(std::string_view text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string ZorvAIHostFormValidator::sanitizedHost(std::string_view text) {
    std::string_view s = trimBlanks(text);
    if (const auto sep = s.find("://"); sep != std::string_view::npos) s = s.substr(sep + 3);
    if (const auto slash = s.find('/'); slash != std::string_view::npos) s = s.substr(0, slash);
    return std::string(s);
}

std::optional<std::int64_t> ZorvAIHostFormValidator::normalizedPort(std::string_view text) {
    std::string_view s = trimBlanks(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::size_t ZorvAIHostFormValidator::perceivedLength(std::string_view text) {
    std::size_t count = 0;
    bool joinNext = false;
    bool pendingRegional = false;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t len = lead < 0x80         ? 1
                          : (lead >> 5) == 6  ? 2
                          : (lead >> 4) == 14 ? 3
                          : (lead >> 3) == 30 ? 4
                                              : 1;
        if (i + len > text.size()) len = 1;
        char32_t cp = len == 1 ? lead : lead & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;

        const bool extending = (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
                               (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
                               (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
                               (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
                               (cp >= 0xE0020 && cp <= 0xE007F);
        if (cp == 0x200D) {
            joinNext = true;
            continue;
        }
        if (extending && count > 0) continue;
        if (joinNext && count > 0) {
            joinNext = false;
            continue;
        }
        joinNext = false;
        const bool regional = cp >= 0x1F1E6 && cp <= 0x1F1FF;
        if (regional && pendingRegional) {
            pendingRegional = false;
            continue;
        }
        pendingRegional = regional;
        ++count;
    }
    return count;
}

std::optional<std::string> ZorvAIHostFormValidator::labelError(std::string_view label) {
    const auto trimmed = trimBlanks(label);
    if (trimmed.empty() || perceivedLength(trimmed) > maxLabelLength)
        return std::string("Add a label so you can find this host later.");
    return std::nullopt;
}

bool ZorvAIHostFormValidator::matchesHostPattern(std::string_view host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_' || c == ':' || c == '%' || c == '[' || c == ']';
    });
}

std::optional<std::string> ZorvAIHostFormValidator::hostError(std::string_view host) {
    if (!matchesHostPattern(sanitizedHost(host)))
        return std::string("Use a hostname or IP \xE2\x80\x94 no http://, no path.");
    return std::nullopt;
}

std::optional<std::string> ZorvAIHostFormValidator::portError(std::string_view port) {
    auto value = normalizedPort(port);
    if (!value || *value < minPort || *value > maxPort)
        return std::string(
            "Port must be 1\xE2\x80\x93"
            "65535.");
    return std::nullopt;
}

std::optional<std::string> ZorvAIHostFormValidator::tokenError(std::string_view token) {
    if (token.empty()) return std::string("Token is required for remote hosts.");
    return std::nullopt;
}

bool ZorvAIHostFormValidator::isLoopbackHost(std::string_view host) {
    std::string h = sanitizedHost(host);
    std::transform(h.begin(), h.end(), h.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return h == "127.0.0.1" || h == "localhost" || h == "::1" || h == "[::1]" || h.starts_with("127.");
}

bool ZorvAIHostFormValidator::requiresClearTextAck(std::string_view host, ZorvAIEndpoint::Scheme scheme,
                                                   bool acknowledged) {
    if (scheme == ZorvAIEndpoint::Scheme::https) return false;
    return !acknowledged && !isLoopbackHost(host);
}

bool ZorvAIHostFormValidator::isSaveEnabled(std::string_view label, std::string_view host,
                                            ZorvAIEndpoint::Scheme scheme, std::string_view clawPort,
                                            std::string_view hermesPort, std::string_view token,
                                            bool clearTextAcknowledged) {
    if (labelError(label) || hostError(host) || portError(clawPort) || portError(hermesPort)) return false;
    if (token.empty()) return false;
    return scheme == ZorvAIEndpoint::Scheme::https || clearTextAcknowledged || isLoopbackHost(host);
}

std::string ZorvAIHostDisplay::format(const ZorvAIEndpoint& endpoint) {
    if (endpoint.isLocalDefault) return "127.0.0.1 \xC2\xB7 " + std::string(kPlatformWords.ThisComputer);
    std::string text = std::string(enumName(endpoint.scheme)) + "://" + endpoint.host;
    if (endpoint.clawPort == ZorvAIEndpoint::defaultClawPort &&
        endpoint.hermesPort == ZorvAIEndpoint::defaultHermesPort)
        return text;
    return text + ":" + std::to_string(endpoint.clawPort);
}

}  // namespace zorv
