// The host program measured from a browser: the dev backend (in-process), ZorvHost --headless on
// the X display and headless Chromium running the web client, driven through DevTools.
//
//   host_probe latency   offer → first decoded frame; key-to-photon (a key turns a full-screen
//                        window from black to white, the browser reads the decoded pixel); frames
//                        per second of a moving picture, the decode side's jitter buffer delay and
//                        the host's CPU use, streaming the X display itself
//   host_probe soak N    N sessions in a row; the host's descriptors, threads, memory and Xvfb
//                        children before and after, and the slope of its memory after a warm-up
//   host_probe traysoak N
//                        the same with the host in its tray form (signed in by the headless form
//                        first), a StatusNotifier watcher on the session bus telling when it is
//                        ready again
//                        (ZORV_SOAK_DOWNLOAD_MB=M: each soak session starts a download of an M MB
//                        file over its data channel and ends while it is still coming)
//   host_probe pair N W  pairRequest -> pairAck of N virtual-display sessions W pixels wide (room
//                        beside the screen's monitors) and N of W + 320 (no room)
//   host_probe files MB  8 downloads of MB megabytes at once (how far each had come when the first
//                        ended, their ends, the throughput, a listing's round trip meanwhile), 64
//                        downloads of 1 MB at once (their ends), and listings of folders of 1000,
//                        100,000 and 200,000 entries in a screen session (round trip, the delay of
//                        a mouse move sent right behind, the host's memory before and after 20)
//   host_probe firstframe N
//                        N sessions in a row: offer → first decoded frame and the browser's
//                        "connected" → first decoded frame, median, 95th percentile and maximum
//                        (ZORV_PROBE_STEPS=1: each session's steps, as the browser saw them)
//
// The latency run also gives the host's CPU time per decoded frame and the host threads that left
// the host's CPU set. ZORV_PROBE_HOST_CPUS="4,5" pins the host alone to those CPUs (every thread it
// has once signed in, which the threads it starts later inherit); the browser and the X server
// stay where they are.
//
// Needs DISPLAY (the screen size is the size measured), a Secret Service and, for loopback-only
// ICE, a network namespace with only loopback: bench/host_latency_probe.sh and bench/host_soak.sh
// provide them.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <numeric>
#include <sstream>
#include <thread>

#include "ProcessCpu.hpp"
#include "support/e2e/HostEndToEnd.hpp"
#include "support/e2e/TrayDesktop.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace {

using namespace zorv::testing;
using namespace zorv::testing::e2e;

constexpr const char* kProbeEmail = "probe@example.com";
constexpr const char* kProbeCode = "135790";

// A full-screen window that turns white on the A key, black on the B key and, after the M key,
// changes colour at 60 Hz; it runs on a thread of its own with its own X connection.
class ProbeWindow {
public:
    ProbeWindow(int width, int height) : thread_([this, width, height] { run(width, height); }) {}
    ~ProbeWindow() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(int width, int height) {
        TestWindow window(width, height);
        if (!window.open()) return;
        bool moving = false;
        int tick = 0;
        while (!stop_) {
            window.waitFor(
                [&](XEvent& e) {
                    if (e.type != KeyPress) return false;
                    const std::string key = window.keyText(e);
                    if (key == "a") window.paint(true);
                    if (key == "b") window.paint(false);
                    if (key == "m") moving = !moving;
                    return false;
                },
                std::chrono::seconds(0));
            if (moving) window.paint(++tick % 2 == 0);
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, moving ? 16 : 5);
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Every thread of a process on the CPUs of a list such as "4,5" or "2-3".
bool pinProcess(pid_t pid, const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        const auto dash = part.find('-');
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
    }
    if (CPU_COUNT(&set) == 0) return false;
    bool all = true;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        all = ::sched_setaffinity(std::stoi(it->path().filename()), sizeof set, &set) == 0 && all;
    return all && !ec;
}

// The host's threads whose allowed CPUs differ from the process's own.
std::vector<std::string> threadsOutsideCpuSet(pid_t pid) {
    auto field = [](const std::string& status, const std::string& name) {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
        return std::string();
    };
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string allowed = field(proc + "/status", "Cpus_allowed_list");
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/task", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string cpus = field(it->path().string() + "/status", "Cpus_allowed_list");
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!cpus.empty() && cpus != allowed) out.push_back(name + " on " + cpus);
    }
    return out;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

int fail(const std::string& why) {
    std::cerr << "host_probe: " << why << "\n";
    return 1;
}

// A folder of `count` empty files.
void makeFolder(const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%06d", i);
        std::ofstream(folder / name);
    }
}

// The page counts read chunks per request and drops them (hundreds of megabytes are not kept).
const char* const kReadCounter = R"JS(
(() => {
  const c = zorvClient;
  window.probe = { reads: {} };
  if (!c.probeHooked) {
    c.probeHooked = true;
    const onControl = c.onControl.bind(c);
    c.onControl = (data) => {
      if (data instanceof ArrayBuffer && data.byteLength > 10) {
        const b = new Uint8Array(data);
        if (b[4] === 2 && dec.decode(b.subarray(0, 4)) === "ZMF1") {
          const length = new DataView(data).getUint32(6);
          const r = window.probe.reads[JSON.parse(dec.decode(b.subarray(10, 10 + length))).requestId];
          if (r) { r.bytes += b.length - 10 - length; return; }
        }
      }
      onControl(data);
    };
  }
  // n reads of path at once: when each ended and how, how far each had come at the first end, and
  // listings' round trips while they ran.
  window.probe.run = async (n, path) => {
    const t0 = performance.now(), ids = Array.from({ length: n }, () => crypto.randomUUID());
    let atFirstEnd = null, done = 0;
    for (const id of ids) window.probe.reads[id] = { bytes: 0 };
    const ends = ids.map((requestId) => c.request({ fsRead: { _0: { requestId, path } } },
        (m, p) => m === "fsReadEnd" && p.requestId === requestId, 900000)
      .then((a) => ({ at: performance.now() - t0, error: a.payload.error || "" }), () => ({ lost: true }))
      .then((r) => { if (!atFirstEnd) atFirstEnd = ids.map((i) => window.probe.reads[i].bytes); done++; return r; }));
    const rtts = [];
    while (done < n) {
      await new Promise((r) => setTimeout(r, 250));
      if (done >= n) break;
      const t = performance.now();
      await c.fsList("~");
      rtts.push(performance.now() - t);
    }
    const all = await Promise.all(ends);
    return { seconds: (performance.now() - t0) / 1000, ends: all.filter((e) => !e.lost).length,
             errors: all.filter((e) => e.error).map((e) => e.error), atFirstEnd,
             bytes: ids.map((i) => window.probe.reads[i].bytes), rtts };
  };
  return true;
})())JS";

void printReads(const char* what, const nlohmann::json& r, double fileMB) {
    std::vector<double> got, rtts;
    for (const auto& b : r["atFirstEnd"]) got.push_back(b.get<double>() / 1e6);
    for (const auto& t : r["rtts"]) rtts.push_back(t.get<double>());
    double total = 0;
    for (const auto& b : r["bytes"]) total += b.get<double>() / 1e6;
    std::printf("%s: %d of %zu ends in %.1f s, %.1f MB/s, errors %s\n", what, r.value("ends", 0),
                r["bytes"].size(), r.value("seconds", 0.0), total / std::max(0.001, r.value("seconds", 0.0)),
                r["errors"].dump().c_str());
    if (!got.empty())
        std::printf("  at the first end: least %.1f MB, most %.1f MB of %.1f MB\n", percentile(got, 0),
                    percentile(got, 1), fileMB);
    if (!rtts.empty())
        std::printf("  a listing meanwhile (%zu): median %.0f ms, max %.0f ms\n", rtts.size(),
                    percentile(rtts, 0.5), percentile(rtts, 1));
}

// The first time the pointer leaves `from`, polled every millisecond on a thread of its own.
class PointerWatch {
public:
    explicit PointerWatch(std::pair<int, int> from)
        : thread_([this, from] {
              Display* x = XOpenDisplay(nullptr);
              while (x && !stop_) {
                  if (pointerOf(x) != from) {
                      movedAt_ = Clock::now().time_since_epoch().count();
                      break;
                  }
                  pollfd none{-1, 0, 0};
                  ::poll(&none, 0, 1);
              }
              if (x) XCloseDisplay(x);
          }) {}
    static std::pair<int, int> pointerOf(Display* x) {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    ~PointerWatch() {
        stop_ = true;
        thread_.join();
    }
    // Waits up to `limit`; the time of the move, if any.
    std::optional<Clock::time_point> movedAt(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (movedAt_ == 0 && Clock::now() < deadline) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 5);
        }
        if (movedAt_ == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(movedAt_.load()));
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> movedAt_{0};
    std::thread thread_;
};

int probeFiles(DevTools& page, HostProcess& host, const std::string& hostId, int fileMB, int width,
               int height) {
    const std::string hostJS = "'" + hostId + "'";
    // Downloads in a file-browser session.
    page.evaluate("(async () => { zorvClient.start(" + hostJS +
                  ", 0, 0, 0, 'file'); return await zorvClient.connected(); })()");
    if (page.evaluate(kReadCounter) != true) return fail("the page's counter did not install");
    const auto eight = page.evaluate("probe.run(8, '~/probe/big.bin')");
    if (!eight.is_object()) return fail("the 8 downloads gave nothing");
    printReads(("8 downloads of " + std::to_string(fileMB) + " MB at once").c_str(), eight,
               fileMB * 1.048576);
    const auto many = page.evaluate("probe.run(64, '~/probe/one.bin')");
    if (!many.is_object()) return fail("the 64 downloads gave nothing");
    printReads("64 downloads of 1 MB at once", many, 1.048576);
    if (!endClientSession(page, host)) return fail("the file session did not end");

    // Listings in a screen session of the X display itself, whose pointer this process can read.
    const auto first = startClientSession(page, hostId, width, height);
    if (!first.is_object()) return fail("no screen session");
    const auto physical =
        page.evaluate("zorvClient.displays(" + hostJS + ").entries.find((e) => e.kind === 'physical').id");
    if (physical.is_number()) page.evaluate("zorvClient.selectDisplay(" + physical.dump() + "), true");
    Display* x = XOpenDisplay(nullptr);
    const long rssBefore = hostFigures(host.pid()).rssKiB;
    for (const int n : {1000, 100000, 200000}) {
        const std::string path = "'~/probe/" + std::to_string(n) + "'";
        std::vector<double> rtts, delays;
        for (int round = 0; round < 5; ++round) {
            page.evaluate(
                "zorvClient.mouseMove(0.25, 0.25), new Promise((r) => setTimeout(() => r(true), 300))");
            PointerWatch watch(PointerWatch::pointerOf(x));
            const auto sent = Clock::now();
            const auto listing = page.evaluate(
                "(async () => { const t = performance.now(); const p = zorvClient.fsList(" + path +
                "); zorvClient.mouseMove(0.75, 0.75); const l = await p;"
                " return { ms: performance.now() - t, entries: l.entries.length, error: l.error || '' }; "
                "})()");
            const auto moved = watch.movedAt(std::chrono::seconds(20));
            if (!listing.is_object()) return fail("no listing of " + std::to_string(n));
            rtts.push_back(listing.value("ms", 0.0));
            if (moved) delays.push_back(std::chrono::duration<double, std::milli>(*moved - sent).count());
            if (round == 0)
                std::printf("folder of %d entries: %d listed, error \"%s\"\n", n, listing.value("entries", 0),
                            listing.value("error", "").c_str());
        }
        std::printf(
            "  listing round trip: median %.0f ms, max %.0f ms; a mouse move sent behind it: median %.0f ms, "
            "max %.0f ms (%zu of 5 moved)\n",
            percentile(rtts, 0.5), percentile(rtts, 1), delays.empty() ? -1.0 : percentile(delays, 0.5),
            delays.empty() ? -1.0 : percentile(delays, 1), delays.size());
    }
    const long rssAfterOne = hostFigures(host.pid()).rssKiB;
    for (int i = 0; i < 20; ++i) page.evaluate("zorvClient.fsList('~/probe/200000').then(() => true)");
    const long rssAfterMany = hostFigures(host.pid()).rssKiB;
    std::printf(
        "host memory: %ld MiB before the listings, %ld MiB after them, %ld MiB after 20 more of 200,000 "
        "entries\n",
        rssBefore / 1024, rssAfterOne / 1024, rssAfterMany / 1024);
    XCloseDisplay(x);
    endClientSession(page, host);
    host.terminate();
    return 0;
}

// What the host's log says of its requests to the backend: those that failed by waiting out a
// whole time limit (the API client's "failed (timedOut)" lines), and those sent again on a new
// connection because a kept-alive one gave no answer.
struct HostRequestCounts {
    int waitedOut = 0;
    int sentAgain = 0;
};

HostRequestCounts countHostRequests(const std::vector<std::string>& lines) {
    HostRequestCounts out;
    for (const auto& line : lines) {
        if (line.find("[com.zorv.remote:api]") != std::string::npos && line.find("failed (timedOut)") != std::string::npos)
            ++out.waitedOut;
        if (line.find("[com.zorv.remote:http]") != std::string::npos &&
            line.find("sent again on a new connection") != std::string::npos)
            ++out.sentAgain;
    }
    return out;
}

// After a session that showed no picture: the client ends it, and the host is ready again once
// its last status line says so (within 20 s).
bool headlessHostReadyAgain(HostProcess& host, DevTools& page) {
    page.evaluate("zorvClient.end(), true");
    for (int i = 0; i < 100; ++i) {
        host.mark();  // reads what the host has written
        const auto& lines = host.lines();
        const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                       [](const std::string& l) { return l.rfind("status ", 0) == 0; });
        if (last != lines.rend() && last->rfind("status Ready", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// The slope of a series of figures (one a session), by least squares: per session.
double leastSquaresSlope(const std::vector<long>& ys) {
    const double n = static_cast<double>(ys.size());
    if (ys.size() < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const double x = static_cast<double>(i), y = static_cast<double>(ys[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// How a soak session went: it showed a picture; it showed none, and the host was ready for the
// next one all the same; or the host was not ready again (the soak ends there).
enum class SoakSession { shown, noPicture, hostNotReady };

// `sessions` sessions in a row through `session` (started, ended, the host ready again), with the
// host's figures every ten and its memory after each: judged by the slope of its private resident
// memory once the host has warmed up (its allocator's arenas, GStreamer's and the DTLS stack's
// one-time tables), not by what the first sessions add, since what each later session leaves is what
// a host running for weeks accumulates. The whole resident figure's slope is printed beside it: it
// also counts the pages of library code read in, which later sessions add to and the kernel drops
// at will. Also judged: the sessions that showed no picture and the host's requests to the backend
// that waited out a whole time limit (`waitedOut`, read from the host's log), both 0 in a sound run.
// The exit status.
int soak(int sessions, pid_t host, const std::function<SoakSession()>& session,
         const std::function<HostRequestCounts()>& requests) {
    int withoutPicture = 0;
    auto run = [&](int i) {
        const SoakSession s = session();
        if (s == SoakSession::noPicture) ++withoutPicture;
        if (s != SoakSession::hostNotReady) return true;
        std::cerr << "host_probe: the host was not ready again after session " << i << "\n";
        return false;
    };
    // One session first: what a host that has served once holds is the baseline.
    if (!run(1)) return 1;
    const HostFigures before = hostFigures(host);
    std::cout << "after 1 session:    " << describe(before) << std::endl;
    std::vector<long> rss{before.rssKiB}, anon{before.anonKiB};  // after each session, the first at [0]
    for (int i = 2; i <= sessions; ++i) {
        if (!run(i)) return 1;
        const HostFigures now = hostFigures(host);
        rss.push_back(now.rssKiB);
        anon.push_back(now.anonKiB);
        if (i % 10 == 0) std::cout << "after " << i << " sessions: " << describe(now) << std::endl;
    }
    const HostFigures after = hostFigures(host);
    std::cout << "growth over " << sessions - 1 << " sessions: fds " << after.fds - before.fds << ", threads "
              << after.threads - before.threads << ", RSS " << (after.rssKiB - before.rssKiB) / 1024
              << " MiB, private " << (after.anonKiB - before.anonKiB) / 1024 << " MiB, mappings "
              << after.mappings - before.mappings << ", Xvfb children "
              << after.xvfbChildren - before.xvfbChildren << ", webrtcbin threads left "
              << after.webrtcThreads << std::endl;
    const std::size_t warmUp = std::min<std::size_t>(50, rss.size() / 4);
    const auto afterWarmUp = [warmUp](const std::vector<long>& series) {
        return leastSquaresSlope(std::vector<long>(series.begin() + static_cast<long>(warmUp), series.end()));
    };
    const double slope = afterWarmUp(anon);
    std::cout << "slope after " << warmUp << " sessions of warm-up: private " << slope
              << " KiB a session, RSS " << afterWarmUp(rss) << " KiB a session" << std::endl;
    const HostRequestCounts counted = requests();
    std::cout << "sessions without a picture: " << withoutPicture << " of " << sessions
              << "; host requests that waited out a whole time limit: " << counted.waitedOut
              << "; sent again on a new connection after no answer on a kept-alive one: " << counted.sentAgain
              << std::endl;
    const bool sound = withoutPicture == 0 && counted.waitedOut == 0;
    const char* limit = std::getenv("ZORV_SOAK_MAX_KIB_PER_SESSION");
    // A healthy host's private memory rises in steps of a few MiB to a level it then holds (its
    // allocator's high-water marks): over 400 sessions its slope came to 4 to 13 KiB a session from
    // one run to the next, over 1000 to 4. A session's worth of leak (a recording's encoder tables
    // were 40 KiB) is well above the limit; fewer than 200 sessions cannot tell a step from a climb.
    const double maxSlope = limit && *limit ? std::atof(limit) : 16.0;
    // The verdict goes with the figures: the scripts that run the probe keep its standard error
    // (the host's log) out of the report.
    if (rss.size() - warmUp < 200) {
        std::cout << "slope not judged: fewer than 200 sessions after the warm-up" << std::endl;
        return sound ? 0 : fail("sessions without a picture or requests that waited out their limit");
    }
    const bool within = slope <= maxSlope;
    std::cout << "private memory's slope " << (within ? "within" : "OVER") << " the limit of " << maxSlope
              << " KiB a session" << std::endl;
    if (!within)
        return fail("private resident memory grows " + std::to_string(slope) +
                    " KiB a session after the warm-up (limit " + std::to_string(maxSlope) + ")");
    return sound ? 0 : fail("sessions without a picture or requests that waited out their limit");
}

bool trayReads(TrayDesktop& desktop, const std::string& label, std::chrono::seconds limit) {
    return desktop
        .waitForItem(
            [&](const nlohmann::json& item) {
                return trayToolTip(item).rfind("Zorv Host: " + label, 0) == 0;
            },
            limit)
        .has_value();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "latency";
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 100;
    Display* x = XOpenDisplay(nullptr);
    if (!x) return fail("no X display");
    const int width = DisplayWidth(x, DefaultScreen(x));
    const int height = DisplayHeight(x, DefaultScreen(x));
    XCloseDisplay(x);

    zorv::devbackend::DevBackend backend(quietDevBackendOptions(kProbeCode));
    if (const auto error = backend.start(); !error.empty()) return fail(error);
    ScratchDir home;
    std::vector<std::string> hostArgs;
    const bool traySoak = mode == "traysoak";
    for (int i = mode == "soak" || traySoak || mode == "files" || mode == "firstframe" ? 3
                 : mode == "pair"                                                      ? 4
                                                                                       : 2;
         i < argc; ++i)
        hostArgs.emplace_back(argv[i]);
    if (mode == "files") {
        const int fileMB = argc > 2 ? std::atoi(argv[2]) : 200;
        std::filesystem::create_directories(home.path / "probe");
        std::ofstream big(home.path / "probe" / "big.bin", std::ios::binary);
        const std::string block(1 << 20, 'z');
        for (int i = 0; i < fileMB; ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
        std::ofstream(home.path / "probe" / "one.bin", std::ios::binary)
            .write(block.data(), static_cast<std::streamsize>(block.size()));
        for (const int n : {1000, 100000, 200000}) makeFolder(home.path / "probe" / std::to_string(n), n);
    }
    // ZORV_PROBE_HOST_ENV="NAME=value …": variables for the host alone (a heap profiler's preload,
    // say), not for the browser or the probe.
    std::vector<std::pair<std::string, std::string>> hostEnv;
    if (const char* extra = std::getenv("ZORV_PROBE_HOST_ENV")) {
        std::istringstream in(extra);
        for (std::string item; in >> item;)
            if (const auto eq = item.find('='); eq != std::string::npos && eq > 0)
                hostEnv.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    // ZORV_PROBE_PATIENCE=N: N times the usual waits for the host (one under a heap profiler).
    const char* patienceText = std::getenv("ZORV_PROBE_PATIENCE");
    const int patience = std::max(1, patienceText ? std::atoi(patienceText) : 1);
    // The tray form's soak measures the tray form: its headless sign-in runs without those variables.
    // The headless soak reads the host's log (interleaved with its status lines) for its requests.
    HostProcess host(ZORV_HOST_PROGRAM, backend.baseURL(), home.path, kProbeEmail,
                     traySoak ? decltype(hostArgs){} : hostArgs, mode == "soak",
                     traySoak ? decltype(hostEnv){} : hostEnv);
    std::string failure;
    const auto hostId = signInHost(host, kProbeCode, failure, patience);
    if (!hostId) return fail(failure);
    // The tray form starts with the account the headless form stored.
    std::optional<TrayDesktop> desktop;
    std::optional<LineChild> tray;
    if (traySoak) {
        if (host.terminate() != std::optional<int>(0))
            return fail("the headless form did not end:" + host.transcript());
        desktop.emplace(ZORV_TRAY_DESKTOP_SCRIPT, home.path / "desktop.log");
        if (const auto failed = desktop->start()) return fail(*failed);
        tray.emplace(trayHostStart(ZORV_HOST_PROGRAM, backend.baseURL(), home.path, hostArgs, hostEnv));
        if (!trayReads(*desktop, "Ready", std::chrono::seconds(60))) {
            std::ifstream log(home.path / "host.log");
            std::cerr << log.rdbuf() << "\nlast tray item: " << desktop->lastItem.dump() << "\n";
            return fail("the tray form did not come up Ready");
        }
    }
    const pid_t hostPid = tray ? tray->pid() : host.pid();
    if (const char* cpus = std::getenv("ZORV_PROBE_HOST_CPUS"); cpus && *cpus)
        if (!pinProcess(hostPid, cpus)) return fail(std::string("could not pin the host to CPUs ") + cpus);
    ChromiumProcess chromium(backend.baseURL() + "/client/");
    DevTools page;
    page.onError = [](const std::string& error) { std::cerr << "host_probe: " << error << "\n"; };
    if (!openClientPage(page, chromium, std::chrono::seconds(30)))
        return fail("the web client did not load");
    if (!signInClient(page, kProbeEmail, kProbeCode, *hostId)) return fail("the client did not see the host");
    const std::string hostJS = "'" + *hostId + "'";
    auto startSession = [&](int w, int h) { return startClientSession(page, *hostId, w, h); };
    auto endSession = [&] { return endClientSession(page, host, patience); };

    if (mode == "soak" || traySoak) {
        const char* downloadText = std::getenv("ZORV_SOAK_DOWNLOAD_MB");
        const int downloadMB = downloadText ? std::atoi(downloadText) : 0;
        if (downloadMB > 0) {
            std::ofstream big(home.path / "soak.bin", std::ios::binary);
            const std::string block(1 << 20, 'z');
            for (int i = 0; i < downloadMB; ++i)
                big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        int session = 0;
        const auto requests = [&] {
            if (!tray) return countHostRequests(host.lines());
            std::ifstream log(home.path / "host.log");
            std::vector<std::string> lines;
            for (std::string line; std::getline(log, line);) lines.push_back(line);
            return countHostRequests(lines);
        };
        const int status = soak(sessions, hostPid, [&] {
            if (!startSession(640, 480).is_object()) {
                // What the browser saw of a session that showed no picture, for the report.
                std::cout << "a session showed no picture; the page's statistics: "
                          << page.evaluate("zorvClient.stats()").dump()
                          << "\nits last events: " << page.evaluate("zorvClient.events.slice(-20).join('\\n')").dump()
                          << std::endl;
                if (!tray) return headlessHostReadyAgain(host, page) ? SoakSession::noPicture : SoakSession::hostNotReady;
                page.evaluate("zorvClient.end(), true");
                return trayReads(*desktop, "Ready", std::chrono::seconds(20)) ? SoakSession::noPicture
                                                                               : SoakSession::hostNotReady;
            }
            // The session ends between 0.8 and 2 s into the download, its data channel full.
            if (downloadMB > 0)
                page.evaluate(
                    "zorvClient.fsRead('~/soak.bin').catch(() => {}), new Promise((r) => setTimeout(() => "
                    "r(true), " +
                    std::to_string(800 + (++session % 5) * 300) + "))");
            if (!tray) return endSession() ? SoakSession::shown : SoakSession::hostNotReady;
            // The tray tells when the host has the session and when it is ready for the next.
            if (!trayReads(*desktop, "Streaming", std::chrono::seconds(15))) return SoakSession::hostNotReady;
            page.evaluate("zorvClient.end(), true");
            return trayReads(*desktop, "Ready", std::chrono::seconds(20)) ? SoakSession::shown
                                                                           : SoakSession::hostNotReady;
        }, requests);
        if (!tray) {
            host.terminate();
        } else {
            ::kill(hostPid, SIGTERM);
            if (tray->waitForExit(std::chrono::seconds(30)) != std::optional<int>(0))
                return fail("the tray form did not exit with 0 on SIGTERM");
        }
        return status;
    }

    if (mode == "pair") {
        // pairRequest -> pairAck of virtual-display sessions: first of a size that fits beside the
        // screen's monitors (a monitor of the host's screen where there is room), then of one that
        // does not (a private X server).
        const int room = argc > 3 ? std::atoi(argv[3]) : 0;
        for (const auto& [w, h] : {std::pair{room > 0 ? room : 1280, 720}, std::pair{room + 320, 720}}) {
            std::vector<double> samples;
            for (int i = 0; i < sessions; ++i) {
                const auto s = startSession(w, h);
                if (!s.is_object() || !s["pairRequestToAckMs"].is_number() || !endSession())
                    return fail("session " + std::to_string(i + 1) + " failed");
                samples.push_back(s["pairRequestToAckMs"].get<double>());
            }
            std::printf("pairRequest -> pairAck, virtual display %dx%d over %d sessions: median %.0f ms, max %.0f ms\n", w, h,
                        sessions, percentile(samples, 0.5), percentile(samples, 1.0));
        }
        host.terminate();
        return 0;
    }

    if (mode == "files") {
        const int fileMB = argc > 2 ? std::atoi(argv[2]) : 200;
        return probeFiles(page, host, *hostId, fileMB, width, height);
    }

    if (mode == "firstframe") {
        // Each session from the browser's offer: to its first decoded frame, and from its
        // "connected" (ICE and DTLS up) to that frame.
        std::vector<double> offerToFrame, connectedToFrame;
        const bool steps = std::getenv("ZORV_PROBE_STEPS") != nullptr;
        if (steps) page.evaluate("zorvClient.watchStartup = true");
        for (int i = 0; i < sessions; ++i) {
            const auto s = startSession(width, height);
            nlohmann::json later;
            if (steps && s.is_object())
                later =
                    page.evaluate("new Promise((r) => setTimeout(r, 1000)).then(() => zorvClient.stats())");
            if (!s.is_object() || !endSession()) return fail("session " + std::to_string(i + 1) + " failed");
            if (steps) {
                std::printf("  session %d, ms after the offer: %s\n", i + 1, s["startup"].dump().c_str());
                if (later.is_object())
                    std::printf(
                        "    a second later: %d frames decoded (%d key frames), %d dropped, %d key frames "
                        "asked for, %d packets lost, %d NACKs\n",
                        later.value("framesDecoded", 0), later.value("keyFramesDecoded", 0),
                        later.value("framesDropped", 0), later.value("keyFramesAsked", 0),
                        later.value("packetsLost", 0), later.value("nackCount", 0));
            }
            offerToFrame.push_back(s.value("offerToFirstFrameMs", 0.0));
            const auto& startup = s["startup"];
            if (startup.contains("firstFrame") && startup.contains("connection connected"))
                connectedToFrame.push_back(startup["firstFrame"].get<double>() -
                                           startup["connection connected"].get<double>());
        }
        for (const auto& [what, samples] : {std::pair{"offer -> first decoded frame", offerToFrame},
                                            std::pair{"connected -> first decoded frame", connectedToFrame}}) {
            if (samples.empty()) continue;
            std::printf("%s over %zu sessions %dx%d: median %.0f ms, p95 %.0f ms, max %.0f ms\n", what, samples.size(), width,
                        height, percentile(samples, 0.5), percentile(samples, 0.95), percentile(samples, 1.0));
        }
        host.terminate();
        return 0;
    }

    ProbeWindow window(width, height);
    const auto first = startSession(width, height);
    if (!first.is_object()) return fail("no first frame");
    std::printf("offer -> first decoded frame: %.0f ms (virtual display %dx%d)\n",
                first.value("offerToFirstFrameMs", 0.0), width, height);
    if (first.contains("startup")) std::printf("  browser's steps after the offer (ms): %s\n", first["startup"].dump().c_str());
    const auto physical =
        page.evaluate("zorvClient.displays(" + hostJS + ").entries.find((e) => e.kind === 'physical').id");
    if (!physical.is_number()) return fail("no physical display");
    page.evaluate("zorvClient.selectDisplay(" + physical.dump() + ")");
    if (page.evaluate(
            "waitUntil(async () => { const s = await zorvClient.stats(); return zorvClient.displays(" +
            hostJS + ").activeId === " + physical.dump() + " && s.width === " + std::to_string(width) +
            "; }, 30000).then(() => true)") != true)
        return fail("the display switch did not happen");

    // Key to photon: B turns the window black (waited for), then A turns it white (timed).
    std::vector<double> samples;
    for (int i = 0; i < 30; ++i) {
        page.evaluate(
            "zorvClient.tap(11); waitUntil(() => { const v = zorvClient.pixelAt(0.5, 0.5); return v >= 0 && "
            "v < 64; }, 5000)"
            ".then(() => true)");
        const auto ms = page.evaluate("zorvClient.keyToPhoton(0, 0.5, 0.5, 3000)");
        if (ms.is_number()) samples.push_back(ms.get<double>());
    }
    if (samples.empty()) return fail("no key reached the screen");
    std::printf("key-to-photon over %zu taps: median %.1f ms, p95 %.1f ms\n", samples.size(),
                percentile(samples, 0.5), percentile(samples, 0.95));

    // A moving picture: frames per second and the jitter buffer, with the host's CPU use.
    page.evaluate("zorvClient.tap(46), new Promise((r) => setTimeout(() => r(true), 1500))");
    const auto cpu0 = zorv::bench::cpuSecondsOf(host.pid());
    const auto wall0 = Clock::now();
    const auto moving = page.evaluate(
        "(async () => { const a = await zorvClient.stats(); await new Promise((r) => setTimeout(r, 5000));"
        " const b = await zorvClient.stats(); return { fps: (b.framesDecoded - a.framesDecoded) / 5,"
        " jitterMs: 1000 * (b.jitterBufferDelay - a.jitterBufferDelay) / Math.max(1, "
        "b.jitterBufferEmittedCount - a.jitterBufferEmittedCount),"
        " width: b.width, height: b.height }; })()");
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = zorv::bench::cpuSecondsOf(host.pid()) - cpu0;
    page.evaluate("zorvClient.tap(46), true");
    if (!moving.is_object()) return fail("no statistics");
    const double fps = moving.value("fps", 0.0);
    std::printf(
        "moving picture %dx%d: %.1f frames/s decoded, jitter buffer delay %.1f ms, host CPU %.0f%% of one "
        "core, %.1f ms per decoded frame\n",
        moving.value("width", 0), moving.value("height", 0), fps, moving.value("jitterMs", 0.0), 100 * cpu / wall,
        fps > 0 ? 1000 * cpu / wall / fps : 0.0);
    const auto outside = threadsOutsideCpuSet(host.pid());
    std::printf("host threads outside the host's CPU set: %zu", outside.size());
    for (std::size_t i = 0; i < outside.size(); ++i) std::printf("%s%s", i == 0 ? " (" : ", ", outside[i].c_str());
    std::printf("%s\n", outside.empty() ? "" : ")");
    endSession();
    host.terminate();
    return 0;
}
