#pragma once
// GoogleDriveSyncProvider: keeps the account's one sync envelope as the file "vault.enc.zorv" in
// the hidden application-data space of the user's Google Drive (REST API v3 over HTTPS with a
// bearer token). The file's content is the sealed vault; the other envelope fields travel as the
// file's six application properties (strings). The file is found by name, its id cached, created on
// the first push and updated in place afterwards.
//
// Tokens come from a closure installed by the sync service: asked with false before every operation,
// and once with true (a fresh token) when an upload is refused with 401. A token goes only into the
// Authorization header; it never reaches a log line or an error text.
//
// Operations run one at a time (a second waits for the first), so one device never creates two
// snapshot files. Two devices racing their first push can still create two; after creating its file
// the provider searches again and adopts the earliest created one (deleting none), writing its
// envelope there when that is another file, so that every device settles on the same file.
//
// Owned by the sync service and used on the HTTP client's executor. stop() forgets the file id.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/AsyncLatch.hpp"
#include "Platform/Clock.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/VaultSync/VaultSyncProvider.hpp"

namespace zorv {

// Answers larger than these are refused by the HTTP client (responseTooLarge) before they are held:
// Drive's JSON answers are small; the content is the sealed vault.
struct GoogleDriveLimits {
    std::size_t jsonAnswerBytes = 1u << 20;
    std::size_t contentBytes = 64u << 20;
};

class GoogleDriveSyncProvider final : public VaultSyncProvider {
public:
    // Takes "fresh token wanted" and gives an access token; its errors reach the caller unchanged.
    using TokenProvider = std::function<Task<Result<std::string, VaultSyncError>>(bool forceRefresh)>;

    static constexpr std::string_view defaultApiHost = "https://www.googleapis.com";
    static constexpr std::string_view fileName = "vault.enc.zorv";
    static constexpr auto requestTimeout = std::chrono::seconds(60);
    using Limits = GoogleDriveLimits;

    // apiHost: scheme, host and optional port of the Drive REST API (a setting; tests point it at a
    // server on loopback). A host that does not parse makes every request fail as invalid.
    GoogleDriveSyncProvider(std::shared_ptr<http::HttpClient> client, std::shared_ptr<Clock> clock,
                            std::string apiHost = std::string(defaultApiHost), Limits limits = {});
    ~GoogleDriveSyncProvider() override;

    void setTokenProvider(TokenProvider provider) { tokenProvider_ = std::move(provider); }
    bool hasTokenProvider() const { return static_cast<bool>(tokenProvider_); }
    const std::optional<std::string>& cachedFileId() const { return cachedFileId_; }
    const std::string& filesEndpoint() const { return filesEndpoint_; }
    const std::string& uploadEndpoint() const { return uploadEndpoint_; }

    // Looks for the file so that its id is cached; every failure is ignored.
    Task<Result<void, VaultSyncError>> start() override;
    Task<void> stop() override;
    Task<Result<std::string, VaultSyncError>> push(SyncEnvelope envelope) override;
    Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> fetch() override;

private:
    class OperationTurn;
    Task<std::unique_ptr<OperationTurn>> takeTurn();
    Task<Result<std::string, VaultSyncError>> token(bool fresh);
    Task<Result<std::optional<std::string>, VaultSyncError>> locateFileId();
    Task<Result<std::optional<std::string>, VaultSyncError>> searchFileId();
    Task<Result<std::string, VaultSyncError>> upload(const SyncEnvelope& envelope, std::optional<std::string> fileId);
    Result<std::string, VaultSyncError> parseUploadResponse(std::string_view body);
    Result<http::Request, VaultSyncError> request(std::string method, const std::string& endpoint, std::optional<std::string> fileId,
                          const std::vector<std::pair<std::string, std::string>>& query, std::string_view token,
                          std::size_t maxAnswer) const;

    std::shared_ptr<http::HttpClient> client_;
    std::shared_ptr<Clock> clock_;
    std::string filesEndpoint_;
    std::string uploadEndpoint_;
    TokenProvider tokenProvider_;
    Limits limits_;
    std::optional<std::string> cachedFileId_;
    std::shared_ptr<AsyncLatch> lastTurn_;
};

}  // namespace zorv
