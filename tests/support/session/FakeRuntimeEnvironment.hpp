#pragma once
// The host runtime's environment as the runtime, shell and widget tests make it: the test's
// executor and clock, its account, backend and defaults, a made-up backend address, and signaling
// to scripted sockets so that nothing leaves the process.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Zorv_Host/Session/AppState.hpp"
#include "support/FakeSignalSocket.hpp"

namespace zorv::testing {

inline AppStateEnvironment testRuntimeEnvironment(Executor executor, std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<HostAccount> account,
                                                  std::shared_ptr<HostBackend> backend,
                                                  std::shared_ptr<UserDefaults> defaults) {
    AppStateEnvironment env;
    env.executor = std::move(executor);
    env.clock = std::move(clock);
    env.baseURL = "https://api.example.test";
    env.account = std::move(account);
    env.backend = std::move(backend);
    env.defaults = std::move(defaults);
    return env;
}

// Each signaling socket the runtime opens is a scripted one, kept in `sockets` (which must outlive
// the runtime). No keep-alive pings: the scripted socket would have to answer them.
inline void useScriptedSignaling(AppStateEnvironment& env,
                                 std::vector<std::shared_ptr<FakeSignalSocket>>& sockets) {
    env.signalOptions.keepAliveInterval = std::chrono::hours(24);
    env.signalOptions.makeSocket = [executor = env.executor, &sockets](const SignalSocketRequest& r) {
        auto socket = std::make_shared<FakeSignalSocket>(executor, r);
        sockets.push_back(socket);
        return socket;
    };
}

}  // namespace zorv::testing
