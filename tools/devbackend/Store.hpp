#pragma once
// Store: the dev backend's whole state (accounts, devices, refresh tokens, sign-in codes, session
// records, push registrations, snapshots, file transfers, approvals), kept in memory and, when a
// database file is given, saved to SQLite after every change and loaded at start.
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
    // Writes the persistent part of the state; a no-op without a database.
    void save();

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
    struct Db;
    std::unique_ptr<Db> db_;
};

}  // namespace zorv::devbackend
