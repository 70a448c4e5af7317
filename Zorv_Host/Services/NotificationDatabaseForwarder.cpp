#include "Zorv_Host/Services/NotificationDatabaseForwarder.hpp"

#include <plist/plist.h>
#include <sqlite3.h>

#include <array>
#include <cstdlib>

namespace zorv {
namespace {

constexpr const char* kTailQuery =
    "    SELECT r.rec_id, a.identifier, r.data, r.delivered_date\n"
    "    FROM record r\n"
    "    LEFT JOIN app a ON a.app_id = r.app_id\n"
    "    WHERE r.rec_id > ?\n"
    "    ORDER BY r.rec_id ASC\n"
    "    LIMIT 50";

// Nesting beyond this is not walked: real notification records are a few levels deep.
constexpr int kMaxWalkDepth = 32;

using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

std::optional<std::string> stringValue(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text) return std::nullopt;
    return std::string(text, length);
}

// An archived value: a string as it stands, or a reference into the archive's objects.
std::optional<std::string> resolve(plist_t value, plist_t objects, int depth) {
    if (!value || depth > 3) return std::nullopt;
    if (auto s = stringValue(value)) {
        if (*s == "$null") return std::nullopt;
        return s;
    }
    if (plist_get_node_type(value) == PLIST_UID && objects) {
        std::uint64_t index = 0;
        plist_get_uid_val(value, &index);
        if (index < plist_array_get_size(objects))
            return resolve(plist_array_get_item(objects, static_cast<std::uint32_t>(index)), objects, depth + 1);
    }
    return std::nullopt;
}

// The first present key wins, even when its value turns out unusable.
plist_t firstPresent(plist_t dict, const char* a, const char* b) {
    if (plist_t v = plist_dict_get_item(dict, a)) return v;
    return plist_dict_get_item(dict, b);
}

struct Best {
    int score = 0;
    NotificationDatabaseForwarder::Content content;
};

void scoreDictionary(plist_t dict, plist_t objects, Best& best) {
    NotificationDatabaseForwarder::Content c;
    auto pick = [&](const char* a, const char* b) -> std::optional<std::string> {
        plist_t raw = firstPresent(dict, a, b);
        // Outside an archive only plain strings count.
        return objects ? resolve(raw, objects, 0) : (raw ? stringValue(raw) : std::nullopt);
    };
    c.title = pick("titl", "title");
    c.subtitle = pick("subt", "subtitle");
    c.body = pick("body", "msg");
    const int score = c.title.has_value() + c.subtitle.has_value() + c.body.has_value();
    if (score > best.score) best = Best{score, std::move(c)};
}

void walk(plist_t node, Best& best, int depth) {
    if (!node || depth > kMaxWalkDepth) return;
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_DICT) {
        scoreDictionary(node, nullptr, best);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) return;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key) break;
            std::free(key);
            walk(value, best, depth + 1);
        }
        std::free(it);
    } else if (type == PLIST_ARRAY) {
        const std::uint32_t n = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < n; ++i) walk(plist_array_get_item(node, i), best, depth + 1);
    }
}

}  // namespace

std::vector<std::filesystem::path> NotificationDatabaseForwarder::defaultCandidatePaths() {
    const char* home = std::getenv("HOME");
    const std::string base = home ? home : "";
    return {base + "/Library/Group Containers/group.com.apple.usernoted/db2/db"};
}

NotificationDatabaseForwarder::NotificationDatabaseForwarder(Executor executor, std::shared_ptr<Clock> clock,
                                             std::vector<std::filesystem::path> candidatePaths, AppNameLookup appName)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      candidatePaths_(std::move(candidatePaths)),
      appNameLookup_(std::move(appName)),
      db_(nullptr, &sqlite3_close) {}

NotificationDatabaseForwarder::~NotificationDatabaseForwarder() { stop(); }

NotificationDatabaseForwarder::Content NotificationDatabaseForwarder::parse(const std::string& blob) {
    if (blob.empty() || blob.size() > kMaxBlobBytes) return {};
    plist_t raw = nullptr;
    plist_from_memory(blob.data(), static_cast<std::uint32_t>(blob.size()), &raw);
    if (!raw) return {};
    PlistPtr root(raw, &plist_free);
    Best best;
    plist_t objects = plist_get_node_type(raw) == PLIST_DICT ? plist_dict_get_item(raw, "$objects") : nullptr;
    if (objects && plist_get_node_type(objects) == PLIST_ARRAY) {
        const std::uint32_t n = plist_array_get_size(objects);
        for (std::uint32_t i = 0; i < n; ++i) {
            plist_t element = plist_array_get_item(objects, i);
            if (element && plist_get_node_type(element) == PLIST_DICT) scoreDictionary(element, objects, best);
        }
    } else {
        walk(raw, best, 0);
    }
    return best.content;
}

void NotificationDatabaseForwarder::start(Sink sink) {
    stop();
    {
        std::lock_guard l(lock_);
        sink_ = std::move(sink);
    }
    std::optional<std::filesystem::path> path;
    for (const auto& candidate : candidatePaths_) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
            path = candidate;
            break;
        }
    }
    if (!path) {
        log_.error("notification db not found — forwarding disabled");
        return;
    }
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path->c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        log_.error("sqlite3_open_v2 failed (rc={}) — check Full Disk Access", pub(rc));
        if (handle) sqlite3_close(handle);
        return;
    }
    db_.reset(handle);
    sqlite3_busy_timeout(handle, 250);

    lastRowId_ = 0;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT MAX(rec_id) FROM record", -1, &raw, nullptr) == SQLITE_OK) {
        StmtPtr stmt(raw, &sqlite3_finalize);
        if (sqlite3_step(raw) == SQLITE_ROW) lastRowId_ = std::max<std::int64_t>(sqlite3_column_int64(raw, 0), 0);
    } else if (raw) {
        sqlite3_finalize(raw);
    }
    log_.info("tail started at rowId={}", pub(lastRowId_));

    timer_.start(
        executor_,
        [this](CancelToken token) -> Task<void> {
            // Cancelled by stop() and the destructor, so `this` outlives the loop.
            while (co_await clock_->sleep(kPollInterval, token)) poll();
        },
        "notification poll");
}

void NotificationDatabaseForwarder::stop() {
    timer_.cancel();
    db_.reset();
    std::lock_guard l(lock_);
    sink_ = nullptr;
}

void NotificationDatabaseForwarder::poll() {
    if (!db_) return;
    Sink sink;
    {
        std::lock_guard l(lock_);
        sink = sink_;
    }
    if (!sink) return;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), kTailQuery, -1, &raw, nullptr) != SQLITE_OK) {
        log_.error("prepare failed: {}", pub(std::string(sqlite3_errmsg(db_.get()))));
        if (raw) sqlite3_finalize(raw);
        return;
    }
    StmtPtr stmt(raw, &sqlite3_finalize);
    sqlite3_bind_int64(raw, 1, lastRowId_);
    std::int64_t maxSeen = lastRowId_;
    std::vector<ControlMessage::HostNotification> collected;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        const std::int64_t recId = sqlite3_column_int64(raw, 0);
        std::optional<std::string> bundleId;
        if (sqlite3_column_type(raw, 1) != SQLITE_NULL) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
            if (text) bundleId.emplace(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
        }
        const void* blob = sqlite3_column_blob(raw, 2);
        const int blobBytes = sqlite3_column_bytes(raw, 2);
        const double delivered = sqlite3_column_double(raw, 3);
        maxSeen = std::max(maxSeen, recId);
        if (!blob || blobBytes <= 0) continue;
        auto content = parse(std::string(static_cast<const char*>(blob), static_cast<std::size_t>(blobBytes)));
        if (!content.title && !content.subtitle && !content.body) continue;
        ControlMessage::HostNotification n;
        n.id = "n_" + std::to_string(recId);
        n.appBundleId = bundleId;
        if (bundleId) n.appName = displayName(*bundleId);
        n.title = std::move(content.title);
        n.subtitle = std::move(content.subtitle);
        n.body = std::move(content.body);
        n.deliveredAt = delivered > 0
                            ? delivered + kReferenceDateOffset
                            : std::chrono::duration<double>(clock_->wall().time_since_epoch()).count();
        collected.push_back(std::move(n));
    }
    lastRowId_ = maxSeen;
    for (const auto& n : collected) sink(n);
    if (!collected.empty())
        log_.info("forwarded {} notifications (maxRowId={})", pub(collected.size()), pub(lastRowId_));
}

std::optional<std::string> NotificationDatabaseForwarder::displayName(const std::string& bundleId) {
    if (auto it = appNameCache_.find(bundleId); it != appNameCache_.end()) return it->second;
    if (!appNameLookup_) return std::nullopt;
    auto name = appNameLookup_(bundleId);
    if (name) appNameCache_[bundleId] = *name;
    return name;
}

}  // namespace zorv
