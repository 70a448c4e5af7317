#pragma once
// ZorvConfig: which backend base URL the program talks to. By default the service's production
// backend over HTTPS (a build setting). Only builds that allow overrides (the build setting standing
// for the bundle key "ZorvBackendOverridesAllowed") take one: first from the environment
// ("ZORV_BACKEND_URL", then "ZORV_QA_BACKEND_URL"), then from the user default "zorvBackendURL".
// Invalid overrides fall back silently. A plain-http override is accepted only for a loopback host,
// so a bearer token never crosses the network in clear text.
//
// The pure decisions are static; a ZorvConfig instance binds them to this process's gate,
// environment and user defaults. Reads are evaluated afresh each time; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/UserDefaults.hpp"
#include "ZorvShared/API/AppBundleInfo.hpp"

namespace zorv {

class ZorvConfig {
public:
    static constexpr std::string_view backendURLKey = "zorvBackendURL";
    static constexpr std::string_view backendOverridesAllowedInfoKey = "ZorvBackendOverridesAllowed";

    enum class BackendURLSource { lockedManagedDefault, managedDefault, environmentOverride, customOverride, invalidCustomOverride };

    // A value of the bundle's information dictionary: absent, a Boolean, a text or another kind (a number).
    using BundleValue = AppBundleValue;
    using Environment = std::function<std::optional<std::string>(std::string_view name)>;

    // The production backend: scheme and host only, no path, no trailing slash.
    static std::string defaultBackendURL();
    // The build's gate value (the build setting ZORV_BACKEND_OVERRIDES_ALLOWED).
    static BundleValue buildGateValue();
    static Environment processEnvironment();

    static bool backendOverridesAllowedValue(const BundleValue& value);
    // The trimmed text when it is an http(s) URL with a host (http only for loopback hosts).
    static std::optional<std::string> validatedBackendURL(std::optional<std::string_view> text);
    static BackendURLSource backendURLSource(bool overridesAllowed, const Environment& environment,
                                             std::optional<std::string_view> customBackendURLString);

    ZorvConfig(UserDefaults& defaults, BundleValue gate = buildGateValue(), Environment environment = processEnvironment());

    bool backendOverridesAllowed() const;
    // The stored override, trimmed; nothing when none or blank, and erased when overrides are not allowed.
    std::optional<std::string> customBackendURLString() const;
    std::string baseURL() const;
    BackendURLSource backendURLSource() const;
    // Stores a valid override, or removes the stored one.
    void setBaseURL(std::string_view text) const;

private:
    UserDefaults& defaults_;
    BundleValue gate_;
    Environment environment_;
};

std::string_view toString(ZorvConfig::BackendURLSource s);

// Fixed values offered to automated runs of the apps; nothing in the host reads them.
namespace QALaunchEnvironment {
// The one-time code of automated sign-ins (a build setting, ZORV_QA_AUTOMATION_OTP_CODE).
std::string automationOtpCode();
inline constexpr std::int64_t transferProbeUploadBytes = 70000;
std::filesystem::path qaLaunchOverrideFilePath();
}  // namespace QALaunchEnvironment

}  // namespace zorv
