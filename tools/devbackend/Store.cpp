#include "tools/devbackend/Store.hpp"

#include <sqlite3.h>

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

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

}  // namespace

struct Store::Db {
    std::unique_ptr<sqlite3, SqliteClose> handle;

    bool exec(const char* sql) { return sqlite3_exec(handle.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    bool put(const std::string& key, const std::string& value) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(handle.get(), "INSERT OR REPLACE INTO state(key, value) VALUES (?1, ?2)", -1,
                               &raw, nullptr) != SQLITE_OK)
            return false;
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        sqlite3_bind_text(raw, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(raw, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return sqlite3_step(raw) == SQLITE_DONE;
    }

    std::optional<std::string> get(const std::string& key) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(handle.get(), "SELECT value FROM state WHERE key = ?1", -1, &raw, nullptr) !=
            SQLITE_OK)
            return std::nullopt;
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        sqlite3_bind_text(raw, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(raw) != SQLITE_ROW) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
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

std::string Store::openDatabase(const std::string& path) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : "cannot open database";
        if (raw) sqlite3_close(raw);
        return message;
    }
    auto db = std::make_unique<Db>();
    db->handle.reset(raw);
    if (!db->exec("CREATE TABLE IF NOT EXISTS state(key TEXT PRIMARY KEY, value TEXT NOT NULL)"))
        return sqlite3_errmsg(raw);

    auto load = [&](const char* key) -> json {
        auto text = db->get(key);
        if (!text) return json::array();
        auto parsed = json::parse(*text, nullptr, false);
        return parsed.is_array() ? parsed : json::array();
    };
    for (const auto& j : load("users")) {
        if (!j.is_object()) continue;
        UserRow u{getText(j, "id"), getText(j, "email"), getOpt<std::string>(j, "displayName"),
                  dateFrom(j.value("createdAt", json()))};
        if (!u.id.empty()) users[u.id] = u;
    }
    for (const auto& j : load("devices")) {
        if (!j.is_object()) continue;
        DeviceRow d;
        d.id = getText(j, "id");
        d.userId = getText(j, "userId");
        auto kind = enumFromString<DeviceKind>(getText(j, "kind"));
        if (!kind) continue;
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
        if (!d.id.empty()) devices[d.id] = d;
    }
    for (const auto& j : load("refreshTokens")) {
        if (!j.is_object()) continue;
        RefreshRow r{getText(j, "userId"), getOpt<std::string>(j, "deviceId"),
                     dateFrom(j.value("expiresAt", json())), getOpt<bool>(j, "revoked").value_or(false)};
        const auto hash = getText(j, "hash");
        if (!hash.empty()) refreshTokens[hash] = r;
    }
    for (const auto& j : load("sessions")) {
        if (!j.is_object()) continue;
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
        if (!s.id.empty()) sessions[s.id] = s;
    }
    for (const auto& j : load("push")) {
        if (!j.is_object()) continue;
        pushRegistrations[getText(j, "deviceId")] =
            PushRegistration{getText(j, "token"), getText(j, "environment"), getOpt<std::string>(j, "bundleId")};
    }
    for (const auto& j : load("pushSubscriptions")) {
        if (j.is_array() && j.size() == 2 && j[0].is_string() && j[1].is_string())
            pushSubscriptions.emplace(j[0].get<std::string>(), j[1].get<std::string>());
    }
    for (const auto& j : load("snapshots")) {
        if (!j.is_object()) continue;
        if (auto bytes = base64Decode(getText(j, "jpegBase64")))
            snapshots[getText(j, "deviceId")] = SnapshotRow{*bytes, dateFrom(j.value("updatedAt", json()))};
    }
    for (const auto& j : load("approvals")) {
        if (!j.is_object()) continue;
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
        approvals.push_back(a);
    }
    db_ = std::move(db);
    return {};
}

void Store::save() {
    if (!db_) return;
    json u = json::array(), d = json::array(), r = json::array(), s = json::array(), p = json::array(),
         ps = json::array(), sn = json::array(), ap = json::array();
    for (const auto& [id, x] : users) {
        json j = {{"id", x.id}, {"email", x.email}, {"createdAt", dateText(x.createdAt)}};
        putOpt(j, "displayName", x.displayName);
        u.push_back(j);
    }
    for (const auto& [id, x] : devices) {
        json j = {{"id", x.id},           {"userId", x.userId},       {"kind", std::string(enumName(x.kind))},
                  {"name", x.name},       {"publicKey", x.publicKey}, {"trustStatus", std::string(enumName(x.trustStatus))},
                  {"isAgent", x.isAgent}};
        putOpt(j, "modelIdentifier", x.modelIdentifier);
        putOpt(j, "physicalDeviceKey", x.physicalDeviceKey);
        putOpt(j, "nativeWidth", x.nativeWidth);
        putOpt(j, "nativeHeight", x.nativeHeight);
        putOpt(j, "nativeScale", x.nativeScale);
        putDate(j, "lastSeenAt", x.lastSeenAt);
        putDate(j, "trustedAt", x.trustedAt);
        putDate(j, "blockedAt", x.blockedAt);
        putDate(j, "authRevokedAt", x.authRevokedAt);
        d.push_back(j);
    }
    for (const auto& [hash, x] : refreshTokens) {
        json j = {{"hash", hash}, {"userId", x.userId}, {"expiresAt", dateText(x.expiresAt)}, {"revoked", x.revoked}};
        putOpt(j, "deviceId", x.deviceId);
        r.push_back(j);
    }
    for (const auto& [id, x] : sessions) {
        json j = {{"id", x.id}, {"userId", x.userId}, {"transport", x.transport},
                  {"startedAt", dateText(x.startedAt)}, {"lastStats", x.lastStatsJson}};
        putDate(j, "endedAt", x.endedAt);
        putOpt(j, "disconnectReason", x.disconnectReason);
        putOpt(j, "clientDeviceId", x.clientDeviceId);
        putOpt(j, "hostDeviceId", x.hostDeviceId);
        s.push_back(j);
    }
    for (const auto& [deviceId, x] : pushRegistrations) {
        json j = {{"deviceId", deviceId}, {"token", x.token}, {"environment", x.environment}};
        putOpt(j, "bundleId", x.bundleId);
        p.push_back(j);
    }
    for (const auto& [subscriber, host] : pushSubscriptions) ps.push_back(json::array({subscriber, host}));
    for (const auto& [deviceId, x] : snapshots)
        sn.push_back({{"deviceId", deviceId}, {"jpegBase64", base64Encode(x.jpeg)}, {"updatedAt", dateText(x.updatedAt)}});
    for (const auto& x : approvals) {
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
        ap.push_back(j);
    }
    db_->exec("BEGIN");
    db_->put("users", u.dump());
    db_->put("devices", d.dump());
    db_->put("refreshTokens", r.dump());
    db_->put("sessions", s.dump());
    db_->put("push", p.dump());
    db_->put("pushSubscriptions", ps.dump());
    db_->put("snapshots", sn.dump());
    db_->put("approvals", ap.dump());
    db_->exec("COMMIT");
}

}  // namespace zorv::devbackend
