#pragma once
// Digests, random bytes and identifiers (OpenSSL underneath).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
std::string sha256Bytes(std::string_view bytes);  // the 32 digest bytes as a string
// The digest in standard base64, as file transfers carry it.
std::string base64Digest(const Sha256Digest& digest);

// Incremental SHA-256 for data that arrives in pieces (file transfers).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    Sha256Digest finish();

private:
    void* ctx_;
};

// Cryptographically strong random bytes; aborts if the system cannot supply them.
std::string randomBytes(std::size_t count);

// A random (version 4) UUID in its upper-case text form: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUuidString();

}  // namespace zorv
