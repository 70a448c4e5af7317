// Sessions that end while the channel is full, on a slow path: the host program (ZorvHost
// --headless), the dev backend and headless Chromium on the web client, in a network namespace whose loopback
// is held to 8 Mbit/s (tc's token bucket filter), so that the data channel's SCTP association fills and stays
// full. ICE gathers on the namespace's veth pair as on a user's machine, but traffic between two of the
// namespace's own addresses goes through loopback all the same (the kernel delivers local traffic there),
// so the media path is the slow one:
// - sessions ended by the client in the middle of large reads and of 400 queued AI fetches, many
//   times, by the end message or by the browser's peer connection closing first: each teardown
//   ends, the host ready again within a bound;
// - the same when the client closed its side of the channel and then its data path went dead
//   (UDP dropped, signaling still up), so that the host's send waits for room for ever: each
//   teardown ends within 2 s by the host's own measure;
// - a browser killed in the middle of a download: a second browser gets its session at once;
// - an agent's burst over the AI tunnel: its messages arrive in order, and the socket's end (the
//   agent's close, or an error when its connection died on the way) reaches the page unasked;
// - SIGTERM in the middle of such a session whose data path is dead still stops the host.
//
// Without Chromium, an X display, a keyring, a private network namespace or the token bucket
// filter it is skipped loudly; so is what needs UDP dropped, when tc cannot do that here.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/agent/FakeAgentServer.hpp"
#include "support/e2e/AgentHostRun.hpp"
#include "support/e2e/AgentHostRunTest.hpp"
#include "support/e2e/HostEndToEnd.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::testing {
namespace {

using namespace e2e;
using Ms = std::chrono::milliseconds;

constexpr const char* kEmail = "ada@example.com";
constexpr const char* kCode = "246813";
constexpr std::uintmax_t kLargeFileBytes = 48u << 20;  // under the fetch limit, yet minutes on this path
// The slow path: 8 Mbit/s with a 64 KiB burst and at most 300 ms of queue.
constexpr const char* kShaping = "tbf rate 8mbit burst 64kb latency 300ms";
// How long a teardown may take before the test calls it stuck. The host aims for well under 2 s;
// this leaves room for a loaded machine, and a host that deadlocks never gets there.
constexpr auto kTeardownBound = std::chrono::seconds(15);

std::string js(const std::string& text) {
    return nlohmann::json(text).dump();
}

// Why loopback cannot be slowed here, or nothing: shaping is done only in a network namespace of
// the test's own (never on the machine's loopback) and needs tc's token bucket filter.
std::optional<std::string> shapingUnavailable() {
    if (!inPrivateNetworkNamespace()) return std::string("not in a private network namespace");
    if (std::system("tc qdisc replace dev lo root tbf rate 8mbit burst 64kb latency 300ms >/dev/null 2>&1") !=
        0)
        return std::string("tc cannot add a token bucket filter to loopback (iproute2, sch_tbf)");
    (void)std::system("tc qdisc del dev lo root >/dev/null 2>&1");
    return std::nullopt;
}

// Loopback at 8 Mbit/s while it lives.
struct SlowLoopback {
    bool on = false;
    SlowLoopback() {
        on = std::system((std::string("tc qdisc replace dev lo root ") + kShaping).c_str()) == 0;
    }
    ~SlowLoopback() { (void)std::system("tc qdisc del dev lo root >/dev/null 2>&1"); }
};

// Loopback that drops UDP datagrams (TCP keeps the slow rate): all of them, or only those sent
// from one port (one peer's side of the data path). Signaling still reaches both ends. Once `on`,
// the slow path comes back when it goes.
struct DeadDataPath {
    bool on = false;
    DeadDataPath() = default;
    DeadDataPath(const DeadDataPath&) = delete;
    DeadDataPath& operator=(const DeadDataPath&) = delete;
    ~DeadDataPath() {
        if (on) (void)std::system((std::string("tc qdisc replace dev lo root ") + kShaping).c_str());
    }
    // From now on drops every UDP datagram, or (fromPort) only those sent from that port.
    static bool drop(int fromPort = 0) { return dropLoopbackUdp(fromPort, "rate 8mbit burst 64kb"); }
    // Whether tc can do it here (a class of the hierarchical token bucket, a zero-length FIFO, the
    // u32 classifier); checked on a loopback that carries nothing yet.
    static bool possible() {
        const bool ok = drop(1);
        (void)std::system("tc qdisc del dev lo root >/dev/null 2>&1");
        return ok;
    }
};

long msSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0).count());
}

std::string figures(const std::vector<long>& ms) {
    std::string out;
    for (long v : ms) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// Everything the scenarios share: made once for the whole program.
struct World : AgentHostRun {
    World() : AgentHostRun(kEmail, kCode) { connectLimit = std::chrono::seconds(60); }

    bool make() {
        // The agent: OpenClaw on loopback, on the same slow path as everything else.
        if (!startBackendAndAgent()) return false;
        std::filesystem::create_directories(home.path / "e2e-data");
        for (const char* name : {"large.bin", "large.mov"}) {
            std::ofstream(home.path / "e2e-data" / name, std::ios::binary);
            std::filesystem::resize_file(home.path / "e2e-data" / name, kLargeFileBytes);
        }
        // The host's log says when the client's side of its data channel has closed (GStreamer's
        // data-channel category, at its information level: a few lines a session).
        const char* debug = std::getenv("GST_DEBUG");
        const std::string gstDebug =
            (debug && *debug ? std::string(debug) + "," : std::string()) + "webrtcdatachannel:4";
        // ZORV_E2E_HOST_PROGRAM runs another build of the host against the same scenarios.
        const char* program = std::getenv("ZORV_E2E_HOST_PROGRAM");
        return launchHost(program ? program : ZORV_HOST_PROGRAM, {"--no-recording"}, true,
                          {{"GST_DEBUG", gstDebug}}) &&
               openBrowser();
    }
    bool openBrowser() {
        if (!AgentHostRun::openBrowser(std::chrono::seconds(60))) return false;
        page.evaluate("zorvClient.log = (t) => zorvClient.events.push(t), true");
        return true;
    }
    // Also the slow path, made in the test's own network namespace.
    static std::optional<std::string> unavailable() {
        if (auto why = endToEndUnavailable()) return why;
        return shapingUnavailable();
    }
    // Waits until the host's status says it is ready for the next session.
    bool hostReady(std::chrono::seconds limit) {
        return host->waitForLine("zorv-host: status Ready", limit).has_value();
    }
};

// The host's port on the session's selected ICE candidate pair, as the page sees it.
const char* const kHostPortOfTheSession = R"JS(
(async () => {
  const stats = await zorvClient.session.pc.getStats();
  let pair = null;
  stats.forEach((r) => {
    if (r.type === 'transport' && r.selectedCandidatePairId) pair = stats.get(r.selectedCandidatePairId);
  });
  const remote = pair && stats.get(pair.remoteCandidateId);
  return remote ? remote.port : 0;
})())JS";

class HostTeardownEndToEnd : public AgentHostRunTest<World> {
protected:
    void startAfresh() override {
        if (!w().chromium) {
            ASSERT_TRUE(w().openBrowser()) << w().failure;
        }
        if (w().page.evaluate("!!zorvClient.session") == true) {
            w().host->mark();
            w().page.evaluate("zorvClient.end(), true");
            (void)w().hostReady(std::chrono::seconds(30));
        }
    }

    // Starts a session of `type` with a large amount of data on its way to the page and waits
    // until it moves: four reads of a large file, or 400 fetches of one through the AI tunnel.
    bool startFullSession(const std::string& type) {
        if (!w().startHeadless(type)) return false;
        if (w().page.evaluate(kArrivalProbe) != true) return false;
        const std::string flood = type == "file" ? "for (let i = 0; i < 4; i++) zorvClient.send({ fsRead: { "
                                                   "_0: { requestId: crypto.randomUUID(),"
                                                   " path: '~/e2e-data/large.bin' } } });"
                                                 : "for (let i = 0; i < 400; i++) zorvClient.send({ "
                                                   "zorvAIFetchFile: { _0: { requestId: 'f-' + i,"
                                                   " path: '~/e2e-data/large.mov' } } });";
        return w().page.evaluate("(async () => { " + flood +
                                 " await waitUntil(() => zorvClient.arrived.bytes > (512 << 10), 60000);"
                                 " return true; })()") == true;
    }

    // Leaves the full session (started already) so that the host's send can never finish: the
    // client closes its side of the channel while the host's data no longer reaches it (UDP from
    // the host's port dropped), so that the host's side stays open with its bytes waiting; once the
    // host has heard the close, every datagram is dropped (the client's peer connection closing
    // later sends nothing that arrives). Signaling still works both ways.
    ::testing::AssertionResult stallSession(DeadDataPath& dead) {
        const auto port = w().page.evaluate(kHostPortOfTheSession);
        if (!port.is_number_integer() || port.get<int>() <= 0)
            return ::testing::AssertionFailure() << "no selected candidate pair: " << port.dump();
        if (!(dead.on = DeadDataPath::drop(port.get<int>())))
            return ::testing::AssertionFailure() << "tc did not drop the host's datagrams";
        w().host->mark();
        if (w().page.evaluate("zorvClient.session.dc.close(), true") != true)
            return ::testing::AssertionFailure() << "the page did not close its channel";
        if (!w().host->waitForLine("Received channel close for SCTP stream", std::chrono::seconds(30)))
            return ::testing::AssertionFailure()
                   << "the host never heard the channel close" << w().host->transcript();
        if (!DeadDataPath::drop()) return ::testing::AssertionFailure() << "tc did not drop every datagram";
        return ::testing::AssertionSuccess();
    }
};

// The client ends sessions whose channel is full (reads and fetches that would go on for minutes),
// again and again: every teardown ends and the host is ready for the next client. A teardown that
// waited on a push into the full association never ended, and the host stayed "Streaming".
TEST_F(HostTeardownEndToEnd, SessionsEndedInTheMiddleOfLargeReadsAndFetchesEachEndPromptly) {
    SlowLoopback slow;
    ASSERT_TRUE(slow.on);
    constexpr int kRounds = 8;
    std::vector<long> took;
    for (int round = 0; round < kRounds; ++round) {
        const std::string type = round % 2 == 0 ? "file" : "zorvAI";
        SCOPED_TRACE(type + " session, round " + std::to_string(round));
        ASSERT_TRUE(startFullSession(type)) << w().pageLog() << w().host->transcript();
        w().host->mark();
        const auto t0 = std::chrono::steady_clock::now();
        // Every other round the browser's peer connection goes first (as when a tab closes) and the
        // host hears the end a moment later: the association is then gone under the waiting send.
        const bool closeFirst = round % 4 >= 2;
        ASSERT_EQ(w().page.evaluate(closeFirst ? "(async () => { zorvClient.session.pc.close();"
                                                 " await new Promise((r) => setTimeout(r, 1000));"
                                                 " zorvClient.end(); return true; })()"
                                               : "zorvClient.end(), true"),
                  true);
        const bool ready = w().hostReady(std::chrono::duration_cast<std::chrono::seconds>(kTeardownBound));
        took.push_back(msSince(t0));
        ASSERT_TRUE(ready) << "the host did not end the session within " << kTeardownBound.count() << " s"
                           << w().host->transcript();
    }
    std::cout << "client end to host ready on a slow path, ms: " << figures(took) << "\n";
}

// The same, after the client closed its side of the channel while the host's data no longer
// reached it, and with the data path then dead both ways: the host's side of the channel stays
// open with a send waiting for room in an association that never makes any (nothing is
// acknowledged, and the end of the client's peer connection never arrives), while the end comes
// over signaling. With the client's side closed, stopping the pipeline stops the SCTP encoder
// before the association is closed under it, so that the stop meets that send still waiting.
// Each teardown ends within 2 s by the host's own measure. A teardown that waited for the send's
// pad never ended: the host stayed "Streaming" and deaf to the next client.
TEST_F(HostTeardownEndToEnd, SessionsEndedAfterTheClientClosedItsChannelOnADeadPathEachEndWithinTwoSeconds) {
    if (!DeadDataPath::possible())
        GTEST_SKIP() << "SKIPPED LOUDLY: tc cannot drop loopback's UDP here (sch_htb, sch_fifo, cls_u32)";
    SlowLoopback slow;
    ASSERT_TRUE(slow.on);
    constexpr int kRounds = 4;
    std::vector<long> took;
    for (int round = 0; round < kRounds; ++round) {
        const std::string type = round % 2 == 0 ? "file" : "zorvAI";
        SCOPED_TRACE(type + " session, round " + std::to_string(round));
        ASSERT_TRUE(startFullSession(type)) << w().pageLog() << w().host->transcript();
        DeadDataPath dead;
        ASSERT_TRUE(stallSession(dead));
        w().host->mark();
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(w().page.evaluate("zorvClient.end(), true"), true);
        const bool ready = w().hostReady(std::chrono::duration_cast<std::chrono::seconds>(kTeardownBound));
        const long toReady = msSince(t0);
        ASSERT_TRUE(ready) << "the host did not end the session within " << kTeardownBound.count() << " s"
                           << w().host->transcript();
        // Printed before the status that follows it.
        const auto done = w().host->waitForLine("session teardown done in ", std::chrono::seconds(0));
        ASSERT_TRUE(done.has_value()) << w().host->transcript();
        const long ms = std::stol(done->substr(done->find("done in ") + 8));
        took.push_back(ms);
        EXPECT_LT(ms, 2000) << *done << " (client's end to host ready: " << toReady << " ms)";
    }
    std::cout << "teardown after the client closed its channel on a dead path, ms: " << figures(took) << "\n";
}

// A browser killed in the middle of a download says no goodbye, and its peer connection takes
// many seconds to fail: a second browser (another device, which a running session turns away as
// "host_busy") asking for a session gets it at once, the dead session and its reads ended.
TEST_F(HostTeardownEndToEnd, ABrowserKilledInTheMiddleOfADownloadLeavesTheHostFreeForTheNext) {
    SlowLoopback slow;
    ASSERT_TRUE(slow.on);
    for (const std::string type : {"file", "zorvAI"}) {
        SCOPED_TRACE(type + " session");
        ASSERT_TRUE(startFullSession(type)) << w().pageLog() << w().host->transcript();
        w().page.onError = nullptr;
        w().chromium.reset();  // SIGKILL to the whole browser
        w().host->mark();
        ASSERT_TRUE(w().openBrowser()) << w().failure;
        w().page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
        // Turned away, the page hears it at once; accepted, its channel opens.
        const auto outcome = w().page.evaluate(
            "(async () => { const t0 = performance.now(); zorvClient.start(" + js(w().hostId) +
            ", 0, 0, 0, 'file'); await waitUntil(() => (zorvClient.session && zorvClient.session.dc &&"
            " zorvClient.session.dc.readyState === 'open') || zorvClient.events.some((e) => "
            "e.includes('host_busy')), 60000); return zorvClient.events.some((e) => e.includes('host_busy'))"
            " ? 'host_busy' : Math.round(performance.now() - t0); })()");
        ASSERT_TRUE(outcome.is_number()) << "the second browser was refused: " << outcome.dump()
                                         << w().pageLog() << w().host->transcript();
        std::cout << "after a " << type
                  << " session, the second browser's request to its open channel: " << outcome.get<long>()
                  << " ms\n";
        w().host->mark();
        ASSERT_EQ(w().page.evaluate("zorvClient.end(), true"), true);
        ASSERT_TRUE(w().hostReady(std::chrono::duration_cast<std::chrono::seconds>(kTeardownBound)))
            << w().host->transcript();
    }
}

// An agent's burst far larger than the slow path carries at once: the relay reads the agent only
// as fast as the channel takes its messages, and they reach the page whole and in order. The
// agent's own connection crosses the same lossy path, and its end may give up on it and leave
// without a word reaching the host; then the page hears an error and the close soon after the
// last frame that came. Either way the socket's end reaches the page by itself (the page writes
// nothing): a relay that read a dead connection forever left the page waiting with the socket open.
TEST_F(HostTeardownEndToEnd, AnAgentsBurstOnASlowPathArrivesWholeAndItsCloseFollows) {
    SlowLoopback slow;
    ASSERT_TRUE(slow.on);
    ASSERT_TRUE(w().startHeadless("zorvAI")) << w().pageLog() << w().host->transcript();
    const auto info = w().page.evaluate("zorvClient.aiProviderInfo()");
    ASSERT_TRUE(info.is_object() && info.value("provider", "") == "claw") << info.dump();
    // The page's log grows with every line: at this rate it would set the pace, not the host.
    w().page.evaluate("zorvClient.loudLog = zorvClient.log; zorvClient.log = () => {}; true");
    constexpr int kBurst = 2000;
    constexpr std::size_t kBytes = 16000;
    FakeAgentServer::Feed burst;
    for (int i = 0; i < kBurst; ++i) {
        std::string text = std::to_string(i) + ":";
        text.resize(kBytes, static_cast<char>('a' + i % 26));
        burst.messages.push_back({std::move(text), false, 1});
    }
    burst.then = FakeAgentServer::Feed::Then::close;
    w().setAgentFeed(std::move(burst));
    // About 43 MB of frames cross 8 Mbit/s in under a minute; between two frames the page waits
    // far longer than any pause a loaded machine makes.
    const auto got = w().page.evaluate(collectAgentFrames(kBytes, 60000));
    w().page.evaluate("zorvClient.log = zorvClient.loudLog; true");
    FakeAgentServer::Feed greeting;
    greeting.then = FakeAgentServer::Feed::Then::stayOpen;
    w().setAgentFeed(std::move(greeting));
    ASSERT_TRUE(got.is_object()) << w().pageLog();
    std::cout << "burst of " << kBurst << " x " << kBytes << " B on a slow path: " << got.dump() << "\n";
    EXPECT_FALSE(got.contains("quiet")) << "the socket went quiet without an end: " << got.dump();
    EXPECT_EQ(got.value("broken", -1), 0) << got.dump();
    const int closeCode = got.value("close", nlohmann::json::object()).value("code", 0);
    if (got.value("whole", 0) == kBurst) {
        EXPECT_EQ(closeCode, 1000) << got.dump();  // the agent's own close, after its last message
    } else {
        EXPECT_TRUE(got.contains("error")) << got.dump();
        EXPECT_EQ(closeCode, 1006) << got.dump();
    }
}

// Last, as it ends the host: SIGTERM in the middle of a session whose channel is full, and whose
// data path is dead as above (when tc can do that here), stops the program in order (its session
// ended, status 0), and never leaves it running. A host that waited for the stuck send ignored
// SIGTERM and needed SIGKILL.
TEST_F(HostTeardownEndToEnd, SigtermInTheMiddleOfAFullSessionStopsTheHost) {
    const bool canStall = DeadDataPath::possible();
    SlowLoopback slow;
    ASSERT_TRUE(slow.on);
    ASSERT_TRUE(startFullSession("zorvAI")) << w().pageLog() << w().host->transcript();
    DeadDataPath dead;
    if (canStall) {
        ASSERT_TRUE(stallSession(dead));
    }
    const auto t0 = std::chrono::steady_clock::now();
    const auto status = w().host->terminate();
    std::cout << "SIGTERM to exit" << (canStall ? " with the data path dead" : "") << ": " << msSince(t0)
              << " ms\n";
    ASSERT_TRUE(status.has_value()) << "the host ignored SIGTERM" << w().host->transcript();
    EXPECT_EQ(*status, 0) << w().host->transcript();
}

}  // namespace
}  // namespace zorv::testing
