#pragma once
// Pieces of the host program's end-to-end runs (the CTest test and the latency probe under bench/):
// ZorvHost --headless as a child with its status lines, a DevTools connection to the web client's
// page in headless Chromium, and a full-screen X window that shows what the client's input did.
// Free of GoogleTest so that the probe, a plain program, uses them too.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Platform/Encoding.hpp"
#include "support/webrtc/ChromiumProcess.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace zorv::testing::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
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

// ZorvHost --headless as a child with its standard output read line by line.
class HostProcess {
public:
    // Signs in as `email`; the extra arguments follow the fixed ones. With `withLog` the host's log
    // (its standard error) is read too, interleaved with its status lines.
    HostProcess(const std::string& program, const std::string& backendURL, const std::filesystem::path& home,
                const std::string& email, std::vector<std::string> extraArguments = {},
                bool withLog = false) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (withLog) ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("ZORV_BACKEND_URL", backendURL.c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
            ::setenv("XDG_DOWNLOAD_DIR", (home / "Downloads").c_str(), 1);
            std::vector<std::string> args = {program,      "--headless",          "--sign-in",
                                             email,        "--ice-local-address", "127.0.0.1",
                                             "--stun-url", "stun:127.0.0.1:3478", "--no-audio"};
            args.insert(args.end(), extraArguments.begin(), extraArguments.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
    }
    ~HostProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }
    bool started() const { return pid_ > 0; }
    bool writeLine(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    pid_t pid() const { return pid_; }
    // Waits for a line that contains `needle` among those since the last mark().
    std::optional<std::string> waitForLine(const std::string& needle, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        for (std::size_t next = mark_;;) {
            for (; next < lines_.size(); ++next)
                if (lines_[next].find(needle) != std::string::npos) return lines_[next];
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;  // the host is gone
            partial_.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t at; (at = partial_.find('\n')) != std::string::npos; partial_.erase(0, at + 1))
                lines_.push_back(partial_.substr(0, at));
        }
    }
    // Later waits see only the lines printed from now on.
    void mark() { mark_ = lines_.size(); }
    std::string transcript() const {
        std::string text;
        for (const auto& line : lines_) text += "\n  " + line;
        return text;
    }
    // SIGTERM, then the exit status (waits up to 20 s).
    std::optional<int> terminate() {
        ::kill(pid_, SIGTERM);
        return waitForExit(std::chrono::seconds(20));
    }
    // The exit status once the host ends on its own (128 + the signal when a signal ended it);
    // nothing when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 50);  // the child's exit has no descriptor to wait on
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t mark_ = 0;
};

// What a host process holds, read from /proc: descriptors, threads, resident memory, the Xvfb
// servers it started (its virtual displays) and the threads of live WebRTC pipelines (webrtcbin
// names its signalling and ICE threads after itself).
struct HostFigures {
    long fds = 0;
    long threads = 0;
    long rssKiB = 0;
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
        if (running == command && procStatusField(std::stoi(name), "PPid") == parent) out.push_back(std::stoi(name));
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

// The X display name (":N") of the first Xvfb the host started (a virtual display's private
// server), read from the Unix socket it listens on; nothing when it has none.
inline std::optional<std::string> privateXServerOf(pid_t host) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(it->path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != "Xvfb" || procStatusField(std::stoi(name), "PPid") != host) continue;
        std::vector<std::string> inodes;
        for (auto fd = std::filesystem::directory_iterator(it->path() / "fd", ec);
             !ec && fd != std::filesystem::directory_iterator(); fd.increment(ec)) {
            const std::string target = std::filesystem::read_symlink(fd->path(), ec).string();
            if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
        }
        std::ifstream sockets("/proc/net/unix");
        for (std::string line; std::getline(sockets, line);) {
            const auto at = line.find(".X11-unix/X");
            if (at == std::string::npos) continue;
            std::istringstream fields(line);
            std::string field, inode;
            for (int i = 0; i < 7 && fields >> field; ++i) inode = field;
            for (const auto& mine : inodes)
                if (mine == inode) return ":" + line.substr(at + 11);
        }
    }
    return std::nullopt;
}

inline std::string describe(const HostFigures& f) {
    return "fds " + std::to_string(f.fds) + ", threads " + std::to_string(f.threads) + ", RSS " +
           std::to_string(f.rssKiB / 1024) + " MiB, Xvfb children " + std::to_string(f.xvfbChildren) +
           ", webrtcbin threads " + std::to_string(f.webrtcThreads) + ", threads by name:" + [&] {
               std::string names;
               for (const auto& [name, count] : f.threadNames)
                   names += " " + name + "×" + std::to_string(count);
               return names;
           }();
}

// One DevTools connection to the client's page; evaluate() runs an expression (awaiting a promise)
// and gives its value.
class DevTools {
public:
    bool connect(int port) {
        try {
            tcp::resolver resolver(io_);
            tcp::socket socket(io_);
            asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(port)));
            beast::http::request<beast::http::empty_body> request{beast::http::verb::get, "/json/list", 11};
            request.set(beast::http::field::host, "127.0.0.1");
            beast::http::write(socket, request);
            beast::flat_buffer buffer;
            beast::http::response<beast::http::string_body> response;
            beast::http::read(socket, buffer, response);
            std::string target;
            for (const auto& t : nlohmann::json::parse(response.body()))
                if (t.value("type", "") == "page" && t.value("url", "").find("/client/") != std::string::npos)
                    target = t.value("webSocketDebuggerUrl", "");
            if (target.empty()) return false;
            const auto path = target.substr(target.find('/', std::string("ws://").size()));
            ws_ = std::make_unique<beast::websocket::stream<tcp::socket>>(io_);
            asio::connect(ws_->next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
            ws_->handshake("127.0.0.1", path);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    nlohmann::json evaluate(const std::string& expression, bool reportFailure = true) {
        const auto reply =
            call("Runtime.evaluate",
                 {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
        if (!reply.contains("result") || !reply["result"].is_object()) {
            lastError = expression + "\n  failed: " + reply.dump();
            if (onError && reportFailure) onError(lastError);
            return nullptr;
        }
        const auto& result = reply["result"];
        if (result.contains("exceptionDetails")) {
            lastError = expression + "\n  threw: " + result["exceptionDetails"].dump();
            if (onError && reportFailure) onError(lastError);
            return nullptr;
        }
        return result["result"].value("value", nlohmann::json());
    }
    // One DevTools method call; its whole reply.
    nlohmann::json call(const std::string& method, const nlohmann::json& params) {
        const int id = ++nextId_;
        ws_->write(asio::buffer(nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        for (;;) {
            beast::flat_buffer buffer;
            ws_->read(buffer);
            auto reply = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            if (!reply.is_discarded() && reply.value("id", 0) == id) return reply;
        }
    }
    // A PNG of the page as it is drawn now (the whole page, not only the window), or false.
    bool screenshot(const std::filesystem::path& file) {
        const auto reply =
            call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
        if (!reply.contains("result") || !reply["result"].contains("data")) return false;
        const auto bytes = base64Decode(reply["result"]["data"].get<std::string>());
        if (!bytes) return false;
        std::ofstream(file, std::ios::binary) << *bytes;
        return true;
    }
    // Why the last evaluation gave nothing; also handed to onError unless asked not to.
    std::string lastError;
    std::function<void(const std::string&)> onError;

private:
    asio::io_context io_;
    std::unique_ptr<beast::websocket::stream<tcp::socket>> ws_;
    int nextId_ = 0;
};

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
        attributes.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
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
inline std::optional<std::string> signInHost(HostProcess& host, const std::string& code,
                                             std::string& failure) {
    if (!host.waitForLine("sign-in code sent", std::chrono::seconds(30)) || !host.writeLine(code) ||
        !host.waitForLine("signed in as", std::chrono::seconds(20))) {
        failure = "the host did not sign in:" + host.transcript();
        return std::nullopt;
    }
    const auto deviceLine = host.waitForLine("zorv-host: device ", std::chrono::seconds(20));
    if (!deviceLine || !host.waitForLine("status Ready", std::chrono::seconds(30))) {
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
// (and the client's timing of it, which may lag the frame counter); the client's statistics then,
// or null.
inline nlohmann::json startClientSession(DevTools& page, const std::string& hostId, int width, int height) {
    return page.evaluate("(async () => { zorvClient.start('" + hostId + "', " + std::to_string(width) + ", " +
                         std::to_string(height) +
                         "); const s = await waitUntil(async () => { const s = await zorvClient.stats();"
                         " return s && s.framesDecoded >= 1 && s.offerToFirstFrameMs !== null && s; }, "
                         "40000); return s; })()");
}

// Ends the page's session and waits until the host is ready again.
inline bool endClientSession(DevTools& page, HostProcess& host) {
    host.mark();
    page.evaluate("zorvClient.end(), true");
    return host.waitForLine("status Ready", std::chrono::seconds(20)).has_value();
}

// The start of every run: the dev backend, ZorvHost --headless signed in by e-mailed code, and
// headless Chromium on the web client signed in to the same account and seeing the host online.
// Set page.onError before start().
struct EndToEndRun {
    explicit EndToEndRun(const std::string& code) : code_(code), backend(quietDevBackendOptions(code)) {}

    // Nothing once everything is up, else what failed.
    std::optional<std::string> start(const std::string& email, std::vector<std::string> hostArguments = {}) {
        if (auto error = backend.start(); !error.empty()) return "the dev backend did not start: " + error;
        host.emplace(ZORV_HOST_PROGRAM, backend.baseURL(), home.path, email, std::move(hostArguments));
        if (!host->started()) return std::string("the host did not start");
        std::string failure;
        const auto id = signInHost(*host, code_, failure);
        if (!id) return failure;
        hostId = *id;
        chromium.emplace(backend.baseURL() + "/client/");
        if (!chromium->started()) return std::string("Chromium did not start");
        if (!openClientPage(page, *chromium, std::chrono::seconds(30))) return std::string("the web client did not load");
        if (!signInClient(page, email, code_, hostId)) return "the client did not see the host online" + pageLog();
        return std::nullopt;
    }
    // What the page logged, for failure messages.
    std::string pageLog() { return page.evaluate("zorvClient.events.join('\\n')", false).dump(); }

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
