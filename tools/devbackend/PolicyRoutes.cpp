// App-update policy and the approval endpoints.

#include "ZorvShared/API/AppUpdatePolicyRecords.hpp"
#include "tools/devbackend/Backend.hpp"

namespace zorv::devbackend {

using nlohmann::json;

HttpResponse Backend::handleUpdatePolicy(const HttpRequest& request) {
    if (request.method != "GET") return errorResponse(405, "method_not_allowed", "Use GET.");
    auto app = request.queryItem("app");
    auto platform = request.queryItem("platform");
    auto channel = request.queryItem("channel");
    auto version = request.queryItem("version");
    auto build = request.queryItem("build");
    if (!app || !enumFromString<AppUpdatePolicyApp>(*app) || !platform ||
        !enumFromString<AppUpdatePolicyPlatform>(*platform) || !channel ||
        !enumFromString<AppUpdatePolicyChannel>(*channel) || !version || version->empty() || version->size() > 64 ||
        (build && build->size() > 64))
        return errorResponse(400, "bad_request", "app, platform, channel and version are required and must be known.");

    // The admin interface sets what the backend decides: {"status": "update_required", ...} or
    // {"status": "unavailable"} for the 503 answer. Without one every build is current and supported:
    // nothing newer, nothing required.
    const std::string statusText =
        stringMember(updatePolicyOverride_, "status").value_or("current_supported");
    if (statusText == "unavailable") {
        AppUpdatePolicyUnavailable body;
        body.error = "policy_unavailable";
        body.app = *app;
        body.platform = *platform;
        body.channel = *channel;
        body.checkedVersion = *version;
        body.checkedBuild = build;
        body.failureSemantics = AppUpdateFailureSemantics{300, "fail_open", std::nullopt, std::nullopt};
        return recordResponse(503, body);
    }
    const auto status = enumFromString<AppUpdatePolicyStatus>(statusText).value_or(AppUpdatePolicyStatus::currentSupported);
    const auto severity = status == AppUpdatePolicyStatus::updateRequired  ? AppUpdatePolicySeverity::mandatory
                          : status == AppUpdatePolicyStatus::blocked        ? AppUpdatePolicySeverity::blocked
                          : status == AppUpdatePolicyStatus::updateAvailable ? AppUpdatePolicySeverity::recommended
                                                                              : AppUpdatePolicySeverity::none;
    const auto checked = std::chrono::time_point_cast<std::chrono::seconds>(now());
    AppUpdatePolicyResponse body;
    body.app = *app;
    body.platform = *platform;
    body.channel = *channel;
    body.checkedAt = checked;
    body.current = AppUpdateCurrentBuild{*version, build};
    body.status = status;
    body.decision.status = status;
    body.decision.action = status == AppUpdatePolicyStatus::currentSupported  ? "none"
                           : status == AppUpdatePolicyStatus::updateAvailable ? "prompt"
                                                                              : "block";
    body.decision.reason = std::string(enumName(status));
    body.decision.severity = severity;
    AppUpdatePolicyDTO policy;
    policy.app = *app;
    policy.platform = *platform;
    policy.channel = *channel;
    policy.minimumRequiredVersion =
        stringMember(updatePolicyOverride_, "minimumRequiredVersion").value_or("0.0.0");
    policy.latestVersion = stringMember(updatePolicyOverride_, "latestVersion").value_or(*version);
    policy.severity = severity;
    policy.effectiveAt = checked;
    policy.updatedAt = checked;
    body.policy = policy;
    return recordResponse(200, body);
}

HttpResponse Backend::handleApprovals(const HttpRequest& request, const std::vector<std::string>& s,
                                      const Caller& caller) {
    if (s.size() != 3) return errorResponse(404, "not_found", "No such endpoint.");
    if (s[2] == "requests" && request.method == "GET") {
        std::int64_t limit = 20;
        if (auto text = request.queryItem("limit")) {
            try {
                limit = std::stoll(*text);
            } catch (const std::exception&) {
                return errorResponse(400, "bad_request", "limit must be an integer.");
            }
        }
        limit = std::clamp<std::int64_t>(limit, 1, 200);
        api::ApprovalHistoryResponse answer;
        for (auto it = store_.approvals.rbegin(); it != store_.approvals.rend(); ++it) {
            if (it->userId != caller.userId) continue;
            if (static_cast<std::int64_t>(answer.requests.size()) >= limit) break;
            answer.requests.push_back(*it);
        }
        return recordResponse(200, answer);
    }
    if (s[2] == "policy" && request.method == "GET")
        return recordResponse(200, api::ApprovalPolicyResponse{"always_ask", 120, true});
    if (s[2] == "kill-switch" && request.method == "POST") {
        // Every refresh token of the account dies and every live device connection is cut.
        if (auto refusal = refuseUntrustedCaller(caller)) return *refusal;
        std::int64_t revoked = 0, kicked = 0;
        for (auto& [hash, row] : store_.refreshTokens) {
            if (row.userId == caller.userId && !row.revoked) {
                row.revoked = true;
                store_.touchRefreshToken(hash);
                ++revoked;
            }
        }
        for (const DeviceRow* d : store_.devicesOf(caller.userId))
            if (kickDevice(d->id, "kill_switch")) ++kicked;
        store_.save();
        return recordResponse(200, api::KillSwitchResponse{true, revoked, kicked, "All sessions of the account were ended."});
    }
    return errorResponse(404, "not_found", "No such endpoint.");
}

}  // namespace zorv::devbackend
