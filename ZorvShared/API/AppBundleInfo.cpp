#include "ZorvShared/API/AppBundleInfo.hpp"

#ifndef ZORV_APP_VERSION
#define ZORV_APP_VERSION "0.0.0"
#endif
#ifndef ZORV_APP_BUILD
#define ZORV_APP_BUILD ""
#endif

namespace zorv {

AppBundleValue AppBundleInfo::value(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? AppBundleValue{} : it->second;
}

const std::string* AppBundleInfo::text(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : std::get_if<std::string>(&it->second);
}

const AppBundleInfo& AppBundleInfo::main() {
    static const AppBundleInfo info = [] {
        AppBundleInfo i;
        i.values.emplace(shortVersionKey, std::string(ZORV_APP_VERSION));
        if (std::string_view(ZORV_APP_BUILD).size() > 0) i.values.emplace(bundleVersionKey, std::string(ZORV_APP_BUILD));
        return i;
    }();
    return info;
}

}  // namespace zorv
