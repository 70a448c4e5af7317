// The agents' own files as discovery reads them: OpenClaw's configuration and the Hermes dashboard
// page's token assignment.

#include <cerrno>
#include <cmath>

#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "ZorvAI/Agents/ZorvAIDiscovery.hpp"
#include "ZorvAI/Agents/ZorvAIJsonMembers.hpp"
#include "ZorvShared/Wire/Json.hpp"

namespace zorv {

namespace {

const Logger& discoveryConfigLog() {
    static const Logger logger("com.zorv.remote.client", "ai.discovery");
    return logger;
}

std::optional<wire::JsonView> objectMember(const std::optional<wire::JsonView>& object,
                                           std::string_view key) {
    if (!object || !object->isObject()) return std::nullopt;
    auto v = object->find(key);
    if (!v || !v->isObject()) return std::nullopt;
    return v;
}

std::optional<std::string> nonEmptyStringMember(const std::optional<wire::JsonView>& object,
                                                std::string_view key) {
    auto s = ai_json::stringMember(object, key);
    if (!s || s->empty()) return std::nullopt;
    return s;
}

// A JSON number with an integral value that a port can be (anything else is no hint).
std::optional<std::int64_t> integralMember(const std::optional<wire::JsonView>& object,
                                           std::string_view key) {
    if (!object) return std::nullopt;
    auto v = object->find(key);
    if (!v || !v->isNumber()) return std::nullopt;
    if (v->type() == wire::JsonType::integer) return v->int64Value();
    if (v->type() == wire::JsonType::unsignedInteger) {
        if (v->uint64Value() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v->uint64Value());
    }
    const double d = v->doubleValue();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// The explicit port of a URL text "scheme://[user@]host:port/...", if it has one.
std::optional<std::int64_t> explicitPort(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    if (authority.empty()) return std::nullopt;
    std::string_view afterHost;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        afterHost = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        if (colon == 0) return std::nullopt;
        afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (afterHost.size() < 2 || afterHost.front() != ':') return std::nullopt;
    const auto digits = afterHost.substr(1);
    if (digits.size() > 5) return std::nullopt;
    std::int64_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::optional<ZorvAIDiscovery::ClawConfig> ZorvAIDiscovery::readClawConfigFile(
    const std::filesystem::path& relativePath) const {
    const auto path = homeDirectory_ / relativePath;
    auto text = readWholeFile(path, kMaxConfigFileBytes);
    if (!text) {
        if (text.error().code == ENOENT)
            discoveryConfigLog().debug("no OpenClaw configuration at {}", relativePath.string());
        else
            discoveryConfigLog().notice("OpenClaw configuration {} ignored: {}", pub(relativePath.string()),
                         text.error().description);
        return std::nullopt;
    }
    auto doc = wire::JsonDocument::parse(*text);
    if (!doc || !doc->root().isObject()) {
        discoveryConfigLog().notice("OpenClaw configuration {} ignored: not a JSON object", pub(relativePath.string()));
        return std::nullopt;
    }
    const std::optional<wire::JsonView> root = doc->root();
    const auto gateway = objectMember(root, "gateway");
    const auto auth = objectMember(gateway, "auth");
    // Kimi's variant keeps its gateway block under plugins / entries / kimi-claw / config / gateway.
    const auto kimi = objectMember(
        objectMember(objectMember(objectMember(objectMember(root, "plugins"), "entries"), "kimi-claw"),
                     "config"),
        "gateway");

    ClawConfig config;
    if (auth && ai_json::stringMember(auth, "mode") == "none") {
        config.token = std::nullopt;
    } else if (auto ref = ai_json::stringMember(auth, "tokenRefEnv"); ref && environmentValue(*ref)) {
        config.token = environmentValue(*ref);
    } else if (auto token = nonEmptyStringMember(auth, "token")) {
        config.token = token;
    } else if (auto kimiToken = nonEmptyStringMember(kimi, "token")) {
        config.token = kimiToken;
    }

    if (auto port = integralMember(gateway, "port"))
        config.portHint = port;
    else if (auto url = ai_json::stringMember(kimi, "url"))
        config.portHint = explicitPort(*url);
    return config;
}

std::optional<std::string> findHermesSessionToken(std::string_view page) {
    static constexpr std::string_view kName = "window.__HERMES_SESSION_TOKEN__";
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    for (std::size_t from = 0;;) {
        const auto at = page.find(kName, from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + 1;
        std::size_t i = at + kName.size();
        while (i < page.size() && isBlank(page[i])) ++i;
        if (i >= page.size() || page[i] != '=') continue;
        ++i;
        while (i < page.size() && isBlank(page[i])) ++i;
        if (i >= page.size() || (page[i] != '\'' && page[i] != '"')) continue;
        const char quote = page[i++];
        const auto end = page.find_first_of("'\"", i);
        if (end == std::string_view::npos || end == i || page[end] != quote) continue;
        return std::string(page.substr(i, end - i));
    }
}

}  // namespace zorv
