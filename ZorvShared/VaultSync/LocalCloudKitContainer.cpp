#include "ZorvShared/VaultSync/LocalCloudKitContainer.hpp"

#include <sqlite3.h>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "Platform/BlockingCall.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"

namespace zorv {

namespace {

using CkJson = nlohmann::json;
using CkStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

constexpr const char* kCloudKitSchema =
    "CREATE TABLE IF NOT EXISTS records(name TEXT PRIMARY KEY, type TEXT NOT NULL, fields TEXT NOT NULL,"
    " change_tag TEXT NOT NULL, modified_ms INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS assets(record TEXT NOT NULL, field TEXT NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(record, field));"
    "CREATE TABLE IF NOT EXISTS subscriptions(id TEXT PRIMARY KEY, record_type TEXT NOT NULL,"
    " on_create INTEGER NOT NULL, on_update INTEGER NOT NULL, on_delete INTEGER NOT NULL,"
    " content_available INTEGER NOT NULL);";

CloudKitError sqliteError(sqlite3* db, int rc) {
    const std::string message = std::string("local CloudKit database: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return CloudKitError::of(CloudKitErrorCode::zoneBusy, message);
    return CloudKitError::of(CloudKitErrorCode::internalError, message);
}

std::int64_t cloudKitMillis(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
std::chrono::system_clock::time_point cloudKitDateFromMillis(std::int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

CkJson encodeCloudKitValue(const CloudKitValue& value) {
    return std::visit(
        [](const auto& v) -> CkJson {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) return {{"t", "int"}, {"v", v}};
            else if constexpr (std::is_same_v<T, double>) return {{"t", "double"}, {"v", v}};
            else if constexpr (std::is_same_v<T, std::string>) return {{"t", "string"}, {"v", v}};
            else if constexpr (std::is_same_v<T, CloudKitBytes>) return {{"t", "bytes"}, {"v", base64Encode(v.bytes)}};
            else if constexpr (std::is_same_v<T, CloudKitAsset>) return {{"t", "asset"}};
            else return {{"t", "date"}, {"v", cloudKitMillis(v)}};
        },
        value);
}

// One stored field; nothing for a shape this store never writes (a damaged row loses that field).
std::optional<CloudKitValue> decodeCloudKitValue(const CkJson& j) {
    if (!j.is_object()) return std::nullopt;
    auto t = j.find("t");
    auto v = j.find("v");
    if (t == j.end() || !t->is_string()) return std::nullopt;
    const std::string type = t->get<std::string>();
    const bool hasValue = v != j.end();
    if (type == "int" && hasValue && v->is_number_integer()) return CloudKitValue(v->get<std::int64_t>());
    if (type == "double" && hasValue && v->is_number()) return CloudKitValue(v->get<double>());
    if (type == "string" && hasValue && v->is_string()) return CloudKitValue(v->get<std::string>());
    if (type == "date" && hasValue && v->is_number_integer()) return CloudKitValue(cloudKitDateFromMillis(v->get<std::int64_t>()));
    if (type == "bytes" && hasValue && v->is_string()) {
        if (auto bytes = base64Decode(v->get<std::string>())) return CloudKitValue(CloudKitBytes{std::move(*bytes)});
    }
    return std::nullopt;
}

}  // namespace

struct LocalCloudKitContainer::Store {
    std::filesystem::path databaseFile;
    std::filesystem::path assetCacheFolder;
    std::mutex mutex;
    sqlite3* db = nullptr;

    ~Store() {
        if (db) sqlite3_close(db);
    }

    // Opens the file and its tables on first use; a file that is not a database fails every call.
    Result<sqlite3*, CloudKitError> open() {
        if (db) return db;
        sqlite3* handle = nullptr;
        const int rc = sqlite3_open_v2(databaseFile.c_str(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            auto e = sqliteError(handle, rc);
            if (handle) sqlite3_close(handle);
            return fail(e);
        }
        sqlite3_busy_timeout(handle, 2000);
        const int schema = sqlite3_exec(handle, kCloudKitSchema, nullptr, nullptr, nullptr);
        if (schema != SQLITE_OK) {
            auto e = sqliteError(handle, schema);
            sqlite3_close(handle);
            return fail(e);
        }
        db = handle;
        return db;
    }

    Result<CkStatement, CloudKitError> prepare(const char* sql) {
        sqlite3_stmt* raw = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        if (rc != SQLITE_OK) {
            if (raw) sqlite3_finalize(raw);
            return fail(sqliteError(db, rc));
        }
        return CkStatement(raw, &sqlite3_finalize);
    }

    static void bindText(sqlite3_stmt* s, int i, const std::string& text) {
        sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    static std::string columnText(sqlite3_stmt* s, int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
    }

    Result<CloudKitRecord, CloudKitError> fetch(const std::string& name) {
        std::lock_guard lock(mutex);
        auto opened = open();
        if (!opened) return fail(opened.error());
        auto stmt = prepare("SELECT type, fields, change_tag, modified_ms FROM records WHERE name = ?");
        if (!stmt) return fail(stmt.error());
        bindText(stmt->get(), 1, name);
        const int rc = sqlite3_step(stmt->get());
        if (rc == SQLITE_DONE) return fail(CloudKitError::of(CloudKitErrorCode::unknownItem, "Record not found"));
        if (rc != SQLITE_ROW) return fail(sqliteError(db, rc));
        CloudKitRecord record;
        record.recordName = name;
        record.recordType = columnText(stmt->get(), 0);
        record.changeTag = columnText(stmt->get(), 2);
        if (record.changeTag->empty()) record.changeTag.reset();
        if (sqlite3_column_type(stmt->get(), 3) == SQLITE_INTEGER)
            record.modificationDate = cloudKitDateFromMillis(sqlite3_column_int64(stmt->get(), 3));
        std::vector<std::string> assetFields;
        if (static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 1)) <= maxFieldsTextBytes) {
            const CkJson fields = CkJson::parse(columnText(stmt->get(), 1), nullptr, false);
            if (fields.is_object()) {
                for (const auto& [key, value] : fields.items()) {
                    if (value.is_object() && value.value("t", "") == "asset") {
                        assetFields.push_back(key);
                    } else if (auto decoded = decodeCloudKitValue(value)) {
                        record.fields.emplace(key, std::move(*decoded));
                    }
                }
            }
        }
        for (const std::string& field : assetFields) {
            if (auto path = copyAsset(name, field)) record.fields.emplace(field, CloudKitAsset{*path});
        }
        return record;
    }

    // Copies an asset into this device's cache folder; nothing when it is missing or too large.
    std::optional<std::filesystem::path> copyAsset(const std::string& record, const std::string& field) {
        auto stmt = prepare("SELECT data FROM assets WHERE record = ? AND field = ?");
        if (!stmt) return std::nullopt;
        bindText(stmt->get(), 1, record);
        bindText(stmt->get(), 2, field);
        if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::nullopt;
        const int size = sqlite3_column_bytes(stmt->get(), 0);
        if (size < 0 || static_cast<std::size_t>(size) > maxAssetBytes) return std::nullopt;
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt->get(), 0));
        const std::string bytes = data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
        const auto path = assetCacheFolder / (hexEncode(record) + "-" + hexEncode(field) + ".asset");
        if (!writeFileAtomically(path, bytes)) return std::nullopt;
        return path;
    }

    struct Saved {
        CloudKitRecord record;
        bool created = false;
        std::vector<std::string> subscriptions;  // those that fire for this save
    };

    Result<Saved, CloudKitError> save(CloudKitRecord record, CloudKitSavePolicy policy,
                                      std::chrono::system_clock::time_point now) {
        // Assets are read before anything is written: a missing file fails the save.
        std::map<std::string, std::string> assets;
        CkJson fields = CkJson::object();
        for (const auto& [key, value] : record.fields) {
            if (const auto* asset = std::get_if<CloudKitAsset>(&value)) {
                auto bytes = readWholeFile(asset->fileURL, maxAssetBytes);
                if (!bytes) return fail(CloudKitError::of(CloudKitErrorCode::assetFileNotFound, bytes.error().description));
                assets.emplace(key, std::move(*bytes));
            }
            fields[key] = encodeCloudKitValue(value);
        }
        std::lock_guard lock(mutex);
        auto opened = open();
        if (!opened) return fail(opened.error());
        if (int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK)
            return fail(sqliteError(db, rc));
        auto result = saveInTransaction(std::move(record), policy, now, fields, assets);
        sqlite3_exec(db, result ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        return result;
    }

    Result<Saved, CloudKitError> saveInTransaction(CloudKitRecord record, CloudKitSavePolicy policy,
                                                   std::chrono::system_clock::time_point now, const CkJson& fields,
                                                   const std::map<std::string, std::string>& assets) {
        Saved saved;
        auto existing = prepare("SELECT change_tag FROM records WHERE name = ?");
        if (!existing) return fail(existing.error());
        bindText(existing->get(), 1, record.recordName);
        const int found = sqlite3_step(existing->get());
        if (found != SQLITE_ROW && found != SQLITE_DONE) return fail(sqliteError(db, found));
        saved.created = found == SQLITE_DONE;
        // Only the "unchanged" policy compares tags; the others overwrite every field they carry.
        if (policy == CloudKitSavePolicy::ifServerRecordUnchanged && !saved.created &&
            record.changeTag != std::optional<std::string>(columnText(existing->get(), 0))) {
            return fail(CloudKitError::of(CloudKitErrorCode::serverRecordChanged, "The record was changed on the server"));
        }
        record.changeTag = makeUuidString().substr(0, 8);
        record.modificationDate = now;

        auto insert = prepare("INSERT OR REPLACE INTO records(name, type, fields, change_tag, modified_ms) VALUES(?,?,?,?,?)");
        if (!insert) return fail(insert.error());
        bindText(insert->get(), 1, record.recordName);
        bindText(insert->get(), 2, record.recordType);
        bindText(insert->get(), 3, fields.dump(-1, ' ', false, CkJson::error_handler_t::replace));
        bindText(insert->get(), 4, *record.changeTag);
        sqlite3_bind_int64(insert->get(), 5, cloudKitMillis(now));
        if (int rc = sqlite3_step(insert->get()); rc != SQLITE_DONE) return fail(sqliteError(db, rc));

        auto clear = prepare("DELETE FROM assets WHERE record = ?");
        if (!clear) return fail(clear.error());
        bindText(clear->get(), 1, record.recordName);
        if (int rc = sqlite3_step(clear->get()); rc != SQLITE_DONE) return fail(sqliteError(db, rc));
        for (const auto& [field, bytes] : assets) {
            auto add = prepare("INSERT INTO assets(record, field, data) VALUES(?,?,?)");
            if (!add) return fail(add.error());
            bindText(add->get(), 1, record.recordName);
            bindText(add->get(), 2, field);
            sqlite3_bind_blob64(add->get(), 3, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            if (int rc = sqlite3_step(add->get()); rc != SQLITE_DONE) return fail(sqliteError(db, rc));
        }

        auto subs = prepare(saved.created ? "SELECT id FROM subscriptions WHERE record_type = ? AND on_create != 0"
                                          : "SELECT id FROM subscriptions WHERE record_type = ? AND on_update != 0");
        if (!subs) return fail(subs.error());
        bindText(subs->get(), 1, record.recordType);
        while (sqlite3_step(subs->get()) == SQLITE_ROW) saved.subscriptions.push_back(columnText(subs->get(), 0));
        saved.record = std::move(record);
        return saved;
    }

    Result<CloudKitQuerySubscription, CloudKitError> fetchSubscription(const std::string& id) {
        std::lock_guard lock(mutex);
        auto opened = open();
        if (!opened) return fail(opened.error());
        auto stmt = prepare(
            "SELECT record_type, on_create, on_update, on_delete, content_available FROM subscriptions WHERE id = ?");
        if (!stmt) return fail(stmt.error());
        bindText(stmt->get(), 1, id);
        const int rc = sqlite3_step(stmt->get());
        if (rc == SQLITE_DONE) return fail(CloudKitError::of(CloudKitErrorCode::unknownItem, "Subscription not found"));
        if (rc != SQLITE_ROW) return fail(sqliteError(db, rc));
        CloudKitQuerySubscription s;
        s.subscriptionID = id;
        s.recordType = columnText(stmt->get(), 0);
        s.firesOnRecordCreation = sqlite3_column_int(stmt->get(), 1) != 0;
        s.firesOnRecordUpdate = sqlite3_column_int(stmt->get(), 2) != 0;
        s.firesOnRecordDeletion = sqlite3_column_int(stmt->get(), 3) != 0;
        s.shouldSendContentAvailable = sqlite3_column_int(stmt->get(), 4) != 0;
        return s;
    }

    Result<void, CloudKitError> saveSubscription(const CloudKitQuerySubscription& s) {
        std::lock_guard lock(mutex);
        auto opened = open();
        if (!opened) return fail(opened.error());
        auto stmt = prepare("INSERT OR REPLACE INTO subscriptions(id, record_type, on_create, on_update, on_delete,"
                            " content_available) VALUES(?,?,?,?,?,?)");
        if (!stmt) return fail(stmt.error());
        bindText(stmt->get(), 1, s.subscriptionID);
        bindText(stmt->get(), 2, s.recordType);
        sqlite3_bind_int(stmt->get(), 3, s.firesOnRecordCreation);
        sqlite3_bind_int(stmt->get(), 4, s.firesOnRecordUpdate);
        sqlite3_bind_int(stmt->get(), 5, s.firesOnRecordDeletion);
        sqlite3_bind_int(stmt->get(), 6, s.shouldSendContentAvailable);
        if (int rc = sqlite3_step(stmt->get()); rc != SQLITE_DONE) return fail(sqliteError(db, rc));
        return {};
    }
};

std::shared_ptr<void> LocalCloudKitPushCenter::listen(const std::filesystem::path& database, Executor executor,
                                                      const void* owner, Listener listener) {
    auto entry = std::make_shared<Entry>(
        Entry{database, std::move(executor), std::make_shared<Listener>(std::move(listener)), owner});
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return entry;
}

void LocalCloudKitPushCenter::post(const std::filesystem::path& database, const void* sender,
                                   const CloudKitNotification& notification) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const std::weak_ptr<Entry>& e) { return e.expired(); });
        for (const auto& weak : entries_) {
            auto e = weak.lock();
            if (e && e->database == database && e->owner != sender) targets.push_back(e);
        }
    }
    for (const auto& e : targets) {
        std::weak_ptr<Listener> listener = e->listener;
        boost::asio::post(e->executor, [listener, notification] {
            if (auto l = listener.lock()) (*l)(notification);
        });
    }
}

LocalCloudKitContainer::LocalCloudKitContainer(Executor executor, Options options)
    : executor_(std::move(executor)), options_(std::move(options)), store_(std::make_shared<Store>()) {
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
    if (!options_.pool) options_.pool = &BlockingPool::shared();
    store_->databaseFile = options_.databaseFile;
    store_->assetCacheFolder = options_.assetCacheFolder;
}

LocalCloudKitContainer::~LocalCloudKitContainer() = default;

std::optional<CloudKitError> LocalCloudKitContainer::beginOperation(Operation operation) {
    ++calls_[operation];
    auto it = faults_.find(operation);
    if (it == faults_.end() || it->second.empty()) return std::nullopt;
    CloudKitError e = std::move(it->second.front());
    it->second.pop_front();
    return e;
}

void LocalCloudKitContainer::addNotificationListener(std::function<void(const CloudKitNotification&)> listener) {
    if (!options_.pushCenter) return;
    listenerTokens_.push_back(options_.pushCenter->listen(options_.databaseFile, executor_, this, std::move(listener)));
}

Task<Result<CloudKitAccountStatus, CloudKitError>> LocalCloudKitContainer::accountStatus() {
    if (auto fault = beginOperation(Operation::accountStatus)) co_return fail(*fault);
    co_return accountStatus_;
}

Task<Result<CloudKitRecord, CloudKitError>> LocalCloudKitContainer::fetchRecord(std::string recordName) {
    if (auto fault = beginOperation(Operation::fetchRecord)) co_return fail(*fault);
    if (accountStatus_ != CloudKitAccountStatus::available)
        co_return fail(CloudKitError::of(CloudKitErrorCode::notAuthenticated, "No iCloud account"));
    auto store = store_;
    auto job = [store, recordName] { return store->fetch(recordName); };
    co_return co_await runBlocking(*options_.pool, job);
}

Task<Result<CloudKitRecord, CloudKitError>> LocalCloudKitContainer::saveRecord(CloudKitRecord record,
                                                                               CloudKitSavePolicy policy) {
    if (auto fault = beginOperation(Operation::saveRecord)) co_return fail(*fault);
    if (accountStatus_ != CloudKitAccountStatus::available)
        co_return fail(CloudKitError::of(CloudKitErrorCode::notAuthenticated, "No iCloud account"));
    auto store = store_;
    const auto now = options_.clock->wall();
    auto job = [store, record = std::move(record), policy, now]() mutable {
        return store->save(std::move(record), policy, now);
    };
    auto saved = co_await runBlocking(*options_.pool, job);
    if (!saved) co_return fail(saved.error());
    if (options_.pushCenter) {
        for (const std::string& id : saved->subscriptions) {
            options_.pushCenter->post(options_.databaseFile, this,
                                      CloudKitNotification{options_.containerIdentifier, id,
                                                           saved->record.recordName, saved->created});
        }
    }
    co_return std::move(saved->record);
}

Task<Result<CloudKitQuerySubscription, CloudKitError>> LocalCloudKitContainer::fetchSubscription(
    std::string subscriptionID) {
    if (auto fault = beginOperation(Operation::fetchSubscription)) co_return fail(*fault);
    auto store = store_;
    auto job = [store, subscriptionID] { return store->fetchSubscription(subscriptionID); };
    co_return co_await runBlocking(*options_.pool, job);
}

Task<Result<void, CloudKitError>> LocalCloudKitContainer::saveSubscription(CloudKitQuerySubscription subscription) {
    if (auto fault = beginOperation(Operation::saveSubscription)) co_return fail(*fault);
    auto store = store_;
    auto job = [store, subscription] { return store->saveSubscription(subscription); };
    co_return co_await runBlocking(*options_.pool, job);
}

}  // namespace zorv
