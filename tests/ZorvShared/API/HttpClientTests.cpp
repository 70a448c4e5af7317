#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "Platform/Clock.hpp"
#include "Platform/EventLoop.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "http/RunTask.hpp"
#include "http/TestHttpServer.hpp"
#include "support/HeldDescriptors.hpp"

namespace zorv::http {
namespace {

using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TestHttpServer;
using testing::TestServerTls;

class HttpClientTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    TestHttpServer server{io.get_executor()};

    Request get(const std::string& pathAndQuery) {
        Request r;
        r.url = *Url::parse(server.baseUrl() + pathAndQuery);
        return r;
    }
    Result<Response, Error> send(HttpClient& client, Request r, CancelToken token = {}) {
        auto res = testing::runTask(io, client.send(std::move(r), token));
        if (!res) return fail(Error{ErrorKind::timedOut, "test limit"});
        return std::move(*res);
    }
    ClientOptions interactive() {
        ClientOptions o;
        o.profile = SessionProfile::interactive();
        return o;
    }
};

TEST(UrlTest, ParsesResolvesAndAppends) {
    auto base = Url::parse("HTTPS://Example.COM:8443/api?x=1#frag");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->host, "example.com");
    EXPECT_EQ(base->port, 8443);
    EXPECT_EQ(base->origin(), "https://example.com:8443");
    EXPECT_EQ(base->resolving("/v1/me")->text(), "https://example.com:8443/v1/me");
    EXPECT_EQ(base->resolving("/v1/turn/credentials?deviceId=a%20b")->target(),
              "/v1/turn/credentials?deviceId=a%20b");
    EXPECT_EQ(base->resolving("/v1/devices/../../admin")->path, "/admin");
    EXPECT_EQ(base->resolving("http://other.test/x")->origin(), "http://other.test:80");
    EXPECT_EQ(base->appendingPath("/v1/files/T1").text(), "https://example.com:8443/api/v1/files/T1");
    EXPECT_EQ(Url::parse("http://[::1]:80/")->hostHeader(), "[::1]");
    for (const char* bad : {"", "ftp://h/", "http://", "http://u@h/", "http://h:0/", "http://h:99999/", "http://h /"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Url::parse(bad));
    }
}

TEST_F(HttpClientTest, SendsTheRequestAsGivenAndReusesTheConnection) {
    HttpClient client(io.get_executor(), interactive());
    server.enqueue(ScriptedAnswer::json(201, R"({"ok":true})").withHeader("X-Reply", "yes"));
    server.enqueue(ScriptedAnswer::json(200, "{}"));
    Request r = get("/v1/things?a=1&b=x%20y");
    r.method = "PATCH";
    r.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    r.body = R"({"name":"n"})";
    auto res = send(client, r);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"ok":true})");
    EXPECT_EQ(res->header("x-reply"), "yes");

    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_EQ(seen.path, "/v1/things");
    EXPECT_EQ(seen.query, "a=1&b=x%20y");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(seen.body, R"({"name":"n"})");

    ASSERT_TRUE(send(client, get("/again")).ok());
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(server.requests()[1].connection, 1u);
    EXPECT_FALSE(server.requests()[1].hasHeader("Content-Length"));
}

TEST_F(HttpClientTest, FailuresOfTheExchange) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        ErrorKind expected;
        std::size_t maxBytes = 1 << 20;
    };
    std::vector<Case> cases = {
        {"dropped", ScriptedAnswer::dropConnection(), ErrorKind::connectionLost},
        {"not http", ScriptedAnswer::raw("SSH-2.0-OpenSSH\r\n\r\n"), ErrorKind::notHttp},
        {"slow", ScriptedAnswer::json(200, "{}").after(std::chrono::milliseconds(2000)), ErrorKind::timedOut},
        {"too large", ScriptedAnswer::bytes(200, std::string(4096, 'x')), ErrorKind::responseTooLarge, 1024},
        {"body cut short", ScriptedAnswer::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part"),
         ErrorKind::connectionLost},
        {"broken chunked encoding",
         ScriptedAnswer::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"),
         ErrorKind::notHttp},
        {"chunked body cut short", ScriptedAnswer::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"),
         ErrorKind::connectionLost},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(io.get_executor(), interactive());
        server.enqueue(c.answer);
        Request r = get("/x");
        r.timeout = std::chrono::milliseconds(200);
        r.maxResponseBytes = c.maxBytes;
        auto res = send(client, r);
        ASSERT_FALSE(res.ok()) << res->status << " " << res->body.size();
        EXPECT_EQ(res.error().kind, c.expected) << res.error();
    }
}

TEST_F(HttpClientTest, RefusedConnectionAndCancellation) {
    std::uint16_t closedPort;
    {
        TestHttpServer gone(io.get_executor());
        closedPort = gone.port();
    }
    HttpClient client(io.get_executor(), interactive());
    Request r;
    r.url = *Url::parse("http://127.0.0.1:" + std::to_string(closedPort) + "/x");
    auto refused = send(client, r);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::cannotConnect);

    server.enqueue(ScriptedAnswer::hang());
    CancelSource source;
    std::optional<Result<Response, Error>> result;
    boost::asio::co_spawn(io, [&]() -> Task<void> { result.emplace(co_await client.send(get("/hang"), source.token())); },
                          [](std::exception_ptr) {});
    while (server.requestCount() == 0) io.run_one_for(std::chrono::milliseconds(50));
    source.cancel();
    while (!result) io.run_one_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().kind, ErrorKind::cancelled);
}

// Sends r on a waiting client whose clock is virtual: whenever the client sleeps, one second passes.
Result<Response, Error> sendWaiting(boost::asio::io_context& io, HttpClient& client, VirtualClock& clock, Request r) {
    std::optional<Result<Response, Error>> result;
    boost::asio::co_spawn(io, [&]() -> Task<void> { result.emplace(co_await client.send(r)); },
                          [](std::exception_ptr) {});
    for (int i = 0; i < 10000 && !result; ++i) {
        if (clock.sleeperCount() > 0) clock.advance(std::chrono::seconds(1), io);
        else io.run_one_for(std::chrono::milliseconds(20));
    }
    if (!result) return fail(Error{ErrorKind::timedOut, "test limit"});
    return std::move(*result);
}

TEST_F(HttpClientTest, WaitingProfileWaitsOnlyWhileTheNetworkIsDown) {
    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(200, "{}"); });
    struct Case {
        const char* name;
        ConnectFault fault;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"refused", ConnectFault::refused, false},
        {"reset", ConnectFault::reset, false},
        {"unknown name", ConnectFault::nameNotFound, false},
        {"no route", ConnectFault::noRoute, true},
        {"unreachable network", ConnectFault::networkUnreachable, true},
        {"network down", ConnectFault::networkDown, true},
        {"temporary name-resolution failure", ConnectFault::nameTemporarilyUnresolved, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<VirtualClock>();
        int attempts = 0;
        ClientOptions o;
        o.profile = SessionProfile::waiting();
        o.clock = clock;
        // The network gives the fault three times, then is back.
        o.connectFault = [&](const Url&) { return ++attempts <= 3 ? std::optional(c.fault) : std::nullopt; };
        HttpClient client(io.get_executor(), o);
        auto res = sendWaiting(io, client, *clock, get("/x"));
        if (c.waits) {
            ASSERT_TRUE(res.ok()) << res.error();
            EXPECT_EQ(attempts, 4);
            EXPECT_EQ(clock->monotonic(), std::chrono::seconds(3));
        } else {
            ASSERT_FALSE(res.ok());
            EXPECT_EQ(res.error().kind, ErrorKind::cannotConnect) << res.error();
            EXPECT_EQ(attempts, 1);
            EXPECT_EQ(clock->monotonic(), Duration::zero());
        }
    }

    // A real refused connection on loopback fails at once too.
    std::uint16_t closedPort;
    {
        TestHttpServer gone(io.get_executor());
        closedPort = gone.port();
    }
    auto clock = std::make_shared<VirtualClock>();
    ClientOptions o;
    o.profile = SessionProfile::waiting();
    o.clock = clock;
    HttpClient client(io.get_executor(), o);
    Request r;
    r.url = *Url::parse("http://127.0.0.1:" + std::to_string(closedPort) + "/x");
    auto refused = sendWaiting(io, client, *clock, r);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::cannotConnect) << refused.error();
    EXPECT_EQ(clock->monotonic(), Duration::zero());
}

TEST_F(HttpClientTest, WaitingEndsWithTheResourceTimeout) {
    auto clock = std::make_shared<VirtualClock>();
    ClientOptions o;
    o.profile = SessionProfile::waiting();
    o.clock = clock;
    o.connectFault = [](const Url&) { return std::optional(ConnectFault::networkUnreachable); };
    HttpClient client(io.get_executor(), o);
    auto res = sendWaiting(io, client, *clock, get("/x"));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ErrorKind::cannotConnect);
    EXPECT_GE(clock->monotonic(), std::chrono::seconds(118));
    EXPECT_LE(clock->monotonic(), std::chrono::seconds(120));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, AConnectionWithBytesLeftAfterTheAnswerIsNotReused) {
    HttpClient client(io.get_executor(), interactive());
    // An interim answer with the final one right behind it, on a connection the server keeps open.
    server.enqueue(ScriptedAnswer::raw("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                                       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale")
                       .keepingConnectionOpen());
    server.enqueue(ScriptedAnswer::json(200, "fresh"));
    auto first = send(client, get("/a"));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->status, 103);
    EXPECT_EQ(client.idleConnectionCount(), 0u);
    auto second = send(client, get("/b"));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->body, "fresh");  // not the answer left over from the first request
    EXPECT_EQ(server.connectionCount(), 2u);
}

TEST_F(HttpClientTest, StaleConnectionIsRetriedOnlyForIdempotentRequests) {
    HttpClient client(io.get_executor(), interactive());
    server.enqueue(ScriptedAnswer::json(200, "{}"));
    server.enqueue(ScriptedAnswer::dropConnection());
    server.enqueue(ScriptedAnswer::json(200, "second"));
    ASSERT_TRUE(send(client, get("/a")).ok());
    auto again = send(client, get("/b"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->body, "second");
    EXPECT_EQ(server.requestCount(), 3u);

    server.enqueue(ScriptedAnswer::dropConnection());
    Request post = get("/c");
    post.method = "POST";
    post.body = "{}";
    auto lost = send(client, post);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().kind, ErrorKind::connectionLost);
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(HttpClientTest, RedirectsKeepTheTokenOnlyOnTheSameOrigin) {
    TestHttpServer other(io.get_executor());
    HttpClient client(io.get_executor(), interactive());
    server.enqueue(ScriptedAnswer::text(307, "").withHeader("Location", "/moved"));
    server.enqueue(ScriptedAnswer::text(302, "").withHeader("Location", other.baseUrl() + "/elsewhere"));
    other.enqueue(ScriptedAnswer::json(200, "{}"));
    Request r = get("/start");
    r.method = "POST";
    r.body = "{}";
    r.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}};
    auto res = send(client, r);
    ASSERT_TRUE(res.ok()) << res.error();
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[1].path, "/moved");
    EXPECT_EQ(server.requests()[1].method, "POST");
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer secret");
    const auto moved = other.lastRequest();
    EXPECT_EQ(moved.method, "GET");
    EXPECT_FALSE(moved.hasHeader("Authorization"));
    EXPECT_TRUE(moved.body.empty());

    server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::text(302, "").withHeader("Location", "/loop"); });
    const std::size_t before = server.requestCount();
    auto loop = send(client, get("/loop"));
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().kind, ErrorKind::tooManyRedirects);
    EXPECT_EQ(server.requestCount() - before, 6u);  // the first request and five redirects, no more
}

TEST_F(HttpClientTest, RedirectsNeverDowngradeToHttpNorCarryABodyToAnotherOrigin) {
    TestHttpServer other(io.get_executor());
    TestHttpServer secure(io.get_executor(), TestServerTls::localhost());
    ClientOptions o = interactive();
    o.tls = *TlsContext::trusting(TestServerTls::caFile());
    HttpClient client(io.get_executor(), o);

    // https to http, whatever the method: what was sent over TLS is never repeated in clear.
    for (const char* method : {"GET", "PUT"}) {
        SCOPED_TRACE(method);
        secure.enqueue(ScriptedAnswer::text(307, "").withHeader("Location", other.baseUrl() + "/clear"));
        Request r;
        r.url = *Url::parse(secure.baseUrl("localhost") + "/upload");
        r.method = method;
        if (std::string_view(method) == "PUT") r.body = "sealed";
        auto res = send(client, r);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().kind, ErrorKind::insecureRedirect);
    }
    // A body that a 307 or 308 would send along goes to no other origin, not even over http.
    for (int status : {307, 308}) {
        SCOPED_TRACE(status);
        server.enqueue(
            ScriptedAnswer::text(status, "").withHeader("Location", other.baseUrl() + "/elsewhere"));
        Request r = get("/upload");
        r.method = "PATCH";
        r.body = "sealed";
        auto res = send(client, r);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().kind, ErrorKind::insecureRedirect);
    }
    EXPECT_EQ(other.requestCount(), 0u);
}

constexpr unsigned kTcpEstablished = 0x01;
constexpr unsigned kTcpCloseWait = 0x08;

// This process's TCP sockets in `state` (as /proc/net/tcp numbers it) whose other end is the
// loopback port `port`.
std::size_t socketsTo(std::uint16_t port, unsigned wanted) {
    std::size_t n = 0;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char remote[16];
    while (std::getline(table, line)) {
        unsigned remotePort = 0, state = 0;
        if (std::sscanf(line.c_str(), "%*d: %*8s:%*4x %8s:%4x %2x", remote, &remotePort, &state) != 3)
            continue;
        if (remotePort == port && state == wanted) ++n;
    }
    return n;
}

// Connections the other end has closed and this one has not.
std::size_t socketsInCloseWaitTo(std::uint16_t port) {
    return socketsTo(port, kTcpCloseWait);
}

// A server may close a kept-alive connection while the client holds it idle (the backend does so
// after a while): the client closes its end too, rather than holding the socket in CLOSE-WAIT until
// its next request to that server, and that next request goes on a new connection.
TEST(HttpClientKeepAlive, AnIdleConnectionTheServerClosesIsClosedHereToo) {
    auto trusted = TlsContext::trusting(TestServerTls::caFile());
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        boost::asio::io_context io;
        TestHttpServer server(io.get_executor(),
                              tls ? std::optional(TestServerTls::localhost()) : std::nullopt);
        ClientOptions o;
        o.profile = SessionProfile::interactive();
        o.tls = *trusted;
        HttpClient client(io.get_executor(), o);
        // An HTTP/1.1 answer that does not say "close" leaves the connection open; the server then
        // closes it.
        server.enqueue(ScriptedAnswer::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"));
        server.enqueue(ScriptedAnswer::json(200, "next"));
        auto request = [&](const std::string& path) {
            Request r;
            r.url = *Url::parse(server.baseUrl("localhost") + path);
            auto res = testing::runTask(io, client.send(r));
            return res ? std::move(*res) : Result<Response, Error>(fail(Error{}));
        };
        auto first = request("/a");
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_EQ(first->body, "first");
        // The server's close reaches this end; the client is left alone with its loop meanwhile.
        for (int i = 0;
             i < 300 && (socketsInCloseWaitTo(server.port()) > 0 || client.idleConnectionCount() > 0); ++i)
            io.restart(), io.run_for(std::chrono::milliseconds(10));
        EXPECT_EQ(socketsInCloseWaitTo(server.port()), 0u);
        EXPECT_EQ(client.idleConnectionCount(), 0u);
        auto next = request("/b");
        ASSERT_TRUE(next.ok()) << next.error();
        EXPECT_EQ(next->body, "next");
        EXPECT_EQ(server.connectionCount(), 2u);
    }
}

// A kept-alive connection can end without a word to the client: a server whose socket another
// process also holds (a child it started) closes it and nothing is sent; a NAT or a proxy forgets a
// quiet connection. A request written there waits for an answer that never comes. A connection idle
// past the client's limit is not used again; on one used within it, a request that may be repeated
// goes once more on a new connection when its answer does not begin soon; a POST never goes twice.
TEST(HttpClientKeepAlive, NoRequestWaitsOutItsLimitOnAConnectionTheServerHasLeft) {
    using std::chrono::milliseconds;
    constexpr milliseconds kIdleLimit(1000);
    constexpr milliseconds kStepLimit(2000);
    // One row; its assertions end only the row.
    auto row = [&](bool silent, const std::string& method, milliseconds idle) {
        SCOPED_TRACE(std::string(silent ? "the server goes silent, " : "the server closes, ") + method + ", idle " +
                     std::to_string(idle.count()) + " ms");
        boost::asio::io_context io;
        TestHttpServer server(io.get_executor());
        server.setHandler([](const RecordedRequest& r) { return ScriptedAnswer::text(200, r.method); });
        ClientOptions o;
        o.profile = SessionProfile::interactive();
        o.idleConnectionLimit = kIdleLimit;
        o.reusedConnectionAnswerWait = milliseconds(300);
        HttpClient client(io.get_executor(), o);
        auto send = [&](const std::string& m, const std::string& path) {
            Request r;
            r.method = m;
            r.url = *Url::parse(server.baseUrl() + path);
            r.timeout = kStepLimit;
            if (m == "POST") r.body = "{}";
            auto res = testing::runTask(io, client.send(r));
            return res ? std::move(*res) : Result<Response, Error>(fail(Error{}));
        };
        ASSERT_TRUE(send("GET", "/first").ok());
        std::vector<std::unique_ptr<testing::DescriptorHolder>> holders;
        server.closeConnections([&](int fd) {
            if (silent) holders.push_back(std::make_unique<testing::DescriptorHolder>(fd));
        });
        io.restart();
        io.run_for(idle);

        auto res = send(method, "/next");
        if (silent && method == "POST" && idle < kIdleLimit) {
            // Sent once, into the socket nobody reads: it may have done its work there.
            ASSERT_FALSE(res.ok()) << res->status;
            EXPECT_EQ(res.error().kind, ErrorKind::timedOut) << res.error();
            EXPECT_EQ(server.requestCount(), 1u);
        } else {
            ASSERT_TRUE(res.ok()) << res.error();
            EXPECT_EQ(res->body, method);
            EXPECT_EQ(server.requestCount(), 2u);
            EXPECT_EQ(server.connectionCount(), 2u);
        }
    };
    for (const bool silent : {false, true})
        for (const std::string method : {"GET", "POST"})
            for (const milliseconds idle : {milliseconds(50), milliseconds(1500)}) row(silent, method, idle);
}

// A client belongs to its executor, where its idle connections are watched: one dropped on another
// thread (its owner's, as a program's parts are dropped at its end) leaves the closing of its
// connections to that executor, never touching them beside a watch that may be acting on them there.
TEST(HttpClientKeepAlive, AClientDroppedOffItsExecutorClosesItsConnectionsThere) {
    EventLoop serverLoop;
    TestHttpServer server(serverLoop.executor(), std::nullopt);
    server.enqueue(ScriptedAnswer::text(200, "first").keepingConnectionOpen());
    serverLoop.start();
    EventLoop loop;
    loop.start();
    ClientOptions options;
    options.profile = SessionProfile::interactive();
    auto client = std::make_shared<HttpClient>(loop.executor(), options);
    std::promise<bool> answered;
    boost::asio::co_spawn(
        loop.executor(),
        [&]() -> Task<void> {
            Request r;
            r.url = *Url::parse(server.baseUrl() + "/a");
            auto res = co_await client->send(r);
            answered.set_value(res.ok() && res->body == "first");
        },
        boost::asio::detached);
    ASSERT_TRUE(answered.get_future().get());
    ASSERT_EQ(socketsTo(server.port(), kTcpEstablished), 1u) << "the kept-alive connection";

    // The executor is busy elsewhere while the client is dropped here.
    std::promise<void> go;
    auto busy = go.get_future().share();
    boost::asio::post(loop.executor(), [busy] { busy.wait(); });
    client.reset();
    EXPECT_EQ(socketsTo(server.port(), kTcpEstablished), 1u) << "closed on the dropping thread";
    go.set_value();
    for (int i = 0; i < 300 && socketsTo(server.port(), kTcpEstablished) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another thread's work
    EXPECT_EQ(socketsTo(server.port(), kTcpEstablished), 0u) << "the connection was never closed";
    loop.stop();
    serverLoop.stop();
}

TEST(HttpClientTls, VerifiesTheCertificateChainAndTheHostName) {
    boost::asio::io_context io;
    auto trusted = TlsContext::trusting(TestServerTls::caFile());
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    auto run = [&](const TestServerTls& cert, std::shared_ptr<TlsContext> tls, const char* host) {
        TestHttpServer server(io.get_executor(), cert);
        server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(200, "{}"); });
        ClientOptions o;
        o.profile = SessionProfile::interactive();
        o.tls = std::move(tls);
        HttpClient client(io.get_executor(), o);
        Request r;
        r.url = *Url::parse(server.baseUrl(host) + "/v1/me");
        auto res = testing::runTask(io, client.send(r));
        EXPECT_TRUE(res);
        return res ? std::move(*res) : Result<Response, Error>(fail(Error{}));
    };
    auto good = run(TestServerTls::localhost(), *trusted, "localhost");
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->status, 200);
    EXPECT_TRUE(run(TestServerTls::localhost(), *trusted, "127.0.0.1").ok());

    auto wrongHost = run(TestServerTls::wrongHost(), *trusted, "localhost");
    ASSERT_FALSE(wrongHost.ok());
    EXPECT_EQ(wrongHost.error().kind, ErrorKind::tls) << wrongHost.error();

    auto untrusted = run(TestServerTls::localhost(), TlsContext::systemTrust(), "localhost");
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind, ErrorKind::tls) << untrusted.error();
}

}  // namespace
}  // namespace zorv::http
