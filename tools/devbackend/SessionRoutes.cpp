// TURN credentials, session records and push endpoints.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/API/RemoteSessionRecords.hpp"
#include "ZorvShared/API/SessionStatsRecords.hpp"
#include "tools/devbackend/Backend.hpp"
#include "tools/devbackend/Signaling.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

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

void copyStats(RemoteSessionDTO& out, const SessionStatsReport& report) {
    out.lastConnectionPath = report.connectionPath;
    out.lastRttMs = report.rttMs;
    out.lastPacketLossPct = report.packetLossPct;
    out.lastBitrateKbps = report.bitrateKbps;
    out.lastFps = report.fps;
    out.lastCodec = report.codec;
    out.lastResolution = report.resolution;
    out.turnRelay = report.turnRelay;
    out.relayBytesSent = report.relayBytesSent;
    out.relayBytesReceived = report.relayBytesReceived;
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
    if (device->trustStatus != DeviceTrustStatus::trusted)
        return errorResponse(403, "device_not_trusted", "The device must be trusted before it may relay.");
    const auto expires = std::chrono::time_point_cast<std::chrono::seconds>(now() + options_.turnCredentialLifetime);
    if (options_.turnUrls.empty()) return recordResponse(200, TurnCredentials{{}, "", "", expires});
    const std::string username =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count()) + ":" + *deviceId;
    return recordResponse(200, TurnCredentials{options_.turnUrls, username, turnPassword(turnSecret_, username), expires});
}

HttpResponse Backend::handleSessions(const HttpRequest& request, const std::vector<std::string>& s,
                                     const Caller& caller) {
    if (auto refusal = refuseBlockedCaller(caller)) return *refusal;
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
        std::vector<RemoteSessionDTO> list;
        for (const SessionRow* row : rows) {
            if (static_cast<std::int64_t>(list.size()) >= limit) break;
            RemoteSessionDTO dto;
            dto.id = row->id;
            dto.userId = row->userId;
            dto.transport = row->transport;
            dto.startedAt = row->startedAt;
            dto.clientDeviceId = row->clientDeviceId;
            dto.hostDeviceId = row->hostDeviceId;
            dto.endedAt = row->endedAt;
            dto.disconnectReason = row->disconnectReason;
            if (!row->lastStatsJson.empty()) {
                if (auto stats = wire::decodeJson<SessionStatsReport>(row->lastStatsJson, backendCoding)) copyStats(dto, *stats);
            }
            list.push_back(dto);
        }
        return recordResponse(200, list);
    }
    if (s.size() != 4) return errorResponse(404, "not_found", "No such endpoint.");
    if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");
    const std::string& sessionId = s[2];
    const std::string& action = s[3];
    if (!isValidSessionId(sessionId)) return errorResponse(400, "bad_request", "The session id is not valid.");
    if (action != "stats" && action != "encoder-fallback" && action != "end")
        return errorResponse(404, "not_found", "No such endpoint.");
    if (request.body.size() > 64 * 1024) return errorResponse(413, "payload_too_large", "The report is too large.");
    std::string reporter;
    std::optional<std::string> endReason;
    std::optional<std::string> statsText;
    if (action == "stats") {
        auto decoded = decodeBody<SessionStatsReport>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        reporter = std::get<SessionStatsReport>(decoded).reporterDeviceId;
        statsText = request.body;
    } else if (action == "encoder-fallback") {
        auto decoded = decodeBody<EncoderFallbackEvent>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        reporter = std::get<EncoderFallbackEvent>(decoded).reporterDeviceId;
    } else {
        auto decoded = decodeBody<api::SessionEndBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        reporter = std::get<api::SessionEndBody>(decoded).reporterDeviceId;
        endReason = std::get<api::SessionEndBody>(decoded).reason;
        if (endReason->size() > kMaxField) return errorResponse(400, "bad_request", "reason is too long.");
    }
    if (!ownedDevice(caller, reporter))
        return errorResponse(400, "bad_request", "reporterDeviceId must name a device of this account.");

    auto existing = store_.sessions.find(sessionId);
    if (existing != store_.sessions.end() && existing->second.userId != caller.userId)
        return errorResponse(404, "session_not_found", "No such session.");
    SessionRow& row = existing != store_.sessions.end() ? existing->second
                                                         : store_.addSession(sessionId, caller.userId, now());
    store_.touchSession(row.id);
    if (statsText) row.lastStatsJson = *statsText;
    if (endReason && !row.endedAt) {
        row.endedAt = now();
        row.disconnectReason = *endReason;
    }
    store_.save();
    return recordResponse(200, api::SessionRecord{row.id, row.startedAt, row.endedAt, row.disconnectReason});
}

HttpResponse Backend::handlePush(const HttpRequest& request, const std::vector<std::string>& s,
                                 const Caller& caller) {
    if (s.size() != 3) return errorResponse(404, "not_found", "No such endpoint.");
    if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");
    const std::string& action = s[2];
    auto countFor = [&](const std::string& host) {
        std::int64_t n = 0;
        for (const auto& [subscriber, h] : store_.pushSubscriptions)
            if (h == host) ++n;
        return n;
    };

    if (action == "register") {
        auto decoded = decodeBody<api::PushRegisterBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& body = std::get<api::PushRegisterBody>(decoded);
        if (!ownedDevice(caller, body.deviceId))
            return errorResponse(400, "bad_request", "deviceId must name a device of this account.");
        if (body.token.size() > kMaxField || body.environment.size() > kMaxField)
            return errorResponse(400, "bad_request", "token or environment is too long.");
        store_.pushRegistrations[body.deviceId] = PushRegistration{body.token, body.environment, body.bundleId};
        store_.touchPush(body.deviceId);
        store_.save();
        return recordResponse(200, api::OkResponse{true, std::nullopt});
    }
    if (action == "unregister") {
        auto decoded = decodeBody<api::PushUnregisterBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& body = std::get<api::PushUnregisterBody>(decoded);
        if (!ownedDevice(caller, body.deviceId))
            return errorResponse(400, "bad_request", "deviceId must name a device of this account.");
        store_.pushRegistrations.erase(body.deviceId);
        store_.touchPush(body.deviceId);
        store_.save();
        return recordResponse(200, api::OkResponse{true, std::nullopt});
    }
    if (action == "subscribe" || action == "unsubscribe") {
        auto decoded = decodeBody<api::PushSubscriptionBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& body = std::get<api::PushSubscriptionBody>(decoded);
        if (!ownedDevice(caller, body.subscriberDeviceId) || !ownedDevice(caller, body.hostDeviceId))
            return errorResponse(400, "bad_request", "Both devices must belong to this account.");
        if (action == "subscribe") store_.pushSubscriptions.emplace(body.subscriberDeviceId, body.hostDeviceId);
        else store_.pushSubscriptions.erase({body.subscriberDeviceId, body.hostDeviceId});
        store_.touchSubscription(body.subscriberDeviceId, body.hostDeviceId);
        store_.save();
        const auto count = countFor(body.hostDeviceId);
        // The host forwards its notifications only while someone listens.
        signaling_->pushSubscribersChanged(body.hostDeviceId, count);
        return recordResponse(200, api::OkResponse{true, count});
    }
    if (action == "notify") {
        auto decoded = decodeBody<api::PushNotifyBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& body = std::get<api::PushNotifyBody>(decoded);
        if (!ownedDevice(caller, body.hostDeviceId)) return errorResponse(400, "bad_request", "hostDeviceId must name a device of this account.");
        const auto count = countFor(body.hostDeviceId);
        print("push notification from " + body.hostDeviceId + " to " + std::to_string(count) + " subscriber(s)");
        return recordResponse(200, api::OkResponse{true, count});
    }
    return errorResponse(404, "not_found", "No such endpoint.");
}

}  // namespace zorv::devbackend
