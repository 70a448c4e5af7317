#pragma once
// ZorvBuildInfo: which build of the host is running (commit, branch and time of the build, version
// and build numbers), read from the program's information values with fixed fallbacks, and the
// texts the settings window and the crash report show for it. A view over one AppBundleInfo;
// nothing is cached. Any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/API/AppBundleInfo.hpp"

namespace zorv {

class ZorvBuildInfo {
public:
    static constexpr std::string_view unknownValue = "unknown";
    static constexpr std::string_view commitKey = "ZorvBuildCommitSHA";
    static constexpr std::string_view branchKey = "ZorvBuildBranch";
    static constexpr std::string_view timestampKey = "ZorvBuildTimestamp";
    static constexpr std::string_view buildNumberKey = "ZorvBuildNumber";

    explicit ZorvBuildInfo(const AppBundleInfo& bundle) : bundle_(bundle) {}

    // The value of key when it is a non-empty text that is not an unexpanded build-setting
    // reference ("$(...)"); else nothing.
    static std::optional<std::string> bundleString(const AppBundleInfo& bundle, std::string_view key);

    std::string commitSHA() const;
    std::string branch() const;
    std::string timestamp() const;
    // "ZorvBuildNumber", else "CFBundleVersion", else "1".
    std::string buildNumber() const;
    // "CFBundleShortVersionString", else "0.0.0".
    std::string marketingVersion() const;
    // The first 7 characters of the commit (after the first "@" when it has one), or "unknown".
    std::string shortCommitSHA() const;
    // "1.4.2 (build 187 · 3f9c2ab)"; the commit part is left out when it is unknown.
    std::string versionDisplay() const;
    // "Commit …", "Branch …", "Built …".
    std::array<std::string, 3> displayLines() const;
    std::string copyableSummary() const;

private:
    std::string stringOrUnknown(std::string_view key) const;

    const AppBundleInfo& bundle_;
};

}  // namespace zorv
