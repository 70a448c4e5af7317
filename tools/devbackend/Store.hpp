#pragma once
// Store: the dev backend's whole state (accounts, devices, refresh tokens, sign-in codes, session
// records, push registrations, snapshots, file transfers, approvals), kept in memory and, when a
// database file is given, loaded from SQLite at start; each change writes the rows it touched
// (one table per kind of row, WAL journal), so a write costs the same with ten or ten thousand
// accounts.
//
// Owned by the Backend; used only on the backend's io_context thread, so it takes no locks.
// Refresh tokens are kept as SHA-256 digests only, so the database never holds a usable token.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/API/ZorvAPIBodies.hpp"

namespace zorv::devbackend {

using TimePoint = std::chrono::system_clock::time_point;

struct UserRow {
    std::string id;
    std::string email;
    std::optional<std::string> displayName;
    TimePoint createdAt;
};

// A device as the API reports it, plus what only the backend keeps. `online` is not stored: it is
// filled in from the signaling hub when the device is reported.
struct DeviceRow : Device {
    bool isAgent = false;
    // Device-bound access tokens issued at or before this time (microseconds since 1970) stay
    // refused: set by a revocation and kept when the revocation is lifted.
    std::int64_t tokensRevokedThrough = 0;
};

struct RefreshRow {
    std::string userId;
    std::optional<std::string> deviceId;
    TimePoint expiresAt;
    bool revoked = false;
};

struct OtpRequest {
    std::string email;
    std::string code;
    TimePoint expiresAt;
    int attempts = 0;
};

struct SessionRow {
    std::string id;
    std::string userId;
    std::string transport = "webrtc";
    TimePoint startedAt;
    std::optional<TimePoint> endedAt;
    std::optional<std::string> disconnectReason;
    std::optional<std::string> clientDeviceId;
    std::optional<std::string> hostDeviceId;
    std::string lastStatsJson;  // the last stats report, kept as its JSON text
};

struct PushRegistration {
    std::string token;
    std::string environment;
    std::optional<std::string> bundleId;
};

struct SnapshotRow {
    std::string jpeg;
    TimePoint updatedAt;
};

struct FileTransferRow {
    std::string id;
    std::string userId;
    std::string hostDeviceId;
    std::optional<std::string> clientDeviceId;
    std::string name;
    std::string mime;
    std::int64_t size = 0;
    std::optional<std::string> sha256;
    std::string data;  // bytes received so far, in order
    TimePoint lastUsed;  // made, or a range uploaded or downloaded
    bool complete() const { return static_cast<std::int64_t>(data.size()) == size; }
};

// An approval request as the API reports it, plus the account it belongs to.
struct ApprovalRow : api::ApprovalHistoryItem {
    ApprovalRow() { timeoutSeconds = 120; }
    std::string userId;
};

class Store {
public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating when needed) the SQLite file and loads its state. Empty text on success.
    std::string openDatabase(const std::string& path);
    // Writes the rows marked since the last save, in one transaction: each marked row as it is now,
    // or its removal when it is gone. A no-op without a database.
    void save();

    // Marking a row after changing (or removing) it in the maps below is what makes save() write
    // it. Rows are keyed as in their map; a subscription by (subscriber, host), an approval by id.
    void touchUser(const std::string& id) { touch(Table::users, id); }
    void touchDevice(const std::string& id) { touch(Table::devices, id); }
    void touchRefreshToken(const std::string& hash) { touch(Table::refreshTokens, hash); }
    void touchSession(const std::string& id) { touch(Table::sessions, id); }
    void touchPush(const std::string& deviceId) { touch(Table::push, deviceId); }
    void touchSubscription(const std::string& subscriber, const std::string& host);
    void touchSnapshot(const std::string& deviceId) { touch(Table::snapshots, deviceId); }
    void touchApproval(const std::string& id) { touch(Table::approvals, id); }

    // Adds a refresh token and drops the tokens that have expired.
    void putRefreshToken(const std::string& hash, RefreshRow row, TimePoint now);
    // Drops expired refresh tokens (spent or not); the number dropped.
    std::size_t pruneExpiredRefreshTokens(TimePoint now);
    // A new session row for the account; past kMaxSessionsPerAccount its oldest rows go.
    SessionRow& addSession(const std::string& id, const std::string& userId, TimePoint now);
    // Removes a device with its refresh tokens, snapshot, push registration and subscriptions.
    void eraseDevice(const std::string& id);

    static constexpr std::size_t kMaxSessionsPerAccount = 200;

    std::map<std::string, UserRow> users;                  // by id
    std::map<std::string, DeviceRow> devices;              // by id
    std::map<std::string, RefreshRow> refreshTokens;       // by SHA-256 hex of the token
    std::map<std::string, OtpRequest> otpRequests;         // by request id (memory only)
    std::map<std::string, std::vector<TimePoint>> otpSends;  // by e-mail: recent code requests
    std::map<std::string, SessionRow> sessions;            // by session id
    std::map<std::string, PushRegistration> pushRegistrations;  // by device id
    std::set<std::pair<std::string, std::string>> pushSubscriptions;  // (subscriber, host)
    std::map<std::string, SnapshotRow> snapshots;          // by device id
    std::map<std::string, FileTransferRow> fileTransfers;  // by transfer id (memory only)
    std::vector<ApprovalRow> approvals;

    const UserRow* userByEmail(const std::string& email) const;
    std::vector<const DeviceRow*> devicesOf(const std::string& userId) const;

private:
    enum class Table { users, devices, refreshTokens, sessions, push, subscriptions, snapshots, approvals };
    void touch(Table table, const std::string& key);
    void loadRow(Table table, const std::string& key, const nlohmann::json& value);

    struct Db;
    std::unique_ptr<Db> db_;
    std::set<std::pair<Table, std::string>> touched_;
    std::multimap<TimePoint, std::string> refreshExpiry_;  // expiry -> token hash
};

}  // namespace zorv::devbackend
