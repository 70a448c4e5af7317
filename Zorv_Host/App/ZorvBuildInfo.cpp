#include "Zorv_Host/App/ZorvBuildInfo.hpp"

namespace zorv {

std::optional<std::string> ZorvBuildInfo::bundleString(const AppBundleInfo& bundle, std::string_view key) {
    const std::string* text = bundle.text(key);
    if (!text || text->empty() || text->starts_with("$(")) return std::nullopt;
    return *text;
}

std::string ZorvBuildInfo::stringOrUnknown(std::string_view key) const {
    return bundleString(bundle_, key).value_or(std::string(unknownValue));
}

std::string ZorvBuildInfo::commitSHA() const {
    return stringOrUnknown(commitKey);
}
std::string ZorvBuildInfo::branch() const {
    return stringOrUnknown(branchKey);
}
std::string ZorvBuildInfo::timestamp() const {
    return stringOrUnknown(timestampKey);
}

std::string ZorvBuildInfo::buildNumber() const {
    if (auto number = bundleString(bundle_, buildNumberKey); number && *number != unknownValue)
        return *number;
    return bundleString(bundle_, AppBundleInfo::bundleVersionKey).value_or("1");
}

std::string ZorvBuildInfo::marketingVersion() const {
    return bundleString(bundle_, AppBundleInfo::shortVersionKey).value_or("0.0.0");
}

std::string ZorvBuildInfo::shortCommitSHA() const {
    std::string commit = commitSHA();
    if (commit == unknownValue) return commit;
    if (auto at = commit.find('@'); at != std::string::npos) commit.erase(0, at + 1);
    // Commit texts are ASCII hashes; a byte count is a character count here.
    return commit.substr(0, 7);
}

std::string ZorvBuildInfo::versionDisplay() const {
    std::string text = marketingVersion() + " (build " + buildNumber();
    if (const std::string shortCommit = shortCommitSHA(); shortCommit != unknownValue)
        text += " \u00B7 " + shortCommit;
    return text + ")";
}

std::array<std::string, 3> ZorvBuildInfo::displayLines() const {
    return {"Commit " + commitSHA(), "Branch " + branch(), "Built " + timestamp()};
}

std::string ZorvBuildInfo::copyableSummary() const {
    const auto lines = displayLines();
    return lines[0] + "\n" + lines[1] + "\n" + lines[2];
}

}  // namespace zorv
