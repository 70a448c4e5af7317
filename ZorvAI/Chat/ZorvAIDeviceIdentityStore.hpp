#pragma once
// The chat's device identity: a long-lived Ed25519 key pair with which the client proves to an
// OpenClaw gateway that it is the same device as before, and the file "device.json" it lives in
// between runs.
//
// The file lies in $ZORV_ZORVAI_IDENTITY_DIR when that is set and not empty, otherwise in
// "Zorv/zorvai-identity" under the user's data folder. It is written atomically, owner-only (0600)
// from its first byte, in an owner-only folder; it is read up to 64 KiB, and a larger, damaged or
// incomplete one is replaced by a new identity. When no data folder can be named or the file cannot
// be written, the new identity is used for this run unsaved: it never goes to a shared folder.
//
// The private key stays in the file and in SecretBytes; it is never printed or logged. Free
// functions over immutable values; loadOrCreate() serialises itself, everything may run on any
// thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Hashing.hpp"
#include "Platform/SecretBytes.hpp"

namespace zorv {

struct ZorvAIDeviceIdentity {
    std::string deviceId;    // SHA-256 of the raw public key, 64 lower-case hex digits
    std::string publicKey;   // raw 32-byte key, standard Base64 with fill
    SecretBytes privateKey;  // raw 32-byte key, standard Base64 with fill (the text's bytes)
    std::int64_t createdAtMs = 0;
    bool operator==(const ZorvAIDeviceIdentity&) const = default;
};

namespace ZorvAIDeviceIdentityStore {

inline constexpr const char* directoryEnvironmentKey = "ZORV_ZORVAI_IDENTITY_DIR";
inline constexpr std::size_t maxFileBytes = 64u << 10;

// The folder of "device.json"; nothing when no data folder can be named.
std::optional<std::filesystem::path> directory();

// The stored identity when it is usable, otherwise a new one, stored when possible. Never fails.
ZorvAIDeviceIdentity loadOrCreate();
// The same in a given folder (nothing: use a new identity unsaved).
ZorvAIDeviceIdentity loadOrCreate(const std::optional<std::filesystem::path>& folder);

// The Ed25519 signature of the payload's UTF-8 bytes in Base64 URL form without fill; nothing when
// the identity's private key is unusable.
std::optional<std::string> signPayload(std::string_view payload, const ZorvAIDeviceIdentity& identity);
// The public key in Base64 URL form without fill; nothing when it is not valid Base64.
std::optional<std::string> publicKeyBase64Url(const ZorvAIDeviceIdentity& identity);

}  // namespace ZorvAIDeviceIdentityStore

}  // namespace zorv

template <>
struct std::hash<zorv::ZorvAIDeviceIdentity> {
    std::size_t operator()(const zorv::ZorvAIDeviceIdentity& v) const {
        return zorv::hashValues(v.deviceId, v.publicKey, v.privateKey.view(), v.createdAtMs);
    }
};
