// AI hosts: the endpoint record, the saved-host store over user defaults (restart and corrupt file),
// token stores, and the host form, display, status and recovery rules with the health probe.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "Platform/InMemoryKeychain.hpp"
#include "ZorvAI/Agents/ZorvAIEndpointStore.hpp"
#include "ZorvAI/Agents/ZorvAIEndpointTokenStoring.hpp"
#include "ZorvAI/Agents/ZorvAIHostFormValidator.hpp"
#include "ZorvAI/Agents/ZorvAIHostProbe.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "http/RunTask.hpp"
#include "http/TestHttpServer.hpp"

namespace zorv {
namespace {

using Scheme = ZorvAIEndpoint::Scheme;
using testing::runTask;

ZorvAIEndpoint box(std::string id, std::string host = "box.lan", Scheme scheme = Scheme::http) {
    return ZorvAIEndpoint{std::move(id), "Box", std::move(host), scheme, 18789, 9119, false};
}

TEST(ZorvAIEndpoint, LocalAndRules) {
    const auto& local = ZorvAIEndpoint::local();
    EXPECT_EQ(local.id, "local");
    EXPECT_EQ(local.label, "This computer");
    EXPECT_TRUE(local.isLocalDefault);
    EXPECT_TRUE(local.isLoopback());
    auto e = box("b", "LOCALHOST");
    e.hermesPort = 9200;
    EXPECT_FALSE(e.isLoopback());  // the record compares as stored; the form rule is lenient
    e.host = "[::1]";
    EXPECT_FALSE(e.isLoopback());
    EXPECT_EQ(e.port(ZorvAIProvider::hermes), 9200);
    EXPECT_EQ(e.port(ZorvAIProvider::claw), 18789);
    EXPECT_EQ(box("x", "h", Scheme::https).websocketScheme(), "wss");
}

TEST(ZorvAIEndpointStore, SavedHostsSurviveARestartAndACorruptFile) {
    test::TempFolder home;
    const auto file = home.path() / "Zorv" / "defaults.json";
    {
        ZorvAIEndpointStore store(UserDefaults::openFile(file));
        EXPECT_TRUE(store.loadAll().empty());
        EXPECT_EQ(store.resolvedEndpoints(), std::vector<ZorvAIEndpoint>{ZorvAIEndpoint::local()});
        store.saveAll({ZorvAIEndpoint::local(), box("a"), box("b")});
        auto edited = box("a", "edited.lan");
        store.upsert(edited);                   // replaced in place
        store.upsert(box("c"));                 // appended
        store.upsert(ZorvAIEndpoint::local());  // ignored
        store.remove("local");                  // ignored
        store.remove("b");
    }
    {
        ZorvAIEndpointStore store(UserDefaults::openFile(file));
        const auto all = store.loadAll();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].id, "a");
        EXPECT_EQ(all[0].host, "edited.lan");
        EXPECT_EQ(all[1].id, "c");
        EXPECT_EQ(store.resolvedEndpoints().front(), ZorvAIEndpoint::local());
    }
    // A half-written settings file: the store starts empty and can be written again.
    home.write("Zorv/defaults.json", R"({"zorv.zorvAI.hosts.v1":[{"id":"a","lab)");
    {
        ZorvAIEndpointStore store(UserDefaults::openFile(file));
        EXPECT_TRUE(store.loadAll().empty());
        store.upsert(box("d"));
    }
    ZorvAIEndpointStore reopened(UserDefaults::openFile(file));
    ASSERT_EQ(reopened.loadAll().size(), 1u);
    EXPECT_EQ(reopened.loadAll()[0].id, "d");
}

TEST(ZorvAIEndpointStore, AnUndecodableListReadsEmptyAndIsReplaced) {
    const std::vector<std::string> stored = {
        R"([{"id":"a","label":"A","host":"h","scheme":"http","clawPort":1,"hermesPort":2}])",  // no
                                                                                               // isLocalDefault
        R"([{"id":"a","label":"A","host":"h","scheme":"ftp","clawPort":1,"hermesPort":2,"isLocalDefault":false}])",
        R"([{"id":"a","label":"A","host":"h","scheme":"http","clawPort":"1","hermesPort":2,"isLocalDefault":false}])",
        R"({"id":"a"})",
        "\"" + std::string(ZorvAIEndpointStore::kMaxStoredBytes, 'x') + "\"",
    };
    for (const auto& text : stored) {
        SCOPED_TRACE(text.substr(0, 80));
        std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
        ASSERT_TRUE(defaults->setJson(ZorvAIEndpointStore::defaultsKey, text));
        ZorvAIEndpointStore store(defaults);
        EXPECT_TRUE(store.loadAll().empty());
        store.remove("zzz");
        EXPECT_EQ(defaults->jsonValue(ZorvAIEndpointStore::defaultsKey), "[]");
    }
}

TEST(ZorvAITokenStores, KeysPerHostAndProviderAndEmptyRemoves) {
    boost::asio::io_context io;
    auto keychain = std::make_shared<InMemoryKeychain>();
    std::vector<std::shared_ptr<ZorvAIEndpointTokenStoring>> stores = {
        std::make_shared<InMemoryZorvAIEndpointTokenStore>(),
        makeKeychainZorvAIEndpointTokenStore(keychain),
    };
    for (std::size_t i = 0; i < stores.size(); ++i) {
        SCOPED_TRACE(i);
        auto& s = *stores[i];
        (void)runTask(io, [&]() -> Task<bool> {
            co_await s.setToken("claw-token", "host1", ZorvAIProvider::claw);
            co_await s.setToken("hermes-token", "host1", ZorvAIProvider::hermes);
            EXPECT_EQ(co_await s.token("host1", ZorvAIProvider::claw), "claw-token");
            EXPECT_EQ(co_await s.token("host1", ZorvAIProvider::hermes), "hermes-token");
            EXPECT_EQ(co_await s.token("host2", ZorvAIProvider::claw), std::nullopt);
            co_await s.setToken("", "host1", ZorvAIProvider::claw);
            EXPECT_EQ(co_await s.token("host1", ZorvAIProvider::claw), std::nullopt);
            co_await s.setToken(std::nullopt, "host1", ZorvAIProvider::claw);  // removing twice is fine
            co_return true;
        }());
    }
    // The keychain store survives its owner: a new store over the same keychain reads the token.
    auto again = makeKeychainZorvAIEndpointTokenStore(keychain);
    EXPECT_EQ(runTask(io, again->token("host1", ZorvAIProvider::hermes)).value(), "hermes-token");

    InMemoryZorvAIEndpointTokenStore seeded(std::map<std::string, std::string>{{"local|claw", "seed"}});
    EXPECT_EQ(runTask(io, seeded.token("local", ZorvAIProvider::claw)).value(), "seed");
}

TEST(ZorvAIHostFormValidator, HostPortLabelAndToken) {
    using V = ZorvAIHostFormValidator;
    EXPECT_EQ(V::sanitizedHost("  https://gateway.example:18789/ui  "), "gateway.example:18789");
    EXPECT_FALSE(V::hostError("  https://gateway.example:18789/ui  "));
    for (const char* bad : {"https://", "my host", "user@host", "", "   "}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(V::hostError(bad), "Use a hostname or IP \xE2\x80\x94 no http://, no path.");
    }
    EXPECT_FALSE(V::labelError(std::string(40, 'a')));
    EXPECT_EQ(V::labelError(std::string(41, 'a')), "Add a label so you can find this host later.");
    EXPECT_EQ(V::labelError(" \n "), "Add a label so you can find this host later.");
    // Forty flags and accented letters are forty user-perceived characters.
    std::string flags, accents;
    for (int i = 0; i < 40; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", accents += "e\xCC\x81";
    EXPECT_FALSE(V::labelError(flags));
    EXPECT_FALSE(V::labelError(accents));
    EXPECT_TRUE(V::labelError(accents + "e"));

    for (const char* ok : {" 443 ", "+443", "1", "65535"}) {
        SCOPED_TRACE(ok);
        EXPECT_FALSE(V::portError(ok));
    }
    for (const char* bad : {"0", "65536", "-1", "4.3", "", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(V::portError(bad),
                  "Port must be 1\xE2\x80\x93"
                  "65535.");
    }
    EXPECT_EQ(V::tokenError(""), "Token is required for remote hosts.");
    EXPECT_FALSE(V::tokenError("   "));
    EXPECT_TRUE(V::isSaveEnabled("Box", "box.lan", Scheme::https, "18789", "9119", "   ", false));

    // Clear-text HTTP needs an acknowledgement unless the host is this computer.
    EXPECT_TRUE(V::requiresClearTextAck("192.168.1.20", Scheme::http, false));
    EXPECT_FALSE(V::isSaveEnabled("Box", "192.168.1.20", Scheme::http, "18789", "9119", "t", false));
    EXPECT_TRUE(V::isSaveEnabled("Box", "192.168.1.20", Scheme::http, "18789", "9119", "t", true));
    for (const char* loop : {"127.0.0.2", "LOCALHOST", "[::1]", "::1"}) {
        SCOPED_TRACE(loop);
        EXPECT_FALSE(V::requiresClearTextAck(loop, Scheme::http, false));
        EXPECT_TRUE(V::isSaveEnabled("Box", loop, Scheme::http, "18789", "9119", "t", false));
    }
    EXPECT_FALSE(V::requiresClearTextAck("10.0.0.1", Scheme::https, false));
}

TEST(ZorvAIHostDisplay, Format) {
    auto e = box("a", "box.lan", Scheme::https);
    EXPECT_EQ(ZorvAIHostDisplay::format(e), "https://box.lan");
    e.clawPort = 18790;
    EXPECT_EQ(ZorvAIHostDisplay::format(e), "https://box.lan:18790");
    EXPECT_EQ(ZorvAIHostDisplay::format(ZorvAIEndpoint::local()), "127.0.0.1 \xC2\xB7 This computer");
}

TEST(ZorvAIHostStatus, ClassifyAndRecover) {
    using S = ZorvAIHostStatus;
    using C = ZorvAIHostStatusClassifier;
    EXPECT_EQ(C::classify(401), S::authRejected);
    EXPECT_EQ(C::classify(403), S::authRejected);
    EXPECT_EQ(C::classify(302), S::connected);
    EXPECT_EQ(C::classify(404), S::unreachable);
    EXPECT_EQ(C::classify(500), S::unreachable);
    const http::Error tls{http::ErrorKind::tls, "x"};
    EXPECT_EQ(C::classify(tls, Scheme::https), S::tlsFailure);
    EXPECT_EQ(C::classify(tls, Scheme::http), S::unreachable);
    EXPECT_EQ(C::classify(http::Error{http::ErrorKind::timedOut, "x"}, Scheme::http), S::timeout);
    EXPECT_EQ(C::classify(http::Error{http::ErrorKind::cannotConnect, "x"}, Scheme::https), S::unreachable);
    EXPECT_EQ(displayLabel(S::checking), "Checking\xE2\x80\xA6");
    EXPECT_EQ(severity(S::unreachable), ZorvAIHostStatusSeverity::danger);
    EXPECT_FALSE(isFailure(S::connected));

    EXPECT_FALSE(ZorvAIHostRecovery::make(S::connected, "Box", "http://box", 0, 3));
    auto early = ZorvAIHostRecovery::make(S::timeout, "Box", "http://box", 2, 3);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->title, "Box is slow to respond.");
    EXPECT_EQ(early->detail, "Zorv AI gave up waiting for http://box after 5 seconds.");
    auto late = ZorvAIHostRecovery::make(S::authRejected, "Box", "http://box", 3, 3);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->title, "Box rejected the token.");
    EXPECT_EQ(late->actionLabel, "Update token");
    EXPECT_EQ(late->action, ZorvAIHostRecovery::Action::updateToken);
    EXPECT_EQ(
        late->detail,
        "The token saved for http://box was refused (HTTP 401/403). Rotate the token on the remote host and "
        "update it here. Zorv AI will stop retrying automatically \xE2\x80\x94 use Reconnect when the host "
        "is back.");
}

TEST(ZorvAIHostProbe, StatusFromTheGatewayHealthCheck) {
    boost::asio::io_context io;
    testing::TestHttpServer gateway(io.get_executor());
    ZorvAIHostProbe probe(io.get_executor());
    auto endpoint = box("g", "127.0.0.1");
    endpoint.clawPort = gateway.port();

    struct Case {
        testing::ScriptedAnswer answer;
        ZorvAIHostStatus expected;
    };
    const std::vector<Case> cases = {
        {testing::ScriptedAnswer::json(200, "{}"), ZorvAIHostStatus::connected},
        {testing::ScriptedAnswer::json(401, "{}"), ZorvAIHostStatus::authRejected},
        {testing::ScriptedAnswer::json(500, "{}"), ZorvAIHostStatus::unreachable},
        {testing::ScriptedAnswer::raw("SSH-2.0-nope\r\n"), ZorvAIHostStatus::unreachable},
    };
    for (const auto& c : cases) {
        gateway.enqueue(c.answer);
        EXPECT_EQ(runTask(io, probe.probe(endpoint, "tok")), c.expected);
    }
    EXPECT_EQ(gateway.requests()[0].path, "/healthz");
    EXPECT_EQ(gateway.requests()[0].header("Authorization"), "Bearer tok");

    gateway.enqueue(testing::ScriptedAnswer::json(200, "{}"));
    (void)runTask(io, probe.probe(endpoint, ""));
    EXPECT_FALSE(gateway.lastRequest().hasHeader("Authorization"));

    // A certificate the system does not trust is a TLS failure over https.
    testing::TestHttpServer tlsGateway(io.get_executor(), testing::TestServerTls::localhost());
    auto secure = box("s", "127.0.0.1", Scheme::https);
    secure.clawPort = tlsGateway.port();
    EXPECT_EQ(runTask(io, probe.probe(secure, std::nullopt)), ZorvAIHostStatus::tlsFailure);

    gateway.stop();
    EXPECT_EQ(runTask(io, probe.probe(endpoint, std::nullopt)), ZorvAIHostStatus::unreachable);
    auto bad = box("b", "bad host");
    EXPECT_EQ(runTask(io, probe.probe(bad, std::nullopt)), ZorvAIHostStatus::unreachable);
}

}  // namespace
}  // namespace zorv
