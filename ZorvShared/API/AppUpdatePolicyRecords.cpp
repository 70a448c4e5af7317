#include "ZorvShared/API/AppUpdatePolicyRecords.hpp"

#include "ZorvShared/API/Url.hpp"

namespace zorv {

namespace {
std::string trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(space);
    return std::string(s.substr(first, last - first + 1));
}

// The store pages are opened in the user's browser: their web hosts, never an app scheme.
constexpr std::string_view kAppStoreWebPage = "https://apps.apple.com/app/id";
constexpr std::string_view kPlayStoreWebPage = "https://play.google.com/store/apps/details?id=";

// The text when it is an absolute https URL without user info: a link from the backend must not
// lead to a plain-http page, a local file or another program's scheme.
std::optional<std::string> httpsLink(std::string text) {
    auto parsed = http::Url::parse(text);
    if (!parsed || !parsed->isTls()) return std::nullopt;
    return text;
}
}  // namespace

AppUpdatePolicyRequest::AppUpdatePolicyRequest(AppUpdatePolicyApp app_, AppUpdatePolicyPlatform platform_,
                                               AppUpdatePolicyChannel channel_, std::string version_,
                                               std::optional<std::string> build_)
    : app(app_), platform(platform_), channel(channel_), version(std::move(version_)) {
    if (build_) {
        std::string t = trimmed(*build_);
        if (!t.empty()) build = std::move(t);
    }
}

AppUpdatePolicyRequest AppUpdatePolicyRequest::currentZorvClient(AppUpdatePolicyPlatform platform,
                                                                 AppUpdatePolicyChannel channel,
                                                                 const AppBundleInfo& bundle) {
    const std::string* shortVersion = bundle.text(AppBundleInfo::shortVersionKey);
    std::string version = shortVersion ? trimmed(*shortVersion) : std::string();
    if (version.empty()) version = "0.0.0";
    std::optional<std::string> build;
    if (const std::string* bundleVersion = bundle.text(AppBundleInfo::bundleVersionKey)) build = *bundleVersion;
    return AppUpdatePolicyRequest(AppUpdatePolicyApp::zorvClient, platform, channel, std::move(version),
                                  std::move(build));
}

std::vector<std::pair<std::string, std::string>> AppUpdatePolicyRequest::queryItems() const {
    std::vector<std::pair<std::string, std::string>> items{
        {"app", std::string(enumName(app))},
        {"platform", std::string(enumName(platform))},
        {"channel", std::string(enumName(channel))},
        {"version", version},
    };
    if (build) items.emplace_back("build", *build);
    return items;
}

std::optional<std::string> AppUpdateDestination::handoffURL() const {
    if (url) {
        if (auto link = httpsLink(*url)) return link;
    }
    if (type == "app_store" && appId) return httpsLink(std::string(kAppStoreWebPage) + *appId);
    if (type == "play_store" && packageName) return httpsLink(std::string(kPlayStoreWebPage) + *packageName);
    return std::nullopt;
}

std::string AppUpdateDestination::handoffLabel() const {
    if (label && !label->empty()) return *label;
    if (type == "app_store") return "Open App Store";
    if (type == "play_store") return "Open Play Store";
    if (type == "microsoft_store") return "Open Microsoft Store";
    if (type == "url") return "Download update";
    if (type == "web") return "Open update page";
    if (type == "contact_admin") return "Contact admin";
    return "Update Zorv";
}

bool AppUpdatePolicyResponse::allowsNewSessionStart() const {
    return status == AppUpdatePolicyStatus::currentSupported || status == AppUpdatePolicyStatus::updateAvailable;
}

std::optional<AppUpdateDestination> AppUpdatePolicyResponse::destination() const {
    if (decision.destination) return decision.destination;
    if (policy && policy->updateDestination) return policy->updateDestination;
    if (blockedBuild) return blockedBuild->updateDestination;
    return std::nullopt;
}

std::string AppUpdatePolicyResponse::promptKey() const {
    const std::string parts[] = {app, platform, channel, current.version, current.build.value_or(""),
                                 policy ? policy->latestVersion : std::string(), std::string(enumName(status)),
                                 decision.reason};
    std::string key;
    for (const auto& part : parts) {
        if (&part != &parts[0]) key += '|';
        key += part;
    }
    return key;
}

std::string AppUpdatePolicyResponse::title() const {
    switch (status) {
        case AppUpdatePolicyStatus::currentSupported: return "Up to date";
        case AppUpdatePolicyStatus::updateAvailable: return "Update available";
        case AppUpdatePolicyStatus::updateRequired:
        case AppUpdatePolicyStatus::blocked: return "Update required";
    }
    return "Update required";
}

std::string AppUpdatePolicyResponse::detail() const {
    switch (status) {
        case AppUpdatePolicyStatus::currentSupported: return "Zorv is up to date.";
        case AppUpdatePolicyStatus::updateAvailable: {
            std::string text = "A Zorv update is available.";
            if (policy && !policy->latestVersion.empty()) text += " Version " + policy->latestVersion + " is ready.";
            return text + " You can update now or continue safely.";
        }
        case AppUpdatePolicyStatus::updateRequired:
            return decision.message.empty() ? "Update Zorv before starting a new session." : decision.message;
        case AppUpdatePolicyStatus::blocked: break;
    }
    return decision.message.empty() ? "This Zorv build is blocked. Update Zorv before starting a new session."
                                    : decision.message;
}

}  // namespace zorv
