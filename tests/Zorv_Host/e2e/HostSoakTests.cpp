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
//
// Then short sessions on one host, ended by the client at every moment of the host's ICE work, and
// a session whose peer never connects (see each test). The wrapper gives the program a network
// namespace with an ordinary interface (a veth pair), so that ICE gathers there as on a user's
// machine, with a STUN server on loopback that never answers and a name server that never answers
// (a lookup of a browser's ".local" name fails only after the resolver's time-out, as on a network
// whose resolver knows nothing of such names). The short sessions' host runs under the open-files
// limit of a desktop session (1024).

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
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
constexpr long kSoakRssGrowthKiB = 32 * 1024;  // over all sessions after the first, whatever their number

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
        const auto held = heldBeyond(now, baseline);
        EXPECT_FALSE(held) << *held;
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

// One run (backend, host with its log, browser) for the short-session scenarios.
class HostShortSessions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (endToEndUnavailable()) return;
        constexpr const char* kEmail = "short@example.com";
        auto run = std::make_unique<EndToEndRun>("864201");
        run->page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
        std::optional<std::string> failed;
        if (const auto error = run->backend.start(); !error.empty())
            failed = "the dev backend did not start: " + error;
        // ZORV_E2E_HOST_PROGRAM runs another build of the host against the same scenarios. The host
        // records its sessions, as scripts/run.sh starts it: a session's end then waits for the
        // recording to close as well.
        const char* program = std::getenv("ZORV_E2E_HOST_PROGRAM");
        if (!failed) {
            // The host runs under a desktop session's usual open-files limit, where descriptors that
            // sessions leave behind run out after a few dozen sessions.
            rlimit usual{};
            ::getrlimit(RLIMIT_NOFILE, &usual);
            rlimit desktop = usual;
            desktop.rlim_cur = std::min<rlim_t>(usual.rlim_cur, kDesktopOpenFilesLimit);
            ::setrlimit(RLIMIT_NOFILE, &desktop);
            failed = run->startHost(program ? program : ZORV_HOST_PROGRAM, kEmail, {}, true);
            ::setrlimit(RLIMIT_NOFILE, &usual);
        }
        // The browser is a user's: its candidates carry ".local" names in place of its addresses,
        // which the host looks up where nothing answers for them.
        if (!failed) failed = run->openBrowser(kEmail, std::chrono::seconds(30), true);
        if (failed) {
            ADD_FAILURE() << *failed;
            return;
        }
        run_ = std::move(run);
    }
    static void TearDownTestSuite() { run_.reset(); }
    static constexpr rlim_t kDesktopOpenFilesLimit = 1024;
    void SetUp() override {
        if (const auto why = endToEndUnavailable()) GTEST_SKIP() << "SKIPPED LOUDLY: " << *why;
        ASSERT_TRUE(run_) << "the run did not start";
    }
    EndToEndRun& run() { return *run_; }
    // Whether the host still runs; when it has ended, why, with what it printed last.
    ::testing::AssertionResult hostRuns() {
        std::ifstream stat("/proc/" + std::to_string(run_->host->pid()) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        const auto state = fields.find(") ");
        if (state != std::string::npos && fields.compare(state + 2, 1, "Z") != 0)
            return ::testing::AssertionSuccess();
        const auto status = run_->host->waitForExit(std::chrono::seconds(5));
        return ::testing::AssertionFailure()
               << "the host ended with status " << (status ? std::to_string(*status) : "?")
               << (status && *status > 128 ? " (killed by signal " + std::to_string(*status - 128) + ")" : "")
               << run_->host->transcript();
    }

private:
    static inline std::unique_ptr<EndToEndRun> run_;
};

// The client ends short sessions at every moment of the host's ICE work: before the first picture
// (the answer is out, ICE still gathering and checking), at the first picture and 0.5, 1.5 and 3 s
// after it, round after round. After each end the host ends the session, lets go of its ICE
// agent (its thread ends) and still runs; after the last it takes one more session. A teardown that
// left the ICE agent's own thread an object to call into that the teardown had freed crashed the
// host within a few sessions.
// ZORV_E2E_SESSIONS_PER_MOMENT says how many sessions each moment gets: 1 by default, which CI
// runs; 10 for the full 50 sessions, as scripts/check-release.sh runs them in the users' build.
TEST_F(HostShortSessions, SessionsEndedAtAnyMomentOfIceLeaveTheHostServing) {
    struct Moment {
        const char* name;
        int afterFirstPictureMs;  // -1: before the first picture
    };
    const std::vector<Moment> moments = {
        {"before the first picture", -1}, {"at the first picture", 0}, {"0.5 s after it", 500},
        {"1.5 s after it", 1500},         {"3 s after it", 3000},
    };
    const char* perMoment = std::getenv("ZORV_E2E_SESSIONS_PER_MOMENT");
    const int rounds = perMoment && std::atoi(perMoment) > 0 ? std::atoi(perMoment) : 1;
    DevTools& page = run().page;
    HostProcess& host = *run().host;
    const std::string hostJS = "'" + run().hostId + "'";
    int sessions = 0;
    std::optional<HostFigures> afterFirst;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& moment : moments) {
            SCOPED_TRACE(std::string("ended ") + moment.name + ", round " + std::to_string(round + 1) + " (" +
                         std::to_string(sessions) + " sessions before it)");
            host.mark();
            const std::string reached = moment.afterFirstPictureMs < 0
                                            ? "waitUntil(() => s.answered, 40000)"
                                            : "waitUntil(() => s.firstFrameAt !== null, 40000).then(() => "
                                              "new Promise((r) => setTimeout(r, " +
                                                  std::to_string(moment.afterFirstPictureMs) + ")))";
            ASSERT_EQ(page.evaluate("(async () => { zorvClient.start(" + hostJS +
                                    ", 640, 480); const s = zorvClient.session; await " + reached +
                                    "; zorvClient.end(); return true; })()"),
                      true)
                << run().pageLog(20) << host.transcript();
            ++sessions;
            const bool ended =
                host.waitForLine("session teardown done", std::chrono::seconds(30)).has_value();
            ASSERT_TRUE(hostRuns());
            ASSERT_TRUE(ended) << "the host did not end the session" << host.transcript();
            // The session's ICE agent and its thread are gone: nothing of it can call in later.
            const HostFigures figures = settledFigures(host.pid());
            ASSERT_TRUE(hostRuns());
            // Each pipeline left behind is told (not only the first), so that a run shows how far a
            // host goes under the open-files limit with them.
            EXPECT_EQ(figures.webrtcThreads, 0) << "a WebRTC pipeline outlived its session: " << describe(figures);
            if (!afterFirst) afterFirst = figures;
        }
    }
    // The lookups of the browser's names end with the resolver's time-out; then the host holds
    // what it held after its first session.
    HostFigures figures = hostFigures(host.pid());
    for (const auto deadline = Clock::now() + std::chrono::seconds(20);
         heldBeyond(figures, *afterFirst) && Clock::now() < deadline;) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 200);  // a thread's end has no descriptor to wait on
        figures = hostFigures(host.pid());
    }
    const auto held = heldBeyond(figures, *afterFirst);
    EXPECT_FALSE(held) << "after " << sessions << " sessions: " << *held;
    std::cout << "after the first session: " << describe(*afterFirst) << "\nafter " << sessions
              << " sessions: " << describe(figures) << std::endl;
    ASSERT_TRUE(startClientSession(page, run().hostId, 640, 480).is_object())
        << "no session after " << sessions << " short ones" << run().pageLog(20) << host.transcript();
    // The host asks no router to map it a port: no SSDP socket (UDP port 1900) while it serves.
    const auto ports = udpPortsOf(host.pid());
    EXPECT_EQ(std::count(ports.begin(), ports.end(), 1900), 0) << "the host looks for a UPnP router";
    ASSERT_TRUE(endClientSession(page, host)) << host.transcript();
    ASSERT_TRUE(hostRuns());
    // The browser was a user's: its candidates carried names for the host to look up.
    EXPECT_TRUE(std::any_of(host.lines().begin(), host.lines().end(), [](const std::string& line) {
        return line.find("candidates by .local names") != std::string::npos;
    })) << "the browser's candidates carried addresses, not .local names";
    std::cout << sessions << " short sessions, then one more: the host served them all" << std::endl;
}

// A session whose peer never connects (the page drops every ICE candidate, both ways, so that no
// path is ever found): the host ends it at its start-up limit (45 s), the page tells why, and the
// host's status reads Ready again, not the failure for good.
TEST_F(HostShortSessions, ASessionThatNeverConnectsIsExplainedAndLeavesTheHostReady) {
    DevTools& page = run().page;
    HostProcess& host = *run().host;
    ASSERT_EQ(
        page.evaluate("(() => { const c = zorvClient; c.signalAsIs = c.signal; c.onSignalAsIs = c.onSignal;"
                      " c.signal = (m) => m.type === 'iceCandidate' ? undefined : c.signalAsIs(m);"
                      " c.onSignal = (m) => m.type === 'iceCandidate' ? undefined : c.onSignalAsIs(m);"
                      " return true; })()"),
        true);
    host.mark();
    const auto sessionId = page.evaluate("zorvClient.start('" + run().hostId + "', 640, 480)");
    ASSERT_TRUE(sessionId.is_string());
    ASSERT_TRUE(host.waitForLine("Starting session with", std::chrono::seconds(20))) << host.transcript();
    const auto ended = page.evaluate(
        "waitUntil(() => zorvClient.ended.find((e) => e.sessionId === " + sessionId.dump() + "), 70000)");
    page.evaluate(
        "(() => { const c = zorvClient; c.signal = c.signalAsIs; c.onSignal = c.onSignalAsIs;"
        " return true; })()");
    ASSERT_TRUE(ended.is_object()) << run().pageLog(20) << host.transcript();
    // The host tells its peer only that it ended the session; the page knows its own connection
    // never came up and says so.
    EXPECT_EQ(ended.value("reason", ""), "host_ended") << run().pageLog(20);
    const auto shown = page.evaluate("document.getElementById('status').textContent");
    EXPECT_NE(shown.dump().find("no network path between this browser and the host was found"), std::string::npos)
        << shown.dump();
    // Since the start, the status went from Starting to Ready, never to the failure.
    EXPECT_TRUE(host.waitForLine("status Ready", std::chrono::seconds(20))) << host.transcript();
    EXPECT_FALSE(host.waitForLine("timed out", std::chrono::seconds(2))) << host.transcript();
    ASSERT_TRUE(hostRuns());
}

}  // namespace
}  // namespace zorv::testing
