#pragma once
// The failures a vault sync provider reports. Providers pass the errors of what they stand on
// through unchanged (the HTTP client's, the CloudKit container's, the token closure's) and add only
// their own typed errors; the sync service turns every one of them into a visible state. None of
// these texts ever holds an access token or a header value.

#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv {

struct GoogleDriveSyncError {
    enum class Kind { badStatus, notSignedIn, transport, invalidResponse };
    Kind kind = Kind::invalidResponse;
    int status = 0;                   // badStatus: the HTTP status, -1 when the answer was not HTTP
    std::optional<std::string> body;  // badStatus: the answer body when it is valid UTF-8

    static GoogleDriveSyncError badStatus(int status, std::optional<std::string> body);
    static GoogleDriveSyncError notSignedIn() { return {Kind::notSignedIn, 0, std::nullopt}; }
    static GoogleDriveSyncError transport() { return {Kind::transport, 0, std::nullopt}; }
    static GoogleDriveSyncError invalidResponse() { return {Kind::invalidResponse, 0, std::nullopt}; }

    // The user-facing text. A badStatus body is the server's text, which may say anything: it is
    // left out here.
    std::string description() const;
    // For the log: the description followed by the body's first 200 characters.
    std::string logText() const;
    bool operator==(const GoogleDriveSyncError&) const = default;
};

struct CloudKitSyncError {
    enum class Kind { providerUnavailable, notSignedIn, unavailable };
    Kind kind = Kind::unavailable;
    std::string message;  // providerUnavailable only

    std::string description() const;
    bool operator==(const CloudKitSyncError&) const = default;
};

// CloudKit's own error codes (the numbers CloudKit gives them).
enum class CloudKitErrorCode : int {
    internalError = 1,
    partialFailure = 2,
    networkUnavailable = 3,
    networkFailure = 4,
    badContainer = 5,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    missingEntitlement = 8,
    notAuthenticated = 9,
    permissionFailure = 10,
    unknownItem = 11,
    invalidArguments = 12,
    serverRecordChanged = 14,
    assetFileNotFound = 16,
    zoneBusy = 23,
    quotaExceeded = 25,
};

// An error of the CloudKit container, with its code.
struct CloudKitError {
    int code = 0;
    std::string message;

    static CloudKitError of(CloudKitErrorCode c, std::string message = {});
    bool is(CloudKitErrorCode c) const { return code == static_cast<int>(c); }
    std::string description() const;
    bool operator==(const CloudKitError&) const = default;
};

// Any other failure passed through unchanged (the token closure's, a file write's, a JSON parser's).
struct OtherSyncError {
    std::string message;
    std::string description() const { return message; }
    bool operator==(const OtherSyncError&) const = default;
};

struct VaultSyncError {
    using Cause = std::variant<http::Error, GoogleDriveSyncError, CloudKitSyncError, CloudKitError, VaultError,
                               OtherSyncError>;
    Cause cause;

    VaultSyncError(http::Error e) : cause(std::move(e)) {}  // NOLINT: every cause converts
    VaultSyncError(GoogleDriveSyncError e) : cause(std::move(e)) {}  // NOLINT
    VaultSyncError(CloudKitSyncError e) : cause(std::move(e)) {}  // NOLINT
    VaultSyncError(CloudKitError e) : cause(std::move(e)) {}  // NOLINT
    VaultSyncError(VaultError e) : cause(std::move(e)) {}  // NOLINT
    VaultSyncError(OtherSyncError e) : cause(std::move(e)) {}  // NOLINT
    static VaultSyncError other(std::string message) { return OtherSyncError{std::move(message)}; }

    template <class T>
    const T* as() const {
        return std::get_if<T>(&cause);
    }
    // The error's own text.
    std::string description() const;
    bool operator==(const VaultSyncError&) const = default;
};
std::ostream& operator<<(std::ostream& os, const VaultSyncError& e);

}  // namespace zorv
