#pragma once
// AppBundleInfo: the information values of an application (on a Mac, its bundle's Info dictionary):
// the version texts the update check sends and the build's own switches. On Linux the build
// supplies them (build settings); tests make their own. A plain value; any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace zorv {

// One information value: absent, a Boolean, a text or a number.
using AppBundleValue = std::variant<std::monostate, bool, std::string, std::int64_t>;

struct AppBundleInfo {
    static constexpr std::string_view shortVersionKey = "CFBundleShortVersionString";
    static constexpr std::string_view bundleVersionKey = "CFBundleVersion";

    std::map<std::string, AppBundleValue, std::less<>> values;

    // The value of a key; std::monostate when the key is absent.
    AppBundleValue value(std::string_view key) const;
    // The text of a key; nothing when absent or not a text.
    const std::string* text(std::string_view key) const;

    // This program's own values: the version (build setting ZORV_APP_VERSION, the project version by
    // default) and, when the build setting ZORV_APP_BUILD is not empty, the build number.
    static const AppBundleInfo& main();
};

}  // namespace zorv
