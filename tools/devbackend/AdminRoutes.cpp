// The admin interface for tests, on loopback only: fault scripting, the request log, and making
// accounts and devices without the sign-in dance.

#include "Platform/Crypto.hpp"
#include "tools/devbackend/Backend.hpp"

namespace zorv::devbackend {

using nlohmann::json;

HttpResponse Backend::handleAdmin(const HttpRequest& request, const std::vector<std::string>& s) {
    const std::string what = s.size() == 2 ? s[1] : "";
    auto body = parseJsonObject(request.body.empty() ? "{}" : request.body);

    if (what == "faults") {
        if (request.method == "DELETE") {
            faults_.clear();
            return jsonResponse(200, json{{"ok", true}});
        }
        if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST or DELETE.");
        if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
        Fault fault;
        auto path = stringMember(*body, "path");
        if (!path || path->empty()) return errorResponse(400, "bad_request", "path is required.");
        fault.path = *path;
        fault.method = stringMember(*body, "method");
        if (auto it = body->find("status"); it != body->end() && !it->is_null()) {
            if (!it->is_number_integer() || it->get<int>() < 100 || it->get<int>() > 599)
                return errorResponse(400, "bad_request", "status must be an HTTP status.");
            fault.status = it->get<int>();
        }
        if (auto it = body->find("body"); it != body->end())
            fault.body = it->is_string() ? it->get<std::string>() : it->dump();
        if (auto it = body->find("delayMs"); it != body->end()) {
            if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 600000)
                return errorResponse(400, "bad_request", "delayMs must be 0 to 600000.");
            fault.delay = std::chrono::milliseconds(it->get<std::int64_t>());
        }
        if (auto it = body->find("drop"); it != body->end()) fault.drop = it->is_boolean() && it->get<bool>();
        if (auto it = body->find("count"); it != body->end()) {
            if (!it->is_number_integer() || it->get<int>() < 1)
                return errorResponse(400, "bad_request", "count must be a positive integer.");
            fault.remaining = it->get<int>();
        }
        faults_.push_back(fault);
        return jsonResponse(200, json{{"ok", true}, {"faults", faults_.size()}});
    }

    if (what == "requests") {
        if (request.method == "DELETE") {
            requestLog_.clear();
            return jsonResponse(200, json{{"ok", true}});
        }
        json list = json::array();
        for (const auto& entry : requestLog_)
            list.push_back({{"method", entry.method}, {"path", entry.path}, {"status", entry.status}, {"authorised", entry.authorised}});
        return jsonResponse(200, json{{"requests", list}});
    }

    if (what == "accounts" && request.method == "POST") {
        if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
        auto email = stringMember(*body, "email");
        if (!email || email->empty() || email->find('@') == std::string::npos)
            return errorResponse(400, "invalid_email", "email is required.");
        const UserRow* user = store_.userByEmail(*email);
        if (!user) {
            UserRow row{makeUuidString(), *email, stringMember(*body, "displayName"),
                        std::chrono::time_point_cast<std::chrono::seconds>(now())};
            user = &(store_.users[row.id] = row);
            store_.touchUser(row.id);
        }
        TimePoint expiresAt;
        json answer = {{"token", issueAccessToken(user->id, std::nullopt, &expiresAt)},
                       {"refreshToken", issueRefreshToken(user->id, std::nullopt)},
                       {"expiresAt", isoDate(expiresAt)},
                       {"user", recordJson(toUser(*user))}};
        store_.save();
        return jsonResponse(200, answer);
    }

    if (what == "devices" && request.method == "POST") {
        if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
        auto userId = stringMember(*body, "userId");
        auto kind = stringMember(*body, "kind");
        if (!userId || !store_.users.count(*userId)) return errorResponse(404, "user_not_found", "No such account.");
        if (!kind || !isKnownDeviceKind(*kind)) return errorResponse(400, "invalid_kind", "kind is not a device kind.");
        auto trust = stringMember(*body, "trustStatus").value_or("trusted");
        if (trust != "pending" && trust != "trusted" && trust != "blocked")
            return errorResponse(400, "invalid_trust_status", "trustStatus must be pending, trusted or blocked.");
        DeviceRow row;
        row.id = makeUuidString();
        row.userId = *userId;
        row.kind = *enumFromString<DeviceKind>(*kind);
        row.name = stringMember(*body, "name").value_or(*kind);
        row.publicKey = stringMember(*body, "publicKey").value_or(base64UrlEncode(randomBytes(32)));
        row.trustStatus = *enumFromString<DeviceTrustStatus>(trust);
        if (trust == "trusted") row.trustedAt = now();
        if (trust == "blocked") row.blockedAt = now();
        const DeviceRow& device = store_.devices[row.id] = row;
        store_.touchDevice(row.id);
        TimePoint expiresAt;
        json answer = {{"device", recordJson(toDevice(device))},
                       {"token", issueAccessToken(*userId, device.id, &expiresAt)},
                       {"refreshToken", issueRefreshToken(*userId, device.id)},
                       {"expiresAt", isoDate(expiresAt)}};
        store_.save();
        return jsonResponse(200, answer);
    }

    if (what == "update-policy" && request.method == "PUT") {
        if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
        updatePolicyOverride_ = *body;
        return jsonResponse(200, json{{"ok", true}});
    }

    if (what == "approvals" && request.method == "POST") {
        if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
        ApprovalRow row;
        row.id = makeUuidString();
        row.userId = stringMember(*body, "userId").value_or("");
        if (!store_.users.count(row.userId)) return errorResponse(404, "user_not_found", "No such account.");
        row.requestingDeviceId = stringMember(*body, "requestingDeviceId").value_or("");
        row.approvingDeviceId = stringMember(*body, "approvingDeviceId");
        row.commandPreview = stringMember(*body, "commandPreview").value_or("");
        row.commandClassification = stringMember(*body, "commandClassification").value_or("unknown");
        row.rationale = stringMember(*body, "rationale");
        row.status = stringMember(*body, "status").value_or("pending");
        row.createdAt = now();
        store_.approvals.push_back(row);
        store_.touchApproval(row.id);
        store_.save();
        return jsonResponse(200, json{{"id", row.id}});
    }

    return errorResponse(404, "not_found", "No such admin endpoint.");
}

}  // namespace zorv::devbackend
