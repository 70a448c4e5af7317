// App-update policy and the approval endpoints.

#include <set>

#include "tools/devbackend/Backend.hpp"

namespace zorv::devbackend {

using nlohmann::json;

HttpResponse Backend::handleUpdatePolicy(const HttpRequest& request) {
    if (request.method != "GET") return errorResponse(405, "method_not_allowed", "Use GET.");
    static const std::set<std::string> apps = {"zorv-client", "zorv-host", "web-account", "web-admin"};
    static const std::set<std::string> platforms = {"macos", "ios", "ipados", "windows", "android", "web"};
    static const std::set<std::string> channels = {"stable", "beta", "qa", "dev"};
    auto app = request.queryItem("app");
    auto platform = request.queryItem("platform");
    auto channel = request.queryItem("channel");
    auto version = request.queryItem("version");
    auto build = request.queryItem("build");
    if (!app || !apps.count(*app) || !platform || !platforms.count(*platform) || !channel || !channels.count(*channel) ||
        !version || version->empty() || version->size() > 64 || (build && build->size() > 64))
        return errorResponse(400, "bad_request", "app, platform, channel and version are required and must be known.");

    const std::string status = updatePolicyOverride_.value("status", "current_supported");
    if (status == "unavailable") {
        json body = {{"error", "policy_unavailable"},
                     {"app", *app},
                     {"platform", *platform},
                     {"channel", *channel},
                     {"checkedVersion", *version},
                     {"failureSemantics", {{"retryAfterSeconds", 300}, {"clientBehavior", "fail_open"}}}};
        if (build) body["checkedBuild"] = *build;
        return jsonResponse(503, body);
    }
    const std::string latest = updatePolicyOverride_.value("latestVersion", *version);
    const std::string minimum = updatePolicyOverride_.value("minimumRequiredVersion", "0.0.0");
    const std::string severity = status == "update_required" ? "mandatory"
                                 : status == "blocked"        ? "blocked"
                                 : status == "update_available" ? "recommended"
                                                                : "none";
    const std::string action = status == "current_supported" ? "none"
                               : status == "update_available" ? "prompt"
                                                              : "block";
    json current = {{"version", *version}};
    if (build) current["build"] = *build;
    const std::string checked = isoDate(now());
    json body = {{"app", *app},
                 {"platform", *platform},
                 {"channel", *channel},
                 {"checkedAt", checked},
                 {"current", current},
                 {"status", status},
                 {"decision",
                  {{"status", status}, {"action", action}, {"reason", status}, {"severity", severity}, {"message", ""}}},
                 {"policy",
                  {{"app", *app},
                   {"platform", *platform},
                   {"channel", *channel},
                   {"minimumRequiredVersion", minimum},
                   {"latestVersion", latest},
                   {"severity", severity},
                   {"releaseNotes", ""},
                   {"effectiveAt", checked},
                   {"updatedAt", checked}}}};
    return jsonResponse(200, body);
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
        json list = json::array();
        for (auto it = store_.approvals.rbegin(); it != store_.approvals.rend(); ++it) {
            if (it->userId != caller.userId) continue;
            if (static_cast<std::int64_t>(list.size()) >= limit) break;
            json j = {{"id", it->id},
                      {"requestingDeviceId", it->requestingDeviceId},
                      {"commandPreview", it->commandPreview},
                      {"commandClassification", it->commandClassification},
                      {"status", it->status},
                      {"timeoutSeconds", it->timeoutSeconds},
                      {"createdAt", isoDate(it->createdAt)}};
            if (it->approvingDeviceId) j["approvingDeviceId"] = *it->approvingDeviceId;
            if (it->rationale) j["rationale"] = *it->rationale;
            if (it->resolvedAt) j["resolvedAt"] = isoDate(*it->resolvedAt);
            list.push_back(j);
        }
        return jsonResponse(200, json{{"requests", list}});
    }
    if (s[2] == "policy" && request.method == "GET")
        return jsonResponse(200, json{{"policy", "always_ask"}, {"timeoutSeconds", 120}, {"requireLocalAuth", true}});
    if (s[2] == "kill-switch" && request.method == "POST") {
        // Every refresh token of the account dies and every live device connection is cut.
        std::int64_t revoked = 0, kicked = 0;
        for (auto& [hash, row] : store_.refreshTokens) {
            if (row.userId == caller.userId && !row.revoked) {
                row.revoked = true;
                ++revoked;
            }
        }
        for (const DeviceRow* d : store_.devicesOf(caller.userId))
            if (kickDevice(d->id, "kill_switch")) ++kicked;
        store_.save();
        return jsonResponse(200, json{{"ok", true},
                                      {"revokedTokens", revoked},
                                      {"kickedDevices", kicked},
                                      {"message", "All sessions of the account were ended."}});
    }
    return errorResponse(404, "not_found", "No such endpoint.");
}

}  // namespace zorv::devbackend
