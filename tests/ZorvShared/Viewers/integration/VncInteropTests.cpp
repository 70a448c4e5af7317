// The viewer model against real VNC servers: Xvnc with VNC authentication (directly and through the
// dev backend's client relay and the relay daemon), and x11vnc without a password. Each checks the
// handshake, the picture (the root colour xsetroot set) and that a pointer event moves the X pointer.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "Platform/BlockingPool.hpp"
#include "Platform/Clock.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/Pasteboard.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/Signaling/SignalSocket.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"
#include "ZorvShared/Viewers/RFBViewerModel.hpp"
#include "ZorvShared/Viewers/RelayRFBTransport.hpp"
#include "rfb/HostileRFBScripts.hpp"
#include "rfb/LiveHeap.hpp"
#include "rfb/ScriptedRFBServer.hpp"
#include "rfb/TcpRelaySocket.hpp"
#include "rfb/VncServers.hpp"
#include "tools/devbackend/DevBackend.hpp"
#include "zorvhostd/RelayClient.hpp"
#include "zorvhostd/support/FakeRelay.hpp"
#include "zorvhostd/support/TestSupport.hpp"

namespace zorv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string tlsDir = std::string(ZORV_TEST_SUPPORT_DIR) + "/tls";

// Runs the io_context until `done` or the real-time limit.
template <class F>
bool runUntil(asio::io_context& io, F done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    io.restart();
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
    return done();
}

std::string reasonOf(const RFBState& s) {
    const auto* d = std::get_if<RFBState::Disconnected>(&s.value);
    return d ? d->reason.value_or("(no reason)") : "(not disconnected)";
}

// One call of the dev backend's admin interface; the answer's JSON, or null.
json adminPost(asio::io_context& io, const std::shared_ptr<http::TlsContext>& tls, std::uint16_t port,
               const std::string& target, const json& body) {
    http::ClientOptions clientOptions;
    clientOptions.tls = tls;
    auto client = std::make_shared<http::HttpClient>(io.get_executor(), clientOptions);
    http::Request request;
    request.method = "POST";
    request.url = *http::Url::parse("https://127.0.0.1:" + std::to_string(port) + target);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.dump();
    json answer;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            auto response = co_await client->send(std::move(request));
            if (response && response->status == 200) answer = json::parse(response->body, nullptr, false);
            done = true;
        },
        asio::detached);
    runUntil(io, [&] { return done; });
    return answer;
}

class VncInterop : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<InMemoryCredentialLookup> vault = std::make_shared<InMemoryCredentialLookup>();
    hostd::test::TempDir dir;
    ConnectionProfile profile;
    std::shared_ptr<RFBViewerModel> model;

    void SetUp() override {
        profile.id = "vnc-1";
        profile.kind = ConnectionProfile::Kind::vnc;
        profile.host = "127.0.0.1";
    }
    void withPassword(const std::string& password) {
        ConnectionCredential c;
        c.vncPassword = SecretBytes(password);
        vault->credentials[profile.id] = c;
    }
    void startModel(std::shared_ptr<RFBTransport> transport = nullptr,
                    std::shared_ptr<ConnectionCredentialLookup> credentials = nullptr,
                    std::function<void()> onChange = nullptr) {
        if (!credentials) credentials = vault;
        startModel({io.get_executor(), clock, nullptr, nullptr, std::move(credentials)}, std::move(transport),
                   std::move(onChange));
    }
    void startModel(RFBViewerModel::Deps deps, std::shared_ptr<RFBTransport> transport,
                    std::function<void()> onChange = nullptr) {
        model = RFBViewerModel::create(std::move(deps), profile, std::move(transport));
        model->onChange = std::move(onChange);
        asio::co_spawn(
            io, [m = model]() -> Task<void> { co_await m->start(); }, asio::detached);
    }

    // The dev backend's client relay and the relay daemon bridging its host relay to a VNC port, with
    // a host device and a viewer device of one account.
    struct RelayPath {
        std::unique_ptr<devbackend::DevBackend> backend;
        std::unique_ptr<hostd::SteadyClock> daemonClock;
        std::shared_ptr<hostd::RelayClient> daemon;
        std::shared_ptr<http::TlsContext> tls;
        std::string base, hostId, viewerToken;
    };
    void startRelay(RelayPath& relay, std::uint16_t vncPort) {
        devbackend::DevBackendOptions options;
        options.tlsCertificateFile = tlsDir + "/localhost.pem";
        options.tlsKeyFile = tlsDir + "/localhost.key";
        options.printLine = [](std::string_view) {};
        relay.backend = std::make_unique<devbackend::DevBackend>(options);
        ASSERT_EQ(relay.backend->start(), "");
        const std::uint16_t port = relay.backend->port();
        auto trusted = http::TlsContext::trusting(tlsDir + "/ca.pem");
        ASSERT_TRUE(trusted);
        relay.tls = *trusted;

        json account = adminPost(io, relay.tls, port, "/admin/accounts", {{"email", "viewer@example.com"}});
        ASSERT_TRUE(account.is_object());
        const std::string userId = account["user"]["id"];
        json host = adminPost(io, relay.tls, port, "/admin/devices",
                              {{"userId", userId}, {"kind", "hostMac"}, {"trustStatus", "trusted"}});
        json viewer = adminPost(io, relay.tls, port, "/admin/devices",
                                {{"userId", userId}, {"kind", "clientMac"}, {"trustStatus", "trusted"}});
        ASSERT_TRUE(host.is_object() && viewer.is_object());
        relay.hostId = host["device"]["id"];
        relay.viewerToken = viewer["token"];
        relay.base = "https://127.0.0.1:" + std::to_string(port);

        relay.daemonClock = std::make_unique<hostd::SteadyClock>(io);
        hostd::RelayConfig config;
        config.relay =
            *hostd::RelayEndpoint::parse("wss://127.0.0.1:" + std::to_string(port) + "/v1/host-relay");
        config.caFile = tlsDir + "/ca.pem";
        config.credentialPath = dir.file("zorvhostd-token.json");
        config.tunnelPort = vncPort;
        hostd::test::writeFile(
            config.credentialPath,
            json{{"deviceId", relay.hostId}, {"token", host["token"].get<std::string>()}}.dump());
        relay.daemon = std::make_shared<hostd::RelayClient>(io, *relay.daemonClock, config);
        relay.daemon->setRunning();
        relay.daemon->connect();
        ASSERT_TRUE(
            runUntil(io, [&] { return relay.daemon->phase() == hostd::RelayClient::Phase::connected; }));
    }
    // Starts the model on a relay transport. The backend may see the viewer before the daemon's
    // registration: then the relay refuses with "host_unavailable", and a new transport tries again.
    void connectThroughRelay(const RelayPath& relay, std::function<void()> onChange = nullptr) {
        auto sockets = makeBeastSignalSocketFactory(io.get_executor(), {relay.tls});
        for (int attempt = 0; attempt < 20; ++attempt) {
            startModel(std::make_shared<RelayRFBTransport>(io.get_executor(), sockets, relay.hostId,
                                                           relay.viewerToken, relay.base),
                       nullptr, onChange);
            ASSERT_TRUE(runUntil(io, [&] { return connected() || ended(); }));
            if (connected()) return;
            ASSERT_NE(reasonOf(model->state()).find("host_unavailable"), std::string::npos)
                << reasonOf(model->state());
            model->stop();
        }
    }
    // Xvnc with VNC authentication on the profile's port (a fresh one), its root painted #3366cc;
    // nothing when it does not come up.
    std::unique_ptr<testing::XvncServer> paintedXvnc() {
        profile.port = hostd::test::unusedPort();
        auto xvnc =
            std::make_unique<testing::XvncServer>(dir.path(), static_cast<std::uint16_t>(profile.port));
        if (!xvnc->waitReady() || testing::runOnDisplay(xvnc->display(), "xsetroot -solid '#3366cc'") != 0)
            return nullptr;
        return xvnc;
    }
    bool connected() { return std::holds_alternative<RFBState::Connected>(model->state().value); }
    bool ended() { return std::holds_alternative<RFBState::Disconnected>(model->state().value); }

    // The centre pixel as 0xRRGGBB.
    std::uint32_t centrePixel() {
        const auto& fb = model->frameBuffer();
        const std::size_t at = (static_cast<std::size_t>(fb.height() / 2) * fb.width() + fb.width() / 2) * 4;
        const auto* p = reinterpret_cast<const unsigned char*>(fb.pixels().data()) + at;
        return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }

    // Connected with the server's name and size, the picture shows the root colour, and a pointer
    // event moves the X pointer.
    void expectViewerWorks(const std::string& display) {
        ASSERT_TRUE(runUntil(io, [&] { return connected() || ended(); })) << "no connection";
        ASSERT_TRUE(connected()) << reasonOf(model->state());
        const auto& c = std::get<RFBState::Connected>(model->state().value);
        EXPECT_EQ(c.width, testing::XvncServer::width);
        EXPECT_EQ(c.height, testing::XvncServer::height);
        EXPECT_FALSE(c.name.empty());
        EXPECT_TRUE(
            runUntil(io, [&] { return model->frameBuffer().generation() > 1 && centrePixel() == 0x3366cc; }))
            << std::hex << "centre pixel " << centrePixel();
        model->sendPointer(0.25, 0.5, 0);
        EXPECT_TRUE(
            runUntil(io, [&] { return testing::pointerPosition(display) == std::pair<int, int>(80, 120); }))
            << testing::pointerPosition(display).first << "," << testing::pointerPosition(display).second;
        model->stop();
        runUntil(
            io, [&] { return ended(); }, 5s);
    }
};

TEST_F(VncInterop, XvncWithVNCAuthentication) {
    if (!testing::XvncServer::available())
        GTEST_SKIP() << "Xvnc is not installed (tigervnc-standalone-server)";
    auto xvnc = paintedXvnc();
    ASSERT_TRUE(xvnc);
    withPassword(testing::XvncServer::password);
    startModel();
    expectViewerWorks(xvnc->display());
}

// The password saved with the profile in a vault file reaches Xvnc's VNC authentication: the
// profile is saved by one vault, and a viewer given a second vault opened from the same folder
// reads it from there.
TEST_F(VncInterop, XvncWithThePasswordStoredInTheVaultFile) {
    if (!testing::XvncServer::available())
        GTEST_SKIP() << "Xvnc is not installed (tigervnc-standalone-server)";
    auto xvnc = paintedXvnc();
    ASSERT_TRUE(xvnc);

    BlockingPool pool(2);
    CredentialVaultEnvironment env;
    env.keychain = std::make_shared<InMemoryKeychain>();
    env.folder = std::filesystem::path(dir.path()) / "vault";
    env.clock = clock;
    env.pool = &pool;
    auto openVault = [&] {
        std::shared_ptr<CredentialVault> opened;
        asio::co_spawn(
            io, CredentialVault::open(io.get_executor(), env),
            [&](std::exception_ptr, std::shared_ptr<CredentialVault> v) { opened = std::move(v); });
        EXPECT_TRUE(runUntil(io, [&] { return opened != nullptr; }));
        return opened;
    };
    {
        auto saving = openVault();
        ASSERT_TRUE(saving);
        ConnectionCredential credential;
        credential.vncPassword = SecretBytes(std::string(testing::XvncServer::password));
        saving->upsert(profile, credential);
        bool flushed = false;
        asio::co_spawn(io, saving->flush(), [&](std::exception_ptr) { flushed = true; });
        ASSERT_TRUE(runUntil(io, [&] { return flushed; }));
        ASSERT_FALSE(saving->saveError()) << *saving->saveError();
    }
    ASSERT_TRUE(std::filesystem::exists(env.folder / "vault.enc"));
    auto reopened = openVault();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(reopened->credential(profile.id));
    startModel({io.get_executor(), clock, reopened, nullptr}, nullptr);
    expectViewerWorks(xvnc->display());
}

TEST_F(VncInterop, XvncRefusesAWrongPasswordWithItsReason) {
    if (!testing::XvncServer::available())
        GTEST_SKIP() << "Xvnc is not installed (tigervnc-standalone-server)";
    profile.port = hostd::test::unusedPort();
    testing::XvncServer xvnc(dir.path(), static_cast<std::uint16_t>(profile.port));
    ASSERT_TRUE(xvnc.waitReady());
    withPassword("not-it");
    startModel();
    ASSERT_TRUE(runUntil(io, [&] { return ended(); }));
    const std::string reason = reasonOf(model->state());
    EXPECT_EQ(reason.rfind("VNC authentication failed: ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), std::string("VNC authentication failed: ").size()) << reason;
}

TEST_F(VncInterop, X11vncWithoutAPasswordConnectsWithNone) {
    if (!testing::X11vncServer::available()) GTEST_SKIP() << "x11vnc or Xvfb is not installed";
    profile.port = hostd::test::unusedPort();
    testing::X11vncServer server(dir.path(), static_cast<std::uint16_t>(profile.port));
    ASSERT_TRUE(server.waitReady());
    ASSERT_EQ(testing::runOnDisplay(server.display(), "xsetroot -solid '#3366cc'"), 0);
    startModel();  // no credential stored: only None can work
    expectViewerWorks(server.display());
}

TEST_F(VncInterop, XvncThroughTheClientRelayAndTheDaemon) {
    if (!testing::XvncServer::available())
        GTEST_SKIP() << "Xvnc is not installed (tigervnc-standalone-server)";
    const auto vncPort = hostd::test::unusedPort();
    testing::XvncServer xvnc(dir.path(), vncPort);
    ASSERT_TRUE(xvnc.waitReady());
    ASSERT_EQ(testing::runOnDisplay(xvnc.display(), "xsetroot -solid '#3366cc'"), 0);
    RelayPath relay;
    ASSERT_NO_FATAL_FAILURE(startRelay(relay, vncPort));

    withPassword(testing::XvncServer::password);
    profile.port = 1;  // never used: the relay carries the stream
    ASSERT_NO_FATAL_FAILURE(connectThroughRelay(relay));
    expectViewerWorks(xvnc.display());
}

// A hostile server's update of 24 RRE rectangles, each covering the 1024 × 1024 picture (484 bytes
// that ask for 96 MiB of painting), costs the viewer the same bounded memory whether it comes straight
// over TCP or through the relay, where the whole update arrives in one message and every read is
// served at once; and both connections end the same way, at the unknown message after it. The bound:
// the viewer's picture (4 MiB), the pixels waiting for it (4 MiB and the rectangle that crossed that)
// and the rectangle being decoded, 16 MiB, with room for the rest of the process: 40 MiB.
TEST_F(VncInterop, AHostileUpdateCostsTheSameBoundedMemoryOverTCPAndThroughTheRelay) {
    constexpr int side = 1024;
    constexpr int rectangles = 24;
    constexpr std::size_t bound = std::size_t{40} << 20;
    testing::ScriptedRFBServer server(
        side, side, testing::rfb::rreCoveringUpdate(side, side, rectangles) + testing::rfb::unknownMessage());
    ASSERT_NE(server.port(), 0);
    RelayPath relay;
    ASSERT_NO_FATAL_FAILURE(startRelay(relay, server.port()));
    struct Outcome {
        std::size_t peak = 0;
        RFBState end;
        std::uint64_t ticks = 0;
        std::uint32_t centre = 0;
    };
    auto measure = [&](bool throughRelay) {
        Outcome out;
        const std::size_t base = testing::liveHeapBytes();
        auto sample = [&] {
            const std::size_t now = testing::liveHeapBytes();
            out.peak = std::max(out.peak, now > base ? now - base : 0);
        };
        profile.port = server.port();
        if (throughRelay)
            connectThroughRelay(relay, sample);
        else
            startModel(nullptr, nullptr, sample);
        EXPECT_TRUE(runUntil(io, [&] { return ended(); }));
        out.end = model->state();
        out.ticks = model->frameTick();
        out.centre = centrePixel();
        model->stop();
        model.reset();
        return out;
    };
    const Outcome direct = measure(false);
    const Outcome relayed = measure(true);
    const RFBState expectedEnd{RFBState::Disconnected{"Malformed RFB message: unknown server message 0x96"}};
    EXPECT_EQ(direct.end, expectedEnd);
    EXPECT_EQ(relayed.end, expectedEnd);
    EXPECT_EQ(direct.ticks, relayed.ticks);
    EXPECT_EQ(direct.centre, relayed.centre);
    EXPECT_EQ(relayed.centre, 0x102030u * rectangles & 0xFFFFFFu);
    EXPECT_LE(direct.peak, bound) << "over TCP";
    EXPECT_LE(relayed.peak, bound) << "through the relay";
}

// A server that stops reading while the viewer sends it a long clipboard text: the write backs up
// and stays in flight. Whatever the writer does, the connection can still end: disconnect returns,
// and an unknown message from the server ends it with its reason, over TCP and through a relay
// alike.
TEST_F(VncInterop, AStuckWriteNeverHoldsUpTheEndOfTheConnection) {
    constexpr std::size_t readBeforeStalling = 1u << 20;
    const std::string longText(32u << 20, 'z');
    for (const bool throughRelay : {false, true}) {
        for (const bool serverEnds : {false, true}) {
            SCOPED_TRACE(std::string(throughRelay ? "relay" : "tcp") +
                         (serverEnds ? ", the server sends 0xff" : ", the viewer disconnects"));
            testing::ScriptedRFBServer server(64, 32, serverEnds ? std::string("\xff", 1) : std::string(),
                                              readBeforeStalling);
            ASSERT_NE(server.port(), 0);
            profile.port = server.port();
            std::shared_ptr<RFBTransport> transport;
            if (throughRelay)
                transport = std::make_shared<RelayRFBTransport>(
                    io.get_executor(), testing::TcpRelaySocket::factory(io.get_executor(), server.port()),
                    "host", "token", "https://backend.invalid");
            startModel(transport);
            ASSERT_TRUE(runUntil(io, [&] { return connected() || ended(); }));
            ASSERT_TRUE(connected()) << reasonOf(model->state());
            auto client = model->client();
            asio::co_spawn(
                io,
                [client, &longText]() -> Task<void> {
                    // A named value: gcc 12 destroys a temporary in a co_await expression twice.
                    RFBInput input{RFBInput::CutText{longText}};
                    co_await client->send(std::move(input));
                },
                asio::detached);
            ASSERT_TRUE(runUntil(io, [&] { return server.stalled(); }))
                << "the server read " << server.bytesReceived() << " bytes; " << reasonOf(model->state());
            if (serverEnds) {
                EXPECT_TRUE(runUntil(
                    io, [&] { return ended(); }, 20s))
                    << "still " << reasonOf(model->state());
                EXPECT_EQ(reasonOf(model->state()), "Malformed RFB message: unknown server message 0xff");
            } else {
                bool returned = false;
                asio::co_spawn(
                    io,
                    [client, &returned]() -> Task<void> {
                        co_await client->disconnect();
                        returned = true;
                    },
                    asio::detached);
                EXPECT_TRUE(runUntil(
                    io, [&] { return returned; }, 20s))
                    << "disconnect did not return";
                EXPECT_FALSE(client->isRunning());
            }
            model->stop();
            model.reset();
            client.reset();
        }
    }
}

}  // namespace
}  // namespace zorv
