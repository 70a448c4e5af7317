#pragma once
// ZorvClientBuildPolicy: the client application's fixed, build-level answers around the update
// check. The values are build settings (ZORV_CLIENT_SESSIONS_WHEN_UPDATE_CHECK_UNREACHABLE,
// ZORV_CLIENT_LAB_BUILD, ZORV_CLIENT_UPDATE_CHANNEL); nothing is read from the bundle passed in,
// which only says whose answer is asked for. Constant; any thread.

#include "ZorvShared/API/AppBundleInfo.hpp"
#include "ZorvShared/API/AppUpdatePolicyCheckState.hpp"
#include "ZorvShared/API/AppUpdatePolicyRecords.hpp"

namespace zorv {

struct ZorvClientBuildPolicy {
    ZorvClientBuildPolicy() = delete;

    // Whether new sessions may go on while the update check cannot reach the backend (true).
    static bool allowsNewSessionsWhenUpdateCheckUnreachable();
    // Whether the bundle is a lab build (false).
    static bool isLabClientBundle(const AppBundleInfo& bundle);
    // The release channel the bundle asks the update policy for (stable).
    static AppUpdatePolicyChannel updateChannel(const AppBundleInfo& bundle);
    // The rule applied before a new session starts: the state's own answer.
    static bool allowsNewSessionStart(const AppUpdatePolicyCheckState& state) { return state.allowsNewSessionStart(); }
};

}  // namespace zorv
