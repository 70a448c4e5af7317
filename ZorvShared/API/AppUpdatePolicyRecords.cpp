#include "ZorvShared/API/AppUpdatePolicyRecords.hpp"

namespace zorv {

namespace {
std::string trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(space);
    return std::string(s.substr(first, last - first + 1));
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

}  // namespace zorv
