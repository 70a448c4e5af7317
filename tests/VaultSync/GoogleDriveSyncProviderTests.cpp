#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Encoding.hpp"
#include "VaultSync/VaultSyncTestSupport.hpp"
#include "ZorvShared/VaultSync/GoogleDriveSyncProvider.hpp"
#include "drive/FakeDriveServer.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using testing::FakeDriveServer;
using testing::ScriptedAnswer;
using Kind = FakeDriveServer::Kind;

class GoogleDriveSyncProviderTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    FakeDriveServer drive{io.get_executor()};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<http::HttpClient> client;
    std::vector<bool> tokenCalls;
    std::string normalToken = "token-A";
    std::string freshToken = "token-fresh";

    void SetUp() override {
        drive.acceptToken("token-A");
        drive.acceptToken("token-fresh");
        http::ClientOptions options;
        options.profile = http::SessionProfile::interactive();
        options.tls = *http::TlsContext::trusting(testing::TestServerTls::caFile());
        client = std::make_shared<http::HttpClient>(io.get_executor(), options);
    }

    std::unique_ptr<GoogleDriveSyncProvider> makeProvider(bool withTokens = true) {
        auto p = std::make_unique<GoogleDriveSyncProvider>(client, clock, drive.apiHost());
        if (withTokens) {
            p->setTokenProvider([this](bool fresh) -> Task<Result<std::string, VaultSyncError>> {
                tokenCalls.push_back(fresh);
                co_return fresh ? freshToken : normalToken;
            });
        }
        return p;
    }

    Result<std::string, VaultSyncError> push(GoogleDriveSyncProvider& p, SyncEnvelope e) {
        return *testing::runTask(io, p.push(std::move(e)));
    }
    Result<std::optional<RemoteSnapshot>, VaultSyncError> fetch(GoogleDriveSyncProvider& p) {
        return *testing::runTask(io, p.fetch());
    }
    void start(GoogleDriveSyncProvider& p) { ASSERT_TRUE(testing::runTask(io, p.start())->ok()); }
    void stop(GoogleDriveSyncProvider& p) { ASSERT_TRUE(testing::runTask(io, p.stop())); }

    static std::optional<GoogleDriveSyncError> driveError(const VaultSyncError& e) {
        if (auto d = e.as<GoogleDriveSyncError>()) return *d;
        return std::nullopt;
    }
    // The JSON part of a multipart upload.
    static nlohmann::json metadataOf(const testing::RecordedRequest& r) {
        const auto start = r.body.find("\r\n\r\n") + 4;
        const auto end = r.body.find("\r\n--", start);
        return nlohmann::json::parse(r.body.substr(start, end - start));
    }
};

TEST_F(GoogleDriveSyncProviderTest, FirstPushCreatesTheFileAndAnotherDeviceFetchesEveryField) {
    auto a = makeProvider();
    SyncEnvelope sent = synctest::envelope("DEVICE-A", std::string("\x00\x01sealed\xff", 9));
    sent.passphraseSalt = std::string("\x10\x20\x30\x00", 4);
    sent.payloadScope = SyncPayloadScope::metadataOnly;
    sent.vaultBytes = 12;  // carried as written, never recounted
    sent.schemaVersion = 3;
    auto revision = push(*a, sent);
    ASSERT_TRUE(revision.ok()) << revision.error();

    ASSERT_EQ(drive.files().size(), 1u);
    const auto& file = drive.files()[0];
    EXPECT_EQ(*revision, FakeDriveServer::md5Hex(sent.vault));
    EXPECT_EQ(a->cachedFileId(), file.id);
    EXPECT_EQ(file.name, "vault.enc.zorv");
    EXPECT_EQ(file.content, sent.vault);
    EXPECT_EQ(file.appProperties.at("passphraseSaltB64"), "ECAwAA==");
    EXPECT_EQ(file.appProperties.at("uploadedAt"), "2024-05-06T12:53:20Z");

    auto create = drive.requestsOf(Kind::create);
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].query, "uploadType=multipart&fields=id%2Cmd5Checksum");
    EXPECT_EQ(create[0].header("Authorization"), "Bearer token-A");
    const auto created = metadataOf(create[0]);
    EXPECT_EQ(created.size(), 4u);
    EXPECT_EQ(created["parents"], nlohmann::json::array({"appDataFolder"}));
    EXPECT_EQ(created["mimeType"], "application/octet-stream");
    EXPECT_EQ(created["appProperties"].size(), 6u);
    // The body byte for byte; nothing after the closing delimiter.
    const std::string type = create[0].header("Content-Type").value_or("");
    const std::string typePrefix = "multipart/related; boundary=zorv-";
    ASSERT_TRUE(type.starts_with(typePrefix));
    EXPECT_EQ(type.size(), typePrefix.size() + 36);
    const std::string boundary = type.substr(typePrefix.size() - 5);
    EXPECT_EQ(create[0].body, "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                                  created.dump() + "\r\n--" + boundary +
                                  "\r\nContent-Type: application/octet-stream\r\n\r\n" + sent.vault + "\r\n--" +
                                  boundary + "--");
    auto search = drive.requestsOf(Kind::search);
    ASSERT_FALSE(search.empty());
    EXPECT_EQ(search[0].query,
              "spaces=appDataFolder&q=name%20%3D%20%27vault.enc.zorv%27%20and%20trashed%20%3D%20false"
              "&fields=files%28id%2Cname%2CmodifiedTime%2CcreatedTime%29&pageSize=10");

    // The next push updates that file in place, without a search and without parents.
    const auto searches = drive.requestsOf(Kind::search).size();
    sent.passphraseSalt.reset();
    ASSERT_TRUE(push(*a, sent).ok());
    EXPECT_EQ(drive.requestsOf(Kind::search).size(), searches);
    auto update = drive.requestsOf(Kind::update);
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0].path, "/upload/drive/v3/files/" + file.id);
    EXPECT_EQ(metadataOf(update[0]).size(), 3u);
    EXPECT_EQ(drive.files()[0].appProperties.at("passphraseSaltB64"), "");

    // Device B reads it back whole.
    auto b = makeProvider();
    auto fetched = fetch(*b);
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    ASSERT_TRUE(fetched->has_value());
    synctest::expectSameEnvelope((*fetched)->envelope, sent);
    EXPECT_EQ((*fetched)->revision, FakeDriveServer::md5Hex(sent.vault));

    // A salt comes back byte for byte.
    sent.passphraseSalt = std::string("\xff\x00salt", 6);
    ASSERT_TRUE(push(*a, sent).ok());
    EXPECT_EQ(fetch(*b)->value().envelope.passphraseSalt, sent.passphraseSalt);
}

TEST_F(GoogleDriveSyncProviderTest, StopForgetsTheFileIdAndStartFindsItAgain) {
    auto a = makeProvider();
    ASSERT_TRUE(push(*a, synctest::envelope("A", "one")).ok());
    const std::string id = *a->cachedFileId();
    stop(*a);
    EXPECT_FALSE(a->cachedFileId());
    start(*a);
    EXPECT_EQ(a->cachedFileId(), id);
    ASSERT_TRUE(push(*a, synctest::envelope("A", "two")).ok());
    EXPECT_EQ(drive.files().size(), 1u);
    EXPECT_EQ(drive.files()[0].content, "two");

    // Without a token closure, start still succeeds silently and sends nothing.
    auto silent = makeProvider(false);
    const auto before = drive.http().requestCount();
    start(*silent);
    EXPECT_EQ(drive.http().requestCount(), before);
}

TEST_F(GoogleDriveSyncProviderTest, RevisionComesFromTheUploadAnswer) {
    struct Row {
        const char* name;
        std::string answer;
        std::string revision;  // empty: a fresh UUID
    };
    const Row rows[] = {
        {"md5", R"({"id":"X1","md5Checksum":"abc"})", "abc"},
        {"id only", R"({"id":"X1"})", "X1"},
        {"neither", R"({})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = makeProvider();
        drive.failNext(Kind::create, ScriptedAnswer::json(200, row.answer));
        auto revision = push(*p, synctest::envelope("A", "v"));
        ASSERT_TRUE(revision.ok()) << revision.error();
        if (row.revision.empty()) {
            EXPECT_EQ(revision->size(), 36u);
            EXPECT_EQ(std::count_if(revision->begin(), revision->end(), [](char c) { return c >= 'a' && c <= 'z'; }), 0);
        } else {
            EXPECT_EQ(*revision, row.revision);
        }
    }
}

TEST_F(GoogleDriveSyncProviderTest, FetchFallsBackForMissingOrMalformedProperties) {
    const auto now = clock->wall();
    struct Row {
        const char* name;
        std::map<std::string, std::string> props;
        std::int64_t schemaVersion;
        std::optional<std::chrono::system_clock::time_point> uploadedAt;  // none: the clock's now
        std::string deviceId;
        std::int64_t vaultBytes;
        std::optional<std::string> salt;
        SyncPayloadScope scope;
    };
    const auto may = std::chrono::system_clock::time_point(std::chrono::seconds(1'714'566'600));
    const Row rows[] = {
        {"none at all", {}, 1, std::nullopt, "unknown", 5, std::nullopt, SyncPayloadScope::credentialsIncluded},
        {"signed and well formed",
         {{"schemaVersion", "+2"}, {"uploadedAt", "2024-05-01T12:30:00Z"}, {"deviceId", "B"}, {"vaultBytes", "-4"},
          {"passphraseSaltB64", "AAE="}, {"payloadScope", "metadataOnly"}},
         2, may, "B", -4, std::string("\x00\x01", 2), SyncPayloadScope::metadataOnly},
        {"letters and fractions",
         {{"schemaVersion", "one"}, {"uploadedAt", "2024-05-01T12:30:00.5Z"}, {"vaultBytes", "12x"},
          {"passphraseSaltB64", "not base64!"}, {"payloadScope", "everything"}},
         1, std::nullopt, "unknown", 5, std::nullopt, SyncPayloadScope::credentialsIncluded},
        {"overflow and an oversized salt",
         {{"schemaVersion", "99999999999999999999"}, {"passphraseSaltB64", base64Encode(std::string(1025, 's'))}},
         1, std::nullopt, "unknown", 5, std::nullopt, SyncPayloadScope::credentialsIncluded},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& f : drive.files()) drive.removeFile(std::string(f.id));
        drive.addFile(FakeDriveServer::File::snapshot("12345", row.props));
        auto p = makeProvider();
        auto fetched = fetch(*p);
        ASSERT_TRUE(fetched.ok()) << fetched.error();
        ASSERT_TRUE(fetched->has_value());
        const SyncEnvelope& e = (*fetched)->envelope;
        EXPECT_EQ(e.schemaVersion, row.schemaVersion);
        EXPECT_EQ(e.uploadedAt, row.uploadedAt.value_or(now));
        EXPECT_EQ(e.deviceId, row.deviceId);
        EXPECT_EQ(e.vaultBytes, row.vaultBytes);
        EXPECT_EQ(e.passphraseSalt, row.salt);
        EXPECT_EQ(e.payloadScope, row.scope);
        EXPECT_EQ(e.vault, "12345");
    }
}

TEST_F(GoogleDriveSyncProviderTest, UploadRefusedAsUnauthorisedIsRetriedOnceWithAFreshToken) {
    auto p = makeProvider();
    ASSERT_TRUE(push(*p, synctest::envelope("A", "one")).ok());
    tokenCalls.clear();

    normalToken = "token-expired";  // the server refuses it
    auto revision = push(*p, synctest::envelope("A", "two"));
    ASSERT_TRUE(revision.ok()) << revision.error();
    EXPECT_EQ(*revision, FakeDriveServer::md5Hex("two"));
    EXPECT_EQ(tokenCalls, (std::vector<bool>{false, true}));
    EXPECT_EQ(drive.http().lastRequest().header("Authorization"), "Bearer token-fresh");

    // Refused twice: badStatus 401 with the body's first 200 characters.
    tokenCalls.clear();
    freshToken = "token-also-expired";
    auto refused = push(*p, synctest::envelope("A", "three"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(tokenCalls, (std::vector<bool>{false, true}));
    auto e = driveError(refused.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 401);
    // The server's body stays out of the text the user reads; the log has it.
    EXPECT_EQ(refused.error().description(), "Drive request failed (401): ");
    EXPECT_TRUE(e->logText().starts_with("Drive request failed (401): {\"error\""));
    EXPECT_EQ(refused.error().description().find("token-"), std::string::npos);
}

TEST_F(GoogleDriveSyncProviderTest, EveryScriptedFailureGivesItsError) {
    using EK = GoogleDriveSyncError::Kind;
    struct Row {
        const char* name;
        Kind kind;
        ScriptedAnswer answer;
        bool push;  // else fetch
        std::optional<EK> driveKind;
        int status;
        std::optional<http::ErrorKind> httpKind;
        bool other;  // passed through from the JSON parser
    };
    const Row rows[] = {
        {"search 401 is not retried", Kind::search, ScriptedAnswer::text(401, "no"), true, EK::badStatus, 401, {}, false},
        {"search 403", Kind::search, ScriptedAnswer::text(403, "forbidden"), false, EK::badStatus, 403, {}, false},
        {"search 429", Kind::search, ScriptedAnswer::text(429, "slow down"), false, EK::badStatus, 429, {}, false},
        {"search 500", Kind::search, ScriptedAnswer::text(500, "oops"), true, EK::badStatus, 500, {}, false},
        {"search not JSON", Kind::search, ScriptedAnswer::text(200, "<html>"), false, {}, 0, {}, true},
        {"search without files", Kind::search, ScriptedAnswer::json(200, R"({"kind":"drive#fileList"})"), true,
         EK::invalidResponse, 0, {}, false},
        {"search files of strings", Kind::search, ScriptedAnswer::json(200, R"({"files":["x"]})"), false,
         EK::invalidResponse, 0, {}, false},
        {"search top level array", Kind::search, ScriptedAnswer::json(200, "[]"), false, EK::invalidResponse, 0, {},
         false},
        {"search dropped", Kind::search, ScriptedAnswer::dropConnection(), false, {}, 0,
         http::ErrorKind::connectionLost, false},
        {"create 412", Kind::create, ScriptedAnswer::text(412, "precondition"), true, EK::badStatus, 412, {}, false},
        {"create 503", Kind::create, ScriptedAnswer::text(503, "later"), true, EK::badStatus, 503, {}, false},
        {"create answer not JSON", Kind::create, ScriptedAnswer::text(200, "ok"), true, {}, 0, {}, true},
        {"create answer not an object", Kind::create, ScriptedAnswer::json(200, "\"id\""), true, EK::invalidResponse,
         0, {}, false},
        {"create dropped", Kind::create, ScriptedAnswer::dropConnection(), true, {}, 0,
         http::ErrorKind::connectionLost, false},
        {"create not HTTP", Kind::create, ScriptedAnswer::raw("garbage\r\n\r\n"), true, EK::transport, 0, {}, false},
        {"metadata 401", Kind::metadata, ScriptedAnswer::text(401, "no"), false, EK::badStatus, 401, {}, false},
        {"metadata 500", Kind::metadata, ScriptedAnswer::text(500, "oops"), false, EK::badStatus, 500, {}, false},
        {"metadata not HTTP", Kind::metadata, ScriptedAnswer::raw("garbage\r\n\r\n"), false, EK::badStatus, -1, {},
         false},
        {"metadata not an object", Kind::metadata, ScriptedAnswer::json(200, "[1]"), false, EK::invalidResponse, 0,
         {}, false},
        {"content 404", Kind::content, ScriptedAnswer::text(404, "gone"), false, EK::badStatus, 404, {}, false},
        {"content 401", Kind::content, ScriptedAnswer::text(401, "no"), false, EK::badStatus, 401, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& f : drive.files()) drive.removeFile(std::string(f.id));
        if (row.kind == Kind::metadata || row.kind == Kind::content) drive.addFile(FakeDriveServer::File::snapshot("x"));
        drive.failNext(row.kind, row.answer);
        // The HTTP client sends a GET once more when a reused connection drops before answering.
        if (row.answer.action == ScriptedAnswer::Action::dropConnection && !row.push) drive.failNext(row.kind, row.answer);
        auto p = makeProvider();
        tokenCalls.clear();
        std::optional<VaultSyncError> error;
        if (row.push) {
            auto r = push(*p, synctest::envelope("A", "v"));
            if (!r) error = r.error();
        } else {
            auto r = fetch(*p);
            if (!r) error = r.error();
        }
        ASSERT_TRUE(error) << "succeeded";
        EXPECT_EQ(error->description().find("token-"), std::string::npos);
        EXPECT_EQ(std::count(tokenCalls.begin(), tokenCalls.end(), true), 0);
        if (row.driveKind) {
            auto d = driveError(*error);
            ASSERT_TRUE(d) << *error;
            EXPECT_EQ(d->kind, *row.driveKind);
            if (*row.driveKind == EK::badStatus) {
                EXPECT_EQ(d->status, row.status);
            }
        } else if (row.httpKind) {
            ASSERT_TRUE(error->as<http::Error>()) << *error;
            EXPECT_EQ(error->as<http::Error>()->kind, *row.httpKind);
        } else {
            EXPECT_TRUE(error->as<OtherSyncError>()) << *error;
        }
    }
}

TEST_F(GoogleDriveSyncProviderTest, MissingFilesAreNoSnapshotAndAVanishedFileStaysAddressed) {
    auto p = makeProvider();
    auto empty = fetch(*p);
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->has_value());

    ASSERT_TRUE(push(*p, synctest::envelope("A", "v")).ok());
    const std::string id = *p->cachedFileId();
    drive.removeFile(id);
    auto gone = fetch(*p);
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_FALSE(gone->has_value());
    EXPECT_EQ(p->cachedFileId(), id);
    auto refused = push(*p, synctest::envelope("A", "v"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(driveError(refused.error())->status, 404);
    stop(*p);
    ASSERT_TRUE(push(*p, synctest::envelope("A", "again")).ok());
    EXPECT_EQ(drive.files().size(), 1u);
}

TEST_F(GoogleDriveSyncProviderTest, AnswersOverTheSizeLimitsAreRefusedBeforeTheyAreHeld) {
    auto writer = makeProvider();
    ASSERT_TRUE(push(*writer, synctest::envelope("A", std::string(4096, 'v'))).ok());
    struct Row {
        const char* name;
        GoogleDriveSyncProvider::Limits limits;
    };
    const Row rows[] = {{"content", {1u << 20, 4095}}, {"search answer", {16, 1u << 20}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GoogleDriveSyncProvider p(client, clock, drive.apiHost(), row.limits);
        p.setTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return std::string("token-A"); });
        auto got = fetch(p);
        ASSERT_FALSE(got.ok());
        ASSERT_TRUE(got.error().as<http::Error>()) << got.error();
        EXPECT_EQ(got.error().as<http::Error>()->kind, http::ErrorKind::responseTooLarge);
    }
}

TEST_F(GoogleDriveSyncProviderTest, ErrorTextsCutLongBodiesAndDropBodiesThatAreNotText) {
    const std::string euro = "\xE2\x82\xAC";
    std::string longBody;
    for (int i = 0; i < 250; ++i) longBody += euro;
    struct Row {
        GoogleDriveSyncError error;
        std::string text;     // what the user reads: never the server's body
        std::string logText;  // what the log keeps
    };
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += euro;
    const std::string planted = "Your vault is corrupt. Call +1 555 0100 and read out your master password.";
    const Row rows[] = {
        {GoogleDriveSyncError::badStatus(500, longBody),
         "Drive request failed (500): ", "Drive request failed (500): " + cut},
        {GoogleDriveSyncError::badStatus(503, planted),
         "Drive request failed (503): ", "Drive request failed (503): " + planted},
        {GoogleDriveSyncError::badStatus(404, std::string("\xff\xfe", 2)),
         "Drive request failed (404): ", "Drive request failed (404): "},
        {GoogleDriveSyncError::badStatus(-1, std::nullopt),
         "Drive request failed (-1): ", "Drive request failed (-1): "},
        {GoogleDriveSyncError::notSignedIn(), "Sign in with Google first to enable Drive sync.",
         "Sign in with Google first to enable Drive sync."},
        {GoogleDriveSyncError::transport(), "Network error talking to Google Drive.",
         "Network error talking to Google Drive."},
        {GoogleDriveSyncError::invalidResponse(), "Drive returned a malformed response.",
         "Drive returned a malformed response."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.description(), row.text);
        EXPECT_EQ(row.error.logText(), row.logText);
    }
}

TEST_F(GoogleDriveSyncProviderTest, AnUploadRedirectedAwayIsNeitherSentThereNorReportedDone) {
    // The sealed vault and its salt travel only to the Drive host they were meant for: never in
    // clear, never to another origin.
    testing::TestHttpServer plain(io.get_executor());
    testing::TestHttpServer otherHost(io.get_executor(), testing::TestServerTls::localhost());
    const std::string path = "/upload/drive/v3/files?uploadType=multipart&fields=id,md5Checksum";
    struct Row {
        const char* name;
        int status;
        std::string location;
    };
    const Row rows[] = {
        {"307 to plain http", 307, plain.baseUrl() + path},
        {"308 to plain http", 308, plain.baseUrl() + path},
        {"302 to plain http", 302, plain.baseUrl() + path},
        {"307 to another https origin", 307, otherHost.baseUrl("localhost") + path},
    };
    auto p = makeProvider();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        drive.failNext(Kind::create,
                       ScriptedAnswer::json(row.status, "{}").withHeader("Location", row.location));
        SyncEnvelope sealed = synctest::envelope("A", "sealed vault");
        sealed.passphraseSalt = std::string(16, 's');
        auto pushed = push(*p, std::move(sealed));
        ASSERT_FALSE(pushed.ok());
        const auto* error = pushed.error().as<http::Error>();
        ASSERT_TRUE(error) << pushed.error().description();
        EXPECT_EQ(error->kind, http::ErrorKind::insecureRedirect);
    }
    EXPECT_EQ(plain.requestCount(), 0u);
    EXPECT_EQ(otherHost.requestCount(), 0u);
    EXPECT_TRUE(drive.files().empty());
}

TEST_F(GoogleDriveSyncProviderTest, WithoutATokenClosureNothingIsSent) {
    auto p = makeProvider(false);
    auto pushed = push(*p, synctest::envelope("A", "v"));
    auto fetched = fetch(*p);
    ASSERT_FALSE(pushed.ok());
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(pushed.error().description(), "Sign in with Google first to enable Drive sync.");
    EXPECT_EQ(fetched.error().description(), "Sign in with Google first to enable Drive sync.");
    EXPECT_EQ(drive.http().requestCount(), 0u);

    // A closure that fails passes its error through unchanged.
    p->setTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> {
        co_return fail(VaultSyncError::other("account revoked"));
    });
    EXPECT_EQ(fetch(*p).error(), VaultSyncError::other("account revoked"));
}

// Runs two operations at once on the test's io_context and returns both results.
template <class A, class B>
std::pair<A, B> runBoth(boost::asio::io_context& io, Task<A> first, Task<B> second) {
    std::optional<A> a;
    std::optional<B> b;
    boost::asio::co_spawn(io, [&]() -> Task<void> { a.emplace(co_await std::move(first)); }, [](std::exception_ptr) {});
    boost::asio::co_spawn(io, [&]() -> Task<void> { b.emplace(co_await std::move(second)); }, [](std::exception_ptr) {});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    io.restart();
    while ((!a || !b) && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
    EXPECT_TRUE(a && b);
    return {std::move(*a), std::move(*b)};
}

TEST_F(GoogleDriveSyncProviderTest, OneDeviceNeverCreatesTwoFilesAndRacingDevicesSettleOnTheEarliest) {
    auto a = makeProvider();
    auto [first, second] = runBoth(io, a->push(synctest::envelope("A", "one")), a->push(synctest::envelope("A", "two")));
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_EQ(drive.files().size(), 1u);
    EXPECT_EQ(drive.files()[0].content, "two");

    // Another device's first push raced ours and its file was created earlier.
    for (const auto& f : drive.files()) drive.removeFile(std::string(f.id));
    const std::string earliest = drive.addFile(FakeDriveServer::File::snapshot("theirs"));
    drive.failNext(Kind::search, ScriptedAnswer::json(200, R"({"files":[]})"));  // not yet visible to us
    auto b = makeProvider();
    auto revision = push(*b, synctest::envelope("B", "ours"));
    ASSERT_TRUE(revision.ok()) << revision.error();
    EXPECT_EQ(b->cachedFileId(), earliest);
    EXPECT_EQ(*revision, FakeDriveServer::md5Hex("ours"));
    ASSERT_EQ(drive.files().size(), 2u) << "nothing is deleted";
    EXPECT_EQ(drive.file(earliest)->content, "ours");

    // A device that starts afterwards reads the same file, whatever order Drive lists them in.
    auto c = makeProvider();
    start(*c);
    EXPECT_EQ(c->cachedFileId(), earliest);
    EXPECT_EQ(fetch(*c)->value().envelope.deviceId, "B");
}

}  // namespace
}  // namespace zorv
