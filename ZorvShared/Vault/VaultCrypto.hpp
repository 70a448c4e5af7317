#pragma once
// The vault's two cryptographic steps: the AES-GCM sealed box that holds a vault snapshot, and the
// PBKDF2-HMAC-SHA256 derivation of a key from a passphrase. OpenSSL EVP underneath.
//
// Sealed box ("combined form"): a 12-byte nonce, the ciphertext (as long as the plaintext) and the
// 16-byte GCM tag, with no header and no additional authenticated data. The key length picks the
// cipher: 16, 24 or 32 bytes (AES-128/192/256-GCM); any other length makes sealing and opening
// fail. Pure functions; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Result.hpp"
#include "Platform/SecretBytes.hpp"

namespace zorv {

inline constexpr std::size_t sealedBoxNonceSize = 12;
inline constexpr std::size_t sealedBoxTagSize = 16;
inline constexpr std::size_t sealedBoxOverhead = sealedBoxNonceSize + sealedBoxTagSize;

enum class VaultCryptoError {
    badKeyLength,          // not 16, 24 or 32 bytes
    notSealedBox,          // fewer than 28 bytes
    authenticationFailed,  // wrong key or a changed byte
    badIterationCount,     // a derivation with 0 iterations
    cryptoFailed,          // the library refused (out of memory, missing algorithm)
};
std::string_view description(VaultCryptoError e);

// Seals plaintext under key with a fresh random nonce.
Result<std::string, VaultCryptoError> sealAESGCM(const SecretBytes& key, std::string_view plaintext);
// The same with a given 12-byte nonce (known-answer tests); never reuse a nonce under one key.
Result<std::string, VaultCryptoError> sealAESGCM(const SecretBytes& key, std::string_view plaintext,
                                                 std::string_view nonce);
// Authenticates and decrypts a combined sealed box.
Result<SecretBytes, VaultCryptoError> openAESGCM(const SecretBytes& key, std::string_view sealed);

// PBKDF2 with HMAC-SHA256 over the exact password bytes; refuses 0 iterations.
Result<SecretBytes, VaultCryptoError> pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                                       std::uint32_t iterations, std::size_t length);

}  // namespace zorv
