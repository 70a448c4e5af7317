#include "ZorvShared/API/LocalNetworkPrivacyRecovery.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace zorv::LocalNetworkPrivacyRecovery {

namespace {

using Visited = std::set<const PlatformError*>;
constexpr const char* kStreamCodeKey = "_kCFStreamErrorCodeKey";
constexpr const char* kStreamDomainKey = "_kCFStreamErrorDomainKey";

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool mentionsDeniedLocalNetwork(const std::optional<std::string_view>& text) {
    if (!text) return false;
    const std::string l = lower(*text);
    if (l.find("local network") == std::string::npos) return false;
    for (const char* word : {"prohibited", "denied", "blocked", "not allowed", "privacy"})
        if (l.find(word) != std::string::npos) return true;
    return false;
}

bool deniedSignal(const PlatformError& e, Visited& visited);

bool deniedSignal(const ErrorValue& v, Visited& visited) {
    if (auto e = std::get_if<std::shared_ptr<PlatformError>>(&v.value)) return *e && deniedSignal(**e, visited);
    if (auto a = std::get_if<ErrorValue::Array>(&v.value)) {
        for (const auto& x : *a)
            if (deniedSignal(x, visited)) return true;
        return false;
    }
    if (auto d = std::get_if<ErrorValue::Dictionary>(&v.value)) {
        for (const auto& [k, x] : *d)
            if (deniedSignal(x, visited)) return true;
        return false;
    }
    if (auto s = std::get_if<std::string>(&v.value)) return mentionsDeniedLocalNetwork(*s);
    return mentionsDeniedLocalNetwork(v.descriptionText());
}

bool deniedSignal(const PlatformError& e, Visited& visited) {
    if (!visited.insert(&e).second) return false;
    if (mentionsDeniedLocalNetwork(e.domain) || mentionsDeniedLocalNetwork(e.localizedDescription)) return true;
    if (e.localizedFailureReason && mentionsDeniedLocalNetwork(*e.localizedFailureReason)) return true;
    if (e.localizedRecoverySuggestion && mentionsDeniedLocalNetwork(*e.localizedRecoverySuggestion)) return true;
    if (mentionsDeniedLocalNetwork(e.description())) return true;
    for (const auto& [k, v] : e.userInfo)
        if (deniedSignal(v, visited)) return true;
    return false;
}

const ErrorValue* lookup(const ErrorValue::Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

bool streamSignal(const ErrorValue::Dictionary& d) {
    return intValue(lookup(d, kStreamCodeKey)) == -2103 && intValue(lookup(d, kStreamDomainKey)) == 4;
}

bool timeoutSignal(const PlatformError& e, Visited& visited);

bool timeoutSignal(const ErrorValue& v, Visited& visited) {
    if (auto e = std::get_if<std::shared_ptr<PlatformError>>(&v.value)) return *e && timeoutSignal(**e, visited);
    if (auto a = std::get_if<ErrorValue::Array>(&v.value)) {
        for (const auto& x : *a)
            if (timeoutSignal(x, visited)) return true;
        return false;
    }
    if (auto d = std::get_if<ErrorValue::Dictionary>(&v.value)) {
        if (streamSignal(*d)) return true;
        for (const auto& [k, x] : *d)
            if (timeoutSignal(x, visited)) return true;
        return false;
    }
    return false;
}

bool timeoutSignal(const PlatformError& e, Visited& visited) {
    if (!visited.insert(&e).second) return false;
    if (e.domain == PlatformError::kURLErrorDomain && e.code == PlatformError::kURLErrorTimedOut && streamSignal(e.userInfo))
        return true;
    for (const auto& [k, v] : e.userInfo)
        if (timeoutSignal(v, visited)) return true;
    return false;
}

std::optional<std::string> hostOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, close + 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    if (host.empty()) return std::nullopt;
    return std::string(host);
}

std::optional<int> octet(std::string_view piece) {
    if (piece.empty() || piece.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return std::nullopt;
    return v;
}

}  // namespace

bool isDeniedMessage(std::string_view message) { return mentionsDeniedLocalNetwork(message); }

bool isDenied(const PlatformError& error) {
    Visited visited;
    return deniedSignal(error, visited);
}

bool isDenied(const PlatformError& error, std::string_view serverURL) {
    if (isDenied(error)) return true;
    if (!isLocalNetworkTarget(serverURL)) return false;
    Visited visited;
    return timeoutSignal(error, visited);
}

std::optional<std::int64_t> intValue(const ErrorValue* value) {
    if (!value) return std::nullopt;
    if (auto i = std::get_if<std::int64_t>(&value->value)) return *i;
    if (auto d = std::get_if<double>(&value->value)) {
        if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    if (auto b = std::get_if<bool>(&value->value)) return *b ? 1 : 0;
    if (auto s = std::get_if<std::string>(&value->value)) {
        std::string_view t = *s;
        if (t.empty()) return std::nullopt;
        std::string_view digits = t;
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::int64_t out = 0;
        const std::string normalised = (negative ? "-" : "") + std::string(digits);
        auto [ptr, ec] = std::from_chars(normalised.data(), normalised.data() + normalised.size(), out);
        if (ec != std::errc() || ptr != normalised.data() + normalised.size()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

bool isLocalNetworkTarget(std::string_view url) {
    auto rawHost = hostOf(url);
    if (!rawHost) return false;
    std::string host = lower(*rawHost);
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(host.begin());
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
    if (host.empty()) return false;
    if (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0) return false;
    if (host.size() >= 6 && host.compare(host.size() - 6, 6, ".local") == 0) return true;

    std::vector<int> numbers;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        const std::string_view piece = std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (auto n = octet(piece)) numbers.push_back(*n);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (numbers.size() == 4) {
        const int a = numbers[0], b = numbers[1];
        if (a == 10) return true;
        if (a == 169) return b == 254;
        if (a == 172) return b >= 16 && b <= 31;
        if (a == 192) return b == 168;
        return false;
    }
    if (host.find(':') == std::string::npos) return false;
    return host.rfind("fe80:", 0) == 0 || host.rfind("fc", 0) == 0 || host.rfind("fd", 0) == 0;
}

std::string recoveryMessage(std::string_view appName, std::optional<std::string_view> serverURL,
                            LocalNetworkPrivacyRecoveryPlatform platform) {
    const std::string app(appName);
    const std::string target = serverURL ? " while reaching " + std::string(*serverURL) : "";
    if (platform == LocalNetworkPrivacyRecoveryPlatform::macOS) {
        return "Local Network access is blocked for " + app + target +
               ". Open System Settings > Privacy & Security > Local Network, turn on " + app + ", then quit and reopen " +
               app + " before retrying.";
    }
    return "Local Network access is blocked for " + app + target + ". Open Settings > Apps > " + app +
           ", turn on Local Network, then quit and reopen " + app +
           " before retrying. If Microphone is also blocked by a permission prompt, turn on Microphone in the same app "
           "settings screen before retrying.";
}

std::string transportFailureMessage(std::string_view prefix, std::string_view serverURL, const PlatformError& error) {
    if (isDenied(error, serverURL))
        return std::string(prefix) + ": " + recoveryMessage("Zorv", serverURL, LocalNetworkPrivacyRecoveryPlatform::macOS);
    return std::string(prefix) + ": could not reach " + std::string(serverURL) + ". " + error.localizedDescription;
}

}  // namespace zorv::LocalNetworkPrivacyRecovery
