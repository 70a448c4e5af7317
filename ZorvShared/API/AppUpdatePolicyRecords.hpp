#pragma once
// The records of the app-update policy lookup: the request (sent as URL query items), the answer of
// a decided lookup, the body of the backend's "cannot decide now" answer (HTTP 503), and the union
// of the two outcomes. Read with backendCoding; every field is strict, there are no defaults.
//
// The texts, keys and links the application shows are derived here from the answer. Versions are
// never compared locally: the backend's top-level status decides everything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ZorvShared/API/AppBundleInfo.hpp"
#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

enum class AppUpdatePolicyApp { zorvClient, zorvHost, webAccount, webAdmin };
ZORV_ENUM_RAW(AppUpdatePolicyApp, (zorvClient, "zorv-client"), (zorvHost, "zorv-host"), (webAccount, "web-account"),
              (webAdmin, "web-admin"))

enum class AppUpdatePolicyPlatform { macOS, iOS, iPadOS, windows, android, web };
ZORV_ENUM_RAW(AppUpdatePolicyPlatform, (macOS, "macos"), (iOS, "ios"), (iPadOS, "ipados"), (windows, "windows"),
              (android, "android"), (web, "web"))

enum class AppUpdatePolicyChannel { stable, beta, qa, dev };
ZORV_ENUM(AppUpdatePolicyChannel, stable, beta, qa, dev)

enum class AppUpdatePolicyStatus { currentSupported, updateAvailable, updateRequired, blocked };
ZORV_ENUM_RAW(AppUpdatePolicyStatus, (currentSupported, "current_supported"), (updateAvailable, "update_available"),
              (updateRequired, "update_required"), (blocked, "blocked"))

enum class AppUpdatePolicySeverity { none, optional, recommended, mandatory, blocked };
ZORV_ENUM(AppUpdatePolicySeverity, none, optional, recommended, mandatory, blocked)

// What an application asks about itself. Not JSON: it travels as the lookup's query items.
struct AppUpdatePolicyRequest {
    AppUpdatePolicyApp app = AppUpdatePolicyApp::zorvHost;
    AppUpdatePolicyPlatform platform = AppUpdatePolicyPlatform::macOS;
    AppUpdatePolicyChannel channel = AppUpdatePolicyChannel::stable;
    std::string version;              // as given, untrimmed
    std::optional<std::string> build; // trimmed; a blank build is absent

    AppUpdatePolicyRequest(AppUpdatePolicyApp app, AppUpdatePolicyPlatform platform, AppUpdatePolicyChannel channel,
                           std::string version, std::optional<std::string> build);

    // The client application's request from its information values: the trimmed short version
    // ("0.0.0" when absent or blank) and the trimmed bundle version as the build.
    static AppUpdatePolicyRequest currentZorvClient(AppUpdatePolicyPlatform platform, AppUpdatePolicyChannel channel,
                                                    const AppBundleInfo& bundle);

    // "app", "platform", "channel", "version" and, only with a build, "build", in this order.
    std::vector<std::pair<std::string, std::string>> queryItems() const;

    bool operator==(const AppUpdatePolicyRequest&) const = default;
};

// Where and how the user gets an update.
struct AppUpdateDestination {
    std::string type;  // "app_store", "play_store", "microsoft_store", "url", "web", "contact_admin" or other
    std::optional<std::string> url;
    std::optional<std::string> label;
    std::optional<std::string> appId;
    std::optional<std::string> productId;
    std::optional<std::string> packageName;
    std::optional<std::string> message;
    std::optional<std::string> reason;

    // The link that leads to the update: `url` when it is an https URL, else the store's web page
    // for "app_store" (appId) and "play_store" (packageName); nothing otherwise. A link that is not
    // https is never used: the application opens it in the user's browser.
    std::optional<std::string> handoffURL() const;
    // The button text: `label` when not empty, else a fixed text by `type`.
    std::string handoffLabel() const;
};
ZORV_RECORD(AppUpdateDestination, type, url, label, appId, productId, packageName, message, reason)

// The build the backend evaluated.
struct AppUpdateCurrentBuild {
    std::string version;
    std::optional<std::string> build;
};
ZORV_RECORD(AppUpdateCurrentBuild, version, build)

// The policy in force for an application, platform and channel.
struct AppUpdatePolicyDTO {
    std::string app;
    std::string platform;
    std::string channel;
    std::string minimumRequiredVersion;
    std::string latestVersion;
    AppUpdatePolicySeverity severity = AppUpdatePolicySeverity::none;
    std::string releaseNotes;
    std::optional<AppUpdateDestination> updateDestination;
    wire::Date effectiveAt{};
    std::optional<wire::Date> expiresAt;
    wire::Date updatedAt{};
};
ZORV_RECORD(AppUpdatePolicyDTO, app, platform, channel, minimumRequiredVersion, latestVersion, severity, releaseNotes,
            updateDestination, effectiveAt, expiresAt, updatedAt)

// An entry that blocks one version (and build) of an application.
struct AppUpdateBlockedBuildDTO {
    std::string app;
    std::string platform;
    std::string channel;
    std::string version;
    std::optional<std::string> build;
    std::string reason;
    std::optional<AppUpdateDestination> updateDestination;
    bool active = false;
    wire::Date updatedAt{};
};
ZORV_RECORD(AppUpdateBlockedBuildDTO, app, platform, channel, version, build, reason, updateDestination, active,
            updatedAt)

// The backend's decision for the evaluated build.
struct AppUpdateDecision {
    AppUpdatePolicyStatus status = AppUpdatePolicyStatus::currentSupported;
    std::string action;
    std::string reason;
    AppUpdatePolicySeverity severity = AppUpdatePolicySeverity::none;
    std::optional<AppUpdateDestination> destination;
    std::string message;  // may be empty
};
ZORV_RECORD(AppUpdateDecision, status, action, reason, severity, destination, message)

// The answer of a decided lookup. "app", "platform" and "channel" are free texts here.
struct AppUpdatePolicyResponse {
    std::string app;
    std::string platform;
    std::string channel;
    wire::Date checkedAt{};
    AppUpdateCurrentBuild current;
    AppUpdatePolicyStatus status = AppUpdatePolicyStatus::currentSupported;
    AppUpdateDecision decision;
    std::optional<AppUpdatePolicyDTO> policy;
    std::optional<AppUpdateBlockedBuildDTO> blockedBuild;

    // Whether this build may start new sessions: current_supported or update_available.
    bool allowsNewSessionStart() const;
    bool isOptionalUpdatePrompt() const { return status == AppUpdatePolicyStatus::updateAvailable; }
    // The decision's destination, else the policy's, else the blocked-build entry's.
    std::optional<AppUpdateDestination> destination() const;
    // Names the prompt this answer calls for, so that one prompt is shown once: app, platform,
    // channel, version, build, latest version, status and reason joined with "|".
    std::string promptKey() const;
    std::string title() const;
    std::string detail() const;
};
ZORV_RECORD(AppUpdatePolicyResponse, app, platform, channel, checkedAt, current, status, decision, policy,
            blockedBuild)

// How the backend asks clients to behave while it cannot evaluate the policy; carried, not acted on.
struct AppUpdateFailureSemantics {
    std::optional<std::int64_t> retryAfterSeconds;
    std::optional<std::string> clientBehavior;
    std::optional<std::string> sessionBehavior;
    std::optional<std::string> cacheBehavior;
};
ZORV_RECORD(AppUpdateFailureSemantics, retryAfterSeconds, clientBehavior, sessionBehavior, cacheBehavior)

// The body of the lookup's HTTP 503 answer.
struct AppUpdatePolicyUnavailable {
    std::string error;
    std::optional<std::string> app;
    std::optional<std::string> platform;
    std::optional<std::string> channel;
    std::optional<std::string> checkedVersion;
    std::optional<std::string> checkedBuild;
    std::optional<std::string> diagnostic;
    std::optional<AppUpdateFailureSemantics> failureSemantics;

    static constexpr std::string_view fixedDetail = "Cannot check for updates. Zorv will retry when online.";
    // The same text whatever the body holds.
    std::string detail() const { return std::string(fixedDetail); }
};
ZORV_RECORD(AppUpdatePolicyUnavailable, error, app, platform, channel, checkedVersion, checkedBuild, diagnostic,
            failureSemantics)

// The outcome of one lookup: the backend decided (policy) or answered 503 (unavailable). Never
// serialised.
struct AppUpdatePolicyLookupResult {
    std::variant<AppUpdatePolicyResponse, AppUpdatePolicyUnavailable> value;

    const AppUpdatePolicyResponse* policy() const { return std::get_if<AppUpdatePolicyResponse>(&value); }
    const AppUpdatePolicyUnavailable* unavailable() const { return std::get_if<AppUpdatePolicyUnavailable>(&value); }
    bool operator==(const AppUpdatePolicyLookupResult&) const = default;
};

}  // namespace zorv
