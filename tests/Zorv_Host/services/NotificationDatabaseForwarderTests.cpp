#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Platform/Logger.hpp"
#include "Zorv_Host/Services/NotificationDatabaseForwarder.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Content = NotificationDatabaseForwarder::Content;

// ---- property-list builders ----------------------------------------------------------------

std::string toBinary(plist_t p) {
    char* bin = nullptr;
    std::uint32_t len = 0;
    plist_to_bin(p, &bin, &len);
    std::string out(bin, len);
    free(bin);
    plist_free(p);
    return out;
}

plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
    plist_t d = plist_new_dict();
    for (auto& [k, v] : items) plist_dict_set_item(d, k, v);
    return d;
}
plist_t str(const char* s) { return plist_new_string(s); }
plist_t uid(std::uint64_t i) { return plist_new_uid(i); }
plist_t array(std::initializer_list<plist_t> items) {
    plist_t a = plist_new_array();
    for (auto* v : items) plist_array_append_item(a, v);
    return a;
}
// A keyed archive whose "$objects" holds the given elements.
std::string archive(std::initializer_list<plist_t> objects) {
    return toBinary(dict({{"$archiver", str("NSKeyedArchiver")}, {"$objects", array(objects)}, {"$top", dict({{"root", uid(1)}})}}));
}
std::string notificationArchive(const char* title, const char* body) {
    return archive({str("$null"), dict({{"titl", uid(2)}, {"body", uid(3)}}), str(title), str(body)});
}

TEST(NotificationDatabaseForwarderParseTest, ArchivesAndPlainPropertyLists) {
    struct Case {
        const char* name;
        std::string blob;
        Content expected;
    };
    const std::vector<Case> cases{
        {"title and body by reference", notificationArchive("Hi", "There"), {"Hi", std::nullopt, "There"}},
        {"$null title", archive({str("$null"), dict({{"titl", uid(0)}, {"body", uid(2)}}), str("only body")}),
         {std::nullopt, std::nullopt, "only body"}},
        {"best-scoring element wins",
         archive({str("$null"), dict({{"body", uid(3)}}), dict({{"titl", uid(4)}, {"body", uid(3)}}), str("B"), str("T")}),
         {"T", std::nullopt, "B"}},
        {"equal scores: the first",
         archive({str("$null"), dict({{"body", uid(3)}}), dict({{"msg", uid(4)}}), str("first"), str("second")}),
         {std::nullopt, std::nullopt, "first"}},
        {"a present key wins even when unusable",
         archive({str("$null"), dict({{"titl", uid(99)}, {"title", str("fallback")}, {"subt", str("S")}})}),
         {std::nullopt, "S", std::nullopt}},
        {"long or circular references stop",
         archive({str("$null"), dict({{"titl", uid(2)}, {"body", uid(1)}}), uid(3), uid(4), uid(5), str("deep")}),
         {}},
        {"plain nested dictionary",
         toBinary(dict({{"aps", array({dict({{"title", str("Plain")}, {"msg", str("Message")}, {"n", plist_new_uint(1)}})})}})),
         {"Plain", std::nullopt, "Message"}},
        {"plain ignores references", toBinary(dict({{"title", uid(1)}, {"subtitle", str("Sub")}})), {std::nullopt, "Sub", std::nullopt}},
        {"not a property list", "hello, world", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NotificationDatabaseForwarder::parse(c.blob), c.expected);
    }
}

// ---- the forwarder over a fixture database ----------------------------------------------------

class NotificationDatabaseForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zorv-notifications-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "db";
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
        exec("CREATE TABLE app (app_id INTEGER PRIMARY KEY, identifier TEXT);"
             "CREATE TABLE record (rec_id INTEGER PRIMARY KEY, app_id INTEGER, data BLOB, delivered_date REAL);"
             "INSERT INTO app VALUES (1, 'com.example.mail'), (2, 'com.example.unknown');");
        Logger::setSinkForTesting([this](const LogRecord& r) {
            if (r.category == "notifications") logs_.push_back(r.message);
        });
    }
    void TearDown() override {
        forwarder_.reset();
        Logger::setSinkForTesting({});
        sqlite3_close(db_);
        std::filesystem::remove_all(dir_);
    }
    void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_); }
    void insert(std::optional<std::int64_t> appId, const std::string& blob, double delivered = 700000000) {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO record (app_id, data, delivered_date) VALUES (?, ?, ?)", -1, &s, nullptr), SQLITE_OK);
        if (appId) sqlite3_bind_int64(s, 1, *appId);
        sqlite3_bind_blob(s, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(s, 3, delivered);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    void start(std::vector<std::filesystem::path> paths = {}) {
        if (paths.empty()) paths = {dir_ / "missing", path_};
        forwarder_ = std::make_unique<NotificationDatabaseForwarder>(io_.get_executor(), clock_, paths, [this](const std::string& id) {
            ++lookups_;
            return id == "com.example.mail" ? std::optional<std::string>("Mail") : std::nullopt;
        });
        forwarder_->start([this](const ControlMessage::HostNotification& n) { got_.push_back(n); });
        io_.poll();
    }
    std::vector<ControlMessage::HostNotification> nextPoll() {
        got_.clear();
        clock_->advance(NotificationDatabaseForwarder::kPollInterval, io_);
        return got_;
    }

    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::filesystem::path dir_, path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<NotificationDatabaseForwarder> forwarder_;
    std::vector<ControlMessage::HostNotification> got_;
    std::vector<std::string> logs_;
    int lookups_ = 0;
};

TEST_F(NotificationDatabaseForwarderTest, EmptyDatabaseForwardsTheFirstNotification) {
    start();
    EXPECT_EQ(forwarder_->lastRowId(), 0);
    EXPECT_EQ(logs_.at(0), "tail started at rowId=0");
    insert(1, notificationArchive("New mail", "From Ann"));
    auto got = nextPoll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, "n_1");
    EXPECT_EQ(got[0].appBundleId, "com.example.mail");
    EXPECT_EQ(got[0].appName, "Mail");
    EXPECT_EQ(got[0].title, "New mail");
    EXPECT_EQ(got[0].body, "From Ann");
    EXPECT_EQ(got[0].subtitle, std::nullopt);
    EXPECT_DOUBLE_EQ(got[0].deliveredAt, 700000000 + 978307200.0);
    EXPECT_EQ(logs_.back(), "forwarded 1 notifications (maxRowId=1)");
}

TEST_F(NotificationDatabaseForwarderTest, BacklogIsSkippedAndNewRowsArriveInBatchesOfFifty) {
    for (int i = 0; i < 3; ++i) insert(1, notificationArchive("old", "old"));
    start();
    EXPECT_EQ(forwarder_->lastRowId(), 3);
    EXPECT_TRUE(nextPoll().empty());

    exec("BEGIN");
    for (int i = 0; i < 120; ++i) insert(1, notificationArchive(("t" + std::to_string(i)).c_str(), "b"));
    exec("COMMIT");
    std::vector<std::string> ids;
    for (std::size_t expected : {50u, 50u, 20u, 0u}) {
        auto batch = nextPoll();
        EXPECT_EQ(batch.size(), expected);
        for (auto& n : batch) ids.push_back(n.id);
    }
    ASSERT_EQ(ids.size(), 120u);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(ids[i], "n_" + std::to_string(i + 4));
    EXPECT_EQ(lookups_, 1);  // the name is looked up once per application
}

TEST_F(NotificationDatabaseForwarderTest, RowsWithoutContentAreSkippedButCountAsSeen) {
    start();
    insert(1, "");
    insert(1, "garbage");
    insert(1, archive({str("$null"), dict({{"other", str("x")}})}));
    insert(2, notificationArchive("Unknown app", "b"), 0);  // no delivery date: now
    insert(std::nullopt, toBinary(dict({{"title", str("No app")}})), 694224000);  // 2023-01-01T00:00:00Z
    auto got = nextPoll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, "n_4");
    EXPECT_EQ(got[0].appBundleId, "com.example.unknown");
    EXPECT_EQ(got[0].appName, std::nullopt);
    EXPECT_DOUBLE_EQ(got[0].deliveredAt, std::chrono::duration<double>(clock_->wall().time_since_epoch()).count());
    EXPECT_EQ(got[1].appBundleId, std::nullopt);
    EXPECT_DOUBLE_EQ(got[1].deliveredAt, 1672531200.0);
    EXPECT_EQ(forwarder_->lastRowId(), 5);
}

TEST_F(NotificationDatabaseForwarderTest, RestartSkipsWhatArrivedWhileStopped) {
    start();
    forwarder_->stop();
    insert(1, notificationArchive("while stopped", "x"));
    EXPECT_TRUE(nextPoll().empty());
    forwarder_->start([this](const ControlMessage::HostNotification& n) { got_.push_back(n); });
    io_.poll();
    insert(1, notificationArchive("after", "x"));
    auto got = nextPoll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, "n_2");
}

TEST_F(NotificationDatabaseForwarderTest, MissingOrUnreadableDatabaseLeavesForwardingOff) {
    start({dir_ / "nowhere"});
    EXPECT_EQ(logs_.back(), "notification db not found — forwarding disabled");
    EXPECT_FALSE(forwarder_->isRunning());

    const auto notADatabase = dir_ / "plain-file";
    { std::ofstream(notADatabase) << "this is not SQLite"; }
    start({notADatabase});
    // SQLite opens lazily: the failure shows as the newest-row query failing, so the tail starts at 0.
    EXPECT_EQ(logs_.back(), "tail started at rowId=0");
    EXPECT_TRUE(nextPoll().empty());
    EXPECT_EQ(logs_.back().rfind("prepare failed: ", 0), 0u);
}

}  // namespace
}  // namespace zorv
