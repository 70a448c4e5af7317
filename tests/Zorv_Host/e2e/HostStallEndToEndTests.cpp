// What stalls outside the host must not hold it: the host program (ZorvHost --headless), the dev
// backend and headless Chromium on the web client, on one running host:
// - a browser that freezes in the middle of a download (SIGSTOP: a laptop asleep, a hung browser)
//   keeps its sockets and its signaling, yet a second device asking for a session gets the host
//   within seconds, and the frozen one hears "host_ended" once it runs again; a browser that is
//   only idle (its session quiet for longer than that) keeps its session, and the second device
//   hears "host_busy";
// - the host's X server stopped (SIGSTOP): a file session is still accepted and served, a screen
//   session's end still finishes, and SIGTERM stops the host in order. The X server stopped is the
//   test's own, and it runs again on every path out of the test (a watchdog process resumes it
//   should the test itself die);
// - the private X server of a session's virtual display stopped: the session still ends, the server
//   with it, and the runtime goes on answering;
// - the host's X server stopped under a screen session on a monitor of its screen (the wrapper's
//   screen given room beside its monitor), on a private X server and on the physical display, with
//   the privacy curtain asked for before or during the stop, or a new session asked for during it:
//   every answer comes, the session ends, the runtime answers, and once the server runs again the
//   monitor and the curtain are gone; the server running again under the session, a curtain asked
//   for during the stop goes up, and a session asked for during it is sent the desktop's display.
//
// The wrapper gives it a network namespace with an ordinary interface (a veth pair), a private GNOME
// Keyring and a private Xvfb; without Chromium, an X display or a keyring it is skipped loudly.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/OwnProcesses.hpp"
#include "support/XScreenChecks.hpp"
#include "support/e2e/AgentHostRun.hpp"
#include "support/e2e/AgentHostRunTest.hpp"
#include "support/e2e/HostEndToEnd.hpp"
#include "support/e2e/StoppedWhileAlive.hpp"
#include "support/webrtc/ChromiumProcess.hpp"

namespace zorv::testing {
namespace {

using namespace e2e;

constexpr const char* kEmail = "lin@example.com";
constexpr const char* kCode = "864209";
// A download that outlasts every scenario (a sparse file: nothing is written).
constexpr std::uintmax_t kEndlessFileBytes = std::uintmax_t(4) << 30;
// What "within seconds" means here, from the freeze to the second device's acceptance: the host
// ends a peer silent for 7 s; the rest is the second device's asking and a loaded machine.
constexpr long kFrozenPeerBoundMs = 10000;
// How long the host may take, by its own clock, to tear a session down while the X server stands
// still. It cuts its connections to a server that does not answer off after a short wait (once,
// until the server answers again); the rest is its own work. A teardown that waits for the server's
// answer, as long as the host ever does (2 s), or on one connection after another, passes this
// bound, while one that only cuts off stays well inside it on a loaded machine (under 0.6 s at load
// 20 on eight cores; it passed 1 s at load 28).
constexpr long kStoppedServerTeardownBoundMs = 2000;

std::string js(const std::string& text) {
    return nlohmann::json(text).dump();
}

// The host's processes: the host, and those its log says it handed the putting back of the
// desktop to (they outlive it, and its end hands them to init).
std::vector<pid_t> processesOfTheHost(const std::string& program, const HostProcess& host) {
    std::vector<pid_t> out{host.pid()};
    static const std::regex named(R"(process (\d+) puts the desktop back)");
    for (const auto& line : host.lines())
        if (std::smatch m; std::regex_search(line, m, named))
            out.push_back(static_cast<pid_t>(std::stol(m[1])));
    return ownProcessesRunning(program, out);
}

std::string listed(const std::vector<pid_t>& pids) {
    std::string text = std::to_string(pids.size());
    for (const pid_t pid : pids) text += " " + std::to_string(pid);
    return text;
}

// The processor time (user and system, in clock ticks) each thread of `pid` has used so far.
std::map<std::string, long> threadTicks(pid_t pid) {
    std::map<std::string, long> out;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
        // After the name in brackets: state, then ten fields, then utime and stime.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        long user = 0, system = 0;
        for (int i = 0; i < 11 && fields >> field; ++i) {
        }
        if (fields >> user >> system) out[it->path().filename().string()] = user + system;
    }
    return out;
}

// The largest share of one core (1 = all of it) that any one thread of `pid` used over `span`.
double busiestThreadShare(pid_t pid, std::chrono::milliseconds span) {
    const auto before = threadTicks(pid);
    const auto t0 = std::chrono::steady_clock::now();
    ::usleep(static_cast<useconds_t>(span.count()) * 1000);  // what is measured is this span
    const auto after = threadTicks(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long most = 0;
    for (const auto& [thread, ticks] : after) {
        const auto was = before.find(thread);
        most = std::max(most, ticks - (was == before.end() ? 0 : was->second));
    }
    return static_cast<double>(most) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

// Whether process `pid` has ended and been reaped.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Another device of the same account: a browser with a profile of its own, signed in and seeing
// the host online. Opened by the first scenario that needs it and kept for the rest (a browser takes
// seconds to start and sign in).
struct SecondDevice {
    std::optional<ChromiumProcess> chromium;
    DevTools page;
    bool opened = false;
    bool open(EndToEndRun& run) {
        if (opened) return true;
        chromium.emplace(run.backend.baseURL() + "/client/");
        opened = chromium->started() && openClientPage(page, *chromium, std::chrono::seconds(60)) &&
                 signInClient(page, kEmail, kCode, run.hostId);
        return opened;
    }
    // Asks for a file session, again a second after each refusal, until one is accepted and its
    // channel opens or `limitMs` passes (at least once): {acceptedMs: until the accepting answer,
    // ms: until its channel opened (both null when never), refused: how many times, reasons}; an
    // empty object when the page's asking failed (a host that never answers: the page says why).
    nlohmann::json askUntilAccepted(const std::string& hostId, long limitMs) {
        auto asked = page.evaluate(
            "(async () => { const t0 = performance.now();"
            " const out = { acceptedMs: null, ms: null, refused: 0, reasons: [] };"
            " for (;;) { zorvClient.start(" +
            js(hostId) +
            ", 0, 0, 0, 'file'); const s = zorvClient.session;"
            " await waitUntil(() => s.ack || zorvClient.session !== s, 60000);"
            " if (s.ack && s.ack.accepted) { out.acceptedMs = Math.round(performance.now() - t0);"
            " await zorvClient.connected(30000);"
            " out.ms = Math.round(performance.now() - t0); return out; }"
            " out.refused++; if (!out.reasons.includes(s.ack && s.ack.reason)) out.reasons.push(s.ack && "
            "s.ack.reason);"
            " if (performance.now() - t0 >= " +
            std::to_string(limitMs) +
            ") break; await new Promise((r) => setTimeout(r, 1000)); } return out; })()");
        return asked.is_object() ? asked : nlohmann::json::object();
    }
};

// Everything the scenarios share: made once for the whole program.
struct World : AgentHostRun {
    World() : AgentHostRun(kEmail, kCode) {}
    ~World() { second.page.onError = nullptr; }

    bool make() {
        if (const auto error = backend.start(); !error.empty())
            return fail("the dev backend did not start: " + error);
        std::filesystem::create_directories(home.path / "e2e-data");
        std::ofstream(home.path / "e2e-data" / "endless.bin", std::ios::binary);
        std::filesystem::resize_file(home.path / "e2e-data" / "endless.bin", kEndlessFileBytes);
        std::ofstream(home.path / "e2e-data" / "small.txt") << "served while the X server stands still";
        return launchHost(program(), {"--no-recording"}, true) && openBrowser(std::chrono::seconds(60));
    }
    // ZORV_E2E_HOST_PROGRAM runs another build of the host against the same scenarios.
    static std::string program() {
        const char* other = std::getenv("ZORV_E2E_HOST_PROGRAM");
        return other ? other : ZORV_HOST_PROGRAM;
    }
    // The host started again after a scenario ended it, its account kept: ready, and seen online by
    // both browsers.
    bool relaunchHost() {
        host.reset();
        host.emplace(program(), backend.baseURL(), home.path, email, std::vector<std::string>{"--no-recording"},
                     true);
        const auto device = host->waitForLine("zorv-host: device ", std::chrono::seconds(60));
        if (!device || !hostReady(std::chrono::seconds(60))) return fail("the host did not start again");
        hostId = device->substr(device->find("device ") + 7);
        for (DevTools* client : {&page, &second.page}) {
            if (client == &second.page && !second.opened) continue;
            if (client->evaluate("waitUntil(() => zorvClient.hosts().some((h) => h.id === " +
                                 nlohmann::json(hostId).dump() + " && h.online), 30000).then(() => true)") != true)
                return fail("a browser does not see the host online again");
        }
        return true;
    }
    bool hostReady(std::chrono::seconds limit) {
        return host->waitForLine("zorv-host: status Ready", limit).has_value();
    }

    // Gone before the host it talks to.
    SecondDevice second;
};

class HostStallEndToEnd : public AgentHostRunTest<World> {
protected:
    void startAfresh() override {
        for (DevTools* page : {&w().page, &w().second.page}) {
            if (page == &w().second.page && !w().second.opened) continue;
            if (page->evaluate("!!zorvClient.session") == true) {
                w().host->mark();
                page->evaluate("zorvClient.end(), true");
                (void)w().hostReady(std::chrono::seconds(30));
            }
        }
        w().host->mark();
    }
    // The second device, signed in; its page's errors fail the scenario.
    SecondDevice& secondDevice() {
        SecondDevice& second = w().second;
        if (second.open(w())) second.page.onError = [](const std::string& error) { ADD_FAILURE() << error; };
        return second;
    }
    // A screen session of the host's own X display: the session starts on a virtual display of the
    // client's size (a private X server: the wrapper's screen has no room beside its monitor), then
    // the client picks the physical display, and its pictures are shown.
    void startDesktopScreenSession() {
        const auto first = startClientSession(w().page, w().hostId, 640, 480);
        ASSERT_TRUE(first.is_object()) << "no screen session" << w().pageLog() << w().host->transcript();
        const std::string hostJS = js(w().hostId);
        const auto physical = w().page.evaluate("zorvClient.displays(" + hostJS +
                                                ").entries.find((e) => e.kind === 'physical')");
        ASSERT_TRUE(physical.is_object()) << "no physical display listed";
        const std::string physicalId = std::to_string(physical.value("id", 0));
        ASSERT_EQ(w().page.evaluate("zorvClient.selectDisplay(" + physicalId + ")"), true);
        // Its own pictures shown (the display's size, not the first session's).
        ASSERT_EQ(w().page.evaluate("waitUntil(async () => { const s = await zorvClient.stats();"
                                    " return zorvClient.displays(" +
                                    hostJS + ").activeId === " + physicalId +
                                    " && s.height === " + std::to_string(physical.value("heightPx", 0)) +
                                    "; }, 30000).then(() => true)"),
                  true)
            << w().pageLog();
    }
    // Ends the page's session while an X server stands still (what the stopped server is, for the
    // figures printed): how long the host's teardown of it took by its own clock, nothing when it was
    // not done within 20 s. The time from the page's asking is printed beside it; on a loaded machine
    // most of it is the browser's and the signaling's, not the host's.
    std::optional<long> endWhileStopped(const std::string& what) {
        w().host->mark();
        const auto t0 = std::chrono::steady_clock::now();
        w().page.evaluate("zorvClient.end(), true");
        const auto done = w().host->waitForLine("session teardown done in ", std::chrono::seconds(20));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        std::optional<long> teardownMs;
        if (done) teardownMs = std::stol(done->substr(done->find("done in ") + 8));
        std::cout << "screen session's end with " << what << " stopped: "
                  << (teardownMs ? "teardown " + std::to_string(*teardownMs) + " ms, " + std::to_string(ms) +
                                       " ms from the page's asking"
                                 : std::string("never"))
                  << "\n";
        return teardownMs;
    }
    // The runtime answers while an X server stands still: no thread of the host spins, and the
    // second device's file session is served, then ended with the host ready again.
    void expectTheRuntimeAnswers(SecondDevice& second) {
        const double busiest = busiestThreadShare(w().host->pid(), std::chrono::milliseconds(2000));
        std::cout << "busiest host thread after the end: " << static_cast<int>(busiest * 100)
                  << " % of a core\n";
        EXPECT_LT(busiest, 0.5) << "a thread of the host spins";
        const auto taken = second.askUntilAccepted(w().hostId, 20000);
        std::cout << "another device's file session: " << taken.dump() << "\n";
        EXPECT_TRUE(taken.value("ms", nlohmann::json()).is_number())
            << taken.dump() << w().host->transcript();
        EXPECT_TRUE(listsHome(second.page)) << "the file session does not answer";
        w().host->mark();
        second.page.evaluate("zorvClient.end(), true");
        EXPECT_TRUE(w().hostReady(std::chrono::seconds(20))) << w().host->transcript();
    }
    // After the page runs `first`, a host action every 100 ms (each once the last is answered) for
    // `forMs`: each is answered while the X server stands still, all but one within 250 ms.
    void expectHostActionsAnswered(const std::string& first, int forMs, const std::string& after) {
        const auto times = w().page.evaluate(
            "(async () => { " + first +
            " const times = []; const t0 = performance.now();"
            " while (performance.now() - t0 < " +
            std::to_string(forMs) +
            ") { const requestId = crypto.randomUUID();"
            " const t = performance.now();"
            " const answered = await zorvClient.request({ hostAction: { _0: { action: 'logOutUser',"
            " requestId } } }, (n, p) => n === 'hostActionResult' && p.requestId === requestId, 10000)"
            ".then(() => true, () => false);"
            " times.push(answered ? Math.round(performance.now() - t) : -1);"
            " await new Promise((r) => setTimeout(r, 100)); } return times; })()");
        std::cout << "host actions " << after << ", the X server stopped (ms): " << times.dump() << "\n";
        ASSERT_TRUE(times.is_array() && !times.empty()) << times.dump() << w().pageLog();
        // A runtime that waits on the stopped server shows as answers held again and again (or for
        // the server's whole time-out); one late answer is the machine's load, which on two busy cores
        // delays a single round trip by a few hundred milliseconds now and then.
        long slowest = 0;
        int late = 0;
        for (const auto& ms : times) {
            EXPECT_GE(ms.get<long>(), 0) << "a host action got no answer: " << times.dump();
            slowest = std::max(slowest, ms.get<long>());
            if (ms.get<long>() >= 250) ++late;
        }
        EXPECT_LE(late, 1) << "the runtime was held " << after << ": " << times.dump();
        EXPECT_LT(slowest, 1000) << "the runtime was held " << after << ": " << times.dump();
    }
    // A listing of the home folder answered in the page's current session.
    bool listsHome(DevTools& page) {
        return page.evaluate("zorvClient.fsList('~').then((r) => Array.isArray(r.entries))") == true;
    }
};

// The first browser's session stays quiet (no data either way) for longer than the host lets a
// silent peer hold it: being alive, it keeps its session and the second device is turned away. Then
// it freezes in the middle of a download: the second device, asking every second, gets the host
// within seconds (it waited 48 s, until ICE declared the peer failed), and the frozen browser,
// running again, hears that its session was ended.
TEST_F(HostStallEndToEnd, AFrozenBrowserGivesWayToTheNextDeviceAndAnIdleOneKeepsItsSession) {
    SecondDevice& second = secondDevice();
    ASSERT_TRUE(second.opened) << "the second browser did not sign in";

    ASSERT_TRUE(w().startHeadless("file")) << w().pageLog() << w().host->transcript();
    const auto firstSession = w().page.evaluate("zorvClient.session.id");
    ASSERT_TRUE(firstSession.is_string());
    // Quiet: nothing on the channel either way for longer than the host lets a silent peer be.
    w().page.evaluate("new Promise((r) => setTimeout(() => r(true), 9000))");
    const auto idle = second.askUntilAccepted(w().hostId, 1);
    EXPECT_TRUE(idle.value("ms", nlohmann::json()).is_null())
        << "an idle live session was taken: " << idle.dump();
    EXPECT_EQ(idle.value("reasons", nlohmann::json::array()), nlohmann::json::array({"host_busy"}))
        << idle.dump();
    EXPECT_EQ(w().page.evaluate("zorvClient.session && zorvClient.session.id"), firstSession);
    EXPECT_TRUE(listsHome(w().page)) << "the idle session no longer answers" << w().pageLog();

    // A download under way, then the browser stops where it stands.
    ASSERT_EQ(w().page.evaluate(kArrivalProbe), true);
    ASSERT_EQ(w().page.evaluate("(async () => { for (let i = 0; i < 2; i++) zorvClient.send({ fsRead: { _0: {"
                                " requestId: crypto.randomUUID(), path: '~/e2e-data/endless.bin' } } });"
                                " await waitUntil(() => zorvClient.arrived.bytes > (1 << 20), 30000);"
                                " return true; })()"),
              true)
        << w().pageLog();
    w().host->mark();
    long heldMs = -1;
    {
        const auto t0 = std::chrono::steady_clock::now();
        StoppedWhileAlive frozen(-w().chromium->pid(), std::chrono::seconds(120));
        ASSERT_TRUE(frozen.stopped());
        const auto taken = second.askUntilAccepted(w().hostId, 70000);
        // From the freeze to the accepting answer (the opening of its channel left out).
        if (taken.value("ms", nlohmann::json()).is_number())
            heldMs = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                    .count() -
                (taken.value("ms", 0L) - taken.value("acceptedMs", 0L)));
        std::cout << "a browser frozen mid-download held the host for " << heldMs
                  << " ms (second device: " << taken.dump() << ")\n";
        ASSERT_GE(heldMs, 0) << "the second device never got the host: " << taken.dump()
                             << w().host->transcript();
        EXPECT_LT(heldMs, kFrozenPeerBoundMs) << taken.dump();
        EXPECT_TRUE(listsHome(second.page)) << "the second device's session does not answer";
        EXPECT_TRUE(w().host->waitForLine("that fell silent", std::chrono::seconds(10)))
            << w().host->transcript();
    }
    // Running again, the first browser hears why its session went.
    EXPECT_EQ(w().page.evaluate("waitUntil(() => zorvClient.ended.find((e) => e.sessionId === " +
                                firstSession.dump() + "), 20000).then((e) => e.reason)"),
              "host_ended")
        << w().pageLog();
    w().host->mark();
    second.page.evaluate("zorvClient.end(), true");
    EXPECT_TRUE(w().hostReady(std::chrono::seconds(20))) << w().host->transcript();
}

// With the host's X server stopped and no session, a file session is accepted and served (before,
// the runtime hung in the status line's permission check and never answered).
TEST_F(HostStallEndToEnd, AStoppedXServerHoldsUpNoFileSession) {
    const auto server = ownXServer();
    ASSERT_TRUE(server) << "the wrapper's X server is not found beside this test";
    {
        StoppedWhileAlive stopped(*server, std::chrono::seconds(120));
        ASSERT_TRUE(stopped.stopped());
        // Longer than the status line takes to look at the permissions many times over.
        ::usleep(1500 * 1000);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(w().startHeadless("file"))
            << "no file session with the X server stopped" << w().pageLog() << w().host->transcript();
        EXPECT_TRUE(listsHome(w().page));
        EXPECT_EQ(w().page.evaluate("zorvClient.fsReadBytes('~/e2e-data/small.txt')"
                                    ".then((r) => new TextDecoder().decode(r.bytes))"),
                  "served while the X server stands still");
        std::cout << "file session with the X server stopped: served after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           t0)
                         .count()
                  << " ms\n";
        // (So short a session may come and go between two of the status line's looks.)
        w().host->mark();
        w().page.evaluate("zorvClient.end(), true");
        ASSERT_TRUE(w().host->waitForLine("session teardown done", std::chrono::seconds(20)))
            << w().host->transcript();
    }
}

// A screen session's virtual display is a private X server of the host's (the wrapper's screen has
// no room beside its monitor). That server stopped (SIGSTOP) while the session's capture, cursor and
// clipboard read it, the session still ends, and the server is ended with it; no thread of the host
// spins, and the runtime answers: another device's file session is served and the host is ready.
// Before, the runtime's thread spun for good, waiting for the cursor's and the clipboard's reads to
// let go of the stopped server, and answered nothing.
TEST_F(HostStallEndToEnd, AStoppedVirtualDisplayServerHoldsUpOnlyItsSession) {
    SecondDevice& second = secondDevice();
    ASSERT_TRUE(second.opened) << "the second browser did not sign in";
    const auto started = startClientSession(w().page, w().hostId, 640, 480);
    ASSERT_TRUE(started.is_object()) << "no screen session" << w().pageLog() << w().host->transcript();
    const auto servers = childProcesses(w().host->pid(), "Xvfb");
    ASSERT_EQ(servers.size(), 1u) << "the session's virtual display is not a private X server";
    {
        StoppedWhileAlive stopped(servers.front(), std::chrono::seconds(120));
        ASSERT_TRUE(stopped.stopped());
        // The cursor is read 30 times a second and the clipboard twice: by now both wait on it.
        ::usleep(1500 * 1000);
        const std::size_t fromLine = w().host->lines().size();
        ASSERT_TRUE(endWhileStopped("its private X server").has_value())
            << "the session's end never finished" << w().host->transcript();
        EXPECT_TRUE(w().hostReady(std::chrono::seconds(10))) << w().host->transcript();
        // Ended with its session, though it stood still.
        EXPECT_TRUE(childProcesses(w().host->pid(), "Xvfb").empty())
            << "the private X server outlived its session";
        EXPECT_TRUE(processGone(servers.front()));
        // Its connections were let go before it was ended: none reports it lost.
        for (std::size_t i = fromLine; i < w().host->lines().size(); ++i)
            EXPECT_EQ(w().host->lines()[i].find("lost"), std::string::npos) << w().host->lines()[i];
        expectTheRuntimeAnswers(second);
    }
}

// The wrapper's screen (1280x800) with its monitor narrowed to the left half while this lives: the
// right half is room beside the monitors, where a screen session's virtual display is a monitor of
// the host's own screen. The server's own monitor comes back when it goes.
class RoomBesideTheMonitor {
public:
    explicit RoomBesideTheMonitor(std::string display)
        : display_(std::move(display)), made_(narrowOutputMonitor(display_, 640, 800)) {}
    ~RoomBesideTheMonitor() {
        if (made_) widenOutputMonitor(display_);
    }
    RoomBesideTheMonitor(const RoomBesideTheMonitor&) = delete;
    RoomBesideTheMonitor& operator=(const RoomBesideTheMonitor&) = delete;
    bool made() const { return made_; }

private:
    std::string display_;
    bool made_;
};

// The host's X server stands still (SIGSTOP) under a screen session of each kind: on a monitor of
// its screen (the wrapper's screen given room beside its monitor), on a private X server (no room),
// and on the physical display itself. With the privacy curtain asked for before the stop, or after
// it, or with the session ended and a new one asked for while the server still stands still: the
// runtime answers a host action within 1 s, the curtain and a new session get their answer (the new
// one a private X server, whose pictures show), the host tears every session down within 2 s by its
// own clock, no thread of the host spins and another device's file session is served. Once the
// server runs again the desktop is as before: no monitor of the host's is left, the screen has its
// size, the curtain is off, and the next session shows its pictures.
// Two rows let the server run again under the session: the curtain asked for during the stop is up
// within 1 s of the server's answer (and host actions asked meanwhile are answered, all but one
// within 250 ms), and a session asked for during the stop is sent the desktop's display, which it
// can then pick.
// Before, a curtain asked for during the stop left a thread in XOpenDisplay holding libX11's one
// lock, and the runtime waited on it for the whole stop; a new session's display list was read from
// the stopped server on the runtime's thread, and no answer came. Later, the curtain's wish was
// dropped after its show gave up ("active screens=0"), and the list stayed without the desktop's
// display.
// Three rows end the host by SIGTERM during the stop. With the curtain up (black colour tables over
// the desktop's output beside a private server, black windows over a monitor session's neighbour):
// it exits 0, and within 1 s of the server running again the colour tables are normal, the monitor
// is gone and the screen has its size, and no process of the host's is left. Before, the server
// dropped the requests of a host that had closed before it read them: the tables stayed black and
// the monitor and the grown screen stayed until the next start. With a display-list read still
// waiting on the server, the server running again as the process exits: exit 0 and, in the
// sanitizer build, no report (before, the answer was posted to the runtime's freed event loop).
TEST_F(HostStallEndToEnd, TheDesktopsXServerStandingStillHoldsUpOnlyWhatNeedsIt) {
    enum class Where { monitor, privateServer, physical };
    enum class Asked {
        curtainBeforeTheStop,
        curtainAfterTheStop,
        newSessionAfterTheStop,
        // The server runs again while the session still runs.
        curtainAfterTheStopUntilItRuns,
        newSessionAfterTheStopUntilItRuns,
    };
    const auto server = ownXServer();
    ASSERT_TRUE(server) << "the wrapper's X server is not found beside this test";
    const std::string display = std::getenv("DISPLAY");
    SecondDevice& second = secondDevice();
    ASSERT_TRUE(second.opened) << "the second browser did not sign in";
    const auto screenSize = screenSizeOf(display);
    // The desktop's colour tables as a user's are (not black), so that a black one left behind shows.
    ASSERT_TRUE(setLinearColourTables(display));
    ASSERT_FALSE(colourTableBlack(display));
    // White under the curtain, so that black there means curtained: the left part of the screen is
    // the output's monitor, narrowed or not.
    auto underTheCurtain = std::make_unique<TestWindow>(640, 800, display.c_str());
    ASSERT_TRUE(underTheCurtain->open());
    underTheCurtain->paint(true);
    const auto curtained = [&display] { return screenBlackAt(display, 320, 400); };
    ASSERT_FALSE(curtained());

    // How long a host action (a listing in the page's session) takes to be answered; -1 when none.
    const auto hostActionMs = [this] {
        const auto ms = w().page.evaluate(
            "(async () => { const t0 = performance.now(); const r = await zorvClient.fsList('~');"
            " return Array.isArray(r.entries) ? Math.round(performance.now() - t0) : -1; })()");
        return ms.is_number() ? ms.get<long>() : -1L;
    };
    // A screen session of the client's size: its first picture shown (null when none came), its
    // channel open, and how long the pairAck took.
    const auto askForSession = [this] {
        return w().page.evaluate(
            "(async () => { const t0 = performance.now(); zorvClient.start(" + js(w().hostId) +
            ", 640, 480); const s = zorvClient.session;"
            " await waitUntil(() => s.ack || zorvClient.session !== s, 40000);"
            " const out = { ackMs: Math.round(performance.now() - t0), accepted: !!(s.ack && s.ack.accepted),"
            " reason: s.ack && s.ack.reason, shown: false };"
            " if (out.accepted) out.shown = await waitUntil(async () => { const st = await "
            "zorvClient.stats();"
            " return st && st.framesDecoded >= 1; }, 40000).then(() => true, () => false);"
            // Under load the pictures may come before the channel opens.
            " if (out.accepted)"
            " out.channel = await zorvClient.connected(30000).then(() => true, () => false);"
            " return out; })()");
    };

    // How the row ends: the session ended during the stop, or the host itself by SIGTERM during the
    // stop, the server running again once the host has exited, or during its exit (as soon as its
    // last line is out, while the process still exits).
    enum class End { session, sigterm, sigtermSigcontDuringTheExit };
    const struct {
        Where where;
        Asked asked;
        const char* name;
        End end = End::session;
    } cases[] = {
        {Where::monitor, Asked::curtainBeforeTheStop, "a monitor, the curtain asked before the stop"},
        {Where::monitor, Asked::curtainAfterTheStop, "a monitor, the curtain asked after the stop"},
        {Where::monitor, Asked::newSessionAfterTheStop, "a monitor, a new session asked after the stop"},
        {Where::monitor, Asked::curtainAfterTheStopUntilItRuns,
         "a monitor, the curtain asked during the stop, SIGCONT while the session runs"},
        {Where::monitor, Asked::curtainBeforeTheStop, "a monitor, the curtain up, SIGTERM during the stop",
         End::sigterm},
        {Where::privateServer, Asked::curtainBeforeTheStop, "a private server, the curtain asked before the stop"},
        {Where::privateServer, Asked::curtainAfterTheStop, "a private server, the curtain asked after the stop"},
        {Where::privateServer, Asked::newSessionAfterTheStop,
         "a private server, a new session asked after the stop"},
        {Where::privateServer, Asked::newSessionAfterTheStopUntilItRuns,
         "a private server, a new session asked during the stop, SIGCONT while it runs"},
        {Where::privateServer, Asked::curtainBeforeTheStop,
         "a private server, the curtain up (black colour tables), SIGTERM during the stop", End::sigterm},
        {Where::privateServer, Asked::newSessionAfterTheStop,
         "a private server, a new session asked during the stop, SIGTERM, SIGCONT during the exit",
         End::sigtermSigcontDuringTheExit},
        {Where::physical, Asked::curtainBeforeTheStop,
         "the physical display, the curtain asked before the stop"},
        {Where::physical, Asked::curtainAfterTheStop,
         "the physical display, the curtain asked after the stop"},
        {Where::physical, Asked::newSessionAfterTheStop,
         "the physical display, a new session asked after the stop"},
    };
    std::optional<RoomBesideTheMonitor> room;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::cout << "-- " << c.name << "\n";
        if (c.where == Where::monitor && !room) {
            room.emplace(display);
            ASSERT_TRUE(room->made());
        } else if (c.where != Where::monitor) {
            room.reset();
        }
        // The session, its pictures shown (for each case but the first: the next session after a
        // stop shows its pictures).
        if (c.where == Where::physical) {
            ASSERT_NO_FATAL_FAILURE(startDesktopScreenSession());
        } else {
            const auto started = startClientSession(w().page, w().hostId, 640, 480);
            ASSERT_TRUE(started.is_object())
                << "no screen session" << w().pageLog() << w().host->transcript();
        }
        if (c.where == Where::monitor)
            ASSERT_EQ(virtualMonitorsOf(display), (std::vector<std::array<int, 4>>{{640, 0, 640, 480}}))
                << "the session's virtual display is not a monitor of the host's screen";
        else
            ASSERT_TRUE(virtualMonitorsOf(display).empty());
        // The physical display is the one captured: the curtain has nothing to cover.
        const bool covers = c.where != Where::physical;
        std::string curtainLine;
        std::size_t curtainAskedAt = 0;
        const auto askForCurtain = [&] {
            w().host->mark();
            curtainAskedAt = w().host->lines().size();
            ASSERT_EQ(w().page.evaluate("zorvClient.send({ privacyCurtain: { _0: { enabled: true } } })"),
                      true);
            const auto line = w().host->waitForLine("host privacy curtain active", std::chrono::seconds(10));
            ASSERT_TRUE(line) << "the curtain got no answer" << w().host->transcript();
            curtainLine = *line;
        };
        // Asked while the server stands still: the wish waits for it, and nothing is said to be covered.
        const auto curtainWaitsForTheServer = [&] {
            const auto waiting =
                w().host->waitForLine("host privacy curtain not shown yet", std::chrono::seconds(10));
            EXPECT_TRUE(waiting) << "the curtain's wish is not said to wait for the X server"
                                 << w().host->transcript();
            const auto& lines = w().host->lines();
            for (std::size_t i = curtainAskedAt; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].find("host privacy curtain active"), std::string::npos) << lines[i];
        };
        if (c.asked == Asked::curtainBeforeTheStop) {
            ASSERT_NO_FATAL_FAILURE(askForCurtain());
            if (c.where == Where::monitor) {
                ASSERT_TRUE(eventually(curtained, std::chrono::seconds(10))) << "the curtain is not shown";
            } else if (c.where == Where::privateServer) {
                // The desktop's whole output is free to go dark: a black colour table, which a
                // screenshot of this X server does not show.
                EXPECT_NE(curtainLine.find("via display gamma"), std::string::npos) << curtainLine;
            }
        }
        {
            std::optional<StoppedWhileAlive> stopped;
            stopped.emplace(*server, std::chrono::seconds(120));
            ASSERT_TRUE(stopped->stopped());
            // The capture, the cursor and the clipboard all wait on it by now.
            ::usleep(1000 * 1000);
            if (c.asked == Asked::curtainAfterTheStop) {
                w().host->mark();
                curtainAskedAt = w().host->lines().size();
                ASSERT_EQ(w().page.evaluate("zorvClient.send({ privacyCurtain: { _0: { enabled: true } } })"),
                          true);
                curtainWaitsForTheServer();
            }
            if (c.asked == Asked::curtainAfterTheStopUntilItRuns) {
                // The curtain asked for, then a host action every 100 ms (each once the last is
                // answered), for longer than the curtain's first look at the stopped server takes.
                w().host->mark();
                curtainAskedAt = w().host->lines().size();
                ASSERT_NO_FATAL_FAILURE(expectHostActionsAnswered(
                    "zorvClient.send({ privacyCurtain: { _0: { enabled: true } } });", 3000,
                    "after the curtain was asked"));
                curtainWaitsForTheServer();
            }
            const long actionMs = hostActionMs();
            std::cout << "a host action with the X server stopped: " << actionMs << " ms\n";
            EXPECT_TRUE(actionMs >= 0 && actionMs < 1000) << "the runtime does not answer: " << actionMs;
            if (c.asked == Asked::newSessionAfterTheStop ||
                c.asked == Asked::newSessionAfterTheStopUntilItRuns) {
                const auto ended = endWhileStopped("the X server");
                ASSERT_TRUE(ended.has_value()) << w().host->transcript();
                EXPECT_LT(*ended, kStoppedServerTeardownBoundMs);
                ASSERT_TRUE(w().hostReady(std::chrono::seconds(10))) << w().host->transcript();
                const auto asked = askForSession();
                std::cout << "a new screen session asked with the X server stopped: " << asked.dump() << "\n";
                EXPECT_EQ(asked.value("accepted", false), true) << asked.dump() << w().host->transcript();
                EXPECT_EQ(asked.value("shown", false), true) << "no pictures" << w().pageLog();
                EXPECT_EQ(asked.value("channel", false), true) << "its channel did not open" << w().pageLog();
                EXPECT_EQ(childProcesses(w().host->pid(), "Xvfb").size(), 1u)
                    << "the new session's display is not a private X server";
                const long newActionMs = hostActionMs();
                EXPECT_TRUE(newActionMs >= 0 && newActionMs < 1000)
                    << "the runtime does not answer: " << newActionMs;
            }
            if (c.end == End::sigterm) {
                // The host ends during the stop: what it changed on the desktop (the colour tables, its
                // monitor, the screen's size) is put back as soon as the server runs again, by the
                // process it handed that to, which then ends too.
                const auto status = w().host->terminate();
                ASSERT_TRUE(status.has_value()) << "the host ignored SIGTERM" << w().host->transcript();
                EXPECT_EQ(*status, 0) << w().host->transcript();
                EXPECT_TRUE(w().host->waitForLine("put back once the X server answers", std::chrono::seconds(20)))
                    << "nobody waits to put the desktop back" << w().host->transcript();
                // The count below sees what is the host's: while the server stands still, the process
                // it handed the desktop to waits, and is the one process of the host's.
                EXPECT_EQ(processesOfTheHost(World::program(), *w().host).size(), 1u)
                    << listed(processesOfTheHost(World::program(), *w().host)) << w().host->transcript();
                stopped.reset();
                const auto t0 = std::chrono::steady_clock::now();
                const auto asBefore = [&] {
                    return !colourTableBlack(display) && virtualMonitorsOf(display).empty() &&
                           screenSizeOf(display) == screenSize && !curtained();
                };
                const bool restored = eventually(asBefore, std::chrono::seconds(10));
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count();
                std::cout << "the desktop as before "
                          << (restored ? std::to_string(ms) + " ms" : std::string("never (10 s)"))
                          << " after the X server ran again (the host ended during the stop)\n";
                EXPECT_TRUE(restored) << "colour tables black: " << colourTableBlack(display)
                                      << ", monitors left: " << virtualMonitorsOf(display).size()
                                      << ", screen " << screenSizeOf(display).first << "x"
                                      << screenSizeOf(display).second << " (was " << screenSize.first << "x"
                                      << screenSize.second << ")" << w().host->transcript();
                EXPECT_LT(ms, 1000);
                EXPECT_TRUE(
                    eventually([&] { return processesOfTheHost(World::program(), *w().host).empty(); },
                               std::chrono::seconds(10)))
                    << "a process of the host's is left: "
                    << listed(processesOfTheHost(World::program(), *w().host)) << w().host->transcript();
                ASSERT_TRUE(w().relaunchHost()) << w().failure << w().host->transcript();
                continue;
            }
            if (c.end == End::sigtermSigcontDuringTheExit) {
                // A read of the display list still waits on the server; the server answers it while the
                // process exits, its runtime gone.
                ::kill(w().host->pid(), SIGTERM);
                ASSERT_TRUE(w().host->waitForLine("zorv-host: ended", std::chrono::seconds(30)))
                    << "the host did not end its work" << w().host->transcript();
                ::usleep(100 * 1000);
                stopped.reset();
                const auto status = w().host->waitForExit(kExitAfterLastLine);
                (void)w().host->waitForLine("no such line", std::chrono::seconds(1));  // what it said last
                const std::string transcript = w().host->transcript();
                ASSERT_TRUE(status.has_value()) << "the host did not exit" << transcript;
                EXPECT_EQ(*status, 0) << transcript;
                for (const char* report : {"Sanitizer", "runtime error:"})
                    EXPECT_EQ(transcript.find(report), std::string::npos) << transcript;
                EXPECT_TRUE(
                    eventually([&] { return processesOfTheHost(World::program(), *w().host).empty(); },
                               std::chrono::seconds(10)))
                    << "a process of the host's is left: "
                    << listed(processesOfTheHost(World::program(), *w().host)) << transcript;
                ASSERT_TRUE(w().relaunchHost()) << w().failure << w().host->transcript();
                continue;
            }
            if (c.asked == Asked::curtainAfterTheStopUntilItRuns) {
                // Running again under the session: the curtain goes up over the output's monitor.
                w().host->mark();
                stopped.reset();
                const auto t0 = std::chrono::steady_clock::now();
                const bool up = eventually(curtained, std::chrono::seconds(10));
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count();
                std::cout << "the curtain asked during the stop is up "
                          << (up ? std::to_string(ms) + " ms" : std::string("never (10 s)"))
                          << " after the X server ran again\n";
                EXPECT_TRUE(up) << "the curtain asked during the stop is not shown" << w().host->transcript();
                EXPECT_LT(ms, 1000);
                const auto line =
                    w().host->waitForLine("host privacy curtain active", std::chrono::seconds(10));
                EXPECT_TRUE(line && line->find("screens=1") != std::string::npos)
                    << line.value_or("no line") << w().host->transcript();
                EXPECT_TRUE(endClientSession(w().page, *w().host)) << w().host->transcript();
            } else if (c.asked == Asked::newSessionAfterTheStopUntilItRuns) {
                // Running again under the session: its client is sent the desktop's display, and picks it.
                const std::string hostJS = js(w().hostId);
                stopped.reset();
                const auto t0 = std::chrono::steady_clock::now();
                const auto physical = w().page.evaluate(
                    "waitUntil(() => zorvClient.displays(" + hostJS +
                    ").entries.find((e) => e.kind === 'physical'), 10000).catch(() => null)");
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count();
                std::cout << "the desktop's display listed to the session "
                          << (physical.is_object() ? std::to_string(ms) + " ms" : std::string("never (10 s)"))
                          << " after the X server ran again: "
                          << w().page.evaluate("zorvClient.displays(" + hostJS + ")").dump() << "\n";
                ASSERT_TRUE(physical.is_object())
                    << "the session's display list lacks the desktop's display" << w().host->transcript();
                const std::string physicalId = std::to_string(physical.value("id", 0));
                ASSERT_EQ(w().page.evaluate("zorvClient.selectDisplay(" + physicalId + ")"), true);
                EXPECT_EQ(w().page.evaluate("waitUntil(async () => { const s = await zorvClient.stats();"
                                            " return zorvClient.displays(" +
                                            hostJS + ").activeId === " + physicalId + " && s.height === " +
                                            std::to_string(physical.value("heightPx", 0)) +
                                            "; }, 30000).then(() => true)"),
                          true)
                    << "the desktop's display was not streamed" << w().pageLog();
                EXPECT_TRUE(endClientSession(w().page, *w().host)) << w().host->transcript();
            } else {
                const auto ended = endWhileStopped("the X server");
                ASSERT_TRUE(ended.has_value())
                    << "the session's end never finished" << w().host->transcript();
                EXPECT_LT(*ended, kStoppedServerTeardownBoundMs);
                EXPECT_TRUE(w().hostReady(std::chrono::seconds(10))) << w().host->transcript();
                expectTheRuntimeAnswers(second);
            }
        }
        // Running again: no monitor of the host's is left, the screen has its size, the curtain is off.
        EXPECT_TRUE(eventually([&] { return virtualMonitorsOf(display).empty(); }, std::chrono::seconds(10)))
            << "a monitor outlived its session";
        EXPECT_EQ(screenSizeOf(display), screenSize);
        EXPECT_TRUE(eventually([&] { return !curtained(); }, std::chrono::seconds(10)))
            << "the curtain outlived its session";
        if (covers &&
            (c.asked == Asked::curtainBeforeTheStop || c.asked == Asked::curtainAfterTheStopUntilItRuns)) {
            const auto& lines = w().host->lines();
            EXPECT_TRUE(std::any_of(lines.begin() + static_cast<long>(curtainAskedAt), lines.end(),
                                    [](const std::string& line) {
                                        return line.find("host privacy curtain hidden") != std::string::npos;
                                    }))
                << "the curtain was not taken down" << w().host->transcript();
        }
    }
    // The last case's next session.
    room.reset();
    const auto again = startClientSession(w().page, w().hostId, 640, 480);
    EXPECT_TRUE(again.is_object()) << "no screen session once the X server runs again" << w().pageLog()
                                   << w().host->transcript();
    EXPECT_TRUE(endClientSession(w().page, *w().host)) << w().host->transcript();
}

// The client picks another display while the host's X server stands still (SIGSTOP): from a
// session's virtual display (a private X server: the wrapper's screen has no room beside its
// monitor) to the physical display, from there to the physical display and back, and from the
// physical display to a virtual one. Host actions asked meanwhile, every 100 ms for longer than a
// look at the stopped server and a monitor's wait together take, are answered, all but one within 250 ms;
// once the server runs again the newest pick is carried out: the client is told the display it is
// shown (activeId) and its pictures have that display's size. Before, the pick held up every other
// host action (0.5 s, then the physical display was refused as not found and the client, never
// told, went on believing it had switched; 2.9 s for a virtual display).
TEST_F(HostStallEndToEnd, ADisplayPickedDuringTheStopWaitsForTheServerAndHoldsUpNothing) {
    enum class From { virtualDisplay, physical };
    const auto server = ownXServer();
    ASSERT_TRUE(server) << "the wrapper's X server is not found beside this test";
    const std::string hostJS = js(w().hostId);
    const struct {
        From from;
        bool andBack;  // the physical display, then the virtual one again
        const char* name;
    } cases[] = {
        {From::virtualDisplay, false, "from a virtual display to the physical one"},
        {From::virtualDisplay, true, "from a virtual display to the physical one and back"},
        {From::physical, false, "from the physical display to a virtual one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::cout << "-- " << c.name << "\n";
        if (c.from == From::physical) {
            ASSERT_NO_FATAL_FAILURE(startDesktopScreenSession());
        } else {
            const auto started = startClientSession(w().page, w().hostId, 640, 480);
            ASSERT_TRUE(started.is_object())
                << "no screen session" << w().pageLog() << w().host->transcript();
        }
        const auto physical = w().page.evaluate("zorvClient.displays(" + hostJS +
                                                ").entries.find((e) => e.kind === 'physical')");
        ASSERT_TRUE(physical.is_object()) << "no physical display listed";
        const bool toPhysical = c.from == From::virtualDisplay && !c.andBack;
        const std::string wantedId = toPhysical ? std::to_string(physical.value("id", 0)) : "0";
        const int wantedHeight = toPhysical ? physical.value("heightPx", 0) : 480;
        std::size_t askedAt = 0;
        {
            StoppedWhileAlive stopped(*server, std::chrono::seconds(120));
            ASSERT_TRUE(stopped.stopped());
            // The capture, the cursor and the clipboard all wait on it by now.
            ::usleep(1000 * 1000);
            w().host->mark();
            askedAt = w().host->lines().size();
            std::string picks = c.from == From::physical ? "zorvClient.selectDisplay(0);"
                                                         : "zorvClient.selectDisplay(" +
                                                               std::to_string(physical.value("id", 0)) + ");";
            if (c.andBack) picks += " zorvClient.selectDisplay(0);";
            // What the client was told before the stop is forgotten: what counts is what it is told now.
            ASSERT_NO_FATAL_FAILURE(
                expectHostActionsAnswered(picks + " zorvClient.hostDisplays[" + hostJS + "] = null;", 3500,
                                          "after the display was picked"));
        }
        // Running again: the newest pick is carried out and the client told.
        const auto t0 = std::chrono::steady_clock::now();
        const bool told = w().page.evaluate("waitUntil(() => { const d = zorvClient.displays(" + hostJS +
                                            "); return d && d.activeId === " + wantedId +
                                            "; }, 15000).then(() => true, () => false)") == true;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        std::cout << "the client told it is shown display " << wantedId << " "
                  << (told ? std::to_string(ms) + " ms" : std::string("never (15 s)"))
                  << " after the X server ran again: "
                  << w().page.evaluate("zorvClient.displays(" + hostJS + ")").dump() << "\n";
        EXPECT_TRUE(told) << w().host->transcript();
        EXPECT_EQ(
            w().page.evaluate("waitUntil(async () => { const s = await zorvClient.stats();"
                              " return s && s.height === " +
                              std::to_string(wantedHeight) + "; }, 30000).then(() => true, () => false)"),
            true)
            << "the picked display is not streamed" << w().pageLog();
        const auto& lines = w().host->lines();
        for (std::size_t i = askedAt; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].find("refused"), std::string::npos) << lines[i];
        EXPECT_TRUE(endClientSession(w().page, *w().host)) << w().host->transcript();
    }
}

// Last, as it ends the host: SIGTERM while the host's X server stands still (SIGSTOP) under a
// screen session of its display stops the host in order: the session ended (the browser hears
// "host_ended"), signaling closed (the browser sees the host offline), the final status printed and
// exit status 0. Before, closing a connection to the stopped server waited for its answer for good,
// and the program ended after 5 s "without the rest of its clean-up".
TEST_F(HostStallEndToEnd, SigtermWithTheXServerStoppedStopsTheHostInOrder) {
    const auto server = ownXServer();
    ASSERT_TRUE(server) << "the wrapper's X server is not found beside this test";
    ASSERT_NO_FATAL_FAILURE(startDesktopScreenSession());
    const auto session = w().page.evaluate("zorvClient.session.id");
    ASSERT_TRUE(session.is_string());
    StoppedWhileAlive stopped(*server, std::chrono::seconds(120));
    ASSERT_TRUE(stopped.stopped());
    // The capture, the cursor and the clipboard all wait on it by now.
    ::usleep(1500 * 1000);
    const auto t0 = std::chrono::steady_clock::now();
    const auto status = w().host->terminate();
    std::cout << "SIGTERM to exit with the X server stopped: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                     .count()
              << " ms\n";
    ASSERT_TRUE(status.has_value()) << "the host ignored SIGTERM" << w().host->transcript();
    const std::string transcript = w().host->transcript();
    EXPECT_EQ(*status, 0) << transcript;
    EXPECT_EQ(transcript.find("runtime does not answer"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("did not shut down in time"), std::string::npos) << transcript;
    const auto stopping = transcript.rfind("zorv-host: stopping");
    ASSERT_NE(stopping, std::string::npos) << transcript;
    EXPECT_NE(transcript.find("zorv-host: status", stopping), std::string::npos)
        << "no final status line" << transcript;
    EXPECT_EQ(w().page.evaluate("waitUntil(() => zorvClient.ended.find((e) => e.sessionId === " +
                                session.dump() + "), 20000).then((e) => e.reason)"),
              "host_ended")
        << w().pageLog();
    EXPECT_EQ(w().page.evaluate("waitUntil(() => zorvClient.hosts().some((h) => h.id === " + js(w().hostId) +
                                " && !h.online), 20000).then(() => true)"),
              true)
        << "the browser still sees the host online" << w().pageLog();
}

}  // namespace
}  // namespace zorv::testing
