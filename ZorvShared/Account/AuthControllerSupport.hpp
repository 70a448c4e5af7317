#pragma once
// AuthControllerSupport: the account controller's pure rules: the keychain service names of each
// device kind, the stores it opens, the cached device id, reading claims from an access token
// (without checking its signature: the backend does that), the expiry test, the classes of failures
// for the log and the test for a failure that no retry can cure, and the controller's result values.
//
// AuthController derives from it, so these read as AuthController::accessTokenStoreService(kind).
// Everything here is stateless and safe on any thread; cachedDeviceId() reads the keychain.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Clock.hpp"
#include "Platform/Keychain.hpp"
#include "ZorvShared/Wire/DeviceKind.hpp"
#include "ZorvShared/Account/TokenStore.hpp"
#include "ZorvShared/Wire/LosslessJSONValue.hpp"

namespace zorv {

// What the controller needs to know of a failed backend call: the account controller turns a
// ZorvAPIError into this (one case each; `other` for anything else).
struct AuthFailure {
    enum class Kind { badStatus, decoding, transport, unauthorised, other };
    Kind kind = Kind::other;
    int status = 0;                   // badStatus only
    std::optional<std::string> body;  // badStatus only; absent when not UTF-8
};

// The result of signing out: the backend revoked this device's refresh credentials, or only the
// local tokens were deleted.
struct SignOutResult {
    struct ServerConfirmed {
        std::int64_t revokedTokens = 0;
        bool operator==(const ServerConfirmed&) const = default;
    };
    struct LocalOnly {
        std::string message;
        bool operator==(const LocalOnly&) const = default;
    };
    std::variant<ServerConfirmed, LocalOnly> value;

    static SignOutResult serverConfirmed(std::int64_t revokedTokens) { return {ServerConfirmed{revokedTokens}}; }
    static SignOutResult localOnly(std::string message) { return {LocalOnly{std::move(message)}}; }
    bool serverRevocationConfirmed() const { return std::holds_alternative<ServerConfirmed>(value); }
    bool operator==(const SignOutResult&) const = default;
};

// The outcome of verifying an e-mailed code. `message` is the controller's account of the failure
// (which its log and error state keep, with the server's answer in it); `shown` is what a person
// reads of it (BackendFailureWords), the message itself when nothing else is given. Two outcomes are
// equal when their cases and messages are.
struct EmailOTPVerifyOutcome {
    struct SignedIn {
        bool operator==(const SignedIn&) const = default;
    };
    struct VerifyFailed {
        std::string message;
        std::string shown;
        bool operator==(const VerifyFailed& o) const { return message == o.message; }
    };
    struct FinalizeFailed {
        std::string message;
        std::string shown;
        bool operator==(const FinalizeFailed& o) const { return message == o.message; }
    };
    std::variant<SignedIn, VerifyFailed, FinalizeFailed> value;

    static EmailOTPVerifyOutcome signedIn() { return {SignedIn{}}; }
    static EmailOTPVerifyOutcome verifyFailed(std::string m, std::string shown = {}) {
        if (shown.empty()) shown = m;
        return {VerifyFailed{std::move(m), std::move(shown)}};
    }
    static EmailOTPVerifyOutcome finalizeFailed(std::string m, std::string shown = {}) {
        if (shown.empty()) shown = m;
        return {FinalizeFailed{std::move(m), std::move(shown)}};
    }
    bool operator==(const EmailOTPVerifyOutcome&) const = default;
};

// The parts of the controller's state that its log line shows.
struct AuthStateSummary {
    enum class Kind { idle, signingIn, error, signedIn };
    Kind kind = Kind::idle;
    std::string message;  // error
    std::string userId;   // signedIn
    std::string deviceId;
    DeviceKind deviceKind = DeviceKind::hostMac;

    static AuthStateSummary idle() { return AuthStateSummary{}; }
    static AuthStateSummary signingIn() {
        AuthStateSummary s;
        s.kind = Kind::signingIn;
        return s;
    }
    static AuthStateSummary error(std::string message) {
        AuthStateSummary s;
        s.kind = Kind::error;
        s.message = std::move(message);
        return s;
    }
    static AuthStateSummary signedIn(std::string userId, std::string deviceId, DeviceKind kind) {
        AuthStateSummary s;
        s.kind = Kind::signedIn;
        s.userId = std::move(userId);
        s.deviceId = std::move(deviceId);
        s.deviceKind = kind;
        return s;
    }
};

class AuthControllerSupport {
public:
    static constexpr std::string_view legacyAccessTokenService = "com.zorv.remote.auth";
    static constexpr std::string_view legacyRefreshTokenService = "com.zorv.remote.refresh";
    static constexpr std::string_view legacyDeviceIdService = "com.zorv.remote.device-id";

    static std::string accessTokenStoreService(DeviceKind kind);
    static std::string refreshTokenStoreService(DeviceKind kind);
    static std::string deviceStoreService(DeviceKind kind);

    // The four stores one controller keeps, each on the given keychain, shadow and access group.
    struct Stores {
        std::shared_ptr<TokenStore> tokenStore;
        std::shared_ptr<TokenStore> refreshStore;
        std::shared_ptr<TokenStore> deviceStore;
        std::shared_ptr<TokenStore> legacyDeviceStore;
    };
    static Stores makeStores(DeviceKind kind, const std::shared_ptr<Keychain>& keychain,
                             const std::shared_ptr<TokenShadow>& shadow,
                             const std::optional<std::string>& accessGroup);

    struct CachedDeviceId {
        std::string id;
        bool isLegacy = false;
        bool operator==(const CachedDeviceId&) const = default;
    };
    // The per-kind id (keychain, then its copies), else the legacy shared id.
    static std::optional<CachedDeviceId> cachedDeviceId(TokenStore& deviceStore, TokenStore& legacyDeviceStore);

    using JWTClaims = std::map<std::string, LosslessJSONValue>;
    // The payload of a JSON Web Token as an object's members; nothing when it cannot be read.
    static std::optional<JWTClaims> decodeJWTClaims(std::string_view token);
    static std::optional<std::string> userIdClaim(std::string_view token);    // "sub"
    static std::optional<std::string> deviceIdClaim(std::string_view token);  // "deviceId"
    // True when the token expires within `leeway` seconds of now, or its expiry cannot be read.
    static bool accessTokenIsExpiringSoon(std::string_view token, double leeway, WallTime now);

    // "auth.http_503", "auth.decoding_error", "auth.network_error", "auth.unauthorised",
    // "auth.unknown_error".
    static std::string classifyAuthError(const AuthFailure& failure);
    // A failure that no retry with the same credentials can cure: 401, or 403 naming a revoked device.
    static bool isUnrecoverableAuthError(const AuthFailure& failure);
    // "idle", "signingIn", "error(<message>)", "signedIn(user=U1,device=D7,kind=hostMac)".
    static std::string describeStateForLog(const AuthStateSummary& state);
};

}  // namespace zorv
