// The AI tunnel host against agents of our own on loopback. Every message goes through the data
// channel's codec both ways: requests are encoded and decoded as the session would hand them over,
// and every answer is encoded as the publisher would send it and decoded as the client would read it.

#include <deque>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of live heap bytes (its header is not installed with GCC).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "Platform/AsyncLatch.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"
#include "Zorv_Host/ai/TunnelHostTestOptions.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "agent/LoopbackPort.hpp"
#include "agent/StreamingBodyServer.hpp"
#include "http/RunTask.hpp"
#include "http/TestHttpServer.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Style = ZorvAIProviderConnection::AuthStyle;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TestHttpServer;
using testing::TestWebSocket;
using Opcode = control::ZorvAIWsFrame::Opcode;

// Bytes the process has allocated and not yet freed.
std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

constexpr std::string_view kNoProviderText =
    "Host has no Zorv AI provider selected. Open Zorv AI on the computer and pick a provider.";

ZorvAIProviderConnection agentAt(const std::string& webURL, ZorvAIProvider provider = ZorvAIProvider::claw,
                                 std::optional<std::string> token = std::nullopt, Style style = Style::none(),
                                 bool renderable = true) {
    auto url = ZorvAIURL::parse(webURL);
    EXPECT_TRUE(url) << webURL;
    return ZorvAIProviderConnection(provider, *url, std::move(token), std::move(style), std::nullopt,
                                    std::nullopt, renderable, std::nullopt);
}

class FakeDiscovery final : public ZorvAIDiscovering {
public:
    std::vector<ZorvAIProviderConnection> next;
    // Answers for the next detections, in turn, before `next`.
    std::deque<std::vector<ZorvAIProviderConnection>> upcoming;
    int detections = 0;
    Task<std::vector<ZorvAIProviderConnection>> detect() override {
        ++detections;
        if (upcoming.empty()) co_return next;
        auto answer = std::move(upcoming.front());
        upcoming.pop_front();
        co_return answer;
    }
};

// The client's end of the data channel, with a channel that can refuse what it is handed.
struct ClientEnd {
    std::vector<ControlWireEvent> events;
    // Body pieces (binary frames and JSON chunks) refused this many more times; -1: always.
    int refuseBodyPieces = 0;
    // Control messages of any kind refused this many more times.
    int refuseControl = 0;
    bool takesBinaryFrames = true;
    // A data channel's limits: no message larger than this, and (when set) no more bytes than the
    // room left until the client reads what is buffered (refill()).
    std::size_t maxMessageBytes = std::numeric_limits<std::size_t>::max();
    std::optional<std::size_t> room;
    std::size_t roomPerRead = 0;

    static bool refuse(int& counter) {
        if (counter == 0) return false;
        if (counter > 0) --counter;
        return true;
    }
    bool takes(std::size_t bytes) {
        if (bytes > maxMessageBytes || (room && *room < bytes)) return false;
        if (room) *room -= bytes;
        return true;
    }
    void refill() {
        if (room) room = roomPerRead;
    }

    AITunnelHostService::SendControl sendControl() {
        return [this](const ControlMessage& m) {
            if (refuse(refuseControl)) return false;
            if (m.is<control::ZorvAIHttpResponseChunk>() && refuse(refuseBodyPieces)) return false;
            auto bytes = ControlWireCodec::encodeControl(m);
            EXPECT_TRUE(bytes);
            if (!takes(bytes->size())) return false;
            auto event = ControlWireCodec::decode(*bytes);
            EXPECT_TRUE(event);
            events.push_back(*event);
            return true;
        };
    }
    AITunnelHostService::SendChunk sendChunk() {
        return [this](const std::string& rid, std::int64_t seq, const std::string& data) {
            if (!takesBinaryFrames || refuse(refuseBodyPieces)) return false;
            auto bytes = ControlWireCodec::encodeZorvAITunnelChunk(rid, seq, data);
            EXPECT_TRUE(bytes);
            if (!takes(bytes->size())) return false;
            auto event = ControlWireCodec::decode(*bytes);
            EXPECT_TRUE(event);
            events.push_back(*event);
            return true;
        };
    }

    template <class P>
    std::vector<P> all() const {
        std::vector<P> out;
        for (const auto& e : events)
            if (const auto* m = e.as<ControlMessage>())
                if (const auto* p = m->as<P>()) out.push_back(*p);
        return out;
    }
    template <class P>
    std::size_t count() const {
        return all<P>().size();
    }

    // The body of one response as the client assembles it, checking the pieces' order and sizes.
    std::string bodyOf(const std::string& rid) const {
        std::string body;
        std::int64_t seq = 0;
        for (const auto& e : events) {
            std::string piece;
            if (const auto* c = e.as<ControlWireEvent::ZorvAITunnelChunk>()) {
                if (c->requestId != rid) continue;
                EXPECT_EQ(c->seq, seq);
                piece = c->data;
            } else if (const auto* m = e.as<ControlMessage>()) {
                const auto* j = m->as<control::ZorvAIHttpResponseChunk>();
                if (!j || j->requestId != rid) continue;
                EXPECT_EQ(j->seq, seq);
                piece = base64Decode(j->base64).value_or("<bad base64>");
            } else {
                continue;
            }
            EXPECT_LE(piece.size(), 16000u);
            if (!body.empty() || seq > 0) {
                EXPECT_EQ(body.size() % 16000, 0u) << "a short piece before the last";
            }
            body += piece;
            ++seq;
        }
        return body;
    }
};

class TunnelTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    test::TempFolder home;
    test::TempFolder temporary;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<ZorvAIService> service = std::make_shared<ZorvAIService>(
        discovery, nullptr, std::make_shared<http::HttpClient>(io.get_executor()));
    TestHttpServer agent{io.get_executor()};
    ClientEnd client;
    std::shared_ptr<ZorvAITunnelHost> host;

    void SetUp() override { makeHost({}); }
    void TearDown() override {
        if (host) runToEnd(host->shutdown());
        host.reset();
        agent.stop();
        settle();
    }

    void makeHost(std::function<void(ZorvAITunnelHost::Options&)> tweak) {
        auto o = testing::tunnelHostTestOptions(io.get_executor(), home.path(), temporary.path(), clock);
        if (tweak) tweak(o);
        host = ZorvAITunnelHost::create(io.get_executor(), service, std::move(o));
        host->setSendPaths(client.sendControl(), client.sendChunk());
    }
    void useAgents(std::vector<ZorvAIProviderConnection> agents) {
        discovery->next = std::move(agents);
        (void)testing::runTask(io, service->refresh());
    }
    void useTestAgent(std::optional<std::string> token = std::nullopt, Style style = Style::none()) {
        useAgents({agentAt(agent.baseUrl() + "/", ZorvAIProvider::claw, std::move(token), std::move(style))});
    }

    // Hands one client message over as the session does: through the codec, then to handle().
    void feed(const ControlMessage& message) {
        auto bytes = ControlWireCodec::encodeControl(message);
        ASSERT_TRUE(bytes);
        auto event = ControlWireCodec::decode(*bytes);
        ASSERT_TRUE(event);
        const auto* decoded = event->as<ControlMessage>();
        ASSERT_TRUE(decoded);
        runToEnd(host->handle(*decoded));
    }

    void runToEnd(Task<void> task) {
        auto done = [](Task<void> t) -> Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        EXPECT_TRUE(testing::runTask(io, done(std::move(task))));
    }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        io.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
        return done();
    }
    // Runs until done; whenever nothing but sleepers is left, moves the clock on by 50 ms and lets
    // the client read what its channel buffered.
    bool runReading(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        io.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (io.run_one_for(2ms) == 0 && clock->sleeperCount() > 0) {
                client.refill();
                clock->advance(50ms, io);
            }
        }
        return done();
    }
    // Lets every ready handler run (and a little real time pass for loopback traffic).
    void settle() {
        io.restart();
        const auto deadline = std::chrono::steady_clock::now() + 100ms;
        while (std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
    }
};

// ---- URLs ----

TEST(ZorvAITunnelURLs, HttpTargetStaysOnTheAgent) {
    struct Case {
        const char* web;
        const char* path;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:9119/#token=abc", "/api/x?a=1&b=2", "http://127.0.0.1:9119/api/x?a=1&b=2"},
        {"http://127.0.0.1:9119/", "/a%20b", "http://127.0.0.1:9119/a%2520b"},
        {"http://127.0.0.1:9119/", "/a b?q=x y", "http://127.0.0.1:9119/a%20b?q=x%20y"},
        {"http://127.0.0.1:9119/?old=1", "/plain", "http://127.0.0.1:9119/plain"},
        {"http://127.0.0.1:9119/ui/", "api/x", "http://127.0.0.1:9119/ui/api/x"},
        {"http://127.0.0.1:9119/ui/", "http://127.0.0.1:9119/same", "http://127.0.0.1:9119/same"},
        // A path that looks like another host stays a path on the agent.
        {"http://127.0.0.1:9119/", "//10.0.0.1/admin", "http://127.0.0.1:9119//10.0.0.1/admin"},
        // No proxy into the machine's network: other hosts, ports and schemes are refused.
        {"http://127.0.0.1:9119/", "http://169.254.169.254/latest/meta-data", nullptr},
        {"http://127.0.0.1:9119/ui/", "..//10.0.0.1/admin", "http://127.0.0.1:9119//10.0.0.1/admin"},
        {"http://127.0.0.1:9119/", "http://127.0.0.1:22/", nullptr},
        {"http://127.0.0.1:9119/", "https://127.0.0.1:9119/x", nullptr},
        {"http://127.0.0.1:9119/", "file:///etc/passwd", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.web) + " + " + c.path);
        auto url = ZorvAITunnelHost::httpURL(c.path, *ZorvAIURL::parse(c.web));
        if (!c.expected) {
            EXPECT_FALSE(url) << url->text();
        } else {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->text(), c.expected);
        }
    }
}

TEST(ZorvAITunnelURLs, WebSocketTargetAndOrigin) {
    struct Case {
        const char* web;
        const char* path;
        const char* url;
        const char* origin;
    };
    const Case cases[] = {
        {"https://agent.example:443/", "/ws", "wss://agent.example/ws", "https://agent.example"},
        {"http://127.0.0.1:9119/", "/api/ws?token=t", "ws://127.0.0.1:9119/api/ws?token=t",
         "http://127.0.0.1:9119"},
        {"http://127.0.0.1:18789/?q=1#token=abc", "socket?x=1",
         "ws://127.0.0.1:18789/socket%3Fx=1?q=1#token=abc", "http://127.0.0.1:18789"},
        {"http://127.0.0.1/", "/", "ws://127.0.0.1/", "http://127.0.0.1"},
        {"https://agent.example:8443/", "/", "wss://agent.example:8443/", "https://agent.example:8443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.web) + " + " + c.path);
        const auto web = *ZorvAIURL::parse(c.web);
        auto url = ZorvAITunnelHost::webSocketURL(c.path, web);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text(), c.url);
        EXPECT_EQ(ZorvAITunnelHost::controlUiOrigin(web), c.origin);
    }
}

// ---- Provider information, selection and the dashboard ----

TEST_F(TunnelTest, ProviderInfoWithoutAnyAgent) {
    useAgents({});
    feed(control::ZorvAIProviderInfoRequest{std::nullopt});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIProviderInfo>() == 1; }));
    const auto info = client.all<control::ZorvAIProviderInfo>()[0];
    EXPECT_FALSE(info.provider);
    EXPECT_FALSE(info.providerDisplayName);
    EXPECT_EQ(info.webPath, "/");
    EXPECT_FALSE(info.webFragment);
    EXPECT_EQ(info.authHeader.kind(), control::ZorvAIProviderInfo::AuthHeader::Case::none);
    EXPECT_FALSE(info.token);
    EXPECT_TRUE(info.webRenderable);
    ASSERT_TRUE(info.availableProviders);
    ASSERT_EQ(info.availableProviders->size(), 2u);
    EXPECT_EQ((*info.availableProviders)[0].id, "claw");
    EXPECT_EQ((*info.availableProviders)[1].displayName, "Atomic Hermes");
    for (const auto& p : *info.availableProviders) {
        EXPECT_FALSE(p.installed);
        EXPECT_FALSE(p.selected);
    }
}

TEST_F(TunnelTest, ProviderInfoDescribesTheAgentInUse) {
    useAgents({agentAt("http://127.0.0.1:18789/#token=abc%2B1", ZorvAIProvider::claw, "abc+1",
                       Style::urlFragment("token")),
               agentAt("http://127.0.0.1:9119/ui", ZorvAIProvider::hermes, "h",
                       Style::header("X-Hermes-Session-Token"), false)});
    struct Case {
        std::optional<std::string> preferred;
        std::string provider;
    };
    // Only the exact raw values select; everything is answered.
    const Case cases[] = {{std::nullopt, "claw"}, {"Claw", "claw"},     {"openclaw", "claw"},
                          {"", "claw"},           {"hermes", "hermes"}, {"claw", "claw"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preferred.value_or("<none>"));
        client.events.clear();
        feed(control::ZorvAIProviderInfoRequest{c.preferred});
        ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIProviderInfo>() == 1; }));
        const auto info = client.all<control::ZorvAIProviderInfo>()[0];
        EXPECT_EQ(info.provider, c.provider);
        ASSERT_TRUE(info.availableProviders);
        EXPECT_EQ((*info.availableProviders)[0].selected, c.provider == "claw");
        EXPECT_EQ((*info.availableProviders)[1].selected, c.provider == "hermes");
        EXPECT_TRUE((*info.availableProviders)[1].installed);
        if (c.provider == "claw") {
            EXPECT_EQ(info.providerDisplayName, "OpenClaw");
            EXPECT_EQ(info.webPath, "/");
            EXPECT_EQ(info.webFragment, "token=abc%2B1");
            EXPECT_EQ(info.authHeader.kind(), control::ZorvAIProviderInfo::AuthHeader::Case::none);
            EXPECT_EQ(info.token, "abc+1");
            EXPECT_TRUE(info.webRenderable);
        } else {
            EXPECT_EQ(info.webPath, "/ui");
            EXPECT_EQ(info.authHeader.kind(), control::ZorvAIProviderInfo::AuthHeader::Case::header);
            EXPECT_EQ(info.authHeader.name(), "X-Hermes-Session-Token");
            EXPECT_FALSE(info.webRenderable);
        }
    }
}

TEST_F(TunnelTest, SelectingAnAbsentAgentIsRefusedSilentlyButAnswered) {
    useAgents({agentAt("http://127.0.0.1:18789/", ZorvAIProvider::claw)});
    feed(control::ZorvAISelectProvider{"hermes"});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIProviderInfo>() == 1; }));
    const auto info = client.all<control::ZorvAIProviderInfo>()[0];
    EXPECT_EQ(info.provider, "claw");
    EXPECT_FALSE((*info.availableProviders)[1].installed);
    EXPECT_FALSE((*info.availableProviders)[1].selected);
}

// A selection discovers, chooses and then answers with the agents as a second discovery finds them:
// an agent that moved meanwhile (a restarted dashboard with a new token) is described as it is now.
TEST_F(TunnelTest, SelectingAnAgentAnswersWithAFreshDiscovery) {
    useAgents({});
    const auto claw =
        agentAt("http://127.0.0.1:18789/", ZorvAIProvider::claw, "c", Style::urlFragment("token"));
    auto hermes = [](const std::string& token) {
        return agentAt("http://127.0.0.1:9119/", ZorvAIProvider::hermes, token,
                       Style::header("X-Hermes-Session-Token"));
    };
    discovery->detections = 0;
    discovery->upcoming = {{claw, hermes("before")}, {claw, hermes("after")}};
    discovery->next = {claw, hermes("after")};
    feed(control::ZorvAISelectProvider{"hermes"});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIProviderInfo>() == 1; }));
    const auto info = client.all<control::ZorvAIProviderInfo>()[0];
    EXPECT_EQ(discovery->detections, 2);
    EXPECT_EQ(info.provider, "hermes");
    EXPECT_EQ(info.token, "after");
}

TEST_F(TunnelTest, DashboardLaunchAnswersOnlyForHermes) {
    useAgents({});
    feed(control::ZorvAILaunchDashboard{"claw"});
    // Host-to-client cases that reach the host are ignored as well.
    feed(control::ZorvAIProviderInfo{});
    feed(control::ZorvAIHttpResponseEnd{"r"});
    settle();
    EXPECT_TRUE(client.events.empty());

    // No dashboard tool here: the launch gives up, and the answer shows no Hermes agent.
    feed(control::ZorvAILaunchDashboard{"hermes"});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIProviderInfo>() == 1; }));
    settle();
    EXPECT_EQ(client.events.size(), 1u);
    EXPECT_FALSE((*client.all<control::ZorvAIProviderInfo>()[0].availableProviders)[1].installed);
}

// ---- HTTP relay ----

TEST_F(TunnelTest, ResponseBodyTravelsInPiecesOf16000Bytes) {
    useTestAgent("secret", Style::bearer());
    for (std::size_t size : {std::size_t{0}, std::size_t{16000}, std::size_t{32001}}) {
        SCOPED_TRACE(size);
        client.events.clear();
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7);
        agent.enqueue(ScriptedAnswer::bytes(200, body).withHeader("X-Agent", "yes"));
        const std::string rid = "r" + std::to_string(size);
        feed(control::ZorvAIHttpRequest{rid, "POST", "/api/x?a=1", {{"X-Client", "c"}}, base64Encode("hi")});
        ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIHttpResponseEnd>() == 1; }));

        ASSERT_FALSE(client.events.empty());
        const auto* first = client.events.front().as<ControlMessage>();
        ASSERT_TRUE(first && first->is<control::ZorvAIHttpResponseHead>());
        const auto head = *first->as<control::ZorvAIHttpResponseHead>();
        EXPECT_EQ(head.requestId, rid);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.headers.at("X-Agent"), "yes");
        EXPECT_TRUE(client.events.back().as<ControlMessage>()->is<control::ZorvAIHttpResponseEnd>());
        EXPECT_EQ(client.bodyOf(rid), body);
        EXPECT_EQ(client.events.size(), 2 + (size + 15999) / 16000);

        const auto sent = agent.lastRequest();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/api/x?a=1");
        EXPECT_EQ(sent.header("X-Client"), "c");
        EXPECT_EQ(sent.body, "hi");
        EXPECT_FALSE(sent.hasHeader("Authorization")) << "the relay adds no credentials";
        EXPECT_EQ(host->requestsInFlight(), 0u);
    }
}

TEST_F(TunnelTest, ErrorStatusesAreRelayedAndPiecesFallBackToJson) {
    useTestAgent();
    client.takesBinaryFrames = false;
    agent.enqueue(ScriptedAnswer::text(404, std::string(16001, 'n')));
    // Text that is not strict Base64 is dropped: the request goes without a body.
    feed(control::ZorvAIHttpRequest{"r", "PUT", "/missing", {}, "not base64!"});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIHttpResponseEnd>() == 1; }));
    EXPECT_EQ(client.all<control::ZorvAIHttpResponseHead>()[0].status, 404);
    EXPECT_EQ(client.count<control::ZorvAIHttpResponseChunk>(), 2u);
    EXPECT_EQ(client.bodyOf("r"), std::string(16001, 'n'));
    EXPECT_EQ(agent.lastRequest().body, "");
}

TEST_F(TunnelTest, BodyFramingsAndBrokenAnswers) {
    useTestAgent();
    struct Case {
        std::string raw;
        std::optional<std::string> body;  // none: the answer ends in an error
        std::optional<std::int64_t> code;
        bool head;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         "hello world", std::nullopt, true},
        {"HTTP/1.1 200 OK\r\n\r\nuntil the connection closes", "until the connection closes", std::nullopt,
         true},
        // Cut off mid-body: what arrived, then an error and no end.
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", std::nullopt, -1005, true},
        {"SSH-2.0-OpenSSH\r\n\r\n", std::nullopt, -1011, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        client.events.clear();
        agent.enqueue(ScriptedAnswer::raw(c.raw));
        feed(control::ZorvAIHttpRequest{"r", "GET", "/", {}, std::nullopt});
        ASSERT_TRUE(runUntil([&] { return host->requestsInFlight() == 0; }));
        EXPECT_EQ(client.count<control::ZorvAIHttpResponseHead>(), c.head ? 1u : 0u);
        if (c.body) {
            EXPECT_EQ(client.bodyOf("r"), *c.body);
            EXPECT_EQ(client.count<control::ZorvAIHttpResponseEnd>(), 1u);
        } else {
            EXPECT_EQ(client.count<control::ZorvAIHttpResponseEnd>(), 0u);
            ASSERT_EQ(client.count<control::ZorvAIHttpError>(), 1u);
            EXPECT_EQ(client.all<control::ZorvAIHttpError>()[0].code, c.code);
        }
    }
}

TEST_F(TunnelTest, FailuresBeforeAnAnswerAreOneError) {
    struct Case {
        std::vector<ZorvAIProviderConnection> agents;
        std::string path;
        std::string message;
        std::optional<std::int64_t> code;
    };
    const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/";
    const Case cases[] = {
        {{}, "/", std::string(kNoProviderText), std::nullopt},
        {{agentAt(agent.baseUrl() + "/")},
         "http://169.254.169.254/x",
         "Could not resolve http://169.254.169.254/x against the provider URL.",
         std::nullopt},
        {{agentAt(dead)}, "/", "Could not connect to the server.", -1004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        useAgents(c.agents);
        client.events.clear();
        feed(control::ZorvAIHttpRequest{"r", "GET", c.path, {}, std::nullopt});
        ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIHttpError>() == 1; }));
        settle();
        ASSERT_EQ(client.events.size(), 1u);
        const auto error = client.all<control::ZorvAIHttpError>()[0];
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(host->requestsInFlight(), 0u);
    }
    EXPECT_EQ(agent.requestCount(), 0u);
}

TEST_F(TunnelTest, CancelAndReplacementEndARequestSilently) {
    useTestAgent();
    agent.enqueue(ScriptedAnswer::hang());
    feed(control::ZorvAIHttpRequest{"r1", "GET", "/slow", {}, std::nullopt});
    ASSERT_TRUE(runUntil([&] { return agent.requestCount() == 1; }));
    feed(control::ZorvAIHttpCancel{"r1"});
    feed(control::ZorvAIHttpCancel{"unknown"});
    EXPECT_EQ(host->requestsInFlight(), 0u);

    // A second request under a running request's id replaces it: only the second is answered.
    agent.enqueue(ScriptedAnswer::hang());
    agent.enqueue(ScriptedAnswer::text(200, "second"));
    feed(control::ZorvAIHttpRequest{"r2", "GET", "/first", {}, std::nullopt});
    ASSERT_TRUE(runUntil([&] { return agent.requestCount() == 2; }));
    feed(control::ZorvAIHttpRequest{"r2", "GET", "/second", {}, std::nullopt});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIHttpResponseEnd>() == 1; }));
    feed(control::ZorvAIHttpCancel{"r2"});  // after the end: nothing happens
    settle();
    EXPECT_EQ(client.count<control::ZorvAIHttpResponseHead>(), 1u);
    EXPECT_EQ(client.count<control::ZorvAIHttpError>(), 0u);
    EXPECT_EQ(client.bodyOf("r2"), "second");
    EXPECT_EQ(host->requestsInFlight(), 0u);
}

TEST_F(TunnelTest, BodyPieceTheChannelNeverTakesEndsWithAnErrorNotAShortBody) {
    useTestAgent();
    struct Case {
        int refusals;
        bool completes;
    };
    for (const auto& c : {Case{2, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.refusals);
        client.events.clear();
        agent.enqueue(ScriptedAnswer::bytes(200, std::string(20000, 'b')));
        client.refuseBodyPieces = c.refusals;
        feed(control::ZorvAIHttpRequest{"r", "GET", "/", {}, std::nullopt});
        ASSERT_TRUE(runUntil([&] { return clock->sleeperCount() > 0; }));
        for (int step = 0; step < 8 && host->requestsInFlight() > 0; ++step) {
            clock->advance(2s, io);
            runUntil([&] { return clock->sleeperCount() > 0 || host->requestsInFlight() == 0; }, 2s);
        }
        ASSERT_TRUE(runUntil([&] { return host->requestsInFlight() == 0; }));
        client.refuseBodyPieces = 0;
        if (c.completes) {
            EXPECT_EQ(client.bodyOf("r"), std::string(20000, 'b'));
            EXPECT_EQ(client.count<control::ZorvAIHttpResponseEnd>(), 1u);
        } else {
            EXPECT_EQ(client.count<control::ZorvAIHttpResponseEnd>(), 0u);
            ASSERT_EQ(client.count<control::ZorvAIHttpError>(), 1u);
            EXPECT_EQ(client.all<control::ZorvAIHttpError>()[0].message,
                      "The session's channel did not accept the response body.");
        }
    }
}

TEST_F(TunnelTest, LargeResponseStreamsThrough) {
    constexpr std::uint64_t kBytes = 100ull << 20;
    testing::StreamingBodyServer big(io.get_executor(), kBytes);
    useAgents({agentAt(big.baseUrl() + "/")});
    // Checked piece by piece as it arrives; nothing of the body is kept, so the heap's growth is what
    // the relay itself holds.
    const std::size_t baseline = liveHeapBytes();
    std::size_t peak = baseline;
    std::uint64_t received = 0;
    std::int64_t nextSeq = 0;
    bool inOrder = true;
    bool ended = false;
    host->setSendPaths(
        [&](const ControlMessage& m) {
            ended = ended || m.is<control::ZorvAIHttpResponseEnd>();
            return true;
        },
        [&](const std::string&, std::int64_t seq, const std::string& data) {
            auto frame = ControlWireCodec::encodeZorvAITunnelChunk("big", seq, data);
            inOrder = inOrder && frame && seq == nextSeq++ &&
                      (data.size() == 16000 || received + data.size() == kBytes) &&
                      data[0] == testing::StreamingBodyServer::byteAt(received);
            received += data.size();
            peak = std::max(peak, liveHeapBytes());
            return true;
        });
    feed(control::ZorvAIHttpRequest{"big", "GET", "/", {}, std::nullopt});
    ASSERT_TRUE(runUntil([&] { return ended; }, 120s));
    EXPECT_EQ(received, kBytes);
    EXPECT_TRUE(inOrder);
    const std::size_t growth = peak - baseline;
    std::cout << "relaying 100 MiB: peak heap growth " << growth << " bytes\n";
    EXPECT_LT(growth, 4u << 20);
}

// ---- WebSocket relay ----

TEST_F(TunnelTest, SocketIsAnnouncedRelaysBothWaysAndPresentsTheToken) {
    useTestAgent("tok", Style::bearer());
    agent.setWebSocketHandler([](std::shared_ptr<TestWebSocket> ws, RecordedRequest) -> Task<void> {
        while (auto m = co_await ws->receive()) {
            co_await ws->sendText("echo:" + m->bytes);
            co_await ws->sendBinary(std::string("\x00\x01", 2));
        }
    });
    feed(control::ZorvAIWsOpen{"s1", "/ws", {"a", "b"}});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIWsOpened>() == 1; }));
    feed(control::ZorvAIWsFrame{"s1", Opcode::text, base64Encode("hello")});
    feed(control::ZorvAIWsFrame{"s1", Opcode::text, "%%%"});                 // not Base64: ignored
    feed(control::ZorvAIWsFrame{"other", Opcode::text, base64Encode("x")});  // unknown socket: ignored
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIWsFrame>() == 2; }));
    const auto frames = client.all<control::ZorvAIWsFrame>();
    EXPECT_EQ(frames[0].opcode, Opcode::text);
    EXPECT_EQ(base64Decode(frames[0].base64), "echo:hello");
    EXPECT_EQ(frames[1].opcode, Opcode::binary);
    EXPECT_EQ(base64Decode(frames[1].base64), std::string("\x00\x01", 2));

    const auto upgrade = agent.lastRequest();
    EXPECT_EQ(upgrade.path, "/ws");
    EXPECT_EQ(upgrade.header("Origin"), "http://127.0.0.1:" + std::to_string(agent.port()));
    EXPECT_EQ(upgrade.header("Authorization"), "Bearer tok");
    EXPECT_EQ(upgrade.header("Sec-WebSocket-Protocol"), "a, b");
}

TEST_F(TunnelTest, TokenIsPresentedByStyle) {
    agent.setWebSocketHandler(
        [](std::shared_ptr<TestWebSocket>, RecordedRequest) -> Task<void> { co_return; });
    struct Case {
        std::optional<std::string> token;
        Style style;
        std::string header;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"t1", Style::header("X-Hermes-Session-Token"), "X-Hermes-Session-Token", "t1"},
        {"t2", Style::cookie("sid"), "Cookie", "sid=t2"},
        {"t3", Style::basic(), "Authorization", "Basic " + base64Encode("t3")},
        {"t4", Style::queryParam("token"), "Authorization", std::nullopt},
        {"", Style::bearer(), "Authorization", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header + " " + c.token.value_or(""));
        useTestAgent(c.token, c.style);
        const auto before = agent.requestCount();
        feed(control::ZorvAIWsOpen{"s", "/ws", {}});
        ASSERT_TRUE(runUntil([&] { return agent.requestCount() == before + 1; }));
        const auto upgrade = agent.lastRequest();
        EXPECT_EQ(upgrade.header(c.header), c.value);
        EXPECT_FALSE(upgrade.hasHeader("Sec-WebSocket-Protocol"));
    }
}

TEST_F(TunnelTest, AgentEndingTheSocketIsReportedWithItsCloseCode) {
    useTestAgent();
    struct Case {
        int code;  // 1006: the agent drops the connection without a close frame
        std::string reason;
    };
    for (const auto& c : {Case{1000, "bye"}, Case{1001, "going away"}, Case{1006, ""}}) {
        SCOPED_TRACE(c.code);
        client.events.clear();
        agent.setWebSocketHandler([c](std::shared_ptr<TestWebSocket> ws, RecordedRequest) -> Task<void> {
            co_await ws->sendText("last words");
            if (c.code == 1006)
                ws->drop();
            else
                co_await ws->close(c.code, c.reason);
        });
        feed(control::ZorvAIWsOpen{"s", "/ws", {}});
        ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIWsClose>() == 1; }));
        settle();
        EXPECT_EQ(client.count<control::ZorvAIWsFrame>(), 1u);
        EXPECT_EQ(client.count<control::ZorvAIWsError>(), 1u);
        const auto close = client.all<control::ZorvAIWsClose>()[0];
        EXPECT_EQ(close.code, c.code);
        EXPECT_EQ(close.reason, c.reason);
        EXPECT_EQ(host->openSockets(), 0u);
    }
}

TEST_F(TunnelTest, ClientCloseAndReplacementCloseTheAgentSideSilently) {
    useTestAgent();
    std::vector<std::shared_ptr<TestWebSocket>> accepted;
    agent.setWebSocketHandler([&accepted](std::shared_ptr<TestWebSocket> ws, RecordedRequest) -> Task<void> {
        accepted.push_back(ws);
        while (co_await ws->receive()) {
        }
    });
    feed(control::ZorvAIWsOpen{"s", "/ws", {}});
    ASSERT_TRUE(runUntil([&] { return accepted.size() == 1; }));
    feed(control::ZorvAIWsOpen{"s", "/ws", {}});
    ASSERT_TRUE(runUntil([&] { return accepted.size() == 2 && accepted[0]->peerCloseCode(); }));
    EXPECT_EQ(accepted[0]->peerCloseCode(), 1001);

    feed(control::ZorvAIWsClose{"s", 4000, "done"});
    feed(control::ZorvAIWsClose{"unknown", 1000, ""});
    ASSERT_TRUE(runUntil([&] { return accepted[1]->peerCloseCode().has_value(); }));
    EXPECT_EQ(accepted[1]->peerCloseCode(), 4000);
    settle();
    EXPECT_EQ(client.count<control::ZorvAIWsOpened>(), 2u);
    EXPECT_EQ(client.count<control::ZorvAIWsClose>(), 0u);
    EXPECT_EQ(client.count<control::ZorvAIWsError>(), 0u);
}

TEST_F(TunnelTest, AnnouncementIsRetriedWhileTheChannelRefusesIt) {
    useTestAgent();
    agent.setWebSocketHandler([](std::shared_ptr<TestWebSocket> ws, RecordedRequest) -> Task<void> {
        while (co_await ws->receive()) {
        }
    });
    client.refuseControl = 3;  // the first try and the retries after 50 and 100 ms
    feed(control::ZorvAIWsOpen{"s", "/ws", {}});
    for (int ms : {50, 100, 200}) {
        ASSERT_TRUE(runUntil(
            [&] { return clock->sleeperCount() > 0 || client.count<control::ZorvAIWsOpened>() > 0; }));
        clock->advance(std::chrono::milliseconds(ms), io);
    }
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIWsOpened>() == 1; }));
    clock->advance(5s, io);
    settle();
    EXPECT_EQ(client.count<control::ZorvAIWsOpened>(), 1u);
}

TEST_F(TunnelTest, ChatSocketGetsNoOriginAndIsLogged) {
    const auto log = home.path() / "debug.log";
    makeHost([&](ZorvAITunnelHost::Options& o) { o.debugLogFile = log; });
    useTestAgent("tok", Style::header("X-Token"));
    std::shared_ptr<TestWebSocket> accepted;
    agent.setWebSocketHandler([&accepted](std::shared_ptr<TestWebSocket> ws, RecordedRequest) -> Task<void> {
        accepted = ws;
        while (co_await ws->receive()) {
        }
    });
    feed(control::ZorvAIWsOpen{"zorvai-chat-1", "/chat", {}});
    ASSERT_TRUE(runUntil([&] { return accepted != nullptr; }));
    EXPECT_FALSE(agent.lastRequest().hasHeader("Origin"));
    EXPECT_EQ(agent.lastRequest().header("X-Token"), "tok");
    feed(control::ZorvAIWsClose{"zorvai-chat-1", 1000, ""});
    ASSERT_TRUE(runUntil([&] { return accepted->peerCloseCode().has_value(); }));
    const std::string text = test::TempFolder::read(log);
    EXPECT_NE(text.find(" WSOPEN chat socket=zorvai-chat-1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" WSCLOSE chat socket=zorvai-chat-1 code=1000\n"), std::string::npos) << text;
}

TEST_F(TunnelTest, SocketWithoutAgentIsOneError) {
    useAgents({});
    feed(control::ZorvAIWsOpen{"s", "/ws", {}});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIWsError>() == 1; }));
    settle();
    EXPECT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.all<control::ZorvAIWsError>()[0].message, kNoProviderText);
}

TEST_F(TunnelTest, AgentBurstWaitsForRoomAndArrivesWholeInOrder) {
    useTestAgent();
    constexpr int kMessages = 200;
    const auto message = [](int i) { return std::to_string(i) + ":" + std::string(16384, 'a' + i % 26); };
    agent.setWebSocketHandler([&message](std::shared_ptr<TestWebSocket> ws, RecordedRequest) -> Task<void> {
        for (int i = 0; i < kMessages; ++i) {
            const bool sent = i % 2 ? co_await ws->sendText(message(i)) : co_await ws->sendBinary(message(i));
            if (!sent) co_return;
        }
        co_await ws->close(1000, "done");
    });
    // The client reads about a dozen frames' worth between the host's waits.
    client.room = 0;
    client.roomPerRead = 256 * 1024;
    feed(control::ZorvAIWsOpen{"s", "/ws", {}});
    ASSERT_TRUE(runReading([&] { return client.count<control::ZorvAIWsClose>() == 1; }));

    const auto frames = client.all<control::ZorvAIWsFrame>();
    ASSERT_EQ(frames.size(), std::size_t{kMessages});
    for (int i = 0; i < kMessages; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].opcode, i % 2 ? Opcode::text : Opcode::binary);
        EXPECT_EQ(base64Decode(frames[i].base64), message(i));
    }
    // The agent's close is reported (as the receive failure it is, then the close) after its last message.
    ASSERT_TRUE(client.events.back().as<ControlMessage>()->is<control::ZorvAIWsClose>())
        << "the close overtook a frame";
    EXPECT_EQ(client.all<control::ZorvAIWsClose>()[0].code, 1000);
    EXPECT_EQ(client.all<control::ZorvAIWsClose>()[0].reason, "done");
}

TEST_F(TunnelTest, AgentMessageTooLargeForOneChannelMessageClosesTheSocketWithAnError) {
    useTestAgent();
    client.maxMessageBytes = 65536;  // what the host may send to a browser in one message
    // The agent sends a message of the size its path names, then "after".
    auto agentCloseCodes = std::make_shared<std::map<std::string, int>>();
    agent.setWebSocketHandler(
        [agentCloseCodes](std::shared_ptr<TestWebSocket> ws, RecordedRequest r) -> Task<void> {
            co_await ws->sendBinary(std::string(std::stoul(r.path.substr(4)), 'm'));
            co_await ws->sendText("after");
            while (co_await ws->receive()) {
            }
            (*agentCloseCodes)[r.path] = ws->peerCloseCode().value_or(0);
        });
    const std::string tooLarge = "The agent sent a message too large for the session's channel.";
    for (const std::size_t bytes : {std::size_t{49000}, std::size_t{50000}, std::size_t{200000}}) {
        SCOPED_TRACE(bytes);
        client.events.clear();
        const std::string path = "/ws/" + std::to_string(bytes);
        feed(control::ZorvAIWsOpen{path, path, {}});
        if (bytes == 49000) {
            ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIWsFrame>() == 2; }));
            EXPECT_EQ(base64Decode(client.all<control::ZorvAIWsFrame>()[0].base64), std::string(bytes, 'm'));
            EXPECT_EQ(client.count<control::ZorvAIWsError>(), 0u);
            feed(control::ZorvAIWsClose{path, 1000, ""});
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIWsClose>() == 1; }));
        ASSERT_TRUE(runUntil([&] { return agentCloseCodes->count(path) == 1; }));
        EXPECT_EQ(client.count<control::ZorvAIWsFrame>(), 0u);
        ASSERT_EQ(client.count<control::ZorvAIWsError>(), 1u);
        EXPECT_EQ(client.all<control::ZorvAIWsError>()[0].message, tooLarge);
        EXPECT_EQ(client.all<control::ZorvAIWsClose>()[0].code, 1006);
        EXPECT_EQ(client.all<control::ZorvAIWsClose>()[0].reason, tooLarge);
        EXPECT_EQ(agentCloseCodes->at(path), 1009);
    }
    EXPECT_EQ(host->openSockets(), 0u);
}

// A socket to the agent that counts the pings asked of it and the pongs that answer them.
class PingCountingSocket final : public SignalSocket {
public:
    struct Counts {
        int pings = 0;
        int pongs = 0;
        int mostOutstanding = 0;
    };
    PingCountingSocket(std::shared_ptr<SignalSocket> inner, std::shared_ptr<Counts> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}
    void resume() override { inner_->resume(); }
    void cancel(int code, std::optional<std::string> reason) override {
        inner_->cancel(code, std::move(reason));
    }
    Task<Result<void, SignalSocketError>> send(SignalSocketMessage m) override {
        return inner_->send(std::move(m));
    }
    Task<Result<SignalSocketMessage, SignalSocketError>> receive() override { return inner_->receive(); }
    void sendPing(std::function<void(std::optional<SignalSocketError>)> handler) override {
        ++counts_->pings;
        counts_->mostOutstanding = std::max(counts_->mostOutstanding, counts_->pings - counts_->pongs);
        inner_->sendPing(
            [counts = counts_, handler = std::move(handler)](std::optional<SignalSocketError> e) {
                if (!e) ++counts->pongs;
                handler(std::move(e));
            });
    }
    std::optional<std::string> closeReason() const override { return inner_->closeReason(); }
    std::optional<int> closeCode() const override { return inner_->closeCode(); }

private:
    std::shared_ptr<SignalSocket> inner_;
    std::shared_ptr<Counts> counts_;
};

// An agent that stopped reading while a client frame of 8 MiB is on its way to it. Over three ping
// intervals one ping goes out, never a second beside it; the agent has not answered it by the next
// turn, so it is taken for dead: the client hears an error and a close 1006, as for a connection lost
// while receiving, and the socket is freed at once, though the agent still holds its end open.
TEST_F(TunnelTest, AnAgentBehindAStuckSendIsPingedOnceThenEndedAndItsSocketFreed) {
    auto counts = std::make_shared<PingCountingSocket::Counts>();
    std::weak_ptr<SignalSocket> agentSocket;
    makeHost([&](ZorvAITunnelHost::Options& o) {
        o.webSockets =
            [&, beast = makeBeastSignalSocketFactory(io.get_executor())](const SignalSocketRequest& r) {
                auto inner = beast(r);
                agentSocket = inner;
                return std::make_shared<PingCountingSocket>(inner, counts);
            };
    });
    useTestAgent();
    AsyncLatch release(io.get_executor());
    bool accepted = false;
    agent.setWebSocketHandler([&](std::shared_ptr<TestWebSocket>, RecordedRequest) -> Task<void> {
        accepted = true;
        co_await release.wait();  // holds the connection open, reading nothing
    });
    feed(control::ZorvAIWsOpen{"s", "/ws", {}});
    ASSERT_TRUE(runUntil([&] { return accepted; }));
    feed(control::ZorvAIWsFrame{"s", Opcode::binary, base64Encode(std::string(8u << 20, 'f'))});
    runUntil([] { return false; }, 300ms);  // the send fills what the connection holds, and waits

    for (int turn = 0; turn < 3; ++turn) {
        clock->advance(15s, io);
        runUntil([] { return false; }, 50ms);
    }
    EXPECT_EQ(counts->pings, 1);
    EXPECT_EQ(counts->mostOutstanding, 1);
    EXPECT_EQ(counts->pongs, 0);
    EXPECT_EQ(host->openSockets(), 0u);
    ASSERT_EQ(client.count<control::ZorvAIWsError>(), 1u);
    EXPECT_EQ(client.all<control::ZorvAIWsError>()[0].message, "The agent did not answer within 15 s.");
    ASSERT_EQ(client.count<control::ZorvAIWsClose>(), 1u);
    EXPECT_EQ(client.all<control::ZorvAIWsClose>()[0].code, 1006);
    EXPECT_TRUE(runUntil([&] { return agentSocket.expired(); }, 5s)) << "the agent's socket was never freed";
    release.open();
}

TEST_F(TunnelTest, SocketsPerSessionAreBounded) {
    makeHost([](ZorvAITunnelHost::Options& o) { o.maxSockets = 3; });
    useTestAgent();
    int accepted = 0;
    agent.setWebSocketHandler([&accepted](std::shared_ptr<TestWebSocket> ws, RecordedRequest) -> Task<void> {
        ++accepted;
        while (co_await ws->receive()) {
        }
    });
    for (const char* id : {"s1", "s2", "s3", "s4"}) feed(control::ZorvAIWsOpen{id, "/ws", {}});
    ASSERT_TRUE(runUntil([&] { return accepted == 3 && client.count<control::ZorvAIWsError>() == 1; }));
    const auto refused = client.all<control::ZorvAIWsError>()[0];
    EXPECT_EQ(refused.socketId, "s4");
    EXPECT_EQ(refused.message, "Too many sockets are open to the agent. Close one and try again.");
    EXPECT_EQ(host->openSockets(), 3u);

    // A socket replaced under its own id does not count twice; a closed one makes room.
    feed(control::ZorvAIWsOpen{"s1", "/ws", {}});
    feed(control::ZorvAIWsClose{"s2", 1000, ""});
    feed(control::ZorvAIWsOpen{"s5", "/ws", {}});
    ASSERT_TRUE(runUntil([&] { return accepted == 5; }));
    settle();
    EXPECT_EQ(client.count<control::ZorvAIWsError>(), 1u);
    EXPECT_EQ(host->openSockets(), 3u);
}

TEST_F(TunnelTest, ResponseHeadEndAndErrorsWaitForRoom) {
    useTestAgent();
    agent.enqueue(ScriptedAnswer::bytes(200, std::string(40000, 'w')));
    client.room = 0;
    client.roomPerRead = 20000;  // a piece at a time
    feed(control::ZorvAIHttpRequest{"r", "GET", "/", {}, std::nullopt});
    ASSERT_TRUE(runReading([&] { return host->requestsInFlight() == 0; }));
    EXPECT_EQ(client.count<control::ZorvAIHttpResponseHead>(), 1u);
    EXPECT_EQ(client.bodyOf("r"), std::string(40000, 'w'));
    EXPECT_EQ(client.count<control::ZorvAIHttpResponseEnd>(), 1u);

    useAgents({});
    client.events.clear();
    client.room = 0;
    feed(control::ZorvAIHttpRequest{"e", "GET", "/", {}, std::nullopt});
    ASSERT_TRUE(runReading([&] { return client.count<control::ZorvAIHttpError>() == 1; }));
    EXPECT_EQ(client.all<control::ZorvAIHttpError>()[0].message, kNoProviderText);
}

// ---- File fetch ----

class FetchTest : public TunnelTest {
protected:
    std::vector<control::ZorvAIFileData> fetch(const std::string& path) {
        client.events.clear();
        feed(control::ZorvAIFetchFile{"f", path});
        runUntil([&] {
            auto data = client.all<control::ZorvAIFileData>();
            return !data.empty() && data.size() == static_cast<std::size_t>(data[0].totalChunks);
        });
        return client.all<control::ZorvAIFileData>();
    }
    std::optional<std::string> failure(const std::string& path) {
        auto data = fetch(path);
        if (data.size() != 1) return "<" + std::to_string(data.size()) + " answers>";
        EXPECT_EQ(data[0].chunkIndex, 0);
        EXPECT_EQ(data[0].totalChunks, 1);
        if (data[0].error) {
            EXPECT_FALSE(data[0].base64);
            EXPECT_FALSE(data[0].mimeType);
        }
        return data[0].error;
    }
};

TEST_F(FetchTest, ChecksTypeLocationAndFile) {
    home.write("pics/photo.PNG", "png bytes");
    home.write("empty.png", "");
    home.folder("folder.png");
    home.link("innocent.png", "/etc/passwd");
    temporary.write("t.mp3", "mp3");
    const std::string h = home.path().string();
    struct Case {
        std::string path;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"~/pics/photo.PNG", std::nullopt},
        {h + "/pics/../pics/./photo.PNG", std::nullopt},
        {temporary.path().string() + "/t.mp3", std::nullopt},
        {h + "/../../etc/passwd", "Unsupported media type."},
        {h + "/../../etc/x.png", "File is outside an allowed location."},
        {"/etc/x.png", "File is outside an allowed location."},
        {"relative/x.png", "File is outside an allowed location."},
        // A link inside the home folder to a file elsewhere is where it leads.
        {"~/innocent.png", "File is outside an allowed location."},
        // A folder whose name begins like the home folder's is not inside it.
        {h + "-other/x.png", "File is outside an allowed location."},
        {"~/missing.png", "File not found."},
        {"~/folder.png", "File not found."},
        {"~/empty.png", "Couldn't read the file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failure(c.path), c.error);
    }
    const auto ok = fetch("~/pics/photo.PNG");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].mimeType, "image/png");
    EXPECT_EQ(base64Decode(*ok[0].base64), "png bytes");
}

TEST_F(FetchTest, ContentTravelsIn60000CharacterPiecesUpTo50MiB) {
    home.write("one.wav", "x");
    home.write("exact.jpg", std::string(45000, 'j'));
    home.write("more.jpg", std::string(45001, 'j'));
    for (auto [name, bytes] : {std::pair{"limit.mov", 52428800LL}, std::pair{"over.mov", 52428801LL}}) {
        ASSERT_EQ(::truncate(home.write(name, "").c_str(), bytes), 0);
    }
    EXPECT_EQ(fetch("~/one.wav").size(), 1u);
    const auto exact = fetch("~/exact.jpg");
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].base64->size(), 60000u);
    const auto more = fetch("~/more.jpg");
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1].chunkIndex, 1);
    EXPECT_EQ(base64Decode(*more[0].base64 + *more[1].base64), std::string(45001, 'j'));

    // The 1166 pieces of the largest file are counted as they leave rather than decoded one by one,
    // and the heap's growth meanwhile is what the fetch itself holds: a piece, not the file.
    std::size_t pieces = 0;
    std::size_t chars = 0;
    std::optional<std::string> mime;
    const std::size_t baseline = liveHeapBytes();
    std::size_t peak = baseline;
    host->setSendPaths(
        [&](const ControlMessage& m) {
            if (const auto* d = m.as<control::ZorvAIFileData>()) {
                ++pieces;
                chars += d->base64 ? d->base64->size() : 0;
                mime = d->mimeType;
                peak = std::max(peak, liveHeapBytes());
            }
            return true;
        },
        nullptr);
    feed(control::ZorvAIFetchFile{"big", "~/limit.mov"});
    ASSERT_TRUE(runUntil([&] { return pieces == 1166; }, 60s));
    EXPECT_EQ(chars, 69905068u);
    EXPECT_EQ(mime, "video/quicktime");
    std::cout << "fetching 50 MiB: peak heap growth " << peak - baseline << " bytes\n";
    EXPECT_LT(peak - baseline, 4u << 20);
    host->setSendPaths(client.sendControl(), client.sendChunk());
    EXPECT_EQ(failure("~/over.mov"), "File is too large.");
}

TEST_F(FetchTest, FetchesBeyondTheLimitWaitTheirTurnOrAreRefused) {
    makeHost([](ZorvAITunnelHost::Options& o) {
        o.maxRunningFetches = 2;
        o.maxWaitingFetches = 2;
    });
    std::string content(100000, '\0');  // three pieces
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
    home.write("three.png", content);
    client.room = 0;
    client.roomPerRead = 70000;  // a piece at a time
    for (int i = 1; i <= 5; ++i) feed(control::ZorvAIFetchFile{"f" + std::to_string(i), "~/three.png"});
    const auto of = [&](const std::string& rid) {
        std::vector<control::ZorvAIFileData> out;
        for (const auto& d : client.all<control::ZorvAIFileData>())
            if (d.requestId == rid) out.push_back(d);
        return out;
    };
    ASSERT_TRUE(runReading([&] {
        for (int i = 1; i <= 4; ++i)
            if (of("f" + std::to_string(i)).size() != 3) return false;
        return of("f5").size() == 1;
    }));
    EXPECT_EQ(of("f5")[0].error, "Too many files are being fetched at once.");
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        std::string text;
        for (const auto& piece : of("f" + std::to_string(i))) text += piece.base64.value_or("");
        EXPECT_EQ(base64Decode(text), content);
    }
    // Never more than two under way: a fetch's first piece leaves only after an earlier one's last.
    std::map<std::string, std::size_t> seen;
    std::size_t underWay = 0;
    for (const auto& d : client.all<control::ZorvAIFileData>()) {
        if (d.error) continue;
        const std::size_t n = ++seen[d.requestId];
        if (n == 1) ++underWay;
        EXPECT_LE(underWay, 2u) << d.requestId;
        if (n == 3) --underWay;
    }
}

// Open fetches take turns a piece each: a small file asked for behind sixteen large ones arrives
// while every large one is still under way.
TEST_F(FetchTest, ASmallFetchDoesNotWaitBehindLargeOnes) {
    home.write("large.png", std::string(450000, 'L'));  // ten pieces
    home.write("small.png", "small");
    client.room = 0;
    client.roomPerRead = 70000;  // a piece at a time
    for (int i = 0; i < 16; ++i) feed(control::ZorvAIFetchFile{"large" + std::to_string(i), "~/large.png"});
    feed(control::ZorvAIFetchFile{"small", "~/small.png"});
    std::map<std::string, std::size_t> piecesWhenSmallArrived;
    ASSERT_TRUE(runReading([&] {
        std::map<std::string, std::size_t> pieces;
        for (const auto& d : client.all<control::ZorvAIFileData>()) ++pieces[d.requestId];
        if (!pieces.count("small")) return false;
        piecesWhenSmallArrived = pieces;
        return true;
    }));
    for (int i = 0; i < 16; ++i) {
        const std::string rid = "large" + std::to_string(i);
        EXPECT_LT(piecesWhenSmallArrived[rid], 10u) << rid << " was sent whole before the small file";
    }
    EXPECT_EQ(client.all<control::ZorvAIFileData>().back().base64, base64Encode("small"));
}

// Given a bulk path, a piece the channel refuses is sent again as soon as the channel says it has
// room, not at the next step of the wait.
TEST_F(FetchTest, PiecesByTheBulkPathGoOnWhenTheChannelHasRoom) {
    home.write("three.png", std::string(100000, 't'));
    std::function<void()> onRoom;
    std::vector<std::size_t> bulkPieces;
    bool full = true;
    AITunnelHostService::BulkPath bulk;
    bulk.send = [&](const ControlMessage& m) {
        if (full) return false;
        bulkPieces.push_back(m.as<control::ZorvAIFileData>()->base64->size());
        return true;
    };
    bulk.watchRoom = [&](std::function<void()> f) { onRoom = std::move(f); };
    host->setBulkPath(bulk);
    feed(control::ZorvAIFetchFile{"f", "~/three.png"});
    ASSERT_TRUE(runUntil([&] { return clock->sleeperCount() > 0; }));
    ASSERT_TRUE(onRoom);
    full = false;
    onRoom();
    ASSERT_TRUE(runUntil([&] { return bulkPieces.size() == 3; }));
    EXPECT_TRUE(client.all<control::ZorvAIFileData>().empty()) << "pieces went by the control path";
    // Detaching drops the bulk path with the session's other paths.
    host->setSendPaths({}, {});
    runToEnd(host->shutdown());
    host->setSendPaths(client.sendControl(), client.sendChunk());
    EXPECT_EQ(fetch("~/three.png").size(), 3u);
    EXPECT_EQ(bulkPieces.size(), 3u);
}

TEST_F(FetchTest, FetchEndsWithItsSession) {
    home.write("three.png", std::string(100000, 't'));
    client.room = 0;  // the first piece waits for room
    feed(control::ZorvAIFetchFile{"old", "~/three.png"});
    ASSERT_TRUE(runUntil([&] { return clock->sleeperCount() > 0; }));
    // Teardown as the session core does it, then the next session on the same host.
    host->setSendPaths({}, {});
    runToEnd(host->shutdown());
    client.room.reset();
    host->setSendPaths(client.sendControl(), client.sendChunk());
    clock->advance(5s, io);
    settle();
    EXPECT_TRUE(client.events.empty()) << "a piece of the last session's fetch reached the next one";
    EXPECT_EQ(fetch("~/three.png").size(), 3u);
}

TEST_F(FetchTest, RunningOutOfDescriptorsIsAReadFailureNotAMissingFile) {
    home.write("there.png", "png bytes");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);  // no descriptor is left to open the file with
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto error = failure("~/there.png");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(error, "Couldn't read the file.");
    EXPECT_EQ(failure("~/there.png"), std::nullopt);
}

// ---- Attachment staging ----

class StageTest : public TunnelTest {
protected:
    void piece(const std::string& rid, const std::string& name, std::int64_t index, std::int64_t total,
               const std::string& base64) {
        feed(control::ZorvAIStageFile{rid, name, "image/png", base64, index, total});
    }
    // Tens of megabytes of text: handed over without the codec's round trip, which only costs time.
    void largePiece(const std::string& rid, const std::string& name, std::int64_t index, std::int64_t total,
                    std::string base64) {
        runToEnd(
            host->handle(control::ZorvAIStageFile{rid, name, "image/png", std::move(base64), index, total}));
    }
    std::optional<control::ZorvAIStagedFile> answer(const std::string& rid) {
        for (const auto& a : client.all<control::ZorvAIStagedFile>())
            if (a.requestId == rid) return a;
        return std::nullopt;
    }
};

TEST_F(StageTest, PiecesAreJoinedByIndexAndStored) {
    const std::string text = base64Encode("staged image bytes");
    piece("a", "shot.png", 1, 2, text.substr(8));
    EXPECT_FALSE(answer("a"));
    piece("a", "ignored.gif", 5, 2, "AAAA");  // out of range: dropped
    piece("a", "ignored.gif", 0, 2, text.substr(0, 8));
    piece("b", "../../escape.png", 0, 0, base64Encode("b"));
    piece("c", "", 0, 1, base64Encode("c"));
    piece("d", "d.png", 0, 1, "!!!!");

    ASSERT_TRUE(answer("a") && answer("a")->path);
    const std::filesystem::path file = *answer("a")->path;
    EXPECT_EQ(file.filename(), "shot.png");
    EXPECT_EQ(file.parent_path().parent_path(), temporary.path() / "zorv-ai-staged");
    EXPECT_EQ(test::TempFolder::read(file), "staged image bytes");
    ASSERT_TRUE(answer("b") && answer("b")->path);
    EXPECT_EQ(std::filesystem::path(*answer("b")->path).filename(), "escape.png");
    EXPECT_EQ(std::filesystem::path(*answer("b")->path).parent_path().parent_path(),
              temporary.path() / "zorv-ai-staged");
    EXPECT_EQ(answer("c")->error, "Unsupported media type.");
    EXPECT_EQ(answer("d")->error, "Couldn't decode the attachment.");
    EXPECT_EQ(host->stagedDirectories().size(), 2u);

    // The session's end deletes what was staged; the same host serves the next session.
    runToEnd(host->shutdown());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(host->stagedDirectories().empty());
    piece("e", "e.png", 0, 1, base64Encode("e"));
    EXPECT_TRUE(answer("e") && answer("e")->path);
}

TEST_F(StageTest, AttachmentsUpTo25MiB) {
    largePiece("limit", "big.heic", 0, 1, base64Encode(std::string(26214400, 'z')));
    ASSERT_TRUE(answer("limit") && answer("limit")->path) << answer("limit")->error.value_or("");
    EXPECT_EQ(std::filesystem::file_size(*answer("limit")->path), 26214400u);
    largePiece("over", "big.heic", 0, 1, base64Encode(std::string(26214401, 'z')));
    ASSERT_TRUE(answer("over"));
    EXPECT_EQ(answer("over")->error, "Attachment is too large.");
}

TEST_F(StageTest, BuffersAreBoundedAndExpire) {
    makeHost([](ZorvAITunnelHost::Options& o) {
        o.maxStagedTextPerSession = 100;
        o.maxStageBuffers = 3;
    });
    // More pieces than an attachment within the limit needs: refused before anything is kept.
    piece("many", "a.png", 0, 1'000'000, "AAAA");
    EXPECT_EQ(answer("many")->error, "Attachment is too large.");
    EXPECT_EQ(host->stageBuffers(), 0u);

    // Text buffered by the session is bounded across its requests.
    piece("p1", "a.png", 0, 2, std::string(60, 'A'));
    piece("p2", "a.png", 0, 2, std::string(60, 'A'));
    EXPECT_FALSE(answer("p1"));
    EXPECT_EQ(answer("p2")->error, "Attachment is too large.");
    EXPECT_EQ(host->stageBuffers(), 1u);

    // And so is the number of attachments under way.
    piece("p3", "a.png", 0, 2, "AAAA");
    piece("p4", "a.png", 0, 2, "AAAA");
    piece("p5", "a.png", 0, 2, "AAAA");
    EXPECT_EQ(answer("p5")->error, "Attachment is too large.");

    // A request that stops sending pieces is forgotten after a while.
    clock->advance(std::chrono::minutes(6), io);
    piece("p6", "a.png", 0, 2, "AAAA");
    EXPECT_EQ(host->stageBuffers(), 1u);
    piece("p1", "a.png", 1, 2, "AAAA");
    EXPECT_FALSE(answer("p1"));
}

TEST_F(StageTest, OneRequestBuffersNoMoreThanTheLargestAttachment) {
    largePiece("a", "a.png", 0, 2, std::string(ZorvAITunnelHost::kMaxStagedTextChars - 3, 'A'));
    EXPECT_FALSE(answer("a"));
    piece("a", "a.png", 1, 2, "AAAA");
    ASSERT_TRUE(answer("a"));
    EXPECT_EQ(answer("a")->error, "Attachment is too large.");
    EXPECT_EQ(host->stageBuffers(), 0u);
}

// ---- Debug log and shutdown ----

TEST_F(TunnelTest, DebugLogIsPrivateRefusesLinksAndIsCapped) {
    const auto log = home.path() / "debug.log";
    makeHost([&](ZorvAITunnelHost::Options& o) {
        o.debugLogFile = log;
        o.maxDebugLogBytes = 300;
    });
    home.write("a.png", "a");
    for (int i = 0; i < 20; ++i) feed(control::ZorvAIFetchFile{"f" + std::to_string(i), "~/a.png"});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIFileData>() == 20; }));
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LE(st.st_size, 300);
    EXPECT_NE(test::TempFolder::read(log).find("FETCH ok path=~/a.png size=1 mime=image/png chunks=1"),
              std::string::npos);

    // A link planted where the log goes is not followed.
    const auto target = home.write("target.txt", "untouched");
    std::filesystem::remove(log);
    std::filesystem::create_symlink(target, log);
    feed(control::ZorvAIFetchFile{"g", "~/a.png"});
    ASSERT_TRUE(runUntil([&] { return client.count<control::ZorvAIFileData>() == 21; }));
    EXPECT_EQ(test::TempFolder::read(target), "untouched");
}

TEST_F(TunnelTest, ShutdownEndsEverythingWithoutAWord) {
    useTestAgent();
    std::shared_ptr<TestWebSocket> accepted;
    agent.setWebSocketHandler([&accepted](std::shared_ptr<TestWebSocket> ws, RecordedRequest) -> Task<void> {
        accepted = ws;
        while (co_await ws->receive()) {
        }
    });
    agent.enqueue(ScriptedAnswer::hang());
    feed(control::ZorvAIHttpRequest{"r", "GET", "/slow", {}, std::nullopt});
    feed(control::ZorvAIWsOpen{"s", "/ws", {}});
    feed(control::ZorvAIStageFile{"st", "a.png", "image/png", "AAAA", 0, 2});
    ASSERT_TRUE(runUntil([&] { return accepted != nullptr && agent.requestCount() == 2; }));
    client.events.clear();

    runToEnd(host->shutdown());
    EXPECT_EQ(host->requestsInFlight(), 0u);
    EXPECT_EQ(host->openSockets(), 0u);
    EXPECT_EQ(host->stageBuffers(), 0u);
    ASSERT_TRUE(runUntil([&] { return accepted->peerCloseCode().has_value(); }));
    EXPECT_EQ(accepted->peerCloseCode(), 1001);
    settle();
    EXPECT_TRUE(client.events.empty());
}

TEST_F(TunnelTest, SessionEndedFromItsOwnExecutorIsEndedOnTheTunnels) {
    // The session core runs on an executor of its own: the tunnel's state is touched only on the
    // tunnel's executor.
    feed(control::ZorvAIStageFile{"st", "a.png", "image/png", "AAAA", 0, 2});
    ASSERT_EQ(host->stageBuffers(), 1u);
    boost::asio::io_context sessionIo;
    host->setSendPaths({}, {});
    spawnDetached(sessionIo.get_executor(), host->shutdown());
    sessionIo.poll();
    EXPECT_EQ(host->stageBuffers(), 1u) << "the tunnel's session was ended on the session's executor";
    settle();
    EXPECT_EQ(host->stageBuffers(), 0u);
}

}  // namespace
}  // namespace zorv
