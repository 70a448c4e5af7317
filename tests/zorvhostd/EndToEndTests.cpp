// End to end with a real VNC server: TigerVNC's Xvnc on a loopback port, the daemon's relay client,
// and the test as the viewer on the far side of a TLS relay. The RFB handshake (version, VNC
// authentication, initialisation) and a framebuffer update pass through the tunnel untouched.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zorvhostd/RelayClient.hpp"
#include "zorvhostd/support/FakeRelay.hpp"
#include "zorvhostd/support/Rfb.hpp"
#include "zorvhostd/support/TestSupport.hpp"

namespace zorv::hostd {
namespace {

using namespace std::chrono_literals;
using test::FakeRelay;
using test::RelayFrame;

// The viewer's end: bytes the relay received from the daemon, read in order.
class RelayViewer final : public test::RfbStream {
public:
    RelayViewer(FakeRelay& relay, boost::asio::io_context& io) : relay_(relay), io_(io) {}
    std::string read(std::size_t n) override {
        EXPECT_TRUE(test::waitFor(io_, [&] { return available() >= offset_ + n; }, 30s)) << "waiting for " << n << " bytes";
        std::string all = stream();
        if (all.size() < offset_ + n) return {};
        std::string out = all.substr(offset_, n);
        offset_ += n;
        return out;
    }
    void write(const std::string& bytes) override { relay_.sendBinary(0, bytes); }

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

using EndToEnd = test::XvncTest;

TEST_F(EndToEnd, ViewerCompletesTheRfbHandshakeThroughTheTunnel) {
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
    test::expectRfbSession(viewer);
    ASSERT_FALSE(HasFatalFailure()) << log.dump();

    // The viewer leaving ends the tunnel: the daemon closes its TCP side and says so once.
    relay.sendText(0, R"({"type":"close","sessionId":"e2e","reason":"client ended"})");
    ASSERT_TRUE(test::waitFor(io, [&] { return log.contains("tunnel-closed — session e2e: client ended"); }));
    EXPECT_FALSE(client->activeSessionId());
}

}  // namespace
}  // namespace zorv::hostd
