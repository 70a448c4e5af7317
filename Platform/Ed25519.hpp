#pragma once
// Ed25519 signing keys (OpenSSL EVP underneath).
//
// A private key is its 32-byte seed, kept in SecretBytes; the public key is 32 raw bytes.
// A plain value, safe to copy and to use from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Result.hpp"
#include "Platform/SecretBytes.hpp"

namespace zorv {

enum class Ed25519Error {
    invalidKeyLength,  // raw key material that is not 32 bytes
    cryptoFailure,     // the crypto library refused the key or the operation
};
std::string_view description(Ed25519Error e);

class Ed25519PrivateKey {
public:
    static constexpr std::size_t seedSize = 32;
    static constexpr std::size_t publicKeySize = 32;
    static constexpr std::size_t signatureSize = 64;

    // A new key from the system's random source.
    static Ed25519PrivateKey generate();
    // The key of a 32-byte seed (the raw private key form).
    static Result<Ed25519PrivateKey, Ed25519Error> fromRawSeed(const SecretBytes& seed);

    const SecretBytes& rawSeed() const { return seed_; }
    // The 32 raw bytes of the public key.
    const std::string& publicKey() const { return publicKey_; }
    // The 64-byte signature of message.
    Result<std::string, Ed25519Error> sign(std::string_view message) const;

private:
    Ed25519PrivateKey(SecretBytes seed, std::string publicKey)
        : seed_(std::move(seed)), publicKey_(std::move(publicKey)) {}
    SecretBytes seed_;
    std::string publicKey_;
};

// True when signature is a valid signature of message by the 32-byte public key.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace zorv
