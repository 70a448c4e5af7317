#pragma once
// Pieces of the host program's end-to-end runs (the CTest test and the latency probe under bench/):
// ZorvHost --headless as a child with its status lines, a DevTools connection to the web client's
// page in headless Chromium, and a full-screen X window that shows what the client's input did.
// Free of GoogleTest so that the probe, a plain program, uses them too.

#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Platform/Encoding.hpp"
#include "support/NetworkNamespace.hpp"
#include "support/e2e/DevTools.hpp"
#include "support/e2e/LineChild.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::testing::e2e {

using Clock = std::chrono::steady_clock;

// Why a run cannot happen here (no Chromium, no X display, no Secret Service), or nothing.
inline std::optional<std::string> endToEndUnavailable() {
    if (::access(ChromiumProcess::kPath, X_OK) != 0)
        return std::string(ChromiumProcess::kPath) + " is not installed";
    if (!std::getenv("DISPLAY")) return std::string("no X display (Xvfb is not installed)");
    if (const char* why = std::getenv("ZORV_SECRET_SERVICE_UNAVAILABLE")) return std::string(why);
    return std::nullopt;
}

// The dev backend of a run: every e-mailed sign-in code is `code`, and it prints nothing.
inline devbackend::DevBackendOptions quietDevBackendOptions(const std::string& code) {
    devbackend::DevBackendOptions options;
    options.otpCode = code;
    options.printLine = [](std::string_view) {};
    return options;
}

// A scratch folder removed at the end.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        char pattern[] = "/tmp/zorv-e2e-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// What the host program runs with in a run: the dev backend at `backendURL`, and `home` for its home
// and its configuration, cache and downloads folders.
inline std::vector<std::pair<std::string, std::string>> hostEnvironment(const std::string& backendURL,
                                                                        const std::filesystem::path& home) {
    return {{"ZORV_BACKEND_URL", backendURL},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_DOWNLOAD_DIR", (home / "Downloads").string()}};
}

// The host's ICE arguments for the network here: where loopback is the only interface, candidates
// on 127.0.0.1 (libnice leaves loopback out otherwise); elsewhere none, so that ICE gathers on the
// interfaces as on a user's machine.
inline std::vector<std::string> loopbackIceArguments() {
    if (onlyLoopbackHere()) return {"--ice-local-address", "127.0.0.1"};
    return {};
}

// ZorvHost --headless as a child with its standard output read line by line.
class HostProcess {
public:
    // Signs in as `email`; the extra arguments follow the fixed ones. With `withLog` the host's log
    // (its standard error) is read too, interleaved with its status lines. `environment` is set over
    // hostEnvironment's; the host records no system audio unless it names a sound server
    // (PULSE_SERVER).
    HostProcess(const std::string& program, const std::string& backendURL, const std::filesystem::path& home,
                const std::string& email, std::vector<std::string> extraArguments = {}, bool withLog = false,
                std::vector<std::pair<std::string, std::string>> environment = {})
        : child_(start(program, backendURL, home, email, std::move(extraArguments), withLog,
                       std::move(environment))) {}
    bool started() const { return child_.pid() > 0; }
    bool writeLine(const std::string& line) { return child_.writeLine(line); }
    pid_t pid() const { return child_.pid(); }
    // Waits for a line that contains `needle` among those since the last mark().
    std::optional<std::string> waitForLine(const std::string& needle, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        for (std::size_t next = mark_;;) {
            for (; next < lines_.size(); ++next)
                if (lines_[next].find(needle) != std::string::npos) return lines_[next];
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = child_.readLine(left);
            if (!line) return std::nullopt;  // out of time, or the host is gone
            lines_.push_back(std::move(*line));
        }
    }
    // Later waits see only the lines printed from now on: those printed before and not read yet are
    // read first (else a line from before, such as the status a session started from, would count).
    void mark() {
        for (auto& line : child_.readWrittenLines()) lines_.push_back(std::move(line));
        mark_ = lines_.size();
    }
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }
    std::string transcript() const {
        std::string text;
        for (const auto& line : lines_) text += "\n  " + line;
        return text;
    }
    // SIGTERM, then the exit status: nothing when the host has not ended its work (its last line,
    // "zorv-host: ended") within 30 s, or has not exited within the exit's allowance after it.
    std::optional<int> terminate() {
        ::kill(child_.pid(), SIGTERM);
        const bool ended = waitForLine("zorv-host: ended", std::chrono::seconds(30)).has_value();
        const auto status = waitForExit(ended ? kExitAfterLastLine : std::chrono::seconds(1));
        // What it printed on the way out goes into the transcript: why it ended as it did.
        while (auto line = child_.readLine(std::chrono::milliseconds(200))) lines_.push_back(std::move(*line));
        return status;
    }
    // The exit status once the host ends on its own (128 + the signal when a signal ended it);
    // nothing when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::seconds limit) { return child_.waitForExit(limit); }

private:
    static ChildStart start(const std::string& program, const std::string& backendURL,
                            const std::filesystem::path& home, const std::string& email,
                            std::vector<std::string> extraArguments, bool withLog,
                            std::vector<std::pair<std::string, std::string>> environment) {
        // The STUN server is a loopback port nothing answers on: no public one is ever asked.
        ChildStart start{.argv = {program, "--headless", "--sign-in", email, "--stun-url", "stun:127.0.0.1:3478"},
                         .environment = hostEnvironment(backendURL, home),
                         .errorsWithOutput = withLog};
        if (std::none_of(environment.begin(), environment.end(),
                         [](const auto& variable) { return variable.first == "PULSE_SERVER"; }))
            start.argv.push_back("--no-audio");
        const auto ice = loopbackIceArguments();
        start.argv.insert(start.argv.end(), ice.begin(), ice.end());
        start.argv.insert(start.argv.end(), extraArguments.begin(), extraArguments.end());
        start.environment.insert(start.environment.end(), environment.begin(), environment.end());
        return start;
    }

    LineChild child_;
    std::vector<std::string> lines_;
    std::size_t mark_ = 0;
};

// ZorvHost in its tray form (no --headless, Qt on its xcb platform) for a home whose account the
// headless form stored, its standard error in the home's host.log. `extraArguments` follow the fixed
// ones; `environment` is set over the rest. No sound server answers, whatever the machine has. The
// tray form gathers ICE candidates on the machine's interfaces only: it needs a network with an
// interface besides loopback (tests/support/run-in-veth-netns.sh).
inline ChildStart trayHostStart(const std::string& program, const std::string& backendURL,
                                const std::filesystem::path& home,
                                const std::vector<std::string>& extraArguments = {},
                                const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    // The STUN server is a loopback port nothing answers on: no public one is ever asked.
    ChildStart start{.argv = {program, "--stun-url", "stun:127.0.0.1:3478"},
                     .environment = hostEnvironment(backendURL, home),
                     .errorLog = home / "host.log"};
    start.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    start.environment.emplace_back("PULSE_SERVER", "unix:" + (home / "no-sound-server").string());
    start.argv.insert(start.argv.end(), extraArguments.begin(), extraArguments.end());
    start.environment.insert(start.environment.end(), environment.begin(), environment.end());
    return start;
}

// The lines of the host's log at error level or above (its logger's "error" and "fault" lines), as
// scripts/run.sh keeps them in host-errors.log: read with `withLog`.
inline std::vector<std::string> errorLevelLines(const HostProcess& host) {
    static const std::regex errorLine(R"(^\[[^\]]*\] (error|fault): )");
    std::vector<std::string> out;
    for (const auto& line : host.lines())
        if (std::regex_search(line, errorLine)) out.push_back(line);
    return out;
}

// What a host process holds, read from /proc: descriptors, threads, resident memory, the Xvfb
// servers it started (its virtual displays) and the threads of live WebRTC pipelines (webrtcbin
// names its signalling and ICE threads after itself).
struct HostFigures {
    long fds = 0;
    long threads = 0;
    long rssKiB = 0;
    // The private part of it (heap, stacks, anonymous maps): what a leak grows. The rest is mostly
    // the pages of the libraries' code that the kernel has read in, which grows as later sessions
    // run code paths the first did not, and which it may drop and read again at will.
    long anonKiB = 0;
    long mappings = 0;  // the lines of /proc/PID/maps: a mapping never unmapped adds one
    long xvfbChildren = 0;
    long webrtcThreads = 0;
    // GStreamer's streaming threads, named "<element>:<pad>" after the last task they ran. GStreamer
    // takes them from a GLib thread pool and gives them back when a pipeline stops, so a few stay
    // parked after a session, under the name of the last session's elements, until the pool reuses
    // or retires them.
    long streamingThreads = 0;
    std::map<std::string, int> threadNames;  // how many threads carry each name
};

inline long procStatusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// The processes that `parent` started running `command` (as /proc names it).
inline std::vector<pid_t> childProcesses(pid_t parent, const std::string& command) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(it->path() / "comm");
        std::string running;
        std::getline(comm, running);
        if (running == command && procStatusField(std::stoi(name), "PPid") == parent)
            out.push_back(std::stoi(name));
    }
    return out;
}

inline HostFigures hostFigures(pid_t host) {
    HostFigures f;
    const std::filesystem::path proc = "/proc/" + std::to_string(host);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc / "fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++f.fds;
    f.threads = procStatusField(host, "Threads");
    f.rssKiB = procStatusField(host, "VmRSS");
    f.anonKiB = procStatusField(host, "RssAnon");
    std::ifstream maps(proc / "maps");
    for (std::string line; std::getline(maps, line);) ++f.mappings;
    for (auto it = std::filesystem::directory_iterator(proc / "task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (!std::getline(comm, name)) continue;
        ++f.threadNames[name];
        if (name.rfind("webrtcbin", 0) == 0) ++f.webrtcThreads;
        if (name.find(':') != std::string::npos) ++f.streamingThreads;
    }
    f.xvfbChildren = static_cast<long>(childProcesses(host, "Xvfb").size());
    return f;
}

// The inodes of the sockets a process holds (as /proc/PID/fd names them: "socket:[N]").
inline std::vector<std::string> socketInodesOf(pid_t pid) {
    std::vector<std::string> inodes;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto fd = std::filesystem::directory_iterator(fds, ec); !ec && fd != std::filesystem::directory_iterator();
         fd.increment(ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd->path(), linkError).string();
        if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The local ports of the UDP sockets (IPv4 and IPv6) a process holds.
inline std::vector<int> udpPortsOf(pid_t pid) {
    const auto inodes = socketInodesOf(pid);
    std::vector<int> ports;
    for (const char* table : {"udp", "udp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode …
            std::istringstream fields(line);
            std::vector<std::string> field;
            for (std::string f; field.size() < 10 && fields >> f;) field.push_back(f);
            if (field.size() < 10 || std::find(inodes.begin(), inodes.end(), field[9]) == inodes.end()) continue;
            const auto colon = field[1].rfind(':');
            if (colon != std::string::npos) ports.push_back(std::stoi(field[1].substr(colon + 1), nullptr, 16));
        }
    }
    return ports;
}

// The first Xvfb that `parent` started, with the X display name (":N") it serves, read from the
// Unix socket it listens on; nothing when it has none.
inline std::optional<std::pair<pid_t, std::string>> xvfbChildOf(pid_t parent) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(it->path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != "Xvfb" || procStatusField(std::stoi(name), "PPid") != parent) continue;
        const auto inodes = socketInodesOf(std::stoi(name));
        std::ifstream sockets("/proc/net/unix");
        for (std::string line; std::getline(sockets, line);) {
            const auto at = line.find(".X11-unix/X");
            if (at == std::string::npos) continue;
            std::istringstream fields(line);
            std::string field, inode;
            for (int i = 0; i < 7 && fields >> field; ++i) inode = field;
            for (const auto& mine : inodes)
                if (mine == inode)
                    return std::make_pair(static_cast<pid_t>(std::stoi(name)), ":" + line.substr(at + 11));
        }
    }
    return std::nullopt;
}

// The X display name of the first Xvfb the host started (a virtual display's private server).
inline std::optional<std::string> privateXServerOf(pid_t host) {
    const auto server = xvfbChildOf(host);
    if (!server) return std::nullopt;
    return server->second;
}

// Counts, on the page, the bytes of every message of the session that arrives from the moment it
// is installed.
inline constexpr const char* kArrivalProbe = R"JS(
(() => {
  const c = zorvClient;
  if (!c.arrived) {
    const onControl = c.onControl.bind(c);
    c.onControl = (data) => {
      c.arrived.bytes += data.byteLength || data.length || 0;
      onControl(data);
    };
  }
  c.arrived = { bytes: 0 };
  return true;
})())JS";

inline std::string describe(const HostFigures& f) {
    return "fds " + std::to_string(f.fds) + ", threads " + std::to_string(f.threads) + ", RSS " +
           std::to_string(f.rssKiB / 1024) + " MiB (private " + std::to_string(f.anonKiB / 1024) + " MiB, " +
           std::to_string(f.mappings) + " mappings), Xvfb children " + std::to_string(f.xvfbChildren) +
           ", webrtcbin threads " + std::to_string(f.webrtcThreads) + ", threads by name:" + [&] {
               std::string names;
               for (const auto& [name, count] : f.threadNames)
                   names += " " + name + "×" + std::to_string(count);
               return names;
           }();
}

// What a host may hold after any number of sessions beside what it held after its first one: a
// small fixed slack of descriptors and of its own threads, and a few parked streaming threads (one
// session's pipeline runs about ten streaming tasks: threads kept from every session would pass
// this after the second); no pipeline, no private X server. The lookups of a browser's ".local"
// names are counted apart: one that nobody answers cannot be called off and outlives its session
// until the resolver's time-out, and the host runs at most four at once, whatever the sessions
// that ended meanwhile.
constexpr long kSessionFdSlack = 3;
constexpr long kSessionThreadSlack = 3;
constexpr long kParkedStreamingThreads = 16;
constexpr long kNameLookupThreads = 4;
constexpr const char* kNameLookupThreadName = "zorv-ice-names";

// Waits until the webrtcbin threads of the session just ended are gone (a pipeline is freed once
// GStreamer's own threads let go of it, which may be a moment after the host says it is ready).
inline HostFigures settledFigures(pid_t host) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    HostFigures figures = hostFigures(host);
    while (figures.webrtcThreads > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 100);  // a thread's end has no descriptor to wait on
        figures = hostFigures(host);
    }
    return figures;
}

// Nothing when `now` holds no more than that beside `baseline`; else both, described.
inline std::optional<std::string> heldBeyond(const HostFigures& now, const HostFigures& baseline) {
    const auto lookups = [](const HostFigures& f) {
        const auto named = f.threadNames.find(kNameLookupThreadName);
        return named == f.threadNames.end() ? 0L : static_cast<long>(named->second);
    };
    const auto ownThreads = [&](const HostFigures& f) { return f.threads - f.streamingThreads - lookups(f); };
    if (now.webrtcThreads == 0 && now.xvfbChildren == 0 && now.fds <= baseline.fds + kSessionFdSlack &&
        ownThreads(now) <= ownThreads(baseline) + kSessionThreadSlack &&
        now.streamingThreads <= kParkedStreamingThreads && lookups(now) <= kNameLookupThreads)
        return std::nullopt;
    return describe(now) + "; after the first session " + describe(baseline);
}

// A black window (over the whole screen unless told) that takes the keyboard focus and reports
// pointer motion, buttons and key presses.
class TestWindow {
public:
    // On X display `displayName` ($DISPLAY when null), at (x, y) of its screen.
    TestWindow(int width, int height, const char* displayName = nullptr, int x = 0, int y = 0) {
        display_ = XOpenDisplay(displayName);
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display_, screen);
        attributes.override_redirect = True;
        attributes.event_mask =
            KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        XEvent event;
        do XNextEvent(display_, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~TestWindow() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }
    // Fills the window white or black, done by the X server when it returns (a flush alone left a
    // reader on another connection, the host's capture or a test's check, the old colour under load).
    void paint(bool white) {
        const int screen = DefaultScreen(display_);
        XSetWindowBackground(display_, window_,
                             white ? WhitePixel(display_, screen) : BlackPixel(display_, screen));
        XClearWindow(display_, window_);
        XSync(display_, False);
    }

    // Waits for an event that matches; false when the limit passes first.
    template <class Match>
    bool waitFor(Match match, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (match(event)) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }
    std::string keyText(XEvent& event) {
        char text[8] = {};
        KeySym sym = 0;
        const int n = XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
        return std::string(text, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    std::pair<int, int> pointer() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Waits up to `limit` for a condition that another process makes true.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);  // the other process's side of it has no descriptor to wait on
    }
    return true;
}

// The page's helper that waits in the browser until a condition holds (or throws after ms).
const char* const kWaitHelper = R"JS(
window.waitUntil = async (f, ms) => {
  const t0 = performance.now();
  for (;;) {
    const v = await f();
    if (v) return v;
    if (performance.now() - t0 > ms) throw new Error("timed out: " + f);
    await new Promise((r) => setTimeout(r, 50));
  }
};
true)JS";

// Signs the host in with the code; its device id once it is ready, or why not.
inline std::optional<std::string> signInHost(HostProcess& host, const std::string& code, std::string& failure,
                                             int patience = 1) {
    // `patience` multiplies every wait: a host run under a heap profiler's preload is many times slower.
    const auto seconds = [patience](int n) { return std::chrono::seconds(n * patience); };
    if (!host.waitForLine("sign-in code sent", seconds(30)) || !host.writeLine(code) ||
        !host.waitForLine("signed in as", seconds(20))) {
        failure = "the host did not sign in:" + host.transcript();
        return std::nullopt;
    }
    const auto deviceLine = host.waitForLine("zorv-host: device ", seconds(20));
    if (!deviceLine || !host.waitForLine("status Ready", seconds(30))) {
        failure = "the host did not come online:" + host.transcript();
        return std::nullopt;
    }
    return deviceLine->substr(deviceLine->find("device ") + 7);
}

// Connects to the web client's page once Chromium listens and the page's script has run, and
// installs the wait helper; false after `limit`.
inline bool openClientPage(DevTools& page, const ChromiumProcess& chromium, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    bool connected = false;
    while (!connected && Clock::now() < deadline) {
        if (const int port = chromium.devToolsPort(); port > 0) connected = page.connect(port);
        if (!connected) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 100);  // Chromium says nothing while it starts
        }
    }
    // The first evaluations may meet the blank page that the client's page replaces.
    bool loaded = false;
    for (int attempt = 0; connected && attempt < 20 && !loaded; ++attempt)
        loaded = page.evaluate(
                     "(async () => { for (let i = 0; i < 100 && !window.zorvClient; i++)"
                     " await new Promise((r) => setTimeout(r, 50)); return !!window.zorvClient; })()",
                     false) == true;
    return loaded && page.evaluate(kWaitHelper) == true;
}

// Signs the page in to the account and waits until it sees the host online.
inline bool signInClient(DevTools& page, const std::string& email, const std::string& code,
                         const std::string& hostId) {
    return page.evaluate("zorvClient.signIn('" + email + "', '" + code + "').then(() => true)") == true &&
           page.evaluate("waitUntil(() => zorvClient.hosts().some((h) => h.id === '" + hostId +
                         "' && h.online), 20000).then(() => true)") == true;
}

// Starts a screen session of the given size from the page and waits for its first decoded frame
// (and the client's timing of it, which may lag the frame counter) and for its data channel, which
// under load may open after the first pictures; the client's statistics then, or null.
inline nlohmann::json startClientSession(DevTools& page, const std::string& hostId, int width, int height) {
    return page.evaluate("(async () => { zorvClient.start('" + hostId + "', " + std::to_string(width) + ", " +
                         std::to_string(height) +
                         "); const s = await waitUntil(async () => { const s = await zorvClient.stats();"
                         " return s && s.framesDecoded >= 1 && s.offerToFirstFrameMs !== null && s; }, "
                         "40000); if (s && !(await zorvClient.connected(30000).then(() => true, () => false)))"
                         " return null; return s; })()");
}

// Ends the page's session and waits until the host is ready again (`patience` times the usual wait).
inline bool endClientSession(DevTools& page, HostProcess& host, int patience = 1) {
    host.mark();
    page.evaluate("zorvClient.end(), true");
    return host.waitForLine("status Ready", std::chrono::seconds(20 * patience)).has_value();
}

// The start of every run: the dev backend, ZorvHost --headless signed in by e-mailed code, and
// headless Chromium on the web client signed in to the same account and seeing the host online.
// Set page.onError before start().
struct EndToEndRun {
    explicit EndToEndRun(const std::string& code) : code_(code), backend(quietDevBackendOptions(code)) {}

    // Nothing once everything is up, else what failed.
    std::optional<std::string> start(const std::string& email, std::vector<std::string> hostArguments = {}) {
        if (auto error = backend.start(); !error.empty()) return "the dev backend did not start: " + error;
        if (auto failed = startHost(ZORV_HOST_PROGRAM, email, std::move(hostArguments))) return failed;
        return openBrowser(email, std::chrono::seconds(30));
    }
    // The steps of start(), for a run that puts more in place between them (files in the host's
    // home, other peers). The host (`program`, the backend started), signed in as `email`; HostProcess
    // says what the rest mean. Nothing once it is ready, else what failed.
    std::optional<std::string> startHost(const std::string& program, const std::string& email,
                                         std::vector<std::string> arguments, bool withLog = false,
                                         std::vector<std::pair<std::string, std::string>> environment = {}) {
        host.emplace(program, backend.baseURL(), home.path, email, std::move(arguments), withLog,
                     std::move(environment));
        if (!host->started()) return std::string("the host did not start");
        std::string failure;
        const auto id = signInHost(*host, code_, failure);
        if (!id) return failure;
        hostId = *id;
        return std::nullopt;
    }
    // Headless Chromium on the web client, its page loaded within `limit`, signed in as `email` and
    // seeing the host online.
    std::optional<std::string> openBrowser(const std::string& email, std::chrono::seconds limit,
                                           bool mdnsCandidates = false) {
        chromium.emplace(backend.baseURL() + "/client/", mdnsCandidates);
        if (!chromium->started()) return std::string("Chromium did not start");
        if (!openClientPage(page, *chromium, limit)) return std::string("the web client did not load");
        if (!signInClient(page, email, code_, hostId))
            return "the client did not see the host online" + pageLog();
        return std::nullopt;
    }
    // What the page logged (its last `lines` lines, or all), for failure messages.
    std::string pageLog(int lines = 0) {
        const std::string events = lines > 0 ? "zorvClient.events.slice(-" + std::to_string(lines) + ")"
                                             : std::string("zorvClient.events");
        return page.evaluate(events + ".join('\\n')", false).dump();
    }

private:
    std::string code_;

public:
    devbackend::DevBackend backend;
    ScratchDir home;
    std::optional<HostProcess> host;
    std::string hostId;
    std::optional<ChromiumProcess> chromium;
    DevTools page;
};

// A run started, every failure of it and of its page handed to `onError`; nothing when it did not start.
inline std::unique_ptr<EndToEndRun> startRun(const std::string& code, const std::string& email,
                                             std::function<void(const std::string&)> onError,
                                             std::vector<std::string> hostArguments = {"--no-recording"}) {
    auto run = std::make_unique<EndToEndRun>(code);
    run->page.onError = onError;
    if (const auto failed = run->start(email, std::move(hostArguments))) {
        onError(*failed);
        return nullptr;
    }
    return run;
}

// What the page received on one relayed socket until its close, or `quietMs` without a word about
// it: how many frames arrived whole and in order (frame i starts with "i:", has `bytes` bytes and
// ends in the letter of i), and the error and close that ended it.
inline std::string collectAgentFrames(std::size_t bytesEach, int quietMs) {
    return "(async () => { const id = await zorvClient.aiWsOpen('/'); const out = { whole: 0, broken: 0 };"
           " const mine = (n, p) => (n === 'zorvAIWsFrame' || n === 'zorvAIWsClose' || n === 'zorvAIWsError')"
           " && p.socketId === id;"
           " for (;;) { let m;"
           " try { m = await zorvClient.wait(mine, " +
           std::to_string(quietMs) +
           "); } catch (e) { out.quiet = true; break; }"
           " if (m.name === 'zorvAIWsError') { out.error = m.payload.message; continue; }"
           " if (m.name === 'zorvAIWsClose') { out.close = m.payload; break; }"
           " const text = atob(m.payload.base64), i = out.whole + out.broken;"
           " const ok = text.startsWith(i + ':') && text.length === " +
           std::to_string(bytesEach) +
           " && text.charCodeAt(text.length - 1) === 97 + i % 26;"
           " if (ok) out.whole++;"
           " else { out.broken++; out.first = out.first || { i, length: text.length }; } }"
           " return out; })()";
}

}  // namespace zorv::testing::e2e
