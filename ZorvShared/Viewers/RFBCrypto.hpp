#pragma once
// RFBCrypto: the client's answers for the two password-based RFB security types. VNC authentication
// encrypts the server's challenge with DES under the password; Apple Remote Desktop login agrees a
// Diffie-Hellman secret over the server's group, hashes it with MD5 and AES-encrypts a block holding
// the user name and password. Stateless, pure functions (apart from the random source); any thread.
// Byte strings are std::string; failures are RFBError values, nothing is logged.

#include <cstdint>
#include <functional>
#include <string>

#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv::RFBCrypto {

struct ARDAuthResult {
    std::string ciphertext;  // always 128 bytes
    std::string publicKey;   // exactly keyLength bytes, big-endian
};

using RandomBytes = std::function<std::string(std::size_t)>;

// A buffer of fresh cryptographically strong random bytes.
std::string secureRandomBytes(std::size_t count);

RFBResult<std::string> vncAuthResponse(const std::string& password, const std::string& challenge);

RFBResult<ARDAuthResult> ardAuthResponse(std::uint16_t generator, int keyLength, const std::string& prime,
                                         const std::string& serverPublicKey, const std::string& username,
                                         const std::string& password,
                                         const RandomBytes& randomBytes = secureRandomBytes);

// AES-128 in ECB mode without padding; the key must be 16 bytes.
RFBResult<std::string> aes128ECBEncrypt(const std::string& key, const std::string& plaintext);

// DES in ECB mode; key and block must be 8 bytes each.
RFBResult<std::string> desEcbEncrypt(const std::string& key, const std::string& data);

std::string md5(const std::string& bytes);

}  // namespace zorv::RFBCrypto
