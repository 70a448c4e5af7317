// Device endpoints: registration, list, trust, token binding, device tokens, revoke, kick, delete.

#include "Platform/Crypto.hpp"
#include "tools/devbackend/Backend.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxTextField = 512;
constexpr std::size_t kMaxPublicKey = 4096;
constexpr std::size_t kMaxDevicesPerAccount = 200;

}  // namespace

HttpResponse Backend::handleDevices(const HttpRequest& request, const std::vector<std::string>& s,
                                    const Caller& caller) {
    // /v1/devices
    if (s.size() == 2) {
        if (request.method == "GET") {
            std::vector<Device> list;
            for (const DeviceRow* d : store_.devicesOf(caller.userId)) list.push_back(toDevice(*d));
            return recordResponse(200, list);
        }
        if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use GET or POST.");
        auto decoded = decodeBody<DeviceRegistration>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& registration = std::get<DeviceRegistration>(decoded);
        const std::string* publicKey = &registration.publicKey;
        if (registration.name.empty() || registration.name.size() > kMaxTextField)
            return errorResponse(400, "bad_request", "name must hold 1 to 512 bytes.");
        if (publicKey->empty() || publicKey->size() > kMaxPublicKey)
            return errorResponse(400, "bad_request", "publicKey must hold 1 to 4096 bytes.");
        if (registration.modelIdentifier && registration.modelIdentifier->size() > kMaxTextField)
            return errorResponse(400, "bad_request", "modelIdentifier is too long.");

        // The same key registering again is the same device: it gets its record back. A token bound
        // to another device cannot re-register (rename, un-revoke) a device by its key. (One machine's
        // apps share a key, each under its own kind.)
        DeviceRow* device = nullptr;
        for (auto& [id, d] : store_.devices) {
            if (d.userId != caller.userId || d.kind != registration.kind || d.publicKey != *publicKey)
                continue;
            if (caller.deviceId && *caller.deviceId != d.id)
                return errorResponse(409, "public_key_in_use",
                                     "This key belongs to another device of the account.");
            device = &d;
        }
        int status = 200;
        if (!device) {
            const auto owned = store_.devicesOf(caller.userId);
            if (owned.size() >= kMaxDevicesPerAccount)
                return errorResponse(409, "too_many_devices", "This account has too many devices.");
            DeviceRow row;
            row.id = makeUuidString();
            row.userId = caller.userId;
            row.kind = registration.kind;
            row.publicKey = *publicKey;
            // An account's first device is trusted; later ones wait for a trusted device to trust them.
            if (owned.empty()) {
                row.trustStatus = DeviceTrustStatus::trusted;
                row.trustedAt = now();
            }
            device = &(store_.devices[row.id] = row);
            status = 201;
        }
        device->name = registration.name;
        device->modelIdentifier = registration.modelIdentifier;
        device->nativeWidth = registration.nativeWidth;
        device->nativeHeight = registration.nativeHeight;
        device->nativeScale = registration.nativeScale;
        device->isAgent = registration.isAgent.value_or(false);
        device->authRevokedAt.reset();
        store_.touchDevice(device->id);
        if (registration.refreshToken) {
            auto token = store_.refreshTokens.find(sha256Hex(*registration.refreshToken));
            if (token != store_.refreshTokens.end() && token->second.userId == caller.userId && !token->second.revoked) {
                token->second.deviceId = device->id;
                store_.touchRefreshToken(token->first);
            }
        }
        store_.save();
        return recordResponse(status, toDevice(*device));
    }

    DeviceRow* device = ownedDevice(caller, s[2]);
    if (!device) return errorResponse(404, "device_not_found", "No such device on this account.");
    const std::string action = s.size() == 4 ? s[3] : "";
    if (s.size() > 4) return errorResponse(404, "not_found", "No such endpoint.");

    // Managing devices is for trusted devices (and account tokens). A pending or blocked device
    // only binds its own refresh token; minting tokens has its own rule below.
    const bool selfService = action == "tokens" || (action == "token-binding" && caller.deviceId == device->id);
    if (!selfService) {
        if (auto refusal = refuseUntrustedCaller(caller)) return *refusal;
    }

    if (s.size() == 3) {
        if (request.method != "DELETE") return errorResponse(405, "method_not_allowed", "Use DELETE.");
        const std::string id = device->id;
        kickDevice(id, "device_deleted");
        store_.eraseDevice(id);
        store_.save();
        return recordResponse(200, api::DeleteResponse{true});
    }

    if (action == "trust") {
        if (request.method != "PATCH") return errorResponse(405, "method_not_allowed", "Use PATCH.");
        // A device never changes its own trust.
        if (caller.deviceId && *caller.deviceId == device->id)
            return errorResponse(403, "device_not_trusted", "This device may not change trust.");
        auto decoded = decodeBody<api::DeviceTrustUpdateBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& update = std::get<api::DeviceTrustUpdateBody>(decoded);
        if (update.name && update.name->size() > kMaxTextField) return errorResponse(400, "bad_request", "name is too long.");
        if (update.name && !update.name->empty()) device->name = *update.name;
        const DeviceTrustStatus status = update.trustStatus;
        if (status != device->trustStatus) {
            device->trustStatus = status;
            if (status == DeviceTrustStatus::trusted) {
                device->trustedAt = now();
                device->blockedAt.reset();
            } else if (status == DeviceTrustStatus::blocked) {
                device->blockedAt = now();
                device->trustedAt.reset();
                // Its sockets go now, not at its next message.
                kickDevice(device->id, "device_blocked");
            } else {
                device->trustedAt.reset();
                device->blockedAt.reset();
            }
        }
        store_.touchDevice(device->id);
        store_.save();
        return recordResponse(200, toDevice(*device));
    }

    if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");

    if (action == "revoke") {
        bool kicked = false;
        const auto count = revokeDevice(*device, &kicked);
        store_.save();
        return recordResponse(200, api::RevokeResponse{true, count, kicked});
    }
    if (action == "kick") {
        const bool kicked = kickDevice(device->id, "device_kicked");
        return recordResponse(200, api::KickResponse{true, kicked});
    }
    if (action == "token-binding") {
        auto decoded = decodeBody<api::DeviceTokenBindingBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const std::string* token = &std::get<api::DeviceTokenBindingBody>(decoded).refreshToken;
        // A revoked device is signed in again by a sign-in made after the revocation, on the device
        // itself: the account's fresh session binds its refresh token, which lifts the revocation.
        // The credentials the revocation ended stay dead; anything older, or any other device's
        // session, is refused.
        const bool freshSignIn = (!caller.deviceId || *caller.deviceId == device->id) &&
                                 caller.issuedAtMicros > device->tokensRevokedThrough;
        if (device->authRevokedAt && !freshSignIn)
            return errorResponse(403, "device_auth_revoked", "This device's access has been revoked.");
        auto row = store_.refreshTokens.find(sha256Hex(*token));
        if (row == store_.refreshTokens.end() || row->second.revoked || row->second.userId != caller.userId)
            return errorResponse(400, "invalid_refresh_token", "The refresh token is not valid for this account.");
        if (device->authRevokedAt) {
            device->authRevokedAt.reset();
            store_.touchDevice(device->id);
        }
        row->second.deviceId = device->id;
        store_.touchRefreshToken(row->first);
        store_.save();
        return recordResponse(200, api::DeviceTokenBindingResponse{true});
    }
    if (action == "tokens") {
        const bool otherDevice = caller.deviceId && *caller.deviceId != device->id;
        const bool trustedCaller = otherDevice && store_.devices.at(*caller.deviceId).trustStatus == DeviceTrustStatus::trusted;
        if (device->authRevokedAt) {
            // A revoked device gets tokens again only from another trusted device of the account
            // whose session was renewed after the revocation (a host re-minted by the client app on
            // the same machine); that lifts the revocation. Nobody else can undo it.
            if (!trustedCaller || caller.issuedAtMicros <= device->tokensRevokedThrough)
                return errorResponse(403, "device_auth_revoked", "This device's access has been revoked.");
            device->authRevokedAt.reset();
            store_.touchDevice(device->id);
        }
        if (otherDevice && !trustedCaller)
            return errorResponse(403, "device_not_trusted", "This device may not mint tokens for another device.");
        TimePoint expiresAt;
        const std::string access = issueAccessToken(caller.userId, device->id, &expiresAt);
        const std::string refresh = issueRefreshToken(caller.userId, device->id);
        store_.save();
        return recordResponse(200, api::DeviceSessionTokens{access, refresh, expiresAt});
    }
    return errorResponse(404, "not_found", "No such endpoint.");
}

}  // namespace zorv::devbackend
