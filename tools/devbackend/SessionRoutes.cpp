// TURN credentials, session records and push endpoints.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "Platform/Encoding.hpp"
#include "tools/devbackend/Backend.hpp"
#include "tools/devbackend/Signaling.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxSessionId = 128;
constexpr std::size_t kMaxField = 1024;

// TURN REST credentials (the form coturn's use-auth-secret checks): the user name carries the
// expiry, the password is the base64 HMAC-SHA1 of the user name under the shared secret.
std::string turnPassword(const std::string& secret, const std::string& username) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(username.data()), username.size(), out, &length);
    return base64Encode(std::string_view(reinterpret_cast<const char*>(out), length));
}

bool validId(const std::string& id) {
    if (id.empty() || id.size() > kMaxSessionId) return false;
    for (unsigned char c : id)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

void copyStats(json& out, const json& report) {
    static const std::pair<const char*, const char*> fields[] = {
        {"connectionPath", "lastConnectionPath"}, {"rttMs", "lastRttMs"},       {"packetLossPct", "lastPacketLossPct"},
        {"bitrateKbps", "lastBitrateKbps"},       {"fps", "lastFps"},           {"codec", "lastCodec"},
        {"resolution", "lastResolution"},         {"turnRelay", "turnRelay"},   {"relayBytesSent", "relayBytesSent"},
        {"relayBytesReceived", "relayBytesReceived"}};
    for (const auto& [from, to] : fields)
        if (auto it = report.find(from); it != report.end() && !it->is_null()) out[to] = *it;
}

}  // namespace

HttpResponse Backend::handleTurn(const HttpRequest& request, const Caller& caller) {
    if (request.method != "GET") return errorResponse(405, "method_not_allowed", "Use GET.");
    auto deviceId = request.queryItem("deviceId");
    if (!deviceId) return errorResponse(400, "bad_request", "The query item deviceId is required.");
    DeviceRow* device = ownedDevice(caller, *deviceId);
    if (!device) return errorResponse(404, "device_not_found", "No such device on this account.");
    if (caller.deviceId && *caller.deviceId != *deviceId)
        return errorResponse(403, "device_mismatch", "A device asks for its own TURN credentials.");
    if (device->trustStatus != "trusted")
        return errorResponse(403, "device_not_trusted", "The device must be trusted before it may relay.");
    const auto expires = std::chrono::time_point_cast<std::chrono::seconds>(now() + options_.turnCredentialLifetime);
    if (options_.turnUrls.empty())
        return jsonResponse(200, json{{"urls", json::array()}, {"username", ""}, {"credential", ""}, {"expiresAt", isoDate(expires)}});
    const std::string username =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count()) + ":" + *deviceId;
    return jsonResponse(200, json{{"urls", options_.turnUrls},
                                  {"username", username},
                                  {"credential", turnPassword(turnSecret_, username)},
                                  {"expiresAt", isoDate(expires)}});
}

HttpResponse Backend::handleSessions(const HttpRequest& request, const std::vector<std::string>& s,
                                     const Caller& caller) {
    if (s.size() == 2) {
        if (request.method != "GET") return errorResponse(405, "method_not_allowed", "Use GET.");
        std::int64_t limit = 100;
        if (auto text = request.queryItem("limit")) {
            try {
                std::size_t used = 0;
                limit = std::stoll(*text, &used);
                if (used != text->size()) throw std::invalid_argument("limit");
            } catch (const std::exception&) {
                return errorResponse(400, "bad_request", "limit must be an integer.");
            }
        }
        limit = std::clamp<std::int64_t>(limit, 1, 100);
        std::vector<const SessionRow*> rows;
        for (const auto& [id, row] : store_.sessions)
            if (row.userId == caller.userId) rows.push_back(&row);
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->startedAt > b->startedAt; });
        json list = json::array();
        for (const SessionRow* row : rows) {
            if (static_cast<std::int64_t>(list.size()) >= limit) break;
            json j = {{"id", row->id}, {"userId", row->userId}, {"transport", row->transport}, {"startedAt", isoDate(row->startedAt)}};
            if (row->clientDeviceId) j["clientDeviceId"] = *row->clientDeviceId;
            if (row->hostDeviceId) j["hostDeviceId"] = *row->hostDeviceId;
            if (row->endedAt) j["endedAt"] = isoDate(*row->endedAt);
            if (row->disconnectReason) j["disconnectReason"] = *row->disconnectReason;
            if (auto stats = parseJsonObject(row->lastStatsJson)) copyStats(j, *stats);
            list.push_back(j);
        }
        return jsonResponse(200, list);
    }
    if (s.size() != 4) return errorResponse(404, "not_found", "No such endpoint.");
    if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");
    const std::string& sessionId = s[2];
    const std::string& action = s[3];
    if (!validId(sessionId)) return errorResponse(400, "bad_request", "The session id is not valid.");
    if (action != "stats" && action != "encoder-fallback" && action != "end")
        return errorResponse(404, "not_found", "No such endpoint.");
    auto body = parseJsonObject(request.body);
    if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
    auto reporter = stringMember(*body, "reporterDeviceId");
    if (!reporter || !ownedDevice(caller, *reporter))
        return errorResponse(400, "bad_request", "reporterDeviceId must name a device of this account.");

    auto existing = store_.sessions.find(sessionId);
    if (existing != store_.sessions.end() && existing->second.userId != caller.userId)
        return errorResponse(404, "session_not_found", "No such session.");
    SessionRow& row = store_.sessions[sessionId];
    if (row.id.empty()) {
        row.id = sessionId;
        row.userId = caller.userId;
        row.startedAt = now();
    }
    if (action == "stats") {
        auto path = stringMember(*body, "connectionPath");
        auto relay = body->find("turnRelay");
        if (!path || relay == body->end() || !relay->is_boolean())
            return errorResponse(400, "bad_request", "connectionPath and turnRelay are required.");
        if (request.body.size() > 64 * 1024) return errorResponse(413, "payload_too_large", "The report is too large.");
        row.lastStatsJson = body->dump();
    } else if (action == "encoder-fallback") {
        for (const char* key : {"sessionId", "triggerReason", "postFallbackEncoderType", "timestamp"})
            if (!stringMember(*body, key)) return errorResponse(400, "bad_request", std::string(key) + " is required.");
        if (auto latency = body->find("fallbackLatencyMs"); latency == body->end() || !latency->is_number())
            return errorResponse(400, "bad_request", "fallbackLatencyMs is required.");
    } else {
        auto reason = stringMember(*body, "reason");
        if (!reason || reason->size() > kMaxField) return errorResponse(400, "bad_request", "reason is required.");
        if (!row.endedAt) {
            row.endedAt = now();
            row.disconnectReason = *reason;
        }
    }
    store_.save();
    json answer = {{"id", row.id}, {"startedAt", isoDate(row.startedAt)}};
    if (row.endedAt) answer["endedAt"] = isoDate(*row.endedAt);
    if (row.disconnectReason) answer["disconnectReason"] = *row.disconnectReason;
    return jsonResponse(200, answer);
}

HttpResponse Backend::handlePush(const HttpRequest& request, const std::vector<std::string>& s,
                                 const Caller& caller) {
    if (s.size() != 3) return errorResponse(404, "not_found", "No such endpoint.");
    if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");
    auto body = parseJsonObject(request.body);
    if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
    const std::string& action = s[2];
    auto countFor = [&](const std::string& host) {
        std::int64_t n = 0;
        for (const auto& [subscriber, h] : store_.pushSubscriptions)
            if (h == host) ++n;
        return n;
    };

    if (action == "register" || action == "unregister") {
        auto deviceId = stringMember(*body, "deviceId");
        if (!deviceId || !ownedDevice(caller, *deviceId))
            return errorResponse(400, "bad_request", "deviceId must name a device of this account.");
        if (action == "unregister") {
            store_.pushRegistrations.erase(*deviceId);
        } else {
            auto token = stringMember(*body, "token");
            auto environment = stringMember(*body, "environment");
            if (!token || !environment || token->size() > kMaxField || environment->size() > kMaxField)
                return errorResponse(400, "bad_request", "token and environment are required.");
            store_.pushRegistrations[*deviceId] = PushRegistration{*token, *environment, stringMember(*body, "bundleId")};
        }
        store_.save();
        return jsonResponse(200, json{{"ok", true}});
    }
    if (action == "subscribe" || action == "unsubscribe") {
        auto subscriber = stringMember(*body, "subscriberDeviceId");
        auto host = stringMember(*body, "hostDeviceId");
        if (!subscriber || !host || !ownedDevice(caller, *subscriber) || !ownedDevice(caller, *host))
            return errorResponse(400, "bad_request", "Both devices must belong to this account.");
        if (action == "subscribe") store_.pushSubscriptions.emplace(*subscriber, *host);
        else store_.pushSubscriptions.erase({*subscriber, *host});
        store_.save();
        const auto count = countFor(*host);
        // The host forwards its notifications only while someone listens.
        signaling_->sendToDevice(*host, json{{"type", "pushSubscribers"}, {"count", count}}.dump());
        return jsonResponse(200, json{{"ok", true}, {"subscriberCount", count}});
    }
    if (action == "notify") {
        auto host = stringMember(*body, "hostDeviceId");
        auto id = stringMember(*body, "id");
        if (!host || !id || !ownedDevice(caller, *host))
            return errorResponse(400, "bad_request", "hostDeviceId and id are required.");
        const auto count = countFor(*host);
        print("push notification " + *id + " from " + *host + " to " + std::to_string(count) + " subscriber(s)");
        return jsonResponse(200, json{{"ok", true}, {"subscriberCount", count}});
    }
    return errorResponse(404, "not_found", "No such endpoint.");
}

}  // namespace zorv::devbackend
