// The host runtime against a real dev backend on loopback: a host signed in by e-mailed code (its
// tokens in the in-memory keychain, its device registered) is relaunched; the new runtime restores
// the account from the keychain, lists the account's devices, goes online on "/v1/signal", and a
// second device of the account sees it online.

#include "AccountIntegration/AuthControllerFixture.hpp"
#include "Zorv_Host/Session/AppState.hpp"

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
};

TEST_F(AppStateDevBackendTest, RestoredHostGoesOnlineAndASecondDeviceSeesIt) {
    auto first = makeController(DeviceKind::hostMac);
    ASSERT_EQ(signInByCode(*first, "ada@example.com"), AuthController::EmailOTPVerifyOutcome::signedIn());
    const Device hostDevice = first->state().signedIn()->device;
    const TestAccount login{first->state().signedIn()->user.id, {}, {}};

    // The relaunch: a new controller over the same keychain, and the runtime over it.
    auto controller = makeController(DeviceKind::hostMac);
    auto account = std::make_shared<AuthControllerHostAccount>(controller);
    AppStateEnvironment env;
    env.executor = io.get_executor();
    env.clock = clock;
    env.baseURL = backend_->baseURL();
    env.account = account;
    env.backend = std::make_shared<ZorvAPIHostBackend>(controller->apiClient());
    env.defaults = UserDefaults::inMemory();
    auto state = AppState::create(env);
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
    bool done = false;
    boost::asio::co_spawn(io, [&]() -> Task<void> {
        co_await state->shutdownForReplacement();
        done = true;
    }, [](std::exception_ptr) {});
    EXPECT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(state->signal().state().kind, SignalChannel::State::Kind::disconnected);
    EXPECT_TRUE(runUntil([&] { return client.onlineDeviceIds().count(hostDevice.id) == 0; }));
    client.stop();
    state.reset();
    runUntil([] { return false; }, std::chrono::seconds(0));
}

}  // namespace
}  // namespace zorv::testing
