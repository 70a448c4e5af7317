// Device endpoints: registration, list, trust, token binding, device tokens, revoke, kick, delete.

#include "Platform/Crypto.hpp"
#include "tools/devbackend/Backend.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxTextField = 512;
constexpr std::size_t kMaxPublicKey = 4096;
constexpr std::size_t kMaxDevicesPerAccount = 200;

std::optional<std::string> boundedText(const json& body, const char* key, std::size_t limit, std::string* error) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string() || it->get_ref<const std::string&>().size() > limit) {
        *error = std::string(key) + " must be a string of at most " + std::to_string(limit) + " bytes.";
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::int64_t> optionalInt(const json& body, const char* key, std::string* error) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) {
        *error = std::string(key) + " must be an integer.";
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

}  // namespace

HttpResponse Backend::handleDevices(const HttpRequest& request, const std::vector<std::string>& s,
                                    const Caller& caller) {
    // /v1/devices
    if (s.size() == 2) {
        if (request.method == "GET") {
            json list = json::array();
            for (const DeviceRow* d : store_.devicesOf(caller.userId)) list.push_back(deviceJson(*d));
            return jsonResponse(200, list);
        }
        if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use GET or POST.");
        auto body = parseJsonObject(request.body);
        if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
        std::string error;
        auto kind = stringMember(*body, "kind");
        auto name = boundedText(*body, "name", kMaxTextField, &error);
        auto publicKey = boundedText(*body, "publicKey", kMaxPublicKey, &error);
        auto model = boundedText(*body, "modelIdentifier", kMaxTextField, &error);
        auto refresh = boundedText(*body, "refreshToken", kMaxPublicKey, &error);
        auto width = optionalInt(*body, "nativeWidth", &error);
        auto height = optionalInt(*body, "nativeHeight", &error);
        std::optional<double> scale;
        if (auto it = body->find("nativeScale"); it != body->end() && !it->is_null()) {
            if (!it->is_number()) error = "nativeScale must be a number.";
            else scale = it->get<double>();
        }
        std::optional<bool> isAgent;
        if (auto it = body->find("isAgent"); it != body->end() && !it->is_null()) {
            if (!it->is_boolean()) error = "isAgent must be a boolean.";
            else isAgent = it->get<bool>();
        }
        if (!error.empty()) return errorResponse(400, "bad_request", error);
        if (!kind || !isKnownDeviceKind(*kind)) return errorResponse(400, "invalid_kind", "kind is not a device kind.");
        if (!name || name->empty()) return errorResponse(400, "bad_request", "name is required.");
        if (!publicKey || publicKey->empty()) return errorResponse(400, "bad_request", "publicKey is required.");

        // The same key registering again is the same device: it gets its record back.
        DeviceRow* device = nullptr;
        for (auto& [id, d] : store_.devices)
            if (d.userId == caller.userId && d.kind == *kind && d.publicKey == *publicKey) device = &d;
        int status = 200;
        if (!device) {
            const auto owned = store_.devicesOf(caller.userId);
            if (owned.size() >= kMaxDevicesPerAccount)
                return errorResponse(409, "too_many_devices", "This account has too many devices.");
            DeviceRow row;
            row.id = makeUuidString();
            row.userId = caller.userId;
            row.kind = *kind;
            row.publicKey = *publicKey;
            // An account's first device is trusted; later ones wait for a trusted device to trust them.
            if (owned.empty()) {
                row.trustStatus = "trusted";
                row.trustedAt = now();
            }
            device = &(store_.devices[row.id] = row);
            status = 201;
        }
        device->name = *name;
        device->modelIdentifier = model;
        device->nativeWidth = width;
        device->nativeHeight = height;
        device->nativeScale = scale;
        device->isAgent = isAgent.value_or(false);
        device->authRevokedAt.reset();
        if (refresh) {
            auto token = store_.refreshTokens.find(sha256Hex(*refresh));
            if (token != store_.refreshTokens.end() && token->second.userId == caller.userId && !token->second.revoked)
                token->second.deviceId = device->id;
        }
        store_.save();
        return jsonResponse(status, deviceJson(*device));
    }

    DeviceRow* device = ownedDevice(caller, s[2]);
    if (!device) return errorResponse(404, "device_not_found", "No such device on this account.");
    const std::string action = s.size() == 4 ? s[3] : "";
    if (s.size() > 4) return errorResponse(404, "not_found", "No such endpoint.");

    if (s.size() == 3) {
        if (request.method != "DELETE") return errorResponse(405, "method_not_allowed", "Use DELETE.");
        const std::string id = device->id;
        kickDevice(id, "device_deleted");
        for (auto it = store_.refreshTokens.begin(); it != store_.refreshTokens.end();) {
            if (it->second.deviceId == id) it = store_.refreshTokens.erase(it);
            else ++it;
        }
        store_.devices.erase(id);
        store_.snapshots.erase(id);
        store_.pushRegistrations.erase(id);
        for (auto it = store_.pushSubscriptions.begin(); it != store_.pushSubscriptions.end();) {
            if (it->first == id || it->second == id) it = store_.pushSubscriptions.erase(it);
            else ++it;
        }
        store_.save();
        return jsonResponse(200, json{{"ok", true}});
    }

    if (action == "trust") {
        if (request.method != "PATCH") return errorResponse(405, "method_not_allowed", "Use PATCH.");
        if (caller.deviceId) {
            // Only a trusted device may change trust, and never its own.
            const DeviceRow& self = store_.devices.at(*caller.deviceId);
            if (self.trustStatus != "trusted" || self.id == device->id)
                return errorResponse(403, "device_not_trusted", "This device may not change trust.");
        }
        auto body = parseJsonObject(request.body);
        if (!body) return errorResponse(400, "bad_request", "The body must be a JSON object.");
        auto status = stringMember(*body, "trustStatus");
        if (!status || (*status != "pending" && *status != "trusted" && *status != "blocked"))
            return errorResponse(400, "invalid_trust_status", "trustStatus must be pending, trusted or blocked.");
        std::string error;
        auto name = boundedText(*body, "name", kMaxTextField, &error);
        if (!error.empty()) return errorResponse(400, "bad_request", error);
        if (name && !name->empty()) device->name = *name;
        if (*status != device->trustStatus) {
            device->trustStatus = *status;
            if (*status == "trusted") {
                device->trustedAt = now();
                device->blockedAt.reset();
            } else if (*status == "blocked") {
                device->blockedAt = now();
                device->trustedAt.reset();
            } else {
                device->trustedAt.reset();
                device->blockedAt.reset();
            }
        }
        store_.save();
        return jsonResponse(200, deviceJson(*device));
    }

    if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");

    if (action == "revoke") {
        bool kicked = false;
        const auto count = revokeDevice(*device, &kicked);
        store_.save();
        return jsonResponse(200, json{{"ok", true}, {"revokedTokens", count}, {"kicked", kicked}});
    }
    if (action == "kick") {
        const bool kicked = kickDevice(device->id, "device_kicked");
        return jsonResponse(200, json{{"ok", true}, {"kicked", kicked}});
    }
    if (action == "token-binding") {
        auto body = parseJsonObject(request.body);
        auto token = body ? stringMember(*body, "refreshToken") : std::nullopt;
        if (!token) return errorResponse(400, "bad_request", "refreshToken is required.");
        if (device->authRevokedAt)
            return errorResponse(403, "device_auth_revoked", "This device's access has been revoked.");
        auto row = store_.refreshTokens.find(sha256Hex(*token));
        if (row == store_.refreshTokens.end() || row->second.revoked || row->second.userId != caller.userId)
            return errorResponse(400, "invalid_refresh_token", "The refresh token is not valid for this account.");
        row->second.deviceId = device->id;
        store_.save();
        return jsonResponse(200, json{{"ok", true}});
    }
    if (action == "tokens") {
        if (device->authRevokedAt)
            return errorResponse(403, "device_auth_revoked", "This device's access has been revoked.");
        if (caller.deviceId && *caller.deviceId != device->id && store_.devices.at(*caller.deviceId).trustStatus != "trusted")
            return errorResponse(403, "device_not_trusted", "This device may not mint tokens for another device.");
        TimePoint expiresAt;
        const std::string access = issueAccessToken(caller.userId, device->id, &expiresAt);
        const std::string refresh = issueRefreshToken(caller.userId, device->id);
        store_.save();
        return jsonResponse(200, json{{"token", access}, {"refreshToken", refresh}, {"expiresAt", isoDate(expiresAt)}});
    }
    return errorResponse(404, "not_found", "No such endpoint.");
}

}  // namespace zorv::devbackend
