#pragma once
// The request and response bodies of the backend's REST endpoints (besides the shared account,
// session and update-policy records). ZorvAPIClient names each of them as a nested type
// (ZorvAPIClient::RevokeResponse); the dev backend uses them from here without the client.
// Keys are the field names; absent optionals are left out; decoding is strict with no defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/DeviceKind.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv::api {

// ---- account and sign-in ---------------------------------------------------------------------

struct AppleSignInBody {
    std::string identityToken;
    std::optional<std::string> authorizationCode;
    std::optional<std::string> fullName;
};
ZORV_RECORD(AppleSignInBody, identityToken, authorizationCode, fullName)

struct GoogleSignInBody {
    std::string idToken;
};
ZORV_RECORD(GoogleSignInBody, idToken)

struct EmailOTPRequestBody {
    std::string email;
};
ZORV_RECORD(EmailOTPRequestBody, email)

struct EmailOTPRequestResponse {
    std::string requestId;
    wire::Date expiresAt{};
    std::optional<std::int64_t> remainingRequests;
};
ZORV_RECORD(EmailOTPRequestResponse, requestId, expiresAt, remainingRequests)

struct EmailOTPVerifyBody {
    std::string requestId;
    std::string code;
};
ZORV_RECORD(EmailOTPVerifyBody, requestId, code)

struct RefreshBody {
    std::string refreshToken;
};
ZORV_RECORD(RefreshBody, refreshToken)

struct RefreshResponse {
    std::string token;
    std::string refreshToken;
    wire::Date expiresAt{};
};
ZORV_RECORD(RefreshResponse, token, refreshToken, expiresAt)

// The answer to the account deletion and to the device deletion.
struct DeleteResponse {
    bool ok = false;
};
ZORV_RECORD(DeleteResponse, ok)

// ---- devices ---------------------------------------------------------------------------------

struct DeviceTrustUpdateBody {
    DeviceTrustStatus trustStatus = DeviceTrustStatus::pending;
    std::optional<std::string> name;
};
ZORV_RECORD(DeviceTrustUpdateBody, trustStatus, name)

struct DeviceTokenBindingBody {
    std::string refreshToken;
};
ZORV_RECORD(DeviceTokenBindingBody, refreshToken)

struct RevokeResponse {
    bool ok = false;
    std::int64_t revokedTokens = 0;
    bool kicked = false;
};
ZORV_RECORD(RevokeResponse, ok, revokedTokens, kicked)

struct DeviceTokenBindingResponse {
    bool ok = false;
};
ZORV_RECORD(DeviceTokenBindingResponse, ok)

struct DeviceSessionTokens {
    std::string token;
    std::string refreshToken;
    wire::Date expiresAt{};
};
ZORV_RECORD(DeviceSessionTokens, token, refreshToken, expiresAt)

struct KickResponse {
    bool ok = false;
    bool kicked = false;
};
ZORV_RECORD(KickResponse, ok, kicked)

// ---- sessions and push -----------------------------------------------------------------------

// The backend's record of one session: the answer to the three session reports.
struct SessionRecord {
    std::string id;
    wire::Date startedAt{};
    std::optional<wire::Date> endedAt;
    std::optional<std::string> disconnectReason;
};
ZORV_RECORD(SessionRecord, id, startedAt, endedAt, disconnectReason)

struct SessionEndBody {
    std::string reporterDeviceId;
    std::string reason;
};
ZORV_RECORD(SessionEndBody, reporterDeviceId, reason)

struct PushRegisterBody {
    std::string deviceId;
    std::string token;
    std::string environment;
    std::optional<std::string> bundleId;
};
ZORV_RECORD(PushRegisterBody, deviceId, token, environment, bundleId)

struct PushUnregisterBody {
    std::string deviceId;
};
ZORV_RECORD(PushUnregisterBody, deviceId)

struct PushSubscriptionBody {
    std::string subscriberDeviceId;
    std::string hostDeviceId;
};
ZORV_RECORD(PushSubscriptionBody, subscriberDeviceId, hostDeviceId)

// A notification of the host forwarded to its push subscribers.
struct PushNotifyBody {
    std::string hostDeviceId;
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> body;
    std::optional<std::string> appName;
    std::optional<std::string> appBundleId;
    std::optional<double> deliveredAt;  // a plain number, copied from the forwarded notification
};
ZORV_RECORD(PushNotifyBody, hostDeviceId, id, title, subtitle, body, appName, appBundleId, deliveredAt)

struct OkResponse {
    bool ok = false;
    std::optional<std::int64_t> subscriberCount;
};
ZORV_RECORD(OkResponse, ok, subscriberCount)

// ---- snapshots and file transfers ------------------------------------------------------------

struct SnapshotUploadBody {
    std::string deviceId;
    std::string jpegBase64;
};
ZORV_RECORD(SnapshotUploadBody, deviceId, jpegBase64)

struct SnapshotUploadResponse {
    bool ok = false;
    std::optional<std::int64_t> bytes;
    std::optional<std::string> updatedAt;  // a plain string, not read as a date
};
ZORV_RECORD(SnapshotUploadResponse, ok, bytes, updatedAt)

struct FileTransferCreateBody {
    std::string hostDeviceId;
    std::optional<std::string> clientDeviceId;
    std::string name;
    std::string mime;
    std::int64_t size = 0;
    std::optional<std::string> sha256;
    std::string direction = "hostToClient";
};
ZORV_RECORD(FileTransferCreateBody, hostDeviceId, clientDeviceId, name, mime, size, sha256, direction)

struct FileTransferCreateResponse {
    std::string transferId;
    std::int64_t chunkSize = 0;
};
ZORV_RECORD(FileTransferCreateResponse, transferId, chunkSize)

// What createFileTransfer returns.
struct FileTransferCreate {
    std::string transferId;
    std::int64_t chunkSize = 0;
    bool operator==(const FileTransferCreate&) const = default;
};

// ---- approvals -------------------------------------------------------------------------------

struct ApprovalHistoryItem {
    std::string id;
    std::string requestingDeviceId;
    std::optional<std::string> approvingDeviceId;
    std::string commandPreview;
    std::string commandClassification;
    std::optional<std::string> rationale;
    std::string status;
    std::int64_t timeoutSeconds = 0;
    wire::Date createdAt{};
    std::optional<wire::Date> resolvedAt;
};
ZORV_RECORD(ApprovalHistoryItem, id, requestingDeviceId, approvingDeviceId, commandPreview, commandClassification,
            rationale, status, timeoutSeconds, createdAt, resolvedAt)

struct ApprovalHistoryResponse {
    std::vector<ApprovalHistoryItem> requests;
};
ZORV_RECORD(ApprovalHistoryResponse, requests)

struct ApprovalPolicyResponse {
    std::string policy;
    std::int64_t timeoutSeconds = 0;
    bool requireLocalAuth = false;
};
ZORV_RECORD(ApprovalPolicyResponse, policy, timeoutSeconds, requireLocalAuth)

struct KillSwitchResponse {
    bool ok = false;
    std::int64_t revokedTokens = 0;
    std::int64_t kickedDevices = 0;
    std::string message;
};
ZORV_RECORD(KillSwitchResponse, ok, revokedTokens, kickedDevices, message)

}  // namespace zorv::api
