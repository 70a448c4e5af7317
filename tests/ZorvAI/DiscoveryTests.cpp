// Agent discovery over temporary home folders and fake agents on loopback: each configuration form,
// the environment tokens, the probe order over ports, broken files, and hosts other than this one.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "Platform/Encoding.hpp"
#include "ZorvAI/Agents/ZorvAIDiscovery.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "agent/FakeAgentServer.hpp"
#include "agent/LoopbackPort.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

using testing::FakeAgentServer;
using testing::runTask;
using Conn = ZorvAIProviderConnection;

std::int64_t deadPort() {
    return testing::unusedLoopbackPort();
}

std::string p(std::int64_t port) {
    return std::to_string(port);
}

class DiscoveryTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    FakeAgentServer clawA{io.get_executor(), FakeAgentServer::Kind::openClaw};
    FakeAgentServer clawB{io.get_executor(), FakeAgentServer::Kind::openClaw};
    FakeAgentServer hermes{io.get_executor(), FakeAgentServer::Kind::hermes};
    const std::int64_t dead = deadPort();
    std::shared_ptr<http::HttpClient> client = makeClient(nullptr);

    std::shared_ptr<http::HttpClient> makeClient(std::shared_ptr<http::TlsContext> tls) {
        http::ClientOptions options;
        options.profile =
            http::SessionProfile{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500), false};
        options.tls = std::move(tls);
        return std::make_shared<http::HttpClient>(io.get_executor(), std::move(options));
    }

    std::shared_ptr<ZorvAIDiscovery> make(
        const test::TempFolder& home, ZorvAIDiscovery::Environment env, ZorvAIDiscovery::CandidatePorts ports,
        ZorvAIDiscovery::ProcessAliveCheck alive = [](std::int32_t) { return false; },
        ZorvAIEndpoint endpoint = ZorvAIEndpoint::local(),
        std::shared_ptr<ZorvAIEndpointTokenStoring> tokens = nullptr) {
        return std::make_shared<ZorvAIDiscovery>(client, std::move(env), home.path(), std::move(ports),
                                                 std::move(alive), std::move(endpoint), std::move(tokens));
    }
    std::vector<Conn> detect(const std::shared_ptr<ZorvAIDiscovery>& d) {
        return runTask(io, d->detect()).value();
    }
};

TEST_F(DiscoveryTest, OpenClawOnThisComputer) {
    const auto A = clawA.port(), B = clawB.port();
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        ZorvAIDiscovery::Environment env;
        std::optional<std::int64_t> port;  // nothing: no connection
        std::optional<std::string> token;
        std::string fragment;  // of the web URL, "" for none
    };
    const std::string big(ZorvAIDiscovery::kMaxConfigFileBytes + 1, ' ');
    const std::vector<Case> cases = {
        {"no file: the candidate ports in order", {}, {}, A, std::nullopt, ""},
        {"no file, environment token with & and =",
         {},
         {{"OPENCLAW_GATEWAY_TOKEN", "e&t=1"}},
         A,
         "e&t=1",
         "token=e%26t%3D1"},
        {"port hint first",
         {{".openclaw/openclaw.json", R"({"gateway":{"port":)" + p(A) + R"(,"auth":{"token":"ft"}}})"}},
         {},
         A,
         "ft",
         "token=ft"},
        {"dead hint, then the file's own port; candidate ports unused",
         {{".openclaw/openclaw.json", R"({"gateway":{"port":)" + p(dead) + ".0}}"}},
         {},
         B,
         std::nullopt,
         ""},
        {"mode none drops the token",
         {{".openclaw/openclaw.json",
           R"({"gateway":{"port":)" + p(A) + R"(,"auth":{"mode":"none","token":"ft"}}})"}},
         {},
         A,
         std::nullopt,
         ""},
        {"mode none, environment wins",
         {{".openclaw/openclaw.json",
           R"({"gateway":{"port":)" + p(A) + R"(,"auth":{"mode":"none","token":"ft"}}})"}},
         {{"OPENCLAW_GATEWAY_TOKEN", "env"}},
         A,
         "env",
         "token=env"},
        {"tokenRefEnv unset: the token member",
         {{".openclaw/openclaw.json",
           R"({"gateway":{"port":)" + p(A) + R"(,"auth":{"tokenRefEnv":"MY_TOK","token":"ft"}}})"}},
         {{"MY_TOK", ""}},
         A,
         "ft",
         "token=ft"},
        {"tokenRefEnv set",
         {{".openclaw/openclaw.json",
           R"({"gateway":{"port":)" + p(A) + R"(,"auth":{"tokenRefEnv":"MY_TOK","token":"ft"}}})"}},
         {{"MY_TOK", "ref"}},
         A,
         "ref",
         "token=ref"},
        {"Kimi file: its token and its URL's port",
         {{".kimi_openclaw/openclaw.json",
           R"({"plugins":{"entries":{"kimi-claw":{"config":{"gateway":{"token":"kt","url":"ws://127.0.0.1:)" +
               p(A) + R"("}}}}}})"}},
         {},
         A,
         "kt",
         "token=kt"},
        {"not JSON: ignored",
         {{".openclaw/openclaw.json", R"({"gateway": {"port": )"}},
         {},
         A,
         std::nullopt,
         ""},
        {"top level not an object: ignored", {{".openclaw/openclaw.json", "[1,2]"}}, {}, A, std::nullopt, ""},
        {"huge file: ignored", {{".openclaw/openclaw.json", big}}, {}, A, std::nullopt, ""},
        {"wrong shapes count as absent",
         {{".openclaw/openclaw.json", R"({"gateway":{"port":"19001","auth":{"token":7}}})"}},
         {},
         B,
         std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder home;
        for (const auto& [path, text] : c.files) home.write(path, text);
        ZorvAIDiscovery::CandidatePorts ports{{dead, A}, dead, B, dead};
        auto found = detect(make(home, c.env, ports));
        if (!c.port) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        const auto& conn = found[0];
        EXPECT_EQ(conn.provider, ZorvAIProvider::claw);
        EXPECT_EQ(conn.webURL.text(),
                  "http://127.0.0.1:" + p(*c.port) + "/" + (c.fragment.empty() ? "" : "#" + c.fragment));
        EXPECT_EQ(conn.token, c.token);
        EXPECT_EQ(conn.authStyle, Conn::AuthStyle::urlFragment("token"));
        EXPECT_EQ(conn.eventsURL->text(), "ws://127.0.0.1:" + p(*c.port) + "/");
        EXPECT_FALSE(conn.fileUploadURL);
        EXPECT_FALSE(conn.structuredChatURL);
        EXPECT_TRUE(conn.webRenderable);
    }
    // A directory where the file should be is ignored like a broken file.
    test::TempFolder home;
    home.folder(".openclaw/openclaw.json");
    EXPECT_EQ(detect(make(home, {}, {{dead, A}, dead, B, dead})).size(), 1u);
}

TEST_F(DiscoveryTest, OpenClawHealthFailuresGiveNothing) {
    clawA.setStatus(404);
    test::TempFolder home;
    EXPECT_TRUE(detect(make(home, {}, {{dead, clawA.port()}, dead, dead, dead})).empty());
    EXPECT_EQ(clawA.http().requestCount(), 1u);
    EXPECT_EQ(clawA.http().lastRequest().path, "/healthz");
}

TEST_F(DiscoveryTest, HermesDashboardAndGatewayState) {
    const auto H = hermes.port();
    struct Case {
        std::string name;
        int status;
        std::optional<std::string> pageToken;
        ZorvAIDiscovery::Environment env;
        std::optional<std::string> state;  // .hermes/gateway_state.json
        bool expectConnection;
        bool renderable;
        std::optional<std::string> token;
    };
    const std::string running = R"({"gateway_state":"running","pid":4242})";
    const std::vector<Case> cases = {
        {"dashboard page token", 200, "pg tok/1", {}, std::nullopt, true, true, "pg tok/1"},
        {"environment wins over the page",
         200,
         "pgtok",
         {{"HERMES_SESSION_TOKEN", "envtok"}},
         std::nullopt,
         true,
         true,
         "envtok"},
        {"no token anywhere, live gateway", 200, std::nullopt, {}, running, true, false, std::nullopt},
        {"dashboard error, live gateway", 500, "pgtok", {}, running, true, false, std::nullopt},
        {"no token, no state file", 200, std::nullopt, {}, std::nullopt, false, false, std::nullopt},
        {"pid 0",
         200,
         std::nullopt,
         {},
         R"({"gateway_state":"running","pid":0})",
         false,
         false,
         std::nullopt},
        {"pid negative",
         200,
         std::nullopt,
         {},
         R"({"gateway_state":"running","pid":-4})",
         false,
         false,
         std::nullopt},
        {"pid a string",
         200,
         std::nullopt,
         {},
         R"({"gateway_state":"running","pid":"4242"})",
         false,
         false,
         std::nullopt},
        {"pid missing", 200, std::nullopt, {}, R"({"gateway_state":"running"})", false, false, std::nullopt},
        {"pid too large",
         200,
         std::nullopt,
         {},
         R"({"gateway_state":"running","pid":1e30})",
         false,
         false,
         std::nullopt},
        {"process gone",
         200,
         std::nullopt,
         {},
         R"({"gateway_state":"running","pid":77})",
         false,
         false,
         std::nullopt},
        {"not running",
         200,
         std::nullopt,
         {},
         R"({"gateway_state":"stopped","pid":4242})",
         false,
         false,
         std::nullopt},
        {"truncated state", 200, std::nullopt, {}, R"({"gateway_state":"runn)", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder home;
        if (c.state) home.write(".hermes/gateway_state.json", *c.state);
        hermes.setStatus(c.status);
        hermes.setPageToken(c.pageToken);
        auto found =
            detect(make(home, c.env, {{dead}, H, dead, dead}, [](std::int32_t pid) { return pid == 4242; }));
        if (!c.expectConnection) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        const auto& conn = found[0];
        EXPECT_EQ(conn.provider, ZorvAIProvider::hermes);
        EXPECT_EQ(conn.webURL.text(), "http://127.0.0.1:" + p(H) + "/");
        EXPECT_EQ(conn.token, c.token);
        EXPECT_EQ(conn.authStyle, Conn::AuthStyle::header("X-Hermes-Session-Token"));
        EXPECT_EQ(conn.webRenderable, c.renderable);
        if (c.renderable) {
            const std::string q = "?token=" + percentEncodeQueryComponent(*c.token);
            EXPECT_EQ(conn.eventsURL->text(), "ws://127.0.0.1:" + p(H) + "/api/events" + q);
            EXPECT_EQ(conn.structuredChatURL->text(), "ws://127.0.0.1:" + p(H) + "/api/ws" + q);
        } else {
            EXPECT_FALSE(conn.eventsURL);
            EXPECT_FALSE(conn.structuredChatURL);
        }
    }
    EXPECT_EQ(hermes.http().lastRequest().header("Accept"), "text/html,application/xhtml+xml");
}

TEST_F(DiscoveryTest, HermesGatewayWithEnvironmentTokenHasAnEventFeed) {
    test::TempFolder home;
    home.write(".hermes/gateway_state.json", R"({"gateway_state":"running","pid":4242})");
    // The dashboard does not answer at all; the state file and the environment describe the agent.
    auto found = detect(make(home, {{"HERMES_SESSION_TOKEN", "e"}}, {{dead}, dead, dead, dead},
                             [](std::int32_t pid) { return pid == 4242; }));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].webRenderable);
    EXPECT_EQ(found[0].eventsURL->text(), "ws://127.0.0.1:" + p(dead) + "/api/events?token=e");
}

TEST_F(DiscoveryTest, BothAgentsOpenClawFirst) {
    test::TempFolder home;
    hermes.setPageToken("h");
    auto found = detect(make(home, {}, {{clawA.port()}, hermes.port(), dead, dead}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].provider, ZorvAIProvider::claw);
    EXPECT_EQ(found[1].provider, ZorvAIProvider::hermes);
}

TEST_F(DiscoveryTest, DashboardPageLimits) {
    test::TempFolder home;
    // Larger than the page limit, and not UTF-8: neither is read for a token.
    hermes.http().enqueue(testing::ScriptedAnswer::text(
        200, "window.__HERMES_SESSION_TOKEN__='a';" + std::string(ZorvAIDiscovery::kMaxPageBytes, ' ')));
    hermes.http().enqueue(testing::ScriptedAnswer::text(200, "window.__HERMES_SESSION_TOKEN__='a';\xff\xfe"));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(detect(make(home, {}, {{dead}, hermes.port(), dead, dead})).empty());
}

TEST(HermesPageToken, FindsTheFirstWellFormedAssignment) {
    struct Case {
        std::string page;
        std::optional<std::string> token;
    };
    const std::vector<Case> cases = {
        {R"(<script>window.__HERMES_SESSION_TOKEN__ = "abc-1";</script>)", "abc-1"},
        {"window.__HERMES_SESSION_TOKEN__=\n\t'x y'", "x y"},
        {R"(window.__HERMES_SESSION_TOKEN__ = "mixed'; window.__HERMES_SESSION_TOKEN__ = 'second')",
         "second"},
        {R"(window.__HERMES_SESSION_TOKEN__ = "")", std::nullopt},
        {R"(window.__HERMES_SESSION_TOKEN__ == "a")", std::nullopt},
        {R"(window.__HERMES_SESSION_TOKEN__ = "unterminated)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(findHermesSessionToken(c.page), c.token);
    }
}

TEST_F(DiscoveryTest, AnotherHostUsesItsPortsAndTheTokenStore) {
    hermes.setPageToken("unused");
    auto endpoint = ZorvAIEndpoint{"box1",       "Box",         "127.0.0.1", ZorvAIEndpoint::Scheme::http,
                                   clawA.port(), hermes.port(), false};
    test::TempFolder home;
    home.write(".openclaw/openclaw.json", R"({"gateway":{"port":1,"auth":{"token":"local-file"}}})");
    auto tokens = std::make_shared<InMemoryZorvAIEndpointTokenStore>(
        std::map<std::string, std::string>{{"box1|claw", "c&t"}, {"box1|hermes", "h t"}});
    auto d = make(
        home, {{"OPENCLAW_GATEWAY_TOKEN", "env"}}, ZorvAIDiscovery::CandidatePorts::defaults(),
        [](std::int32_t) { return true; }, endpoint, tokens);
    EXPECT_EQ(d->candidatePorts().claw, std::vector<std::int64_t>{clawA.port()});
    auto found = detect(d);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].webURL.text(), "http://127.0.0.1:" + p(clawA.port()) + "/#token=c%26t");
    EXPECT_EQ(found[0].token, "c&t");
    EXPECT_EQ(found[0].eventsURL->text(), "ws://127.0.0.1:" + p(clawA.port()) + "/");
    EXPECT_EQ(found[1].webURL.text(), "http://127.0.0.1:" + p(hermes.port()) + "/");
    EXPECT_EQ(found[1].eventsURL->text(), "ws://127.0.0.1:" + p(hermes.port()) + "/api/events?token=h%20t");
    EXPECT_FALSE(found[1].structuredChatURL);
    EXPECT_TRUE(found[1].webRenderable);

    // Without stored tokens: no fragment and no query.
    auto bare = make(home, {}, {}, nullptr, endpoint, std::make_shared<InMemoryZorvAIEndpointTokenStore>());
    found = detect(bare);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].webURL.text(), "http://127.0.0.1:" + p(clawA.port()) + "/");
    EXPECT_EQ(found[1].eventsURL->text(), "ws://127.0.0.1:" + p(hermes.port()) + "/api/events");
}

TEST_F(DiscoveryTest, AnotherHostOverHttpsUsesSecureSockets) {
    testing::TestHttpServer gateway(io.get_executor(), testing::TestServerTls::localhost());
    gateway.setHandler(
        [](const testing::RecordedRequest&) { return testing::ScriptedAnswer::json(200, "{}"); });
    auto trust = http::TlsContext::trusting(testing::TestServerTls::caFile());
    ASSERT_TRUE(trust);
    client = makeClient(*trust);
    auto endpoint = ZorvAIEndpoint{"box1",         "Box",          "127.0.0.1", ZorvAIEndpoint::Scheme::https,
                                   gateway.port(), gateway.port(), false};
    test::TempFolder home;
    auto found =
        detect(make(home, {}, {}, nullptr, endpoint, std::make_shared<InMemoryZorvAIEndpointTokenStore>()));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].eventsURL->text(), "wss://127.0.0.1:" + p(gateway.port()) + "/");
    EXPECT_EQ(found[1].eventsURL->text(), "wss://127.0.0.1:" + p(gateway.port()) + "/api/events");
    EXPECT_EQ(found[1].webURL.text(), "https://127.0.0.1:" + p(gateway.port()) + "/");
}

}  // namespace
}  // namespace zorv
