// End to end with a real VNC server: TigerVNC's Xvnc on a loopback port, the daemon's relay client,
// and the test as the viewer on the far side of a TLS relay. The RFB handshake (version, VNC
// authentication, initialisation) and a framebuffer update pass through the tunnel untouched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "zorvhostd/RelayClient.hpp"
#include "zorvhostd/support/FakeRelay.hpp"
#include "zorvhostd/support/TestSupport.hpp"

extern char** environ;

namespace zorv::hostd {
namespace {

using namespace std::chrono_literals;
using test::FakeRelay;
using test::RelayFrame;

constexpr const char* vncPassword = "zorvtest";

// One Xvnc server on a private display, killed with the object.
class XvncServer {
public:
    static bool available() { return ::access("/usr/bin/Xvnc", X_OK) == 0 && ::access("/usr/bin/vncpasswd", X_OK) == 0; }

    XvncServer(const test::TempDir& dir, std::uint16_t port) : port_(port) {
        const std::string passwordFile = dir.file("passwd");
        const std::string command = "printf '%s\\n' " + std::string(vncPassword) + " | /usr/bin/vncpasswd -f > '" +
                                    passwordFile + "'";
        if (std::system(command.c_str()) != 0) return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        readyFd_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const std::string logFile = dir.file("xvnc.log");
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {"/usr/bin/Xvnc", "-displayfd", "3", "-rfbport", std::to_string(port),
                                         "-localhost", "-interface", "127.0.0.1", "-SecurityTypes", "VncAuth",
                                         "-PasswordFile", passwordFile, "-geometry", "320x240", "-depth", "24",
                                         "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
    }

    ~XvncServer() {
        if (readyFd_ >= 0) ::close(readyFd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // True once the server has named its display and accepts connections on its RFB port.
    bool waitReady() {
        if (pid_ <= 0) return false;
        pollfd p{readyFd_, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        char display[16] = {};
        if (::read(readyFd_, display, sizeof display - 1) <= 0) return false;
        boost::asio::io_context io;
        for (int attempt = 0; attempt < 300; ++attempt) {
            boost::asio::ip::tcp::socket socket(io);
            boost::system::error_code ec;
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
            if (!ec) return true;
            ::poll(nullptr, 0, 100);  // the server is still starting: try again shortly
        }
        return false;
    }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
    int readyFd_ = -1;
};

// The viewer's end: bytes the relay received from the daemon, read in order.
class RelayViewer {
public:
    RelayViewer(FakeRelay& relay, boost::asio::io_context& io) : relay_(relay), io_(io) {}
    std::string read(std::size_t n) {
        EXPECT_TRUE(test::waitFor(io_, [&] { return available() >= offset_ + n; }, 30s)) << "waiting for " << n << " bytes";
        std::string all = stream();
        if (all.size() < offset_ + n) return {};
        std::string out = all.substr(offset_, n);
        offset_ += n;
        return out;
    }
    void write(const std::string& bytes) { relay_.sendBinary(0, bytes); }

private:
    std::string stream() {
        std::string all;
        for (auto& frame : relay_.frames(0, RelayFrame::Kind::binary)) all += frame.data;
        return all;
    }
    std::size_t available() {
        std::size_t total = 0;
        for (auto& frame : relay_.frames(0, RelayFrame::Kind::binary)) total += frame.data.size();
        return total;
    }
    FakeRelay& relay_;
    boost::asio::io_context& io_;
    std::size_t offset_ = 0;
};

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}
std::uint16_t be16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
}

// VNC authentication: DES of the challenge with the password, each key byte's bits mirrored.
// Triple DES with the key repeated is single DES and needs no legacy provider.
std::string vncAuthResponse(const std::string& challenge, const std::string& password) {
    unsigned char key[24] = {};
    for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(password[i]), r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (c & (1 << bit)) r |= static_cast<unsigned char>(0x80 >> bit);
        key[i] = key[i + 8] = key[i + 16] = r;
    }
    std::string out(16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(challenge.data()), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(EndToEnd, ViewerCompletesTheRfbHandshakeThroughTheTunnel) {
    if (!XvncServer::available())
        GTEST_SKIP() << "Xvnc and vncpasswd are not installed (tigervnc-standalone-server, tigervnc-tools)";
    test::TempDir dir;
    test::LogCapture log;
    const std::uint16_t vncPort = test::unusedPort();
    XvncServer xvnc(dir, vncPort);
    ASSERT_TRUE(xvnc.waitReady()) << "Xvnc did not start";

    boost::asio::io_context io;
    VirtualClock clock([&] {
        io.restart();
        io.poll();
    });
    FakeRelay relay(true);
    RelayConfig config;
    config.relay = *RelayEndpoint::parse(relay.url());
    config.caFile = test::certPath("ca.pem");
    config.credentialPath = dir.file("zorvhostd-token.json");
    config.tunnelPort = vncPort;
    test::writeFile(config.credentialPath, R"({"deviceId":"dev-e2e","token":"tok"})");
    auto client = std::make_shared<RelayClient>(io, clock, config);
    client->setRunning();
    client->connect();
    ASSERT_TRUE(test::waitFor(io, [&] { return client->phase() == RelayClient::Phase::connected; })) << log.dump();

    relay.sendText(0, R"({"type":"connect","sessionId":"e2e"})");
    RelayViewer viewer(relay, io);
    ASSERT_EQ(viewer.read(12), "RFB 003.008\n");
    viewer.write("RFB 003.008\n");
    std::string count = viewer.read(1);
    ASSERT_EQ(count.size(), 1u);
    std::string types = viewer.read(static_cast<unsigned char>(count[0]));
    ASSERT_NE(types.find('\x02'), std::string::npos) << "VNC authentication not offered";
    viewer.write(std::string(1, '\x02'));
    std::string challenge = viewer.read(16);
    ASSERT_EQ(challenge.size(), 16u);
    viewer.write(vncAuthResponse(challenge, vncPassword));
    std::string result = viewer.read(4);
    ASSERT_EQ(result.size(), 4u);
    ASSERT_EQ(be32(result, 0), 0u) << "authentication failed";

    viewer.write(std::string(1, '\x01'));  // ClientInit, shared
    std::string serverInit = viewer.read(24);
    ASSERT_EQ(serverInit.size(), 24u);
    const std::uint16_t width = be16(serverInit, 0), height = be16(serverInit, 2);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(static_cast<unsigned char>(serverInit[4]), 32);  // bits per pixel
    std::string name = viewer.read(be32(serverInit, 20));

    // FramebufferUpdateRequest for the whole screen, not incremental.
    std::string request = {'\x03', '\x00', 0, 0, 0, 0};
    request += {static_cast<char>(width >> 8), static_cast<char>(width & 0xFF), static_cast<char>(height >> 8),
                static_cast<char>(height & 0xFF)};
    viewer.write(request);
    std::string update = viewer.read(4);
    ASSERT_EQ(update.size(), 4u);
    EXPECT_EQ(update[0], '\x00');  // FramebufferUpdate
    ASSERT_GE(be16(update, 2), 1);
    std::string rect = viewer.read(12);
    ASSERT_EQ(rect.size(), 12u);
    EXPECT_LE(be16(rect, 0) + be16(rect, 4), width);
    EXPECT_LE(be16(rect, 2) + be16(rect, 6), height);

    // The viewer leaving ends the tunnel: the daemon closes its TCP side and says so once.
    relay.sendText(0, R"({"type":"close","sessionId":"e2e","reason":"client ended"})");
    ASSERT_TRUE(test::waitFor(io, [&] { return log.contains("tunnel-closed — session e2e: client ended"); }));
    EXPECT_FALSE(client->activeSessionId());
}

}  // namespace
}  // namespace zorv::hostd
