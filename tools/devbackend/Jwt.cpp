#include "tools/devbackend/Jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"

namespace zorv::devbackend {

JwtSigner::JwtSigner(std::string key) : key_(std::move(key)) {}

std::string JwtSigner::mac(std::string_view data) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string JwtSigner::sign(const AccessClaims& claims) const {
    nlohmann::json payload = {{"sub", claims.subject},
                              {"exp", claims.expiresAt},
                              {"iat", claims.issuedAt},
                              {"jti", claims.tokenId}};
    if (claims.deviceId) payload["deviceId"] = *claims.deviceId;
    if (claims.issuedAtMicros != 0) payload["iatUs"] = claims.issuedAtMicros;
    const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string body = base64UrlEncode(payload.dump());
    const std::string signingInput = header + "." + body;
    return signingInput + "." + base64UrlEncode(mac(signingInput));
}

std::optional<AccessClaims> JwtSigner::verify(std::string_view token, std::int64_t nowSeconds,
                                              JwtError* error) const {
    auto failWith = [&](JwtError e) -> std::optional<AccessClaims> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (token.size() > 8192) return failWith(JwtError::malformed);
    const auto firstDot = token.find('.');
    if (firstDot == std::string_view::npos) return failWith(JwtError::malformed);
    const auto secondDot = token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos)
        return failWith(JwtError::malformed);

    const auto signature = base64UrlDecode(token.substr(secondDot + 1));
    if (!signature) return failWith(JwtError::malformed);
    const std::string expected = mac(token.substr(0, secondDot));
    if (signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
        return failWith(JwtError::badSignature);

    const auto headerText = base64UrlDecode(token.substr(0, firstDot));
    const auto payloadText = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
    if (!headerText || !payloadText) return failWith(JwtError::malformed);
    const auto header = nlohmann::json::parse(*headerText, nullptr, false);
    const auto payload = nlohmann::json::parse(*payloadText, nullptr, false);
    if (!header.is_object() || !payload.is_object()) return failWith(JwtError::malformed);
    const auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256")
        return failWith(JwtError::malformed);

    AccessClaims claims;
    const auto sub = payload.find("sub");
    const auto exp = payload.find("exp");
    if (sub == payload.end() || !sub->is_string() || exp == payload.end() || !exp->is_number_integer())
        return failWith(JwtError::malformed);
    claims.subject = sub->get<std::string>();
    claims.expiresAt = exp->get<std::int64_t>();
    if (auto iat = payload.find("iat"); iat != payload.end() && iat->is_number_integer())
        claims.issuedAt = iat->get<std::int64_t>();
    claims.issuedAtMicros = claims.issuedAt * 1000000;
    if (auto us = payload.find("iatUs"); us != payload.end() && us->is_number_integer())
        claims.issuedAtMicros = us->get<std::int64_t>();
    if (auto jti = payload.find("jti"); jti != payload.end() && jti->is_string())
        claims.tokenId = jti->get<std::string>();
    if (auto device = payload.find("deviceId"); device != payload.end()) {
        if (!device->is_string()) return failWith(JwtError::malformed);
        claims.deviceId = device->get<std::string>();
    }
    if (claims.expiresAt <= nowSeconds) return failWith(JwtError::expired);
    return claims;
}

}  // namespace zorv::devbackend
