// Account and sign-in endpoints: e-mailed one-time codes, token refresh, the account itself.

#include <algorithm>

#include "Platform/Crypto.hpp"
#include "tools/devbackend/Backend.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr auto kCodeWindow = std::chrono::minutes(10);
constexpr int kCodesPerWindow = 5;
constexpr int kAttemptsPerCode = 5;

std::optional<std::string> normalisedEmail(const std::string& text) {
    if (text.empty() || text.size() > 254) return std::nullopt;
    const auto at = text.find('@');
    if (at == 0 || at == std::string::npos || at + 1 >= text.size() || text.find('@', at + 1) != std::string::npos)
        return std::nullopt;
    std::string email;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
        email.push_back(static_cast<char>(std::tolower(c)));
    }
    return email;
}

std::string randomCode() {
    const std::string bytes = randomBytes(4);
    std::uint32_t value = 0;
    for (unsigned char c : bytes) value = (value << 8) | c;
    std::string code = std::to_string(value % 1000000);
    return std::string(6 - code.size(), '0') + code;
}

}  // namespace

HttpResponse Backend::handleAuth(const HttpRequest& request, const std::vector<std::string>& s) {
    if (request.method != "POST") return errorResponse(405, "method_not_allowed", "Use POST.");
    const std::string what = s.size() >= 3 ? s[2] : "";
    const std::string step = s.size() == 4 ? s[3] : "";

    if ((what == "apple" || what == "google") && s.size() == 3) {
        // Checking an Apple or Google identity token needs the provider's keys; a local backend
        // cannot, and must not take an unchecked token as a sign-in.
        return errorResponse(501, "provider_unavailable", "Sign in with an e-mailed code on the dev backend.");
    }

    if (what == "email" && step == "request") {
        auto decoded = decodeBody<api::EmailOTPRequestBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        auto email = normalisedEmail(std::get<api::EmailOTPRequestBody>(decoded).email);
        if (!email) return errorResponse(400, "invalid_email", "The e-mail address is not valid.");
        auto& sends = store_.otpSends[*email];
        const auto current = now();
        sends.erase(std::remove_if(sends.begin(), sends.end(), [&](TimePoint t) { return current - t > kCodeWindow; }),
                    sends.end());
        if (static_cast<int>(sends.size()) >= kCodesPerWindow)
            return errorResponse(429, "rate_limited", "Too many sign-in attempts. Try again later.");
        sends.push_back(current);
        // Only the newest code of an address stays valid.
        for (auto it = store_.otpRequests.begin(); it != store_.otpRequests.end();) {
            if (it->second.email == *email) it = store_.otpRequests.erase(it);
            else ++it;
        }
        const std::string requestId = makeUuidString();
        const std::string code = options_.otpCode.value_or(randomCode());
        const auto expiresAt = std::chrono::time_point_cast<std::chrono::seconds>(current + kCodeLifetime);
        store_.otpRequests[requestId] = OtpRequest{*email, code, expiresAt, 0};
        print("sign-in code for " + *email + ": " + code);
        return recordResponse(200, api::EmailOTPRequestResponse{
                                       requestId, expiresAt, kCodesPerWindow - static_cast<std::int64_t>(sends.size())});
    }

    if (what == "email" && step == "verify") {
        auto decoded = decodeBody<api::EmailOTPVerifyBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        const auto& verify = std::get<api::EmailOTPVerifyBody>(decoded);
        const std::string* code = &verify.code;
        auto it = store_.otpRequests.find(verify.requestId);
        if (it == store_.otpRequests.end()) return errorResponse(400, "invalid_request", "Unknown or used code request.");
        if (now() > it->second.expiresAt) {
            store_.otpRequests.erase(it);
            return errorResponse(400, "code_expired", "The code has expired. Ask for a new one.");
        }
        if (it->second.code != *code) {
            if (++it->second.attempts >= kAttemptsPerCode) {
                store_.otpRequests.erase(it);
                return errorResponse(429, "too_many_attempts", "Too many wrong codes. Ask for a new one.");
            }
            return errorResponse(400, "invalid_code", "The code is not right.");
        }
        const std::string email = it->second.email;
        store_.otpRequests.erase(it);
        const UserRow* user = store_.userByEmail(email);
        if (!user) {
            UserRow row{makeUuidString(), email, std::nullopt, std::chrono::time_point_cast<std::chrono::seconds>(now())};
            user = &(store_.users[row.id] = row);
            store_.touchUser(row.id);
        }
        TimePoint expiresAt;
        const std::string access = issueAccessToken(user->id, std::nullopt, &expiresAt);
        const std::string refresh = issueRefreshToken(user->id, std::nullopt);
        store_.save();
        return recordResponse(200, AuthResponse{access, refresh, expiresAt, toUser(*user)});
    }

    if (what == "refresh" && s.size() == 3) {
        auto decoded = decodeBody<api::RefreshBody>(request);
        if (auto* failure = std::get_if<HttpResponse>(&decoded)) return *failure;
        auto it = store_.refreshTokens.find(sha256Hex(std::get<api::RefreshBody>(decoded).refreshToken));
        if (it == store_.refreshTokens.end() || it->second.revoked || now() > it->second.expiresAt ||
            !store_.users.count(it->second.userId))
            return errorResponse(401, "invalid_refresh_token", "The refresh token is not valid.");
        RefreshRow old = it->second;
        if (old.deviceId) {
            auto device = store_.devices.find(*old.deviceId);
            if (device == store_.devices.end() || device->second.authRevokedAt)
                return errorResponse(403, "device_auth_revoked", "This device's access has been revoked.");
        }
        // Rotation: the presented token is spent; its binding moves to the new one.
        it->second.revoked = true;
        store_.touchRefreshToken(it->first);
        TimePoint expiresAt;
        const std::string access = issueAccessToken(old.userId, old.deviceId, &expiresAt);
        const std::string refresh = issueRefreshToken(old.userId, old.deviceId);
        store_.save();
        return recordResponse(200, api::RefreshResponse{access, refresh, expiresAt});
    }

    return errorResponse(404, "not_found", "No such endpoint.");
}

HttpResponse Backend::handleMe(const HttpRequest& request, const Caller& caller) {
    auto user = store_.users.find(caller.userId);
    if (request.method == "GET") return recordResponse(200, toUser(user->second));
    if (request.method == "DELETE") {
        if (auto refusal = refuseUntrustedCaller(caller)) return *refusal;
        std::vector<std::string> deviceIds;
        for (const DeviceRow* d : store_.devicesOf(caller.userId)) deviceIds.push_back(d->id);
        for (const auto& id : deviceIds) {
            kickDevice(id, "account_deleted");
            store_.eraseDevice(id);
        }
        for (auto it = store_.refreshTokens.begin(); it != store_.refreshTokens.end();) {
            if (it->second.userId != caller.userId) {
                ++it;
                continue;
            }
            store_.touchRefreshToken(it->first);
            it = store_.refreshTokens.erase(it);
        }
        for (auto it = store_.sessions.begin(); it != store_.sessions.end();) {
            if (it->second.userId != caller.userId) {
                ++it;
                continue;
            }
            store_.touchSession(it->first);
            it = store_.sessions.erase(it);
        }
        store_.users.erase(user);
        store_.touchUser(caller.userId);
        store_.save();
        return recordResponse(200, api::DeleteResponse{true});
    }
    return errorResponse(405, "method_not_allowed", "Use GET or DELETE.");
}

}  // namespace zorv::devbackend
