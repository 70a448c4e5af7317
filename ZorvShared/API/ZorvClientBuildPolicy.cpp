#include "ZorvShared/API/ZorvClientBuildPolicy.hpp"

#ifndef ZORV_CLIENT_SESSIONS_WHEN_UPDATE_CHECK_UNREACHABLE
#define ZORV_CLIENT_SESSIONS_WHEN_UPDATE_CHECK_UNREACHABLE 1
#endif
#ifndef ZORV_CLIENT_LAB_BUILD
#define ZORV_CLIENT_LAB_BUILD 0
#endif
#ifndef ZORV_CLIENT_UPDATE_CHANNEL
#define ZORV_CLIENT_UPDATE_CHANNEL "stable"
#endif

namespace zorv {

bool ZorvClientBuildPolicy::allowsNewSessionsWhenUpdateCheckUnreachable() {
    return ZORV_CLIENT_SESSIONS_WHEN_UPDATE_CHECK_UNREACHABLE != 0;
}

bool ZorvClientBuildPolicy::isLabClientBundle(const AppBundleInfo&) { return ZORV_CLIENT_LAB_BUILD != 0; }

AppUpdatePolicyChannel ZorvClientBuildPolicy::updateChannel(const AppBundleInfo&) {
    // The configure step accepts only the channel names, so the fallback is never taken.
    return enumFromString<AppUpdatePolicyChannel>(ZORV_CLIENT_UPDATE_CHANNEL).value_or(AppUpdatePolicyChannel::stable);
}

}  // namespace zorv
