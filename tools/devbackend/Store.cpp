#include "tools/devbackend/Store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "Platform/Encoding.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

std::string dateText(TimePoint t) { return formatISO8601(t, true); }

TimePoint dateFrom(const json& j) {
    if (j.is_string()) {
        if (auto t = parseISO8601(j.get<std::string>())) return *t;
    }
    return TimePoint{};
}

template <class T>
void putOpt(json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}
void putDate(json& j, const char* key, const std::optional<TimePoint>& v) {
    if (v) j[key] = dateText(*v);
}
template <class T>
std::optional<T> getOpt(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    try {
        return it->get<T>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}
std::optional<TimePoint> getDate(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return parseISO8601(it->get<std::string>());
}
std::string getText(const json& j, const char* key) { return getOpt<std::string>(j, key).value_or(""); }

// MARK: - Rows as JSON (one JSON object per row; the key is stored beside it)

json userJson(const UserRow& x) {
    json j = {{"id", x.id}, {"email", x.email}, {"createdAt", dateText(x.createdAt)}};
    putOpt(j, "displayName", x.displayName);
    return j;
}

json deviceJson(const DeviceRow& x) {
    json j = {{"id", x.id},
              {"userId", x.userId},
              {"kind", std::string(enumName(x.kind))},
              {"name", x.name},
              {"publicKey", x.publicKey},
              {"trustStatus", std::string(enumName(x.trustStatus))},
              {"isAgent", x.isAgent},
              {"tokensRevokedThrough", x.tokensRevokedThrough}};
    putOpt(j, "modelIdentifier", x.modelIdentifier);
    putOpt(j, "physicalDeviceKey", x.physicalDeviceKey);
    putOpt(j, "nativeWidth", x.nativeWidth);
    putOpt(j, "nativeHeight", x.nativeHeight);
    putOpt(j, "nativeScale", x.nativeScale);
    putDate(j, "lastSeenAt", x.lastSeenAt);
    putDate(j, "trustedAt", x.trustedAt);
    putDate(j, "blockedAt", x.blockedAt);
    putDate(j, "authRevokedAt", x.authRevokedAt);
    return j;
}

std::optional<DeviceRow> deviceFrom(const json& j) {
    DeviceRow d;
    d.id = getText(j, "id");
    d.userId = getText(j, "userId");
    auto kind = enumFromString<DeviceKind>(getText(j, "kind"));
    if (!kind || d.id.empty()) return std::nullopt;
    d.kind = *kind;
    d.name = getText(j, "name");
    d.modelIdentifier = getOpt<std::string>(j, "modelIdentifier");
    d.publicKey = getText(j, "publicKey");
    d.physicalDeviceKey = getOpt<std::string>(j, "physicalDeviceKey");
    d.nativeWidth = getOpt<std::int64_t>(j, "nativeWidth");
    d.nativeHeight = getOpt<std::int64_t>(j, "nativeHeight");
    d.nativeScale = getOpt<double>(j, "nativeScale");
    d.lastSeenAt = getDate(j, "lastSeenAt");
    d.trustStatus = enumFromString<DeviceTrustStatus>(getOpt<std::string>(j, "trustStatus").value_or(""))
                        .value_or(DeviceTrustStatus::pending);
    d.trustedAt = getDate(j, "trustedAt");
    d.blockedAt = getDate(j, "blockedAt");
    d.authRevokedAt = getDate(j, "authRevokedAt");
    d.isAgent = getOpt<bool>(j, "isAgent").value_or(false);
    d.tokensRevokedThrough = getOpt<std::int64_t>(j, "tokensRevokedThrough").value_or(0);
    // Rows written before the revocation stamp existed: the revocation time stands in for it.
    if (d.tokensRevokedThrough == 0 && d.authRevokedAt)
        d.tokensRevokedThrough =
            std::chrono::duration_cast<std::chrono::microseconds>(d.authRevokedAt->time_since_epoch()).count();
    return d;
}

json refreshJson(const std::string& hash, const RefreshRow& x) {
    json j = {{"hash", hash}, {"userId", x.userId}, {"expiresAt", dateText(x.expiresAt)}, {"revoked", x.revoked}};
    putOpt(j, "deviceId", x.deviceId);
    return j;
}

json sessionJson(const SessionRow& x) {
    json j = {{"id", x.id}, {"userId", x.userId}, {"transport", x.transport},
              {"startedAt", dateText(x.startedAt)}, {"lastStats", x.lastStatsJson}};
    putDate(j, "endedAt", x.endedAt);
    putOpt(j, "disconnectReason", x.disconnectReason);
    putOpt(j, "clientDeviceId", x.clientDeviceId);
    putOpt(j, "hostDeviceId", x.hostDeviceId);
    return j;
}

SessionRow sessionFrom(const json& j) {
    SessionRow s;
    s.id = getText(j, "id");
    s.userId = getText(j, "userId");
    s.transport = getOpt<std::string>(j, "transport").value_or("webrtc");
    s.startedAt = dateFrom(j.value("startedAt", json()));
    s.endedAt = getDate(j, "endedAt");
    s.disconnectReason = getOpt<std::string>(j, "disconnectReason");
    s.clientDeviceId = getOpt<std::string>(j, "clientDeviceId");
    s.hostDeviceId = getOpt<std::string>(j, "hostDeviceId");
    s.lastStatsJson = getText(j, "lastStats");
    return s;
}

json pushJson(const std::string& deviceId, const PushRegistration& x) {
    json j = {{"deviceId", deviceId}, {"token", x.token}, {"environment", x.environment}};
    putOpt(j, "bundleId", x.bundleId);
    return j;
}

json snapshotJson(const std::string& deviceId, const SnapshotRow& x) {
    return {{"deviceId", deviceId}, {"jpegBase64", base64Encode(x.jpeg)}, {"updatedAt", dateText(x.updatedAt)}};
}

json approvalJson(const ApprovalRow& x) {
    json j = {{"id", x.id},
              {"userId", x.userId},
              {"requestingDeviceId", x.requestingDeviceId},
              {"commandPreview", x.commandPreview},
              {"commandClassification", x.commandClassification},
              {"status", x.status},
              {"timeoutSeconds", x.timeoutSeconds},
              {"createdAt", dateText(x.createdAt)}};
    putOpt(j, "approvingDeviceId", x.approvingDeviceId);
    putOpt(j, "rationale", x.rationale);
    putDate(j, "resolvedAt", x.resolvedAt);
    return j;
}

ApprovalRow approvalFrom(const json& j) {
    ApprovalRow a;
    a.id = getText(j, "id");
    a.userId = getText(j, "userId");
    a.requestingDeviceId = getText(j, "requestingDeviceId");
    a.approvingDeviceId = getOpt<std::string>(j, "approvingDeviceId");
    a.commandPreview = getText(j, "commandPreview");
    a.commandClassification = getText(j, "commandClassification");
    a.rationale = getOpt<std::string>(j, "rationale");
    a.status = getText(j, "status");
    a.timeoutSeconds = getOpt<std::int64_t>(j, "timeoutSeconds").value_or(120);
    a.createdAt = dateFrom(j.value("createdAt", json()));
    a.resolvedAt = getDate(j, "resolvedAt");
    return a;
}

// Row text; a string that is not UTF-8 is written with replacement characters, never thrown on.
std::string rowText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A subscription's row key: both device ids, which never hold a newline.
std::string subscriptionKey(const std::string& subscriber, const std::string& host) { return subscriber + "\n" + host; }

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

constexpr std::size_t kTables = 8;
// Table names by Store::Table. Fixed names: nothing from outside ever reaches the SQL text.
constexpr std::array<const char*, kTables> kTableNames = {"users",         "devices",   "refresh_tokens",
                                                          "sessions",      "push",      "push_subscriptions",
                                                          "snapshots",     "approvals"};

}  // namespace

struct Store::Db {
    std::unique_ptr<sqlite3, SqliteClose> handle;
    std::array<Statement, kTables> upserts;
    std::array<Statement, kTables> deletes;

    bool exec(const char* sql) { return sqlite3_exec(handle.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    Statement prepare(const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(handle.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return nullptr;
        return Statement(raw);
    }

    static bool run(sqlite3_stmt* stmt, const std::string& key, const std::string* value) {
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        if (value) sqlite3_bind_text(stmt, 2, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
        return sqlite3_step(stmt) == SQLITE_DONE;
    }

    // The whole-state rows of the first database layout (one JSON array per kind), if any.
    std::optional<std::string> legacyValue(const char* key) {
        auto stmt = prepare("SELECT value FROM state WHERE key = ?1");
        if (!stmt) return std::nullopt;
        sqlite3_bind_text(stmt.get(), 1, key, -1, SQLITE_STATIC);
        if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        return text ? std::optional<std::string>(text) : std::nullopt;
    }
};

Store::Store() = default;
Store::~Store() = default;

const UserRow* Store::userByEmail(const std::string& email) const {
    for (const auto& [id, user] : users)
        if (user.email == email) return &user;
    return nullptr;
}

std::vector<const DeviceRow*> Store::devicesOf(const std::string& userId) const {
    std::vector<const DeviceRow*> out;
    for (const auto& [id, device] : devices)
        if (device.userId == userId) out.push_back(&device);
    return out;
}

void Store::touch(Table table, const std::string& key) {
    if (db_) touched_.emplace(table, key);
}

void Store::touchSubscription(const std::string& subscriber, const std::string& host) {
    touch(Table::subscriptions, subscriptionKey(subscriber, host));
}

void Store::putRefreshToken(const std::string& hash, RefreshRow row, TimePoint now) {
    refreshExpiry_.emplace(row.expiresAt, hash);
    refreshTokens[hash] = std::move(row);
    touchRefreshToken(hash);
    pruneExpiredRefreshTokens(now);
}

std::size_t Store::pruneExpiredRefreshTokens(TimePoint now) {
    std::size_t dropped = 0;
    while (!refreshExpiry_.empty() && refreshExpiry_.begin()->first < now) {
        const auto [expiry, hash] = *refreshExpiry_.begin();
        refreshExpiry_.erase(refreshExpiry_.begin());
        auto token = refreshTokens.find(hash);
        if (token == refreshTokens.end() || token->second.expiresAt != expiry) continue;
        refreshTokens.erase(token);
        touchRefreshToken(hash);
        ++dropped;
    }
    return dropped;
}

SessionRow& Store::addSession(const std::string& id, const std::string& userId, TimePoint now) {
    std::vector<std::map<std::string, SessionRow>::iterator> mine;
    for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (it->second.userId == userId) mine.push_back(it);
    if (mine.size() >= kMaxSessionsPerAccount) {
        std::sort(mine.begin(), mine.end(), [](auto a, auto b) { return a->second.startedAt < b->second.startedAt; });
        for (std::size_t i = 0; i + kMaxSessionsPerAccount <= mine.size(); ++i) {
            touchSession(mine[i]->first);
            sessions.erase(mine[i]);
        }
    }
    SessionRow& row = sessions[id];
    row.id = id;
    row.userId = userId;
    row.startedAt = now;
    touchSession(id);
    return row;
}

void Store::eraseDevice(const std::string& id) {
    for (auto it = refreshTokens.begin(); it != refreshTokens.end();) {
        if (it->second.deviceId == id) {
            touchRefreshToken(it->first);
            it = refreshTokens.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = pushSubscriptions.begin(); it != pushSubscriptions.end();) {
        if (it->first == id || it->second == id) {
            touchSubscription(it->first, it->second);
            it = pushSubscriptions.erase(it);
        } else {
            ++it;
        }
    }
    devices.erase(id);
    snapshots.erase(id);
    pushRegistrations.erase(id);
    touchDevice(id);
    touchSnapshot(id);
    touchPush(id);
}

void Store::loadRow(Table table, const std::string& key, const json& j) {
    if (!j.is_object()) return;
    switch (table) {
    case Table::users: {
        UserRow u{getText(j, "id"), getText(j, "email"), getOpt<std::string>(j, "displayName"),
                  dateFrom(j.value("createdAt", json()))};
        if (!u.id.empty()) users[u.id] = u;
        break;
    }
    case Table::devices:
        if (auto d = deviceFrom(j)) devices[d->id] = *d;
        break;
    case Table::refreshTokens: {
        RefreshRow r{getText(j, "userId"), getOpt<std::string>(j, "deviceId"), dateFrom(j.value("expiresAt", json())),
                     getOpt<bool>(j, "revoked").value_or(false)};
        const auto hash = getText(j, "hash");
        if (!hash.empty()) {
            refreshExpiry_.emplace(r.expiresAt, hash);
            refreshTokens[hash] = r;
        }
        break;
    }
    case Table::sessions: {
        auto s = sessionFrom(j);
        if (!s.id.empty()) sessions[s.id] = s;
        break;
    }
    case Table::push:
        pushRegistrations[getText(j, "deviceId")] =
            PushRegistration{getText(j, "token"), getText(j, "environment"), getOpt<std::string>(j, "bundleId")};
        break;
    case Table::subscriptions: {
        const auto newline = key.find('\n');
        if (newline != std::string::npos) pushSubscriptions.emplace(key.substr(0, newline), key.substr(newline + 1));
        break;
    }
    case Table::snapshots:
        if (auto bytes = base64Decode(getText(j, "jpegBase64")))
            snapshots[getText(j, "deviceId")] = SnapshotRow{*bytes, dateFrom(j.value("updatedAt", json()))};
        break;
    case Table::approvals: {
        auto a = approvalFrom(j);
        if (!a.id.empty()) approvals.push_back(a);
        break;
    }
    }
}

std::string Store::openDatabase(const std::string& path) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : "cannot open database";
        if (raw) sqlite3_close(raw);
        return message;
    }
    auto db = std::make_unique<Db>();
    db->handle.reset(raw);
    // WAL: readers of the file (a test, sqlite3 at the shell) never wait for a write, nor it for them.
    sqlite3_busy_timeout(raw, 2000);
    if (!db->exec("PRAGMA journal_mode=WAL") || !db->exec("PRAGMA synchronous=NORMAL")) return sqlite3_errmsg(raw);
    for (std::size_t t = 0; t < kTables; ++t) {
        const std::string name = kTableNames[t];
        if (!db->exec(("CREATE TABLE IF NOT EXISTS " + name + "(key TEXT PRIMARY KEY, value TEXT NOT NULL)").c_str()))
            return sqlite3_errmsg(raw);
        db->upserts[t] = db->prepare("INSERT OR REPLACE INTO " + name + "(key, value) VALUES (?1, ?2)");
        db->deletes[t] = db->prepare("DELETE FROM " + name + " WHERE key = ?1");
        if (!db->upserts[t] || !db->deletes[t]) return sqlite3_errmsg(raw);
        auto select = db->prepare("SELECT key, value FROM " + name);
        if (!select) return sqlite3_errmsg(raw);
        while (sqlite3_step(select.get()) == SQLITE_ROW) {
            const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
            if (key && value) loadRow(static_cast<Table>(t), key, json::parse(value, nullptr, false));
        }
    }

    // A file of the first layout keeps the whole state as one JSON array per kind: move it into
    // the tables once.
    constexpr std::array<const char*, kTables> kLegacyKeys = {"users",    "devices",           "refreshTokens",
                                                              "sessions", "push",              "pushSubscriptions",
                                                              "snapshots", "approvals"};
    bool migrated = false;
    for (std::size_t t = 0; t < kTables; ++t) {
        auto text = db->legacyValue(kLegacyKeys[t]);
        if (!text) continue;
        migrated = true;
        auto rows = json::parse(*text, nullptr, false);
        if (!rows.is_array()) continue;
        for (const auto& row : rows) {
            if (static_cast<Table>(t) == Table::subscriptions) {
                if (row.is_array() && row.size() == 2 && row[0].is_string() && row[1].is_string())
                    loadRow(Table::subscriptions, subscriptionKey(row[0].get<std::string>(), row[1].get<std::string>()),
                            json::object());
            } else {
                loadRow(static_cast<Table>(t), "", row);
            }
        }
    }
    db_ = std::move(db);
    if (migrated) {
        for (const auto& [id, x] : users) touchUser(id);
        for (const auto& [id, x] : devices) touchDevice(id);
        for (const auto& [hash, x] : refreshTokens) touchRefreshToken(hash);
        for (const auto& [id, x] : sessions) touchSession(id);
        for (const auto& [id, x] : pushRegistrations) touchPush(id);
        for (const auto& [subscriber, host] : pushSubscriptions) touchSubscription(subscriber, host);
        for (const auto& [id, x] : snapshots) touchSnapshot(id);
        for (const auto& x : approvals) touchApproval(x.id);
        save();
        db_->exec("DROP TABLE IF EXISTS state");
    }
    pruneExpiredRefreshTokens(std::chrono::system_clock::now());
    save();
    return {};
}

void Store::save() {
    if (!db_ || touched_.empty()) return;
    db_->exec("BEGIN");
    for (const auto& [table, key] : touched_) {
        const auto t = static_cast<std::size_t>(table);
        std::optional<std::string> value;
        switch (table) {
        case Table::users:
            if (auto it = users.find(key); it != users.end()) value = rowText(userJson(it->second));
            break;
        case Table::devices:
            if (auto it = devices.find(key); it != devices.end()) value = rowText(deviceJson(it->second));
            break;
        case Table::refreshTokens:
            if (auto it = refreshTokens.find(key); it != refreshTokens.end()) value = rowText(refreshJson(key, it->second));
            break;
        case Table::sessions:
            if (auto it = sessions.find(key); it != sessions.end()) value = rowText(sessionJson(it->second));
            break;
        case Table::push:
            if (auto it = pushRegistrations.find(key); it != pushRegistrations.end())
                value = rowText(pushJson(key, it->second));
            break;
        case Table::subscriptions: {
            const auto newline = key.find('\n');
            if (newline != std::string::npos &&
                pushSubscriptions.count({key.substr(0, newline), key.substr(newline + 1)}))
                value = "{}";
            break;
        }
        case Table::snapshots:
            if (auto it = snapshots.find(key); it != snapshots.end()) value = rowText(snapshotJson(key, it->second));
            break;
        case Table::approvals:
            for (const auto& a : approvals)
                if (a.id == key) value = rowText(approvalJson(a));
            break;
        }
        if (value) Db::run(db_->upserts[t].get(), key, &*value);
        else Db::run(db_->deletes[t].get(), key, nullptr);
    }
    db_->exec("COMMIT");
    touched_.clear();
}

}  // namespace zorv::devbackend
