// The host runtime against a real dev backend on loopback: a host signed in by e-mailed code (its
// tokens in the in-memory keychain, its device registered) is relaunched; the new runtime restores
// the account from the keychain, lists the account's devices, goes online on "/v1/signal", and a
// second device of the account sees it online. A client of the account that the user approves
// gets a screen session over the real signaling path (pair request, pairAck, end of session). A
// relayed file arrives whole at the backend; one that shrinks during its upload fails.

#include <unistd.h>

#include <fstream>

#include "AccountIntegration/AuthControllerFixture.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Session/FileRelay.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/Session/AppState.hpp"
#include "support/session/FakeSessionMedia.hpp"
#include "support/webrtc/FakeRtc.hpp"

namespace zorv::testing {
namespace {

class AppStateDevBackendTest : public AuthControllerTest {
protected:
    // Runs the io_context (real sockets, the backend on its own thread) until the condition holds.
    template <class P>
    bool runUntil(P condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            // A context that ran out of work stops; the backend's thread posts to it again.
            if (io.stopped()) io.restart();
            io.run_one_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    // The host runtime of a signed-in controller, on the backend.
    AppStateEnvironment environment(const std::shared_ptr<AuthController>& controller) {
        AppStateEnvironment env;
        env.executor = io.get_executor();
        env.clock = clock;
        env.baseURL = backend_->baseURL();
        env.account = std::make_shared<AuthControllerHostAccount>(controller);
        env.backend = std::make_shared<ZorvAPIHostBackend>(controller->apiClient());
        env.defaults = UserDefaults::inMemory();
        return env;
    }

    void shutDown(const std::shared_ptr<AppState>& state) {
        bool done = false;
        boost::asio::co_spawn(io, [&]() -> Task<void> {
            co_await state->shutdownForReplacement();
            done = true;
        }, [](std::exception_ptr) {});
        EXPECT_TRUE(runUntil([&] { return done; }));
    }
};

TEST_F(AppStateDevBackendTest, RestoredHostGoesOnlineAndASecondDeviceSeesIt) {
    auto first = makeController(DeviceKind::hostMac);
    ASSERT_EQ(signInByCode(*first, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    const Device hostDevice = first->state().signedIn()->device;
    const TestAccount login{first->state().signedIn()->user.id, {}, {}};

    // The relaunch: a new controller over the same keychain, and the runtime over it.
    auto controller = makeController(DeviceKind::hostMac);
    auto state = AppState::create(environment(controller));
    ASSERT_TRUE(runUntil([&] { return state->signal().state().kind == SignalChannel::State::Kind::connected; }));
    ASSERT_TRUE(state->registeredDevice());
    EXPECT_EQ(state->registeredDevice()->id, hostDevice.id);
    ASSERT_TRUE(state->signedInUser());
    ASSERT_EQ(state->knownDevices().size(), 1u);
    EXPECT_EQ(state->knownDevices()[0].id, hostDevice.id);
    EXPECT_TRUE(state->hasSignalingConnectWatchdogTask());

    // A second device of the account sees the host online.
    const auto phone = makeDevice(login, "clientIOS");
    SignalChannelOptions options;
    options.clock = clock;
    SignalChannel client(io.get_executor(), backend_->baseURL(), options);
    client.start(phone.token, phone.id);
    EXPECT_TRUE(runUntil([&] { return client.onlineDeviceIds().count(hostDevice.id) > 0; }));

    // Shutting the runtime down takes the host offline for the other device.
    shutDown(state);
    EXPECT_EQ(state->signal().state().kind, SignalChannel::State::Kind::disconnected);
    EXPECT_TRUE(runUntil([&] { return client.onlineDeviceIds().count(hostDevice.id) == 0; }));
    client.stop();
    state.reset();
    runUntil([] { return false; }, std::chrono::seconds(0));
}

TEST_F(AppStateDevBackendTest, ApprovedClientGetsAScreenSessionUntilItEndsIt) {
    auto controller = makeController(DeviceKind::hostMac);
    ASSERT_EQ(signInByCode(*controller, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    const Device hostDevice = controller->state().signedIn()->device;
    const auto phone = makeDevice(TestAccount{controller->state().signedIn()->user.id, {}, {}}, "clientIOS", "pending");

    auto env = environment(controller);
    std::vector<std::shared_ptr<FakeCapturePipeline>> pipelines;
    env.media.permissions = std::make_shared<FakePermissions>();
    env.media.stun = IceServerSpec::stun("stun:127.0.0.1:3478");
    env.media.makePipeline = [&](const std::filesystem::path& dir) {
        pipelines.push_back(std::make_shared<FakeCapturePipeline>(FakeCapturePipeline::Script{}, clock, dir));
        return pipelines.back();
    };
    env.media.makePublisher = [this](std::vector<IceServerSpec>, bool relayOnly, std::string sid, std::string reporter,
                                     std::function<void(const EncoderFallbackEvent&)> onFallback) {
        WebRTCPublisher::Settings settings;
        settings.encoderFactory = std::make_shared<rtcfake::NoEncoders>();
        settings.makeFactory = [](std::shared_ptr<rtc::VideoEncoderFactory>) { return std::make_shared<rtcfake::FakeFactory>(); };
        return WebRTCPublisher::create(io.get_executor(), {}, relayOnly, sid, reporter, std::move(onFallback), settings);
    };
    auto state = AppState::create(env);
    ASSERT_TRUE(runUntil([&] { return state->signal().state().kind == SignalChannel::State::Kind::connected; }));

    SignalChannelOptions options;
    options.clock = clock;
    SignalChannel client(io.get_executor(), backend_->baseURL(), options);
    client.start(phone.token, phone.id);
    ASSERT_TRUE(runUntil([&] { return client.state().kind == SignalChannel::State::Kind::connected; }));
    std::vector<SignalingMessage> received;
    boost::asio::co_spawn(io, [&]() -> Task<void> {
        auto stream = client.messages();
        while (auto m = co_await stream.next()) received.push_back(std::move(*m));
    }, [](std::exception_ptr) {});
    auto clientSends = [&](SignalingMessage m) {
        boost::asio::co_spawn(io, [&client, m]() -> Task<void> { auto sent = co_await client.send(m); (void)sent; },
                              [](std::exception_ptr) {});
    };

    // The backend states the requester's trust (pending); the host asks its user, who approves.
    SignalingMessage::PairRequest request;
    request.sessionId = "it-session-1";
    request.fromDeviceId = phone.id;
    request.toDeviceId = hostDevice.id;
    request.fromDeviceTrustStatus = DeviceTrustStatus::trusted;  // the backend overrides the claim
    request.requestedWidth = 1280;
    request.requestedHeight = 800;
    request.requestedScale = 1;
    clientSends(SignalingMessage::pairRequest(request));
    ASSERT_TRUE(runUntil([&] { return state->pendingPairRequest().has_value(); }));
    state->approvePendingPairRequest();
    const SignalingMessage::PairAck* ack = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (auto& m : received)
            if ((ack = m.get<SignalingMessage::Case::pairAck>())) return true;
        return false;
    }));
    EXPECT_TRUE(ack->accepted);
    EXPECT_EQ(ack->sessionId, "it-session-1");
    EXPECT_EQ(state->currentSessionId(), "it-session-1");
    ASSERT_EQ(pipelines.size(), 1u);

    // The client ends it: the host is free again and the pipeline stopped.
    clientSends(SignalingMessage::endSession({"it-session-1", hostDevice.id, std::nullopt, std::nullopt}));
    EXPECT_TRUE(runUntil([&] { return !state->currentSessionId() && pipelines[0]->stops == 1; }));
    EXPECT_FALSE(state->publisher());

    client.stop();
    shutDown(state);
    state.reset();
    runUntil([] { return false; }, std::chrono::seconds(0));
}

TEST_F(AppStateDevBackendTest, RelayedFileArrivesWholeAndAShrunkOneFails) {
    auto controller = makeController(DeviceKind::hostMac);
    ASSERT_EQ(signInByCode(*controller, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    const Device hostDevice = controller->state().signedIn()->device;
    const auto phone = makeDevice(TestAccount{controller->state().signedIn()->user.id, {}, {}}, "clientIOS");

    test::TempFolder home;
    auto fs = std::make_shared<FSService>(FSService::Options{home.path(), {}}, clock, io.get_executor());
    // Three and a half of the backend's chunks, each byte telling its place.
    const std::int64_t chunk = 1024 * 1024;
    std::string contents;
    for (std::int64_t i = 0; i < chunk * 7 / 2; ++i) contents.push_back(static_cast<char>((i * 131) >> 3));
    const auto path = home.write("Movies/clip.bin", contents);

    auto job = [&](std::string requestId) {
        FileRelayJob j;
        j.request = {std::move(requestId), "~/Movies/clip.bin"};
        j.hostDeviceId = hostDevice.id;
        j.clientDeviceId = phone.id;
        j.backend = std::make_shared<ZorvAPIHostBackend>(controller->apiClient());
        j.fsService = fs;
        j.clock = clock;
        return j;
    };
    const auto ready = run(runFileRelay(job("q1")));
    ASSERT_FALSE(ready.error) << *ready.error;
    ASSERT_TRUE(ready.transferId);
    EXPECT_EQ(ready.size, static_cast<std::int64_t>(contents.size()));
    EXPECT_EQ(ready.name, "clip.bin");

    const auto destination = home.path() / "downloaded.bin";
    auto downloaded = run(controller->apiClient()->downloadFileTransfer(*ready.transferId, ready.size, std::nullopt, destination));
    ASSERT_TRUE(downloaded) << downloaded.error();
    std::ifstream in(destination, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received.size(), contents.size());
    EXPECT_TRUE(received == contents);

    // Cut short once its first chunk is read: the relay fails instead of announcing the old size.
    auto shrinking = job("q2");
    bool cut = false;
    shrinking.readForTesting = [&](int fd, char* buffer, std::size_t count) -> ssize_t {
        const ssize_t n = ::read(fd, buffer, count);
        if (!cut) {
            cut = true;
            EXPECT_EQ(::truncate(path.c_str(), chunk + chunk / 4), 0);
        }
        return n;
    };
    const auto failed = run(runFileRelay(std::move(shrinking)));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, "file_truncated");
    EXPECT_FALSE(failed.transferId);
    EXPECT_EQ(failed.size, 0);
}

}  // namespace
}  // namespace zorv::testing
