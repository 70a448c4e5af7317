#include <fstream>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "http/RunTask.hpp"
#include "http/TestHttpServer.hpp"

namespace zorv {
namespace {

using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TestHttpServer;
using Json = nlohmann::json;

const char* kUser = R"({"id":"U1","email":"a@b.c","createdAt":"2024-01-01T00:00:00Z"})";
const char* kDeviceJson = R"({"id":"D1","userId":"U1","kind":"hostMac","name":"Studio","publicKey":"PK","online":true,
    "trustStatus":"trusted"})";
const char* kAuth = R"({"token":"T","refreshToken":"R","expiresAt":"2030-01-01T00:00:00Z",
    "user":{"id":"U1","createdAt":"2024-01-01T00:00:00Z"}})";
const char* kSession = R"({"id":"S1","startedAt":"2024-01-01T00:00:00.123Z"})";

template <class T>
Task<bool> ok(Task<APIResult<T>> task) {
    auto result = co_await std::move(task);
    co_return result.ok();
}

SessionStatsReport statsReport(std::string device, std::string path) {
    SessionStatsReport r;
    r.reporterDeviceId = std::move(device);
    r.connectionPath = std::move(path);
    return r;
}

class ZorvAPIClientTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    TestHttpServer server{io.get_executor()};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    struct Sent {
        std::optional<Duration> timeout;
        http::SessionProfile profile;
    };
    std::vector<Sent> sent;  // every request the clients sent, with its session's profile
    std::unique_ptr<ZorvAPIClient> client = makeClient("/api");

    std::unique_ptr<ZorvAPIClient> makeClient(const std::string& basePath,
                                              std::shared_ptr<http::HttpClient> session = nullptr) {
        ZorvAPIClient::Options o;
        o.clock = clock;
        o.session = std::move(session);
        o.onRequest = [this](const http::Request& r, const http::SessionProfile& p) { sent.push_back({r.timeout, p}); };
        return std::make_unique<ZorvAPIClient>(io.get_executor(), *http::Url::parse(server.baseUrl() + basePath), o);
    }

    template <class T>
    T run(Task<T> task) {
        auto r = testing::runTask(io, std::move(task));
        if (!r) throw std::runtime_error("operation did not finish");
        return std::move(*r);
    }

    // Runs an operation that may pause on the virtual clock; counts the pauses.
    template <class T>
    T runWithPauses(Task<T> task, int& pauses) {
        std::optional<T> result;
        boost::asio::co_spawn(io, [&]() -> Task<void> { result.emplace(co_await std::move(task)); },
                              [](std::exception_ptr) {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!result && std::chrono::steady_clock::now() < deadline) {
            if (clock->sleeperCount() > 0) {
                ++pauses;
                clock->advance(ZorvAPIClient::downloadRetryPause, io);
            } else {
                io.run_one_for(std::chrono::milliseconds(20));
            }
        }
        if (!result) throw std::runtime_error("operation did not finish");
        return std::move(*result);
    }
};

// ---- every endpoint: method, path, query, headers and body ------------------------------------

TEST_F(ZorvAPIClientTest, EveryJsonEndpointSendsItsRequestAndDecodesItsAnswer) {
    struct Case {
        const char* name;
        std::function<Task<bool>(ZorvAPIClient&)> call;  // true when the answer decoded
        const char* answer;
        const char* method;
        const char* target;
        const char* body;  // nullptr: no body and no Content-Type
    };
    const std::vector<Case> cases = {
        {"apple", [&](auto& c) { return ok(c.signInWithApple("idt", std::nullopt, std::nullopt)); }, kAuth, "POST",
         "/v1/auth/apple", R"({"identityToken":"idt"})"},
        {"apple full", [&](auto& c) { return ok(c.signInWithApple("idt", "code", "Ann Lee")); }, kAuth, "POST",
         "/v1/auth/apple", R"({"identityToken":"idt","authorizationCode":"code","fullName":"Ann Lee"})"},
        {"google", [&](auto& c) { return ok(c.signInWithGoogle("gid")); }, kAuth, "POST", "/v1/auth/google",
         R"({"idToken":"gid"})"},
        {"otp request", [&](auto& c) { return ok(c.requestEmailOTP(" A@B.c ")); },
         R"({"requestId":"R1","expiresAt":"2030-01-01T00:00:00.5Z"})", "POST", "/v1/auth/email/request",
         R"({"email":" A@B.c "})"},
        {"otp verify", [&](auto& c) { return ok(c.verifyEmailOTP("R1", "123456")); }, kAuth, "POST",
         "/v1/auth/email/verify", R"({"requestId":"R1","code":"123456"})"},
        {"me", [&](auto& c) { return ok(c.me()); }, kUser, "GET", "/v1/me", nullptr},
        {"delete account", [&](auto& c) { return ok(c.deleteAccount()); }, R"({"ok":true})", "DELETE", "/v1/me",
         nullptr},
        {"refresh", [&](auto& c) { return ok(c.refresh("RT")); },
         R"({"token":"T2","refreshToken":"R2","expiresAt":"2030-01-01T00:00:00Z"})", "POST", "/v1/auth/refresh",
         R"({"refreshToken":"RT"})"},
        {"register", [&](auto& c) {
             return ok(c.registerDevice(DeviceRegistration{DeviceKind::hostMac, "Studio", std::nullopt, "PK",
                                                           1920, 1080, 2.0, std::nullopt, true}));
         }, kDeviceJson, "POST", "/v1/devices",
         R"({"kind":"hostMac","name":"Studio","publicKey":"PK","nativeWidth":1920,"nativeHeight":1080,
            "nativeScale":2.0,"isAgent":true})"},
        {"list devices", [&](auto& c) { return ok(c.listDevices()); }, "[]", "GET", "/v1/devices", nullptr},
        {"revoke", [&](auto& c) { return ok(c.revokeDevice("D1")); }, R"({"ok":true,"revokedTokens":2,"kicked":true})",
         "POST", "/v1/devices/D1/revoke", nullptr},
        {"trust", [&](auto& c) { return ok(c.updateDeviceTrust("D1", DeviceTrustStatus::trusted, std::nullopt)); },
         kDeviceJson, "PATCH", "/v1/devices/D1/trust", R"({"trustStatus":"trusted"})"},
        {"binding", [&](auto& c) { return ok(c.registerDeviceTokenBinding("D1", "RT")); }, R"({"ok":true})", "POST",
         "/v1/devices/D1/token-binding", R"({"refreshToken":"RT"})"},
        {"device tokens", [&](auto& c) { return ok(c.issueDeviceSessionTokens("D1")); },
         R"({"token":"T","refreshToken":"R","expiresAt":"2030-01-01T00:00:00.250Z"})", "POST", "/v1/devices/D1/tokens",
         nullptr},
        {"kick", [&](auto& c) { return ok(c.kickDevice("D1")); }, R"({"ok":true,"kicked":false})", "POST",
         "/v1/devices/D1/kick", nullptr},
        {"delete device", [&](auto& c) { return ok(c.deleteDevice("D1")); }, R"({"ok":true})", "DELETE",
         "/v1/devices/D1", nullptr},
        {"turn", [&](auto& c) { return ok(c.turnCredentials("D 1é")); },
         R"({"urls":["turn:t"],"username":"u","credential":"c","expiresAt":"2030-01-01T00:00:00Z"})", "GET",
         "/v1/turn/credentials?deviceId=D%201%C3%A9", nullptr},
        {"stats", [&](auto& c) { return ok(c.reportSessionStats("S1", statsReport("D1", "direct"))); },
         kSession, "POST", "/v1/sessions/S1/stats",
         R"({"reporterDeviceId":"D1","connectionPath":"direct","turnRelay":false})"},
        {"fallback", [&](auto& c) {
             return ok(c.reportEncoderFallback("S1", EncoderFallbackEvent{"S1", "D1", "broken_encoder", 5, std::nullopt,
                                                                          "H264_software",
                                                                          *parseISO8601("2024-01-01T00:00:00Z")}));
         }, kSession, "POST", "/v1/sessions/S1/encoder-fallback",
         R"({"sessionId":"S1","reporterDeviceId":"D1","triggerReason":"broken_encoder","fallbackLatencyMs":5.0,
            "postFallbackEncoderType":"H264_software","timestamp":"2024-01-01T00:00:00Z"})"},
        {"end", [&](auto& c) { return ok(c.endSessionRecord("S1", "D1", "host_ended")); }, kSession, "POST",
         "/v1/sessions/S1/end", R"({"reporterDeviceId":"D1","reason":"host_ended"})"},
        {"sessions 0", [&](auto& c) { return ok(c.listSessions(0)); }, "[]", "GET", "/v1/sessions?limit=1", nullptr},
        {"sessions -5", [&](auto& c) { return ok(c.listSessions(-5)); }, "[]", "GET", "/v1/sessions?limit=1", nullptr},
        {"sessions 50", [&](auto& c) { return ok(c.listSessions(50)); }, "[]", "GET", "/v1/sessions?limit=50", nullptr},
        {"sessions 500", [&](auto& c) { return ok(c.listSessions(500)); }, "[]", "GET", "/v1/sessions?limit=100",
         nullptr},
        {"push register", [&](auto& c) { return ok(c.pushRegister("D1", "PT", "sandbox", std::nullopt)); },
         R"({"ok":true})", "POST", "/v1/push/register", R"({"deviceId":"D1","token":"PT","environment":"sandbox"})"},
        {"push unregister", [&](auto& c) { return ok(c.pushUnregister("D1")); }, R"({"ok":true,"subscriberCount":3})",
         "POST", "/v1/push/unregister", R"({"deviceId":"D1"})"},
        {"subscribe", [&](auto& c) { return ok(c.pushSubscribe("C1", "H1")); }, R"({"ok":true})", "POST",
         "/v1/push/subscribe", R"({"subscriberDeviceId":"C1","hostDeviceId":"H1"})"},
        {"unsubscribe", [&](auto& c) { return ok(c.pushUnsubscribe("C1", "H1")); }, R"({"ok":true})", "POST",
         "/v1/push/unsubscribe", R"({"subscriberDeviceId":"C1","hostDeviceId":"H1"})"},
        {"notify", [&](auto& c) { return ok(c.pushNotify(api::PushNotifyBody{"H1", "N1", {}, {}, {}, {}, {}, 12.5})); },
         R"({"ok":true})", "POST", "/v1/push/notify", R"({"hostDeviceId":"H1","id":"N1","deliveredAt":12.5})"},
        {"snapshot", [&](auto& c) { return ok(c.uploadSnapshot("D1", std::string("\xff\xd8\xff", 3))); },
         R"({"ok":true,"bytes":3,"updatedAt":"not a date"})", "POST", "/v1/snapshot",
         R"({"deviceId":"D1","jpegBase64":"/9j/"})"},
        {"create transfer", [&](auto& c) {
             return ok(c.createFileTransfer("H1", std::nullopt, "a.txt", "application/octet-stream", 9, std::nullopt));
         }, R"({"transferId":"T1","chunkSize":65536})", "POST", "/v1/files",
         R"({"hostDeviceId":"H1","name":"a.txt","mime":"application/octet-stream","size":9,"direction":"hostToClient"})"},
        {"approvals", [&](auto& c) { return ok(c.fetchApprovalHistory(20)); }, R"({"requests":[]})", "GET",
         "/v1/approvals/requests?limit=20", nullptr},
        {"approvals negative", [&](auto& c) { return ok(c.fetchApprovalHistory(-3)); }, R"({"requests":[]})", "GET",
         "/v1/approvals/requests?limit=-3", nullptr},
        {"approval policy", [&](auto& c) { return ok(c.fetchApprovalPolicy()); },
         R"({"policy":"always","timeoutSeconds":60,"requireLocalAuth":true})", "GET", "/v1/approvals/policy", nullptr},
        {"kill switch", [&](auto& c) { return ok(c.triggerKillSwitch()); },
         R"({"ok":true,"revokedTokens":3,"kickedDevices":1,"message":"done"})", "POST", "/v1/approvals/kill-switch",
         nullptr},
    };
    // Only the e-mail code operations are interactive: they fail at once without a network, after
    // 15 s per step. Everything else waits for connectivity and allows 60 s per step.
    const std::set<std::string> interactiveOperations = {"otp request", "otp verify"};
    client->setToken("tok-123");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(ScriptedAnswer::json(200, c.answer));
        sent.clear();
        EXPECT_TRUE(run(c.call(*client)));
        ASSERT_EQ(sent.size(), 1u);
        const bool interactive = interactiveOperations.count(c.name) > 0;
        EXPECT_EQ(sent[0].profile.waitsForConnectivity, !interactive);
        EXPECT_EQ(sent[0].profile.requestTimeout, interactive ? std::chrono::seconds(15) : std::chrono::seconds(30));
        EXPECT_EQ(sent[0].profile.resourceTimeout, interactive ? std::chrono::seconds(30) : std::chrono::seconds(120));
        EXPECT_EQ(sent[0].timeout, interactive ? ZorvAPIClient::interactiveAuthRequestTimeout : ZorvAPIClient::requestTimeout);
        const RecordedRequest seen = server.lastRequest();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.target, c.target);  // the base URL's own path "/api" is replaced
        EXPECT_EQ(seen.header("Accept"), "application/json");
        EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");
        if (c.body) {
            EXPECT_EQ(seen.header("Content-Type"), "application/json");
            EXPECT_EQ(Json::parse(seen.body), Json::parse(c.body));
        } else {
            EXPECT_FALSE(seen.hasHeader("Content-Type"));
            EXPECT_TRUE(seen.body.empty());
        }
    }
}

TEST_F(ZorvAPIClientTest, IdsStayOneSegmentAndCannotChangeTheEndpoint) {
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(200, R"({"ok":true,"kicked":true})"); });
    ASSERT_TRUE(run(client->kickDevice("../devices/X/kick")).ok());
    EXPECT_EQ(server.lastRequest().target, "/v1/devices/..%2Fdevices%2FX%2Fkick/kick");
    ASSERT_TRUE(run(client->deleteDevice("a?b#c")).ok());
    EXPECT_EQ(server.lastRequest().target, "/v1/devices/a%3Fb%23c");
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::bytes(200, "jpeg"); });
    ASSERT_TRUE(run(client->fetchSnapshot("..")).ok());
    EXPECT_EQ(server.lastRequest().target, "/api/v1/snapshot/..");  // ".." is kept as text, never resolved
}

// ---- how answers are judged ------------------------------------------------------------------

TEST_F(ZorvAPIClientTest, StatusesAndBrokenAnswers) {
    using K = ZorvAPIError::Kind;
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::optional<K> kind;  // nothing: success
        std::int64_t status = 0;
        std::optional<std::string> bodyText = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"200", ScriptedAnswer::json(200, kUser), std::nullopt},
        {"201", ScriptedAnswer::json(201, kUser), std::nullopt},
        {"299", ScriptedAnswer::json(299, kUser), std::nullopt},
        {"204 empty", ScriptedAnswer::json(204, ""), K::decoding},
        {"bad json", ScriptedAnswer::json(200, "{\"id\":"), K::decoding},
        {"missing key", ScriptedAnswer::json(200, R"({"id":"U"})"), K::decoding},
        {"300", ScriptedAnswer::text(300, "choices"), K::badStatus, 300, "choices"},
        {"401 with body", ScriptedAnswer::json(401, R"({"error":"device_not_trusted"})"), K::unauthorised},
        {"403 with body", ScriptedAnswer::json(403, R"({"error":"device_not_trusted"})"), K::badStatus, 403,
         R"({"error":"device_not_trusted"})"},
        {"500", ScriptedAnswer::text(500, "boom"), K::badStatus, 500, "boom"},
        {"503 empty", ScriptedAnswer::text(503, ""), K::badStatus, 503, ""},
        {"not utf-8", ScriptedAnswer::bytes(502, std::string("\xff\xfe bad", 6)), K::badStatus, 502, std::nullopt},
        {"not http", ScriptedAnswer::raw("garbage\r\n\r\n"), K::badStatus, -1, std::nullopt},
        {"dropped", ScriptedAnswer::dropConnection(), K::transport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = makeClient("");  // a new connection each time: a dropped one is not retried
        server.enqueue(c.answer);
        auto res = run(fresh->me());
        if (!c.kind) {
            EXPECT_TRUE(res.ok()) << res.error();
            continue;
        }
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().kind, *c.kind) << res.error();
        if (c.kind == K::badStatus) {
            EXPECT_EQ(res.error().status, c.status);
            EXPECT_EQ(res.error().bodyText, c.bodyText);
        }
    }
    EXPECT_TRUE(run(client->listDevices()).ok() == false);  // 404 from the empty script
    server.enqueue(ScriptedAnswer::json(200, R"({"devices":[]})"));
    auto wrapped = run(client->listDevices());
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().kind, ZorvAPIError::Kind::decoding);
}

TEST_F(ZorvAPIClientTest, SlowAnswerTimesOutAndUnencodableBodyIsNeverSent) {
    http::ClientOptions quick;
    quick.profile = {std::chrono::milliseconds(200), std::chrono::milliseconds(300), false};
    auto slow = makeClient("", std::make_shared<http::HttpClient>(io.get_executor(), quick));
    server.enqueue(ScriptedAnswer::json(200, kUser).after(std::chrono::milliseconds(3000)));
    auto res = run(slow->me());
    ASSERT_FALSE(res.ok());
    ASSERT_EQ(res.error().kind, ZorvAPIError::Kind::transport);
    EXPECT_EQ(res.error().transportError->kind, http::ErrorKind::timedOut);

    const std::size_t before = server.requestCount();
    SessionStatsReport report = statsReport("D1", "direct");
    report.rttMs = std::numeric_limits<double>::infinity();
    auto unencodable = run(client->reportSessionStats("S1", report));
    ASSERT_FALSE(unencodable.ok());
    EXPECT_EQ(unencodable.error().kind, ZorvAPIError::Kind::encoding);
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(ZorvAPIClientTest, TokenIsReadWhenEachRequestIsBuiltAndNeverLogged) {
    std::vector<std::string> logged;
    Logger::setSinkForTesting([&](const LogRecord& r) { logged.push_back(r.message); });
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(200, kUser); });
    ASSERT_TRUE(run(client->me()).ok());
    EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));
    client->setToken("");
    ASSERT_TRUE(run(client->me()).ok());
    // Sent as "Bearer " with nothing after the space; the parser trims trailing white space.
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer");
    client->setToken("secret-token");
    server.enqueue(ScriptedAnswer::json(500, "nope"));
    EXPECT_FALSE(run(client->refresh("secret-refresh")).ok());
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer secret-token");
    client->setToken(std::nullopt);
    ASSERT_TRUE(run(client->me()).ok());
    EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));
    Logger::setSinkForTesting({});
    EXPECT_FALSE(logged.empty());
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(ZorvAPIClientTest, InjectedSessionServesTheEmailCodeOperations) {
    auto session = std::make_shared<http::HttpClient>(io.get_executor());
    auto injected = makeClient("", session);
    EXPECT_TRUE(injected->usesInjectedSession());
    EXPECT_FALSE(client->usesInjectedSession());
    server.enqueue(ScriptedAnswer::json(200, R"({"requestId":"R","expiresAt":"2030-01-01T00:00:00Z"})"));
    ASSERT_TRUE(run(injected->requestEmailOTP("a@b.c")).ok());
    EXPECT_EQ(server.connectionCount(), 1u);
    server.enqueue(ScriptedAnswer::json(200, kUser));
    ASSERT_TRUE(run(injected->me()).ok());
    EXPECT_EQ(server.connectionCount(), 1u);  // one session, one kept-alive connection
}

TEST_F(ZorvAPIClientTest, OperationsAwaitedFromAnotherExecutorRunOnTheClients) {
    boost::asio::io_context other;
    auto guard = boost::asio::make_work_guard(io);
    std::thread clientThread([&] { io.run(); });
    server.enqueue(ScriptedAnswer::json(200, kUser));
    auto res = testing::runTask(other, client->me());
    guard.reset();
    io.stop();
    clientThread.join();
    ASSERT_TRUE(res);
    ASSERT_TRUE(res->ok()) << res->error();
    EXPECT_EQ((*res)->id, "U1");
}

// ---- update policy ---------------------------------------------------------------------------

TEST_F(ZorvAPIClientTest, UpdatePolicyLookupTellsUnavailableApart) {
    const char* policy = R"({"app":"zorv-host","platform":"macos","channel":"stable",
        "checkedAt":"2024-05-01T12:00:00Z","current":{"version":"0.0.0"},"status":"current_supported",
        "decision":{"status":"current_supported","action":"none","reason":"ok","severity":"none","message":""}})";
    AppUpdatePolicyRequest request(AppUpdatePolicyApp::zorvHost, AppUpdatePolicyPlatform::macOS,
                                   AppUpdatePolicyChannel::stable, "1.0 beta", std::nullopt);
    server.enqueue(ScriptedAnswer::json(200, policy));
    auto decided = run(client->fetchAppUpdatePolicy(request));
    ASSERT_TRUE(decided.ok()) << decided.error();
    ASSERT_TRUE(decided->policy());
    EXPECT_EQ(server.lastRequest().target,
              "/v1/app-update-policy?app=zorv-host&platform=macos&channel=stable&version=1.0%20beta");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].profile.waitsForConnectivity);
    EXPECT_EQ(sent[0].timeout, ZorvAPIClient::requestTimeout);

    server.enqueue(ScriptedAnswer::json(503, R"({"error":"policy_unavailable","failureSemantics":{}})"));
    auto unavailable = run(client->fetchAppUpdatePolicy(request));
    ASSERT_TRUE(unavailable.ok());
    ASSERT_TRUE(unavailable->unavailable());
    EXPECT_EQ(unavailable->unavailable()->error, "policy_unavailable");

    using K = ZorvAPIError::Kind;
    const std::vector<std::pair<ScriptedAnswer, K>> failures = {
        {ScriptedAnswer::text(503, ""), K::decoding},
        {ScriptedAnswer::text(503, "<html>"), K::decoding},
        {ScriptedAnswer::text(500, "boom"), K::badStatus},
        {ScriptedAnswer::text(404, "nf"), K::badStatus},
        {ScriptedAnswer::json(401, "{}"), K::unauthorised},
        {ScriptedAnswer::json(200, R"({"app":"x"})"), K::decoding},
    };
    for (const auto& [answer, kind] : failures) {
        server.enqueue(answer);
        auto res = run(client->fetchAppUpdatePolicy(request));
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().kind, kind) << res.error();
    }
}

// ---- raw bytes: snapshot fetch and chunk upload ------------------------------------------------

TEST_F(ZorvAPIClientTest, SnapshotFetchAndChunkUpload) {
    client->setToken("t");
    server.enqueue(ScriptedAnswer::text(404, "none"));
    auto missing = run(client->fetchSnapshot("D1"));
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(*missing);
    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.target, "/api/v1/snapshot/D1");  // appended to the base URL's path
    EXPECT_EQ(seen.header("Accept"), "image/jpeg");
    EXPECT_EQ(seen.header("Authorization"), "Bearer t");

    server.enqueue(ScriptedAnswer::bytes(200, ""));
    auto empty = run(client->fetchSnapshot("D1"));
    ASSERT_TRUE(empty.ok() && *empty);
    EXPECT_EQ(**empty, "");
    server.enqueue(ScriptedAnswer::text(403, "device_not_trusted"));
    auto refused = run(client->fetchSnapshot("D1"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().isBadStatus(403));
    EXPECT_TRUE(refused.error().bodyContains("device_not_trusted"));

    server.enqueue(ScriptedAnswer::json(200, "{}"));
    auto next = run(client->putFileChunk("T 1", std::string(1000, 'x'), 5000, 9000));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(*next, 6000);
    const RecordedRequest put = server.lastRequest();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/api/v1/files/T%201");
    EXPECT_EQ(put.header("Content-Range"), "bytes 5000-5999/9000");
    EXPECT_EQ(put.header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(put.hasHeader("Accept"));
    EXPECT_EQ(put.body.size(), 1000u);
    server.enqueue(ScriptedAnswer::json(401, "{}"));
    EXPECT_EQ(run(client->putFileChunk("T1", "x", 0, 1)).error().kind, ZorvAPIError::Kind::unauthorised);

    // The raw-byte exchanges go through the waiting session with the ordinary step limit.
    ASSERT_EQ(sent.size(), 5u);
    for (const auto& s : sent) {
        EXPECT_TRUE(s.profile.waitsForConnectivity);
        EXPECT_EQ(s.timeout, ZorvAPIClient::requestTimeout);
    }
}

// ---- ranged download -------------------------------------------------------------------------

std::string sha256Base64(std::string_view bytes) {
    const auto d = sha256(bytes);
    return base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

// Answers a "Range" request from `content` as a server that honours ranges does.
ScriptedAnswer rangeAnswer(const std::string& content, const RecordedRequest& r) {
    const std::string range = r.header("Range").value_or("");
    const auto dash = range.find('-');
    const std::size_t first = std::stoull(range.substr(6, dash - 6));
    const std::size_t last = std::min<std::size_t>(std::stoull(range.substr(dash + 1)), content.size() - 1);
    return ScriptedAnswer::bytes(206, content.substr(first, last - first + 1))
        .withHeader("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                         std::to_string(content.size()));
}

class DownloadTest : public ZorvAPIClientTest {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zorv-dl-" + makeUuidString());
    std::filesystem::path file = dir / "out.bin";
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string written() { return readWholeFile(file, 64u << 20).valueOr(std::string("<unreadable>")); }
    APIResult<void> download(std::int64_t size, std::optional<std::string> sha, int* pauses = nullptr) {
        int n = 0;
        auto r = runWithPauses(client->downloadFileTransfer("T1", size, std::move(sha), file), n);
        if (pauses) *pauses = n;
        return r;
    }
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.header("Range").value_or(""));
        return out;
    }
};

TEST_F(DownloadTest, RangesOfFourMebibytesAndTheirEdges) {
    const std::string exact = patterned(4 * 1024 * 1024);
    server.setHandler([&](const RecordedRequest& r) { return rangeAnswer(exact, r); });
    ASSERT_TRUE(download(4 * 1024 * 1024, std::nullopt).ok());
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=0-4194303"});
    EXPECT_EQ(server.lastRequest().target, "/api/v1/files/T1");
    EXPECT_FALSE(server.lastRequest().hasHeader("Accept"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].profile.waitsForConnectivity);
    EXPECT_EQ(sent[0].timeout, ZorvAPIClient::requestTimeout);

    const std::string content = patterned(4 * 1024 * 1024 + 1);
    server.setHandler([&](const RecordedRequest& r) { return rangeAnswer(content, r); });
    auto ok = download(4 * 1024 * 1024 + 1, sha256Base64(content));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ranges().back(), "bytes=4194304-4194304");
    EXPECT_EQ(written(), content);
}

TEST_F(DownloadTest, ServerThatIgnoresRangeGivesTheRightFile) {
    const std::string content = patterned(5 * 1024 * 1024 + 17);
    // Ignores "Range" from the start: one answer holds the whole file.
    server.setHandler([&](const RecordedRequest&) { return ScriptedAnswer::bytes(200, content); });
    ASSERT_TRUE(download(static_cast<std::int64_t>(content.size()), sha256Base64(content)).ok());
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(written(), content);

    // Honours the first range, then ignores "Range": the bytes already written are skipped.
    int calls = 0;
    server.setHandler([&](const RecordedRequest& r) {
        return ++calls == 1 ? rangeAnswer(content, r) : ScriptedAnswer::bytes(200, content);
    });
    auto res = download(static_cast<std::int64_t>(content.size()), sha256Base64(content));
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(written(), content);

    // A whole-file answer of another size is not the file asked for.
    server.setHandler([&](const RecordedRequest&) { return ScriptedAnswer::bytes(200, content.substr(5)); });
    auto larger = download(static_cast<std::int64_t>(content.size()), std::nullopt);
    ASSERT_FALSE(larger.ok());
    EXPECT_TRUE(larger.error().isBadStatus(-5));
    EXPECT_EQ(larger.error().bodyText, "size_mismatch");
}

TEST_F(DownloadTest, MismatchedPiecesAreRetriedAndNeverWritten) {
    const std::string content = patterned(1000);
    // A 206 for another range (the server's own bug) is refused each time.
    server.setHandler([&](const RecordedRequest&) {
        return ScriptedAnswer::bytes(206, content.substr(10, 100)).withHeader("Content-Range", "bytes 10-109/1000");
    });
    int pauses = 0;
    auto res = download(1000, std::nullopt, &pauses);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.error().isBadStatus(-4));
    EXPECT_EQ(pauses, 8);
    EXPECT_EQ(server.requestCount(), 9u);
    EXPECT_EQ(written(), "");

    // A 206 whose length disagrees with its Content-Range, then a good one.
    server.setHandler([&](const RecordedRequest& r) {
        if (server.requestCount() % 2 == 0) return rangeAnswer(content, r);  // the request is already logged
        return ScriptedAnswer::bytes(206, content.substr(0, 10)).withHeader("Content-Range", "bytes 0-999/1000");
    });
    ASSERT_TRUE(download(1000, sha256Base64(content)).ok());
    EXPECT_EQ(written(), content);
}

TEST_F(DownloadTest, RetriesPerRangeUnauthorisedAndChecksum) {
    const std::string content = patterned(4 * 1024 * 1024 + 10);
    const auto size = static_cast<std::int64_t>(content.size());

    // Nine failures of one range: the last status, after eight pauses.
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::text(500, "boom"); });
    int pauses = 0;
    auto failed = download(size, std::nullopt, &pauses);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().isBadStatus(500));
    EXPECT_FALSE(failed.error().bodyText);
    EXPECT_EQ(pauses, 8);

    // Eight failures then success, per range: the count restarts after every piece. Empty 200s count
    // as failures, dropped connections too.
    int n = 0;
    server.setHandler([&](const RecordedRequest& r) {
        ++n;
        const int inRange = (n - 1) % 9;
        if (inRange == 8) return rangeAnswer(content, r);
        if (inRange % 2 == 0) return ScriptedAnswer::bytes(200, "").closingConnection();
        return ScriptedAnswer::dropConnection();
    });
    auto slowButOk = download(size, sha256Base64(content), &pauses);
    ASSERT_TRUE(slowButOk.ok()) << slowButOk.error();
    EXPECT_EQ(pauses, 16);
    EXPECT_EQ(written(), content);

    // 401 on the second range stops at once; the first range stays in the file.
    int calls = 0;
    server.setHandler([&](const RecordedRequest& r) {
        return ++calls == 1 ? rangeAnswer(content, r) : ScriptedAnswer::json(401, "{}");
    });
    auto unauthorised = download(size, std::nullopt, &pauses);
    ASSERT_FALSE(unauthorised.ok());
    EXPECT_EQ(unauthorised.error().kind, ZorvAPIError::Kind::unauthorised);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(written(), content.substr(0, 4 * 1024 * 1024));

    // A wrong digest leaves the whole file and says so.
    server.setHandler([&](const RecordedRequest& r) { return rangeAnswer(content, r); });
    auto mismatch = download(size, sha256Base64("other"));
    ASSERT_FALSE(mismatch.ok());
    EXPECT_TRUE(mismatch.error().isBadStatus(-3));
    EXPECT_EQ(mismatch.error().bodyText, "checksum_mismatch");
    EXPECT_EQ(written(), content);
}

TEST_F(DownloadTest, EmptyTransferAndUnwritableDestination) {
    std::ofstream(file) << "old contents";
    ASSERT_TRUE(download(0, sha256Base64("")).ok());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(written(), "");
    EXPECT_TRUE(download(0, sha256Base64("x")).error().isBadStatus(-3));

    file = dir / "missing-folder" / "out.bin";
    auto res = download(10, std::nullopt);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ZorvAPIError::Kind::localFile);
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace zorv
