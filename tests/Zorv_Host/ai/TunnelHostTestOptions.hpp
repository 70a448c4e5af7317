#pragma once
// The AI tunnel host's options in its tests: files only in the test's own home and temporary
// folders (no shared temporary folder), the test's clock, and a dashboard launcher that finds no
// Hermes tool and polls an unused loopback port.

#include <filesystem>
#include <memory>

#include "Platform/Clock.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"
#include "agent/LoopbackPort.hpp"

namespace zorv::testing {

inline ZorvAITunnelHost::Options tunnelHostTestOptions(const Executor& executor, const std::filesystem::path& home,
                                                       const std::filesystem::path& temporary,
                                                       std::shared_ptr<Clock> clock) {
    ZorvAITunnelHost::Options o;
    o.homeDirectory = home;
    o.temporaryDirectory = temporary;
    o.sharedTemporaryFolder = "/nonexistent-shared-temporary-folder";
    o.clock = clock;
    ZorvAIProviderLauncher::Options launch;
    launch.homeDirectory = home;
    launch.toolCandidates = {home / "no-such-hermes"};
    launch.dashboardPort = unusedLoopbackPort();
    launch.clock = std::move(clock);
    o.launcher = std::make_shared<ZorvAIProviderLauncher>(executor, launch);
    return o;
}

}  // namespace zorv::testing
