#pragma once
// The backend's records of the signed-in account and its devices. Read and written with
// backendCoding (BackendCoding.hpp): strict decoding, absent optionals left out, ISO-8601 dates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/DeviceKind.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

// The signed-in account.
struct User {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> displayName;
    wire::Date createdAt{};
};
ZORV_RECORD(User, id, email, displayName, createdAt)

// One device registered to the account, as the backend reports it. Two values are equal only when
// every field is equal (a device seen again with a new lastSeenAt is a different value).
struct Device {
    std::string id;
    std::string userId;
    DeviceKind kind = DeviceKind::hostMac;
    std::string name;
    std::optional<std::string> modelIdentifier;
    std::string publicKey;  // base64 of the 32-byte raw Ed25519 key
    std::optional<std::string> physicalDeviceKey;
    std::optional<std::int64_t> nativeWidth;
    std::optional<std::int64_t> nativeHeight;
    std::optional<double> nativeScale;
    bool online = false;
    std::optional<wire::Date> lastSeenAt;
    DeviceTrustStatus trustStatus = DeviceTrustStatus::pending;
    std::optional<wire::Date> trustedAt;
    std::optional<wire::Date> blockedAt;
    std::optional<wire::Date> authRevokedAt;

    // True exactly when the backend has revoked the device's authorisation.
    bool isAuthRevoked() const { return authRevokedAt.has_value(); }
    // The same device with the revocation mark removed.
    Device withAuthRevokedCleared() const {
        Device d = *this;
        d.authRevokedAt.reset();
        return d;
    }
};
ZORV_RECORD(Device, id, userId, kind, name, modelIdentifier, publicKey, physicalDeviceKey, nativeWidth,
            nativeHeight, nativeScale, online, lastSeenAt, trustStatus, trustedAt, blockedAt, authRevokedAt)

// The body with which a device registers itself.
struct DeviceRegistration {
    DeviceKind kind = DeviceKind::hostMac;
    std::string name;
    std::optional<std::string> modelIdentifier;
    std::string publicKey;
    std::optional<std::int64_t> nativeWidth;
    std::optional<std::int64_t> nativeHeight;
    std::optional<double> nativeScale;
    std::optional<std::string> refreshToken;
    std::optional<bool> isAgent;
};
ZORV_RECORD(DeviceRegistration, kind, name, modelIdentifier, publicKey, nativeWidth, nativeHeight, nativeScale,
            refreshToken, isAgent)

// The answer of a successful sign-in. Holds secrets: never log it.
struct AuthResponse {
    std::string token;
    std::string refreshToken;
    wire::Date expiresAt{};
    User user;
};
ZORV_RECORD(AuthResponse, token, refreshToken, expiresAt, user)

// Short-lived relay credentials for a peer connection. Holds a secret: never log it.
struct TurnCredentials {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    wire::Date expiresAt{};
};
ZORV_RECORD(TurnCredentials, urls, username, credential, expiresAt)

std::size_t hashValue(const User& user);
std::size_t hashValue(const Device& device);

}  // namespace zorv

template <>
struct std::hash<zorv::User> {
    std::size_t operator()(const zorv::User& u) const { return zorv::hashValue(u); }
};
template <>
struct std::hash<zorv::Device> {
    std::size_t operator()(const zorv::Device& d) const { return zorv::hashValue(d); }
};
