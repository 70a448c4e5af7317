#pragma once
// HS256 JSON Web Tokens for the dev backend's access tokens.
//
// The signing key is a setting of the running backend (random per run unless given), never a
// constant in the code. Verification checks the header, the signature in constant time and the
// expiry; the claims are returned as a small struct so callers never see raw JSON.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::devbackend {

struct AccessClaims {
    std::string subject;                  // the account ("sub")
    std::int64_t expiresAt = 0;           // seconds since 1970 ("exp")
    std::int64_t issuedAt = 0;            // "iat"
    std::optional<std::string> deviceId;  // present once the token is bound to a device
    std::string tokenId;                  // "jti", unique per token
    // "iatUs": the issue time in microseconds, strictly increasing per backend, so that a token
    // is ordered exactly against a revocation made in the same second. Without it, iat * 10^6.
    std::int64_t issuedAtMicros = 0;
};

enum class JwtError { malformed, badSignature, expired };

class JwtSigner {
public:
    explicit JwtSigner(std::string key);
    std::string sign(const AccessClaims& claims) const;
    // Checks structure, algorithm, signature and expiry against `nowSeconds`.
    std::optional<AccessClaims> verify(std::string_view token, std::int64_t nowSeconds,
                                       JwtError* error = nullptr) const;

private:
    std::string mac(std::string_view data) const;
    std::string key_;
};

}  // namespace zorv::devbackend
