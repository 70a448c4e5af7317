#pragma once
// ZorvAPIClient: the client of the backend's REST API (JSON over HTTPS under "/v1", bearer token).
//
// One coroutine per endpoint. Every request carries "Accept" (JSON, or the raw type of the snapshot
// fetch) and, while a token is held, "Authorization: Bearer <token>"; a request with a JSON body
// carries "Content-Type: application/json". Statuses 200..299 succeed and are decoded, 401 is
// unauthorised, anything else is a bad status with the body text (ZorvAPIError). The client never
// retries (except the ranged file download) and never refreshes a token itself.
//
// Ids (device, session, transfer) are percent-encoded as one path segment each, so an id can never
// change which endpoint is called. Endpoint paths replace the base URL's own path; the three raw-byte
// exchanges append theirs to it.
//
// An actor on its executor: the token and the sessions are touched only there. An operation awaited
// from another executor hops onto the client's executor for its whole run. While an operation waits
// on the network other operations run; each reads the token when it builds its request. The default
// session waits for connectivity (30 s per step, 120 s in all); the two e-mail code operations use
// an interactive session that fails at once without a network (15 s, 30 s). Owned by the host
// runtime and shared with the account controller and the host services; the caller keeps it alive
// while an operation runs. Every operation takes an optional CancelToken: a cancelled call ends with
// a transport error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/API/AppUpdatePolicyRecords.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/API/RemoteSessionRecords.hpp"
#include "ZorvShared/API/SessionStatsRecords.hpp"
#include "ZorvShared/API/ZorvAPIBodies.hpp"
#include "ZorvShared/API/ZorvAPIError.hpp"

namespace zorv {

class ZorvAPIClient {
public:
    using AppleSignInBody = api::AppleSignInBody;
    using GoogleSignInBody = api::GoogleSignInBody;
    using EmailOTPRequestBody = api::EmailOTPRequestBody;
    using EmailOTPRequestResponse = api::EmailOTPRequestResponse;
    using EmailOTPVerifyBody = api::EmailOTPVerifyBody;
    using RefreshBody = api::RefreshBody;
    using RefreshResponse = api::RefreshResponse;
    using DeleteResponse = api::DeleteResponse;
    using DeviceTrustUpdateBody = api::DeviceTrustUpdateBody;
    using DeviceTokenBindingBody = api::DeviceTokenBindingBody;
    using RevokeResponse = api::RevokeResponse;
    using DeviceTokenBindingResponse = api::DeviceTokenBindingResponse;
    using DeviceSessionTokens = api::DeviceSessionTokens;
    using KickResponse = api::KickResponse;
    using SessionRecord = api::SessionRecord;
    using SessionEndBody = api::SessionEndBody;
    using PushRegisterBody = api::PushRegisterBody;
    using PushSubscriptionBody = api::PushSubscriptionBody;
    using PushNotifyBody = api::PushNotifyBody;
    using OkResponse = api::OkResponse;
    using SnapshotUploadBody = api::SnapshotUploadBody;
    using SnapshotUploadResponse = api::SnapshotUploadResponse;
    using FileTransferCreate = api::FileTransferCreate;
    using ApprovalHistoryItem = api::ApprovalHistoryItem;
    using ApprovalHistoryResponse = api::ApprovalHistoryResponse;
    using ApprovalPolicyResponse = api::ApprovalPolicyResponse;
    using KillSwitchResponse = api::KillSwitchResponse;

    static constexpr Duration requestTimeout = std::chrono::seconds(60);
    static constexpr Duration interactiveAuthRequestTimeout = std::chrono::seconds(15);
    static constexpr std::int64_t downloadRangeBytes = 4 * 1024 * 1024;
    static constexpr Duration downloadRetryPause = std::chrono::milliseconds(1500);
    static constexpr int downloadMaxRetries = 8;

    struct Options {
        // The default session; a waiting session is made when absent. When given, it also serves
        // the e-mail code operations.
        std::shared_ptr<http::HttpClient> session;
        // Trust for the sessions the client makes itself (the system store when absent).
        std::shared_ptr<http::TlsContext> tls;
        // Time for the download's retry pauses and the connectivity wait (a SystemClock when absent).
        std::shared_ptr<Clock> clock;
        // Tests and tracing: sees each request as it leaves, with the profile of the session that
        // sends it. Called on the client's executor.
        std::function<void(const http::Request&, const http::SessionProfile&)> onRequest;
    };

    ZorvAPIClient(Executor executor, http::Url baseURL, Options options = {});
    ~ZorvAPIClient();
    ZorvAPIClient(const ZorvAPIClient&) = delete;
    ZorvAPIClient& operator=(const ZorvAPIClient&) = delete;

    const http::Url& baseURL() const { return baseURL_; }
    const Executor& executor() const { return executor_; }
    bool usesInjectedSession() const { return usesInjectedSession_; }

    // Replaces the bearer token (none clears it); requests built afterwards use it. Call on the
    // client's executor.
    void setToken(std::optional<std::string> token);

    // ---- account and sign-in
    Task<APIResult<AuthResponse>> signInWithApple(std::string identityToken, std::optional<std::string> authorizationCode,
                                                  std::optional<std::string> fullName, CancelToken token = {});
    Task<APIResult<AuthResponse>> signInWithGoogle(std::string idToken, CancelToken token = {});
    Task<APIResult<EmailOTPRequestResponse>> requestEmailOTP(std::string email, CancelToken token = {});
    Task<APIResult<AuthResponse>> verifyEmailOTP(std::string requestId, std::string code, CancelToken token = {});
    Task<APIResult<User>> me(CancelToken token = {});
    Task<APIResult<DeleteResponse>> deleteAccount(CancelToken token = {});

    // ---- devices
    Task<APIResult<Device>> registerDevice(DeviceRegistration registration, CancelToken token = {});
    Task<APIResult<std::vector<Device>>> listDevices(CancelToken token = {});
    Task<APIResult<RevokeResponse>> revokeDevice(std::string id, CancelToken token = {});
    Task<APIResult<Device>> updateDeviceTrust(std::string id, DeviceTrustStatus trustStatus,
                                              std::optional<std::string> name, CancelToken token = {});
    Task<APIResult<DeviceTokenBindingResponse>> registerDeviceTokenBinding(std::string deviceId, std::string refreshToken,
                                                                           CancelToken token = {});
    Task<APIResult<DeviceSessionTokens>> issueDeviceSessionTokens(std::string deviceId, CancelToken token = {});
    Task<APIResult<KickResponse>> kickDevice(std::string id, CancelToken token = {});
    Task<APIResult<DeleteResponse>> deleteDevice(std::string id, CancelToken token = {});

    // ---- TURN, sessions and push
    Task<APIResult<TurnCredentials>> turnCredentials(std::string deviceId, CancelToken token = {});
    Task<APIResult<SessionRecord>> reportSessionStats(std::string sessionId, SessionStatsReport report,
                                                      CancelToken token = {});
    Task<APIResult<SessionRecord>> reportEncoderFallback(std::string sessionId, EncoderFallbackEvent event,
                                                         CancelToken token = {});
    Task<APIResult<SessionRecord>> endSessionRecord(std::string sessionId, std::string reporterDeviceId,
                                                    std::string reason, CancelToken token = {});
    // The limit is clamped to 1..100.
    Task<APIResult<std::vector<RemoteSessionDTO>>> listSessions(std::int64_t limit, CancelToken token = {});
    Task<APIResult<OkResponse>> pushRegister(std::string deviceId, std::string pushToken, std::string environment,
                                             std::optional<std::string> bundleId, CancelToken token = {});
    Task<APIResult<OkResponse>> pushUnregister(std::string deviceId, CancelToken token = {});
    Task<APIResult<OkResponse>> pushSubscribe(std::string subscriberDeviceId, std::string hostDeviceId,
                                              CancelToken token = {});
    Task<APIResult<OkResponse>> pushUnsubscribe(std::string subscriberDeviceId, std::string hostDeviceId,
                                                CancelToken token = {});
    Task<APIResult<OkResponse>> pushNotify(PushNotifyBody body, CancelToken token = {});

    // ---- snapshots and file transfers
    Task<APIResult<SnapshotUploadResponse>> uploadSnapshot(std::string deviceId, std::string jpeg,
                                                           CancelToken token = {});
    // The JPEG bytes, or nothing when the backend has no snapshot (404).
    Task<APIResult<std::optional<std::string>>> fetchSnapshot(std::string deviceId, CancelToken token = {});
    Task<APIResult<FileTransferCreate>> createFileTransfer(std::string hostDeviceId,
                                                           std::optional<std::string> clientDeviceId, std::string name,
                                                           std::string mime, std::int64_t size,
                                                           std::optional<std::string> sha256, CancelToken token = {});
    // Uploads bytes [start, start + data.size()) of a file of `total` bytes; returns the next offset.
    // Empty data sends nothing and returns start.
    Task<APIResult<std::int64_t>> putFileChunk(std::string transferId, std::string data, std::int64_t start,
                                               std::int64_t total, CancelToken token = {});
    // Removes a transfer from the backend (its bytes and its place among the account's transfers).
    Task<APIResult<OkResponse>> deleteFileTransfer(std::string transferId, CancelToken token = {});
    // Downloads a transfer of `size` bytes into `destination` in ranges of at most 4 MiB, each tried
    // up to 9 times with 1.5 s pauses (a 401 stops at once). Every answer is checked against the
    // range asked for; success means the file holds exactly `size` bytes (and, when given, bytes
    // whose SHA-256 in base64 is expectedSha256Base64). On failure the bytes written so far stay.
    Task<APIResult<void>> downloadFileTransfer(std::string transferId, std::int64_t size,
                                               std::optional<std::string> expectedSha256Base64,
                                               std::filesystem::path destination, CancelToken token = {});

    // ---- update policy and approvals
    Task<APIResult<AppUpdatePolicyLookupResult>> fetchAppUpdatePolicy(AppUpdatePolicyRequest request,
                                                                      CancelToken token = {});
    Task<APIResult<RefreshResponse>> refresh(std::string refreshToken, CancelToken token = {});
    Task<APIResult<ApprovalHistoryResponse>> fetchApprovalHistory(std::int64_t limit, CancelToken token = {});
    Task<APIResult<ApprovalPolicyResponse>> fetchApprovalPolicy(CancelToken token = {});
    Task<APIResult<KillSwitchResponse>> triggerKillSwitch(CancelToken token = {});

private:
    enum class SessionKind { standard, interactive };
    struct Prepared;

    template <class T>
    Task<T> isolated(std::function<Task<T>()> body);
    // Builds and sends one request; `body` is JSON text when present.
    Task<Result<http::Response, http::Error>> exchange(std::string method, std::string path,
                                                       std::optional<std::string> body, SessionKind session,
                                                       const CancelToken& token);
    template <class T>
    Task<APIResult<T>> requestJson(std::string method, std::string path, SessionKind session,
                                   const CancelToken& token);
    template <class T, class Body>
    Task<APIResult<T>> requestJson(std::string method, std::string path, const Body& body, SessionKind session,
                                   const CancelToken& token);
    http::HttpClient& sessionFor(SessionKind kind);
    Task<Result<http::Response, http::Error>> send(SessionKind kind, http::Request request, const CancelToken& token);
    std::vector<std::pair<std::string, std::string>> authorization() const;
    Task<APIResult<void>> download(std::string transferId, std::int64_t size,
                                   std::optional<std::string> expectedSha256Base64, std::filesystem::path destination,
                                   CancelToken token);

    Executor executor_;
    http::Url baseURL_;
    Options options_;
    bool usesInjectedSession_;
    std::shared_ptr<http::HttpClient> session_;
    std::shared_ptr<http::HttpClient> interactiveSession_;  // made on first use
    std::optional<std::string> bearerToken_;
    Logger log_;
};

}  // namespace zorv
