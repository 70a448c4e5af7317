// A bounded soak of the host program: consecutive screen sessions from the web client against
// ZorvHost --headless, as in the end-to-end test, and what the host holds after each. A host that
// has served one session is the baseline; the sessions after it must leave nothing behind:
//   - descriptors and the host's own threads back within a small fixed slack of the baseline
//     (sessions differ in little but timing: a GLib worker thread may still be winding down),
//   - GStreamer's pooled streaming threads, which a stopped pipeline hands back to GLib's thread
//     pool where a few stay parked, fewer than two sessions' worth whatever the number of sessions,
//   - no live WebRTC pipeline (their ICE and signalling threads are named after webrtcbin),
//   - none of the Xvfb servers of the sessions' virtual displays,
//   - resident memory within a stated bound: the sanitizer's quarantine holds freed memory back
//     for reuse, so the bound is on the growth over all sessions, not on each one.
// The host runs as a user without a sound server runs it (it tries to record system audio each
// session), and over all of it, the client's ends included, its log has no line at error level:
// what scripts/run.sh keeps in host-errors.log stays empty when nothing went wrong.
// bench/host_soak.sh runs the long form (100 sessions, a Release build) and prints the figures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e/HostEndToEnd.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::testing {
namespace {

using namespace e2e;

constexpr const char* kSoakEmail = "soak@example.com";
constexpr const char* kSoakCode = "864200";
constexpr int kSoakSessions = 10;  // the first is the baseline
constexpr long kSoakFdSlack = 3;
constexpr long kSoakThreadSlack = 3;
// One session's pipeline runs about ten streaming tasks; threads kept from every session would pass
// this after the second.
constexpr long kSoakParkedStreamingThreads = 16;
constexpr long kSoakRssGrowthKiB = 32 * 1024;  // over all sessions after the first, whatever their number

// Waits until the webrtcbin threads of the session just ended are gone (a pipeline is freed once
// GStreamer's own threads let go of it, which may be a moment after the host says it is ready).
HostFigures settledFigures(pid_t host) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    HostFigures figures = hostFigures(host);
    while (figures.webrtcThreads > 0 && Clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 100);  // a thread's end has no descriptor to wait on
        figures = hostFigures(host);
    }
    return figures;
}

TEST(HostSoak, ConsecutiveSessionsLeaveNothingBehind) {
    if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;

    // The host keeps only a small quarantine of freed memory, so that what it still holds shows.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=16").c_str(), 1);
    auto run = std::make_unique<EndToEndRun>(kSoakCode);
    run->page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
    ASSERT_EQ(run->backend.start(), "");
    // PULSE_SERVER names a socket that is not there: no sound server answers, whatever the machine has.
    const std::string noSoundServer = "unix:" + (run->home.path / "no-sound-server").string();
    ASSERT_EQ(run->startHost(ZORV_HOST_PROGRAM, kSoakEmail, {"--no-recording"}, true,
                             {{"PULSE_SERVER", noSoundServer}}),
              std::nullopt);
    ASSERT_EQ(run->openBrowser(kSoakEmail, std::chrono::seconds(30)), std::nullopt);
    DevTools& page = run->page;
    HostProcess& host = *run->host;
    const std::optional<std::string> hostId = run->hostId;

    HostFigures baseline;
    for (int session = 1; session <= kSoakSessions; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        ASSERT_TRUE(startClientSession(page, *hostId, 640, 480).is_object()) << host.transcript();
        if (session == kSoakSessions) {
            // The last client leaves before it ends its session: its browser closes the peer
            // connection, which aborts the association beneath the data channel at once, and only
            // then says that the session ended.
            host.mark();
            ASSERT_EQ(page.evaluate("zorvClient.session.pc.close(), true"), true);
            (void)host.waitForLine("pipeline error from sctpenc", std::chrono::seconds(10));
        }
        ASSERT_TRUE(endClientSession(page, host)) << host.transcript();
        const HostFigures now = settledFigures(host.pid());
        if (session == 1) baseline = now;
        ASSERT_EQ(now.webrtcThreads, 0) << "a WebRTC pipeline outlived its session: " << describe(now);
        EXPECT_EQ(now.xvfbChildren, 0) << describe(now);
        EXPECT_LE(now.fds, baseline.fds + kSoakFdSlack)
            << describe(now) << "; baseline " << describe(baseline);
        EXPECT_LE(now.threads - now.streamingThreads,
                  baseline.threads - baseline.streamingThreads + kSoakThreadSlack)
            << describe(now) << "; baseline " << describe(baseline);
        EXPECT_LE(now.streamingThreads, kSoakParkedStreamingThreads) << describe(now);
        if (session == kSoakSessions) {
            EXPECT_LE(now.rssKiB - baseline.rssKiB, kSoakRssGrowthKiB)
                << describe(now) << "; baseline " << describe(baseline);
            std::cout << "after 1 session: " << describe(baseline) << "\nafter " << session
                      << " sessions: " << describe(now) << std::endl;
        }
    }
    EXPECT_EQ(host.terminate(), std::optional<int>(0));
    EXPECT_EQ(errorLevelLines(host), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorv::testing
