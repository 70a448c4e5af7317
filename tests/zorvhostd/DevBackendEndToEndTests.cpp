// End to end through the dev backend's real relays: Xvnc on a loopback port, the daemon's relay
// client on the backend's host relay (TLS, verified against the test CA), and the test as a viewer
// on the backend's client relay. The viewer completes the RFB handshake and receives a framebuffer
// update through both relays and the daemon's tunnel.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <nlohmann/json.hpp>

#include "tools/devbackend/DevBackend.hpp"
#include "zorvhostd/RelayClient.hpp"
#include "zorvhostd/support/FakeRelay.hpp"
#include "zorvhostd/support/Rfb.hpp"
#include "zorvhostd/support/TestSupport.hpp"

namespace zorv::hostd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string tlsDir = std::string(ZORV_TEST_SUPPORT_DIR) + "/tls";

// A client TLS context that trusts only the test CA; connections check the peer's address.
void makeClientTls(asio::ssl::context& tls) {
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.load_verify_file(tlsDir + "/ca.pem");
}

void expectLoopbackAddress(SSL* ssl) { X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1"); }

// One call of the backend's admin interface over HTTPS; the answer's JSON, or null.
json adminPost(std::uint16_t port, const std::string& target, const json& body) {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    makeClientTls(tls);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    expectLoopbackAddress(stream.native_handle());
    boost::system::error_code ec;
    beast::get_lowest_layer(stream).socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
    if (ec) {
        ADD_FAILURE() << "admin connection failed: " << ec.message();
        return nullptr;
    }
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = body.dump();
    request.prepare_payload();
    http::write(stream, request, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!ec) http::read(stream, buffer, response, ec);
    if (ec || response.result_int() != 200) {
        ADD_FAILURE() << target << " failed: " << (ec ? ec.message() : response.body());
        return nullptr;
    }
    return json::parse(response.body(), nullptr, false);
}

// A viewer on the client relay: the upgrade carries the token as a query item and as the bearer
// token; the backend answers "ready" (or "error") in a text frame, then stream bytes flow in binary
// frames. Runs on the daemon's io_context so that reading pumps both ends.
class ClientRelayViewer final : public test::RfbStream {
public:
    ClientRelayViewer(asio::io_context& io, asio::ssl::context& tls) : io_(io), ws_(io, tls) {}

    ~ClientRelayViewer() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        test::waitFor(io_, [&] { return !reading_; }, 5s);
    }

    // Connects and upgrades; the HTTP status of a refused upgrade, or 101.
    int open(std::uint16_t port, const std::string& hostDeviceId, const std::string& token) {
        expectLoopbackAddress(ws_.next_layer().native_handle());
        boost::system::error_code ec;
        beast::get_lowest_layer(ws_).socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) ws_.next_layer().handshake(asio::ssl::stream_base::client, ec);
        if (ec) return 0;
        ws_.set_option(websocket::stream_base::decorator(
            [token](websocket::request_type& request) { request.set(http::field::authorization, "Bearer " + token); }));
        websocket::response_type response;
        ws_.handshake(response, "127.0.0.1:" + std::to_string(port),
                      "/v1/client-relay?deviceId=" + hostDeviceId + "&token=" + token, ec);
        if (ec) return response.result_int();
        readNext();
        return 101;
    }

    // The next control message from the relay (a JSON object), or null when none came.
    json nextControl() {
        if (!test::waitFor(io_, [&] { return !controls_.empty() || closed_; }, 30s) || controls_.empty())
            return nullptr;
        json message = json::parse(controls_.front(), nullptr, false);
        controls_.pop_front();
        return message;
    }

    std::string read(std::size_t n) override {
        EXPECT_TRUE(test::waitFor(io_, [&] { return inbound_.size() >= n || closed_; }, 30s))
            << "waiting for " << n << " bytes";
        if (inbound_.size() < n) return {};
        std::string out = inbound_.substr(0, n);
        inbound_.erase(0, n);
        return out;
    }

    void write(const std::string& bytes) override { send(bytes, true); }

    // What the viewer sends when it leaves.
    void sendClose() { send(R"({"type":"close","reason":"client ended"})", false); }

private:
    void send(const std::string& data, bool binary) {
        outbound_ = data;
        bool done = false;
        ws_.binary(binary);
        ws_.async_write(asio::buffer(outbound_), [&done](const boost::system::error_code& ec, std::size_t) {
            EXPECT_FALSE(ec) << ec.message();
            done = true;
        });
        EXPECT_TRUE(test::waitFor(io_, [&] { return done; }, 30s));
    }

    void readNext() {
        reading_ = true;
        ws_.async_read(buffer_, [this](const boost::system::error_code& ec, std::size_t) {
            reading_ = false;
            if (ec) {
                closed_ = true;
                return;
            }
            std::string data = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            if (ws_.got_binary())
                inbound_ += data;
            else
                controls_.push_back(std::move(data));
            readNext();
        });
    }

    asio::io_context& io_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_;
    std::string inbound_;
    std::deque<std::string> controls_;
    std::string outbound_;
    bool reading_ = false;
    bool closed_ = false;
};

using DevBackendEndToEnd = test::XvncTest;

TEST_F(DevBackendEndToEnd, ViewerOnTheClientRelayReachesXvncThroughTheDaemon) {
    devbackend::DevBackendOptions options;
    options.tlsCertificateFile = tlsDir + "/localhost.pem";
    options.tlsKeyFile = tlsDir + "/localhost.key";
    options.printLine = [](std::string_view) {};
    devbackend::DevBackend backend(options);
    ASSERT_EQ(backend.start(), "");
    const std::uint16_t port = backend.port();

    // One account with a trusted host and a trusted viewer device, each with a device-bound token.
    json account = adminPost(port, "/admin/accounts", {{"email", "e2e@example.com"}});
    ASSERT_TRUE(account.is_object());
    const std::string userId = account["user"]["id"];
    json host = adminPost(port, "/admin/devices", {{"userId", userId}, {"kind", "hostMac"}, {"trustStatus", "trusted"}});
    json viewerDevice =
        adminPost(port, "/admin/devices", {{"userId", userId}, {"kind", "clientMac"}, {"trustStatus", "trusted"}});
    ASSERT_TRUE(host.is_object() && viewerDevice.is_object());
    const std::string hostId = host["device"]["id"];
    const std::string viewerToken = viewerDevice["token"];

    asio::io_context io;
    VirtualClock clock([&] {
        io.restart();
        io.poll();
    });
    RelayConfig config;
    config.relay = *RelayEndpoint::parse("wss://127.0.0.1:" + std::to_string(port) + "/v1/host-relay");
    config.caFile = tlsDir + "/ca.pem";
    config.credentialPath = dir.file("zorvhostd-token.json");
    config.tunnelPort = vncPort;
    test::writeFile(config.credentialPath,
                    json{{"deviceId", hostId}, {"token", host["token"].get<std::string>()}}.dump());
    auto daemon = std::make_shared<RelayClient>(io, clock, config);
    daemon->setRunning();
    daemon->connect();
    ASSERT_TRUE(test::waitFor(io, [&] { return daemon->phase() == RelayClient::Phase::connected; }, 30s))
        << log.dump();

    asio::ssl::context tls(asio::ssl::context::tls_client);
    makeClientTls(tls);
    // The register frame has been sent, but the backend reads the two sockets independently: a
    // viewer that arrives first is told the host is unavailable, and asks again.
    std::unique_ptr<ClientRelayViewer> viewer;
    json ready;
    for (int attempt = 0; attempt < 50 && !viewer; ++attempt) {
        auto candidate = std::make_unique<ClientRelayViewer>(io, tls);
        ASSERT_EQ(candidate->open(port, hostId, viewerToken), 101);
        json answer = candidate->nextControl();
        ASSERT_TRUE(answer.is_object()) << "no answer from the client relay";
        if (answer["type"] == "ready") {
            ready = answer;
            viewer = std::move(candidate);
        } else {
            ASSERT_EQ(answer["reason"], "host_unavailable") << answer.dump();
        }
    }
    ASSERT_TRUE(viewer) << "the host never became reachable on the relay";

    test::expectRfbSession(*viewer);
    ASSERT_FALSE(HasFatalFailure()) << log.dump();
    EXPECT_TRUE(log.contains("connect-request — session ")) << log.dump();

    // The viewer leaving ends the tunnel with the viewer's reason; the daemon stays registered.
    viewer->sendClose();
    ASSERT_TRUE(test::waitFor(io, [&] { return log.contains(": client ended"); }, 30s)) << log.dump();
    if (ready.contains("sessionId") && ready["sessionId"].is_string()) {
        EXPECT_TRUE(log.contains("tunnel-closed — session " + ready["sessionId"].get<std::string>() + ": client ended"))
            << log.dump();
    }
    EXPECT_FALSE(daemon->activeSessionId());
    EXPECT_EQ(daemon->phase(), RelayClient::Phase::connected);
}

}  // namespace
}  // namespace zorv::hostd
