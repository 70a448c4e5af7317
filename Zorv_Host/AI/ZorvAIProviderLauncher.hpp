#pragma once
// ZorvAIProviderLauncher: starts the Hermes agent's dashboard on request (a client in an AI-agent
// session asks for it) and waits until it answers on its loopback port.
//
// The dashboard is the agent's own command-line tool run as "<tool> dashboard", started directly with
// an argument vector (no shell, so no path or value can change the command) and default signals, with
// HERMES_DASHBOARD_TUI=1 added to the environment, in a session of its own, standard input from
// /dev/null and standard output and error appended to ~/.hermes/dashboard.log.
//
// The launcher remembers the processes it started: they keep running after a launch returns and
// between sessions, and stopLaunchedDashboards() (also run by the destructor, when the host runtime
// ends) ends them with SIGTERM (SIGKILL after a grace period) and reaps them.
//
// Owned by the AI tunnel host; used on its executor. Concurrent launches are independent: two launches
// while the dashboard is still starting each start a process.

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"

namespace zorv {

class ZorvAIProviderLauncher {
public:
    struct Options {
        std::int64_t dashboardPort = 9119;  // on 127.0.0.1
        // Home folder of the tool candidates and the log file; the user's home when empty.
        std::filesystem::path homeDirectory;
        // Tried in order; when empty: ~/.local/bin/hermes, /opt/homebrew/bin/hermes, /usr/local/bin/hermes.
        std::vector<std::filesystem::path> toolCandidates;
        // "NAME=value" entries the dashboard runs with; the host's own environment when absent.
        std::optional<std::vector<std::string>> environment;
        Duration probeTimeout = std::chrono::seconds(2);
        Duration pollInterval = std::chrono::milliseconds(700);
        Duration stopGracePeriod = std::chrono::seconds(3);
        std::shared_ptr<Clock> clock;  // a SystemClock when empty
    };

    ZorvAIProviderLauncher(Executor executor, Options options);
    explicit ZorvAIProviderLauncher(Executor executor)
        : ZorvAIProviderLauncher(std::move(executor), Options{}) {}
    ~ZorvAIProviderLauncher();
    ZorvAIProviderLauncher(const ZorvAIProviderLauncher&) = delete;
    ZorvAIProviderLauncher& operator=(const ZorvAIProviderLauncher&) = delete;

    // True when the dashboard answers on its port (at once when it already does), false when the tool
    // is missing, cannot be started or does not answer before the timeout. Never fails otherwise.
    Task<bool> launchHermesDashboard(Duration timeout);

    // Ends every dashboard this launcher started and reaps it.
    void stopLaunchedDashboards();
    // Processes started and not yet seen to end.
    std::vector<pid_t> launchedProcesses();

    std::filesystem::path logFile() const;

    // What a launch in flight keeps alive; a launcher destroyed meanwhile makes it give up.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace zorv
