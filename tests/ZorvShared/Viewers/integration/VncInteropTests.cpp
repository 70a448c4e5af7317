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
#include "ZorvShared/Viewers/VaultCredentialLookup.hpp"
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
                    std::shared_ptr<ConnectionCredentialLookup> credentials = nullptr) {
        if (!credentials) credentials = vault;
        model = RFBViewerModel::create({io.get_executor(), clock, std::move(credentials), nullptr}, profile,
                                       std::move(transport));
        asio::co_spawn(
            io, [m = model]() -> Task<void> { co_await m->start(); }, asio::detached);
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
// profile is saved by one vault, and a second vault opened from the same folder serves the viewer.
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
    startModel(nullptr, std::make_shared<VaultCredentialLookup>(reopened));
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

TEST_F(VncInterop, XvncThroughTheClientRelayAndTheDaemon) {
    if (!testing::XvncServer::available())
        GTEST_SKIP() << "Xvnc is not installed (tigervnc-standalone-server)";
    const auto vncPort = hostd::test::unusedPort();
    testing::XvncServer xvnc(dir.path(), vncPort);
    ASSERT_TRUE(xvnc.waitReady());
    ASSERT_EQ(testing::runOnDisplay(xvnc.display(), "xsetroot -solid '#3366cc'"), 0);

    devbackend::DevBackendOptions options;
    options.tlsCertificateFile = tlsDir + "/localhost.pem";
    options.tlsKeyFile = tlsDir + "/localhost.key";
    options.printLine = [](std::string_view) {};
    devbackend::DevBackend backend(options);
    ASSERT_EQ(backend.start(), "");
    const std::uint16_t port = backend.port();
    auto trusted = http::TlsContext::trusting(tlsDir + "/ca.pem");
    ASSERT_TRUE(trusted);
    auto tls = *trusted;

    json account = adminPost(io, tls, port, "/admin/accounts", {{"email", "viewer@example.com"}});
    ASSERT_TRUE(account.is_object());
    const std::string userId = account["user"]["id"];
    json host = adminPost(io, tls, port, "/admin/devices",
                          {{"userId", userId}, {"kind", "hostMac"}, {"trustStatus", "trusted"}});
    json viewer = adminPost(io, tls, port, "/admin/devices",
                            {{"userId", userId}, {"kind", "clientMac"}, {"trustStatus", "trusted"}});
    ASSERT_TRUE(host.is_object() && viewer.is_object());
    const std::string hostId = host["device"]["id"];

    // The relay daemon bridges the host relay to Xvnc.
    hostd::SteadyClock daemonClock(io);
    hostd::RelayConfig config;
    config.relay = *hostd::RelayEndpoint::parse("wss://127.0.0.1:" + std::to_string(port) + "/v1/host-relay");
    config.caFile = tlsDir + "/ca.pem";
    config.credentialPath = dir.file("zorvhostd-token.json");
    config.tunnelPort = vncPort;
    hostd::test::writeFile(config.credentialPath,
                           json{{"deviceId", hostId}, {"token", host["token"].get<std::string>()}}.dump());
    auto daemon = std::make_shared<hostd::RelayClient>(io, daemonClock, config);
    daemon->setRunning();
    daemon->connect();
    ASSERT_TRUE(runUntil(io, [&] { return daemon->phase() == hostd::RelayClient::Phase::connected; }));

    withPassword(testing::XvncServer::password);
    profile.port = 1;  // never used: the relay carries the stream
    auto sockets = makeBeastSignalSocketFactory(io.get_executor(), {tls});
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    const std::string token = viewer["token"];
    // The backend may see the viewer before the daemon's registration: then the relay refuses with
    // "host_unavailable", and a new transport tries again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        startModel(std::make_shared<RelayRFBTransport>(io.get_executor(), sockets, hostId, token, base));
        ASSERT_TRUE(runUntil(io, [&] { return connected() || ended(); }));
        if (connected()) break;
        ASSERT_NE(reasonOf(model->state()).find("host_unavailable"), std::string::npos)
            << reasonOf(model->state());
        model->stop();
    }
    expectViewerWorks(xvnc.display());
}

}  // namespace
}  // namespace zorv
