#pragma once
// Host runtimes over fakes (no token: each bootstraps signed out and calls nothing) on a test
// io_context and a virtual clock, for the hosting switch and the application model.

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UserDefaults.hpp"
#include "Zorv_Host/App/UnifiedHostController.hpp"
#include "Zorv_Host/Session/AppState.hpp"
#include "support/session/FakeHostServices.hpp"
#include "support/session/FakeRuntimeEnvironment.hpp"

namespace zorv::testing {

class AppShellTest : public ::testing::Test {
protected:
    void TearDown() override { run(); }

    UnifiedHostControllerEnvironment controllerEnvironment() {
        UnifiedHostControllerEnvironment env;
        env.executor = io.get_executor();
        env.defaults = defaults;
        env.makeRuntime = [this] {
            auto state = AppState::create(
                testRuntimeEnvironment(io.get_executor(), clock, account, backend, defaults));
            created.push_back(state);
            return state;
        };
        env.runtimeStatus = [this](const AppState&) { return runtimeStatus; };
        return env;
    }

    void run() {
        io.restart();
        io.poll();
    }

    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeHostAccount> account = std::make_shared<FakeHostAccount>(io.get_executor());
    std::shared_ptr<FakeHostBackend> backend = std::make_shared<FakeHostBackend>();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    HostStatus runtimeStatus = HostStatus::ready();
    // Every runtime made, weakly: a test sees when one is gone.
    std::vector<std::weak_ptr<AppState>> created;
};

}  // namespace zorv::testing
