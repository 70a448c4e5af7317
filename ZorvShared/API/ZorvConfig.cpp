#include "ZorvShared/API/ZorvConfig.hpp"

#include <algorithm>
#include <cstdlib>

#include "Platform/Files.hpp"
#include "ZorvShared/API/Url.hpp"

#ifndef ZORV_DEFAULT_BACKEND_URL
#define ZORV_DEFAULT_BACKEND_URL "https://api.zorv.app"
#endif
#ifndef ZORV_BACKEND_OVERRIDES_ALLOWED
#define ZORV_BACKEND_OVERRIDES_ALLOWED "YES"
#endif
#ifndef ZORV_QA_AUTOMATION_OTP_CODE
#define ZORV_QA_AUTOMATION_OTP_CODE "517284"
#endif

namespace zorv {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// The environment's override: the first variable, or the second when the first is absent or blank.
std::string environmentValue(const ZorvConfig::Environment& env) {
    std::string v = trimmed(env("ZORV_BACKEND_URL").value_or(""));
    if (v.empty()) v = trimmed(env("ZORV_QA_BACKEND_URL").value_or(""));
    return v;
}
}  // namespace

std::string ZorvConfig::defaultBackendURL() {
    static const std::string url = ZORV_DEFAULT_BACKEND_URL;
    return url;
}

ZorvConfig::BundleValue ZorvConfig::buildGateValue() { return std::string(ZORV_BACKEND_OVERRIDES_ALLOWED); }

ZorvConfig::Environment ZorvConfig::processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
}

bool ZorvConfig::backendOverridesAllowedValue(const BundleValue& value) {
    if (auto b = std::get_if<bool>(&value)) return *b;
    if (auto s = std::get_if<std::string>(&value)) {
        const std::string v = lower(trimmed(*s));
        return v == "1" || v == "true" || v == "yes" || v == "on";
    }
    return false;
}

std::optional<std::string> ZorvConfig::validatedBackendURL(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string t = trimmed(*text);
    if (t.empty()) return std::nullopt;
    auto url = http::Url::parse(t);
    if (!url || url->host.empty()) return std::nullopt;
    // Tokens travel with every request: plain http is for this machine only.
    if (url->scheme == "http" && !isLoopbackHost(url->host)) return std::nullopt;
    return t;
}

ZorvConfig::BackendURLSource ZorvConfig::backendURLSource(bool overridesAllowed, const Environment& environment,
                                                          std::optional<std::string_view> customBackendURLString) {
    if (!overridesAllowed) return BackendURLSource::lockedManagedDefault;
    const std::string env = environmentValue(environment);
    if (!env.empty())
        return validatedBackendURL(env) ? BackendURLSource::environmentOverride : BackendURLSource::managedDefault;
    const std::string custom = trimmed(customBackendURLString.value_or(""));
    if (!custom.empty())
        return validatedBackendURL(custom) ? BackendURLSource::customOverride : BackendURLSource::invalidCustomOverride;
    return BackendURLSource::managedDefault;
}

ZorvConfig::ZorvConfig(UserDefaults& defaults, BundleValue gate, Environment environment)
    : defaults_(defaults), gate_(std::move(gate)), environment_(std::move(environment)) {}

bool ZorvConfig::backendOverridesAllowed() const { return backendOverridesAllowedValue(gate_); }

std::optional<std::string> ZorvConfig::customBackendURLString() const {
    if (!backendOverridesAllowed()) {
        defaults_.remove(backendURLKey);
        return std::nullopt;
    }
    const std::string v = trimmed(defaults_.stringValue(backendURLKey).value_or(""));
    if (v.empty()) return std::nullopt;
    return v;
}

std::string ZorvConfig::baseURL() const {
    const bool allowed = backendOverridesAllowed();
    const std::string env = environmentValue(environment_);
    const auto custom = customBackendURLString();  // read even when not allowed: it erases a stored value
    if (!allowed) return defaultBackendURL();
    if (!env.empty()) {
        if (auto url = validatedBackendURL(env)) return *url;
    }
    if (auto url = validatedBackendURL(custom)) return *url;
    return defaultBackendURL();
}

ZorvConfig::BackendURLSource ZorvConfig::backendURLSource() const {
    const bool allowed = backendOverridesAllowed();
    const auto custom = customBackendURLString();
    return backendURLSource(allowed, environment_, custom);
}

void ZorvConfig::setBaseURL(std::string_view text) const {
    if (backendOverridesAllowed()) {
        if (auto url = validatedBackendURL(text)) {
            defaults_.set(backendURLKey, std::string_view(*url));
            return;
        }
    }
    defaults_.remove(backendURLKey);
}

std::string_view toString(ZorvConfig::BackendURLSource s) {
    switch (s) {
        case ZorvConfig::BackendURLSource::lockedManagedDefault: return "lockedManagedDefault";
        case ZorvConfig::BackendURLSource::managedDefault: return "managedDefault";
        case ZorvConfig::BackendURLSource::environmentOverride: return "environmentOverride";
        case ZorvConfig::BackendURLSource::customOverride: return "customOverride";
        case ZorvConfig::BackendURLSource::invalidCustomOverride: return "invalidCustomOverride";
    }
    return "?";
}

namespace QALaunchEnvironment {
std::string automationOtpCode() { return ZORV_QA_AUTOMATION_OTP_CODE; }
std::filesystem::path qaLaunchOverrideFilePath() {
    static const std::filesystem::path p = paths::runtimeDir() / "zorv-qa-launch-override.json";
    return p;
}
}  // namespace QALaunchEnvironment

}  // namespace zorv
