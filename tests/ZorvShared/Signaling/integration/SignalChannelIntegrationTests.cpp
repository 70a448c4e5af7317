// The signaling channel against the dev backend on loopback: connecting with hello, presence
// between two devices, routed messages, reconnecting after the server drops the socket, a revoked
// device that stays out, TLS verification, and a dead peer (a proxy that stops forwarding) noticed
// by the missing pong. Timers of the channel run on a virtual clock; sockets are real, so the test
// waits for their events with a generous deadline.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <list>
#include <thread>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ZorvShared/Signaling/SignalChannel.hpp"
#include "devbackend/Fixture.hpp"

namespace zorv::devbackend::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Kind = SignalChannel::State::Kind;

// A loopback TCP proxy to the dev backend. stall() makes the connections open at that moment stop
// carrying bytes either way while staying open (a peer that vanished without closing); later
// connections are forwarded normally.
class StallingProxy {
public:
    explicit StallingProxy(std::uint16_t upstreamPort) : upstreamPort_(upstreamPort), acceptor_(io_) {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, acceptLoop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~StallingProxy() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    void stall() { stallBelow_ = nextId_.load(); }

private:
    struct Pair {
        explicit Pair(asio::io_context& io) : client(io), upstream(io) {}
        tcp::socket client;
        tcp::socket upstream;
        int id = 0;
    };

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto pair = std::make_shared<Pair>(io_);
            boost::system::error_code ec;
            co_await acceptor_.async_accept(pair->client, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            pair->id = nextId_++;
            co_await pair->upstream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), upstreamPort_),
                                                  asio::redirect_error(asio::use_awaitable, ec));
            if (ec) continue;
            asio::co_spawn(io_, pump(pair, pair->client, pair->upstream), asio::detached);
            asio::co_spawn(io_, pump(pair, pair->upstream, pair->client), asio::detached);
        }
    }

    asio::awaitable<void> pump(std::shared_ptr<Pair> pair, tcp::socket& from, tcp::socket& to) {
        std::array<char, 16384> buffer;
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n =
                co_await from.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            if (pair->id < stallBelow_) continue;  // swallowed: the far side never hears of it
            co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        boost::system::error_code ignored;
        pair->client.close(ignored);
        pair->upstream.close(ignored);
    }

    asio::io_context io_;
    std::uint16_t upstreamPort_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<int> nextId_{0};
    std::atomic<int> stallBelow_{0};
    std::thread thread_;
};

class SignalChannelIntegrationTest : public DevBackendTest {
protected:
    struct Device {
        TestDevice device;
        std::unique_ptr<SignalChannel> channel;
        std::unique_ptr<SignalMessageStream> stream;
        std::vector<SignalChannel::State> states;
        int socketsOpened = 0;
    };

    std::unique_ptr<Device> makeChannel(const TestDevice& device, std::string baseURL = {},
                                        std::shared_ptr<http::TlsContext> tls = nullptr) {
        auto d = std::make_unique<Device>();
        d->device = device;
        SignalChannelOptions options;
        options.clock = clock_;
        BeastSignalSocketOptions socketOptions;
        socketOptions.tls = std::move(tls);
        auto beast = makeBeastSignalSocketFactory(io_.get_executor(), socketOptions);
        options.makeSocket = [beast, raw = d.get()](const SignalSocketRequest& request) {
            ++raw->socketsOpened;
            return beast(request);
        };
        d->channel = std::make_unique<SignalChannel>(io_.get_executor(),
                                                     baseURL.empty() ? backend_->baseURL() : baseURL, options);
        d->channel->setOnStateChange([raw = d.get()](const SignalChannel::State& s) { raw->states.push_back(s); });
        d->stream = std::make_unique<SignalMessageStream>(d->channel->messages());
        return d;
    }

    // Runs the test's io_context until the condition holds or the (real-time) limit passes.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io_.restart();
            io_.run_one_for(20ms);
        }
        return true;
    }

    bool connected(Device& d) {
        return waitFor([&] { return d.channel->state().kind == Kind::connected; });
    }

    // The next message of a kind on the device's stream, skipping others.
    std::optional<SignalingMessage> nextOf(Device& d, SignalingMessage::Case kind) {
        std::optional<SignalingMessage> found;
        waitFor([&] {
            while (auto m = d.stream->poll())
                if (m->kind() == kind) {
                    found = std::move(m);
                    return true;
                }
            return false;
        });
        return found;
    }

    bool send(Device& d, SignalingMessage message) {
        std::optional<Result<void, SignalError>> result;
        asio::co_spawn(io_, [&, task = d.channel->send(std::move(message))]() mutable -> Task<void> {
            result.emplace(co_await std::move(task));
        }, asio::detached);
        return waitFor([&] { return result.has_value(); }) && result->ok();
    }

    void TearDown() override {
        io_.restart();
        io_.poll();
    }

    asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
};

TEST_F(SignalChannelIntegrationTest, TwoDevicesSeeEachOtherAndExchangeRoutedMessages) {
    auto account = makeAccount("home@example.com");
    auto host = makeChannel(makeDevice(account, "hostMac"));
    auto client = makeChannel(makeDevice(account, "clientIOS"));

    host->channel->start(host->device.token, host->device.id);
    ASSERT_TRUE(connected(*host));
    client->channel->start(client->device.token, client->device.id);
    ASSERT_TRUE(connected(*client));
    EXPECT_TRUE(client->channel->onlineDeviceIds().count(host->device.id));
    ASSERT_TRUE(waitFor([&] { return host->channel->onlineDeviceIds().count(client->device.id) > 0; }));

    SignalingMessage::PairRequest request;
    request.sessionId = "S1";
    request.fromDeviceId = client->device.id;
    request.toDeviceId = host->device.id;
    request.requestedWidth = 1280;
    request.requestedHeight = 800;
    request.requestedScale = 2.0;
    request.preferredCodec = Codec::h264;
    request.clientNonce = "N1";
    ASSERT_TRUE(send(*client, SignalingMessage::pairRequest(request)));
    auto received = nextOf(*host, SignalingMessage::Case::pairRequest);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->get<SignalingMessage::Case::pairRequest>()->sessionId, "S1");

    SignalingMessage::PairAck ack;
    ack.sessionId = "S1";
    ack.toDeviceId = client->device.id;
    ack.accepted = true;
    ASSERT_TRUE(send(*host, SignalingMessage::pairAck(ack)));
    auto answered = nextOf(*client, SignalingMessage::Case::pairAck);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->get<SignalingMessage::Case::pairAck>()->accepted);

    client->channel->stop();
    EXPECT_TRUE(waitFor([&] { return host->channel->onlineDeviceIds().count(client->device.id) == 0; }));
}

TEST_F(SignalChannelIntegrationTest, ReconnectsAfterTheServerDropsTheSocketButNotWhenRevoked) {
    auto account = makeAccount("home@example.com");
    auto host = makeChannel(makeDevice(account, "hostMac"));
    host->channel->start(host->device.token, host->device.id);
    ASSERT_TRUE(connected(*host));

    auto kicked = authorised(port_, account.token, "POST", "/v1/devices/" + host->device.id + "/kick");
    ASSERT_EQ(kicked.status, 200) << kicked.body;
    ASSERT_TRUE(waitFor([&] { return host->channel->state().kind == Kind::failed; }));
    EXPECT_EQ(host->channel->state().failureText.find(host->device.token), std::string::npos);
    clock_->advance(1s, io_);
    ASSERT_TRUE(connected(*host));
    EXPECT_EQ(host->socketsOpened, 2);

    auto revoked = authorised(port_, account.token, "POST", "/v1/devices/" + host->device.id + "/revoke");
    ASSERT_EQ(revoked.status, 200) << revoked.body;
    ASSERT_TRUE(waitFor([&] { return host->channel->state().kind == Kind::authRevoked; }));
    clock_->advance(2min, io_);
    io_.restart();
    io_.poll();
    EXPECT_EQ(host->channel->state().kind, Kind::authRevoked);
    EXPECT_EQ(host->socketsOpened, 2);
}

TEST_F(SignalChannelIntegrationTest, VerifiesTheServersCertificate) {
    // The account and device are made over plain HTTP (the admin helpers speak no TLS), then the
    // same database and token key are served over TLS.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("zorv-signal-tls-" + std::to_string(::getpid()) + "-" + std::to_string(port_));
    std::filesystem::create_directories(folder);
    DevBackendOptions options;
    options.databaseFile = (folder / "backend.sqlite").string();
    options.jwtKey = "signal-channel-test-key";
    startBackend(options);
    auto account = makeAccount("home@example.com");
    auto device = makeDevice(account, "hostMac");
    options.tlsCertificateFile = std::string(ZORV_TEST_SUPPORT_DIR) + "/tls/localhost.pem";
    options.tlsKeyFile = std::string(ZORV_TEST_SUPPORT_DIR) + "/tls/localhost.key";
    startBackend(options);
    const std::string base = "https://localhost:" + std::to_string(port_);

    auto trusted = http::TlsContext::trusting(std::string(ZORV_TEST_SUPPORT_DIR) + "/tls/ca.pem");
    ASSERT_TRUE(trusted);
    auto good = makeChannel(device, base, *trusted);
    good->channel->start(device.token, device.id);
    EXPECT_TRUE(connected(*good));
    good->channel->stop();

    auto untrusted = makeChannel(device, base, http::TlsContext::systemTrust());
    untrusted->channel->start(device.token, device.id);
    ASSERT_TRUE(waitFor([&] { return untrusted->channel->state().kind == Kind::failed; }));
    EXPECT_NE(untrusted->channel->state().failureText.find("TLS handshake"), std::string::npos)
        << untrusted->channel->state().failureText;
    untrusted->channel->stop();
    backend_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(SignalChannelIntegrationTest, NoticesAPeerThatStopsAnswering) {
    auto account = makeAccount("home@example.com");
    auto device = makeDevice(account, "hostMac");
    StallingProxy proxy(port_);
    auto host = makeChannel(device, "http://127.0.0.1:" + std::to_string(proxy.port()));
    host->channel->start(device.token, device.id);
    ASSERT_TRUE(connected(*host));

    proxy.stall();
    clock_->advance(25s, io_);  // the ping goes out and vanishes
    for (int i = 0; i < 20; ++i) {
        io_.restart();
        io_.poll();
    }
    EXPECT_EQ(host->channel->state().kind, Kind::connected);
    clock_->advance(25s, io_);  // no pong within one interval
    ASSERT_TRUE(waitFor([&] { return host->channel->state().kind == Kind::failed; }));
    EXPECT_NE(host->channel->state().failureText.find("no pong"), std::string::npos);

    clock_->advance(1s, io_);  // a fresh connection through the proxy works again
    EXPECT_TRUE(connected(*host));
    EXPECT_EQ(host->socketsOpened, 2);
}

}  // namespace
}  // namespace zorv::devbackend::testing
