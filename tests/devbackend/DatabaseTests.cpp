// The dev backend's SQLite file: rows stored per kind and per change, readers that never block a
// write, expired refresh tokens and old session rows dropped, and a file of the first layout
// (one JSON array per kind) moved into the tables.

#include <sqlite3.h>

#include <filesystem>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "devbackend/Fixture.hpp"

namespace zorv::devbackend::testing {
namespace {

using nlohmann::json;

// A second connection to the backend's file, as another program would open it.
class Reader {
public:
    explicit Reader(const std::string& path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr); }
    ~Reader() { sqlite3_close(db_); }
    bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    std::string text(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out = "(error)";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            out = t ? t : "";
        }
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

class DatabaseTest : public DevBackendTest {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("devbackend-db-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "state.sqlite").string();
    }
    void TearDown() override {
        backend_.reset();
        std::filesystem::remove_all(dir_);
    }
    void start(DevBackendOptions options = {}) {
        options.databaseFile = path_;
        startBackend(options);
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(DatabaseTest, RowsArePerKindAndExpiredRefreshTokensAreDropped) {
    DevBackendOptions options;
    options.refreshTokenLifetime = std::chrono::seconds(0);  // every refresh token expires at once
    start(options);
    for (const char* email : {"a@example.com", "b@example.com", "c@example.com"}) makeAccount(email);
    Reader reader(path_);
    EXPECT_EQ(reader.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(reader.text("SELECT count(*) FROM users"), "3");
    // Each new token drops the expired ones: only the newest is left.
    EXPECT_EQ(reader.text("SELECT count(*) FROM refresh_tokens"), "1");
}

TEST_F(DatabaseTest, AReaderHoldingTheFileNeverBlocksAWrite) {
    start();
    makeAccount("first@example.com");
    Reader reader(path_);
    ASSERT_TRUE(reader.exec("BEGIN"));
    ASSERT_EQ(reader.text("SELECT count(*) FROM users"), "1");
    auto account = makeAccount("second@example.com");
    EXPECT_EQ(reader.text("SELECT count(*) FROM users"), "1");  // its snapshot, unchanged
    ASSERT_TRUE(reader.exec("COMMIT"));
    EXPECT_EQ(reader.text("SELECT count(*) FROM users"), "2");
    EXPECT_NE(reader.text("SELECT value FROM users WHERE key = '" + account.userId + "'").find("second@example.com"),
              std::string::npos);
}

TEST_F(DatabaseTest, SessionRowsOfAnAccountAreBounded) {
    start();
    auto account = makeAccount("sessions@example.com");
    auto host = makeDevice(account, "hostMac");
    const int extra = 5;
    for (int i = 0; i < 200 + extra; ++i) {
        auto r = authorised(port_, host.token, "POST", "/v1/sessions/S" + std::to_string(i) + "/end",
                            json{{"reporterDeviceId", host.id}, {"reason", "done"}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    Reader reader(path_);
    EXPECT_EQ(reader.text("SELECT count(*) FROM sessions"), "200");
    EXPECT_EQ(reader.text("SELECT count(*) FROM sessions WHERE key = 'S0'"), "0");  // the oldest went
    EXPECT_EQ(reader.text("SELECT count(*) FROM sessions WHERE key = 'S204'"), "1");
}

TEST_F(DatabaseTest, AFileOfTheFirstLayoutIsMovedIntoTheTables) {
    const std::string token = "zr_kept-from-before";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        const std::string users = R"([{"id":"U1","email":"old@example.com","createdAt":"2024-01-01T00:00:00Z"}])";
        const std::string tokens = json::array({json{{"hash", hexEncode(sha256Bytes(token))},
                                                     {"userId", "U1"},
                                                     {"expiresAt", "2099-01-01T00:00:00Z"},
                                                     {"revoked", false}}})
                                       .dump();
        const std::string sql = "CREATE TABLE state(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                "INSERT INTO state VALUES ('users', '" + users + "');"
                                "INSERT INTO state VALUES ('refreshTokens', '" + tokens + "');";
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    start();
    auto refreshed = httpRequest(port_, "POST", "/v1/auth/refresh", json{{"refreshToken", token}}.dump());
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    auto me = authorised(port_, refreshed.json()["token"], "GET", "/v1/me");
    EXPECT_EQ(me.json()["email"], "old@example.com");
    Reader reader(path_);
    EXPECT_EQ(reader.text("SELECT count(*) FROM users"), "1");
    EXPECT_EQ(reader.text("SELECT count(*) FROM sqlite_master WHERE name = 'state'"), "0");
}

}  // namespace
}  // namespace zorv::devbackend::testing
