#pragma once
// The host runtime on virtual time over scripted neighbours: an account, the backend's device list,
// a scripted signaling socket, snapshot uploaders, sleep and wake, and the network path monitor.
// Shared by the tests of the runtime's lifecycle and of its sessions.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>

#include "Platform/Logger.hpp"
#include "Platform/UserNotificationCenter.hpp"
#include "Zorv_Host/Services/PairApprovalNotifier.hpp"
#include "Zorv_Host/Session/AppState.hpp"
#include "support/FakeSignalSocket.hpp"
#include "support/session/FakeHostServices.hpp"
#include "support/session/FakeRuntimeEnvironment.hpp"

namespace zorv::testing {

using namespace std::chrono_literals;
using Kind = SignalChannel::State::Kind;
using Field = AppState::Field;
using NIT = NetworkInterfaceType;

inline std::string bearer(const SignalSocketRequest& r) {
    for (const auto& [name, value] : r.headers)
        if (name == "Authorization") return value;
    return {};
}

inline const std::string kHelloAck = R"({"type":"helloAck","onlineDeviceIds":[]})";
inline const std::string kPushSubscribers = R"({"type":"pushSubscribers","count":1})";

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setSinkForTesting([this](const LogRecord& r) {
            if (r.category != "appstate") return;
            std::lock_guard lock(logMutex);
            logs.push_back(r.message);
        });
    }
    void TearDown() override {
        state.reset();
        run();
        Logger::setSinkForTesting({});
    }

    AppStateEnvironment environment() {
        AppStateEnvironment env =
            testRuntimeEnvironment(io.get_executor(), clock, account, backend, defaults);
        useScriptedSignaling(env, sockets);
        env.pairApprovalNotifier = notifier;
        env.powerEvents = power;
        env.makeNetworkPathMonitor = [this] { return std::make_unique<FakeNetworkPathMonitor>(network); };
        env.makeSnapshotUploader = [this](const std::string& id, SnapshotUploader::Callbacks cb) {
            auto u = std::make_shared<FakeSnapshotUploader>(id, std::move(cb));
            uploaders.push_back(u);
            return u;
        };
        env.services = services;
        env.media = media;
        env.shellQueries = shellQueries;
        return env;
    }

    // Creates the runtime and lets its start-up task run.
    void make() {
        state = AppState::create(environment());
        run();
    }
    // A runtime signed in as D1 with signaling started (not yet connected).
    void makeOnline() {
        account->signIn(makeTestDevice("D1", "Host"));
        account->stateAfterBootstrap = account->current;
        make();
        ASSERT_EQ(sockets.size(), 1u);
    }
    void connect() {
        sockets.back()->deliver(SignalSocketMessage::data(kHelloAck));
        run();
        ASSERT_EQ(state->signal().state().kind, Kind::connected);
    }

    void run() {
        io.restart();
        io.poll();
    }
    void advance(Duration d) { clock->advance(d, io); }
    template <class T>
    T await(Task<T> task) {
        std::optional<T> out;
        boost::asio::co_spawn(io, [&, t = std::move(task)]() mutable -> Task<void> { out.emplace(co_await std::move(t)); },
                              [](std::exception_ptr) {});
        run();
        return *out;
    }
    void await(Task<void> task) {
        bool done = false;
        boost::asio::co_spawn(io, [&, t = std::move(task)]() mutable -> Task<void> {
            co_await std::move(t);
            done = true;
        }, [](std::exception_ptr) {});
        run();
        ASSERT_TRUE(done);
    }
    void pathUpdate(std::optional<NIT> type, bool satisfied) {
        ASSERT_TRUE(network->handler);
        network->handler(FakeNetworkPathMonitor::path(type, satisfied));
        run();
    }

    std::size_t countLogged(const std::string& text) {
        std::lock_guard lock(logMutex);
        std::size_t n = 0;
        for (const auto& l : logs) n += l.find(text) != std::string::npos;
        return n;
    }
    bool logged(const std::string& text) { return countLogged(text) > 0; }

    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeHostAccount> account = std::make_shared<FakeHostAccount>(io.get_executor());
    std::shared_ptr<FakeHostBackend> backend = std::make_shared<FakeHostBackend>();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<FakeUserNotificationCenter> center = std::make_shared<FakeUserNotificationCenter>();
    std::shared_ptr<PairApprovalNotifier> notifier = PairApprovalNotifier::create(io.get_executor(), center);
    std::shared_ptr<FakePowerEvents> power = std::make_shared<FakePowerEvents>();
    std::shared_ptr<FakeNetworkPathMonitor::Shared> network = std::make_shared<FakeNetworkPathMonitor::Shared>();
    std::vector<std::shared_ptr<FakeSignalSocket>> sockets;
    std::vector<std::shared_ptr<FakeSnapshotUploader>> uploaders;
    // Empty unless a test fills them (the session tests do).
    AppStateHostServices services;
    SessionMediaEnvironment media;
    std::shared_ptr<FakeShellQueries> shellQueries = std::make_shared<FakeShellQueries>();
    std::shared_ptr<AppState> state;
    std::mutex logMutex;
    std::vector<std::string> logs;
};

}  // namespace zorv::testing
