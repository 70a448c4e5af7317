#include "ZorvShared/Account/AuthControllerSupport.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "Platform/Encoding.hpp"

namespace zorv {

namespace {
std::string kindSuffix(DeviceKind kind) { return std::string(enumName(kind)); }

std::optional<std::string> stringClaim(std::string_view token, const char* name) {
    auto claims = AuthControllerSupport::decodeJWTClaims(token);
    if (!claims) return std::nullopt;
    auto it = claims->find(name);
    if (it == claims->end() || it->second.kind() != LosslessJSONValue::Case::string) return std::nullopt;
    return it->second.stringValue();
}

// The whole text as a decimal number; no leading white space, nothing left over, finite.
std::optional<double> parseDecimal(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}
}  // namespace

std::string AuthControllerSupport::accessTokenStoreService(DeviceKind kind) {
    return std::string(legacyAccessTokenService) + "." + kindSuffix(kind);
}
std::string AuthControllerSupport::refreshTokenStoreService(DeviceKind kind) {
    return std::string(legacyRefreshTokenService) + "." + kindSuffix(kind);
}
std::string AuthControllerSupport::deviceStoreService(DeviceKind kind) {
    return std::string(legacyDeviceIdService) + "." + kindSuffix(kind);
}

AuthControllerSupport::Stores AuthControllerSupport::makeStores(DeviceKind kind,
                                                                const std::shared_ptr<Keychain>& keychain,
                                                                const std::shared_ptr<TokenShadow>& shadow,
                                                                const std::optional<std::string>& accessGroup) {
    auto make = [&](std::string service) {
        return std::make_shared<TokenStore>(std::move(service), keychain, shadow, accessGroup);
    };
    Stores s;
    s.legacyDeviceStore = make(std::string(legacyDeviceIdService));
    s.tokenStore = make(accessTokenStoreService(kind));
    s.refreshStore = make(refreshTokenStoreService(kind));
    s.deviceStore = make(deviceStoreService(kind));
    return s;
}

std::optional<AuthControllerSupport::CachedDeviceId> AuthControllerSupport::cachedDeviceId(
    TokenStore& deviceStore, TokenStore& legacyDeviceStore) {
    if (auto id = deviceStore.load()) return CachedDeviceId{id->copyString(), false};
    if (auto id = legacyDeviceStore.load()) return CachedDeviceId{id->copyString(), true};
    return std::nullopt;
}

std::optional<AuthControllerSupport::JWTClaims> AuthControllerSupport::decodeJWTClaims(std::string_view token) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos <= token.size()) {
        auto dot = token.find('.', pos);
        if (dot == std::string_view::npos) dot = token.size();
        if (dot > pos) pieces.push_back(token.substr(pos, dot - pos));
        pos = dot + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    std::string payload(pieces[1]);
    for (char& c : payload) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (payload.size() % 4 != 0) payload.push_back('=');
    auto bytes = base64Decode(payload);
    if (!bytes) return std::nullopt;
    auto json = LosslessJSONValue::parse(*bytes);
    if (!json.ok() || json->kind() != LosslessJSONValue::Case::object) return std::nullopt;
    return json->objectValue();
}

std::optional<std::string> AuthControllerSupport::userIdClaim(std::string_view token) {
    return stringClaim(token, "sub");
}

std::optional<std::string> AuthControllerSupport::deviceIdClaim(std::string_view token) {
    return stringClaim(token, "deviceId");
}

bool AuthControllerSupport::accessTokenIsExpiringSoon(std::string_view token, double leeway, WallTime now) {
    auto claims = decodeJWTClaims(token);
    if (!claims) return true;
    auto it = claims->find("exp");
    if (it == claims->end()) return true;
    std::optional<double> exp;
    if (it->second.kind() == LosslessJSONValue::Case::number) exp = it->second.numberValue();
    if (it->second.kind() == LosslessJSONValue::Case::string) exp = parseDecimal(it->second.stringValue());
    if (!exp) return true;
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    return *exp <= nowSeconds + leeway;
}

std::string AuthControllerSupport::classifyAuthError(const AuthFailure& failure) {
    switch (failure.kind) {
        case AuthFailure::Kind::badStatus: return "auth.http_" + std::to_string(failure.status);
        case AuthFailure::Kind::decoding: return "auth.decoding_error";
        case AuthFailure::Kind::transport: return "auth.network_error";
        case AuthFailure::Kind::unauthorised: return "auth.unauthorised";
        case AuthFailure::Kind::other: break;
    }
    return "auth.unknown_error";
}

bool AuthControllerSupport::isUnrecoverableAuthError(const AuthFailure& failure) {
    if (failure.kind == AuthFailure::Kind::unauthorised) return true;
    if (failure.kind != AuthFailure::Kind::badStatus) return false;
    if (failure.status == 401) return true;
    return failure.status == 403 && failure.body && failure.body->find("device_auth_revoked") != std::string::npos;
}

std::string AuthControllerSupport::describeStateForLog(const AuthStateSummary& state) {
    switch (state.kind) {
        case AuthStateSummary::Kind::idle: return "idle";
        case AuthStateSummary::Kind::signingIn: return "signingIn";
        case AuthStateSummary::Kind::error: return "error(" + state.message + ")";
        case AuthStateSummary::Kind::signedIn:
            return "signedIn(user=" + state.userId + ",device=" + state.deviceId + ",kind=" +
                   std::string(enumName(state.deviceKind)) + ")";
    }
    return "idle";
}

}  // namespace zorv
