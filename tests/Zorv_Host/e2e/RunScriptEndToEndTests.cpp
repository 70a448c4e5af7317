// scripts/run.sh, the main job, as a new user meets it: the script on a pseudo-terminal (with the
// programs already built, a free port and a home of its own), and headless Chromium on the web
// client it prints.
// - While it runs, a second run is refused (same data folder, or same port) and the first goes on.
// - The page signs in with the printed code alone (no "Send code" first), draws the host's pointer
//   over the picture where the pointer is, lists the files of a running session and empties that
//   list when the session ends (a download asked for then fails at once, saying why), relays a
//   file through the backend 100 times in a row, and shows a notification sent on the run's
//   session bus as the script says to send one.
// - Ctrl-C, and in the other run the terminal closing, stop everything the script started, the
//   host first: its endSession reaches the browser, and no process of the run is left. A run
//   killed outright is cleaned up the same way by its keeper; the script and its keeper killed
//   together, before or during a clean-up, leave nothing running either. A host that crashes ends
//   the run with an error that says so, pointing at a log that holds the crash's words.
// - Every program it starts hears SIGINT and SIGQUIT, as from a terminal.
// - Its build (with a stand-in for cmake) shows its progress while it goes, and a failed build
//   shows the compiler's error; a first build says what it may take on this machine.
//
// The test process is a child subreaper, so a process of the run that loses its parent is still
// found among the test's descendants. The wrapper gives it a network namespace of its own with an
// ordinary interface (a veth pair), where ICE gathers as on a user's machine; without Chromium or
// Xvfb it is skipped loudly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/e2e/HostEndToEnd.hpp"
#include "support/webrtc/ChromiumProcess.hpp"

extern char** environ;

namespace zorv::testing {
namespace {

using namespace e2e;

constexpr const char* kEmail = "newcomer@example.com";

// A loopback port nothing listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The text after `label` up to the end of its line, in `text`; empty when it is not there.
std::string valueAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return {};
    const auto start = at + label.size();
    auto end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether the process is the namespace's silent name server, which the wrapper starts beside this
// test (it ends with the test's run).
bool isTheNamespacesNameServer(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return line.find("silent-name-server") != std::string::npos;
}

// Every process below `root` (its children, theirs, ...) with its command name, but the test's
// own browser (Chromium and its helpers, one of which leaves its parent) and the namespace's name
// server.
std::map<pid_t, std::string> processesBelow(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string id = it->path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || state == 'Z') continue;
        const pid_t pid = std::stoi(id);
        parent[pid] = static_cast<pid_t>(ppid);
        name[pid] = stat.substr(open + 1, close - open - 1);
    }
    std::map<pid_t, std::string> out;
    for (const auto& [pid, command] : name) {
        if (command.rfind("chrom", 0) == 0) continue;
        if (command.rfind("python", 0) == 0 && isTheNamespacesNameServer(pid)) continue;
        for (pid_t up = pid; up > 1;) {
            const auto p = parent.find(up);
            if (p == parent.end()) break;
            if (p->second == root) {
                out[pid] = command;
                break;
            }
            up = p->second;
        }
    }
    return out;
}

std::string describe(const std::map<pid_t, std::string>& processes) {
    std::string text;
    for (const auto& [pid, command] : processes) text += " " + command + "(" + std::to_string(pid) + ")";
    return text;
}

// One signal mask of `pid` ("SigIgn", "SigBlk") from /proc; nothing once it has gone.
std::optional<unsigned long long> signalMask(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    return std::nullopt;
}

// Whether `pid` is the run's keeper (the script started again in the keeper's role).
bool isRunKeeper(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry == "ZORV_RUN_KEEPER=yes") return true;
    return false;
}

// Reaps the children of this process that ended (the run's orphans come to it as subreaper).
void reapEnded() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// bash scripts/run.sh on a pseudo-terminal of its own, as a terminal window runs it.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& environment, const std::vector<std::string>& hostArguments) {
        std::vector<std::string> args = {"/bin/bash", std::string(ZORV_SOURCE_DIR) + "/scripts/run.sh"};
        args.insert(args.end(), hostArguments.begin(), hostArguments.end());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int master = -1;
        pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // As a terminal window starts its shell: whatever the test's own caller ignored or
            // blocked (a background job ignores Ctrl-C), the script gets every signal.
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD}) ::signal(s, SIG_DFL);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        master_ = master;
        if (master_ >= 0) {
            ::fcntl(master_, F_SETFL, O_NONBLOCK);
            // Only this end holds the terminal open: a program the test starts later (the browser)
            // must not, or closing it here would not hang it up.
            ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

    // Reads what the script prints until it has printed `text`; false after `limit` or once the
    // terminal has nothing more to read.
    bool waitFor(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !readSome(static_cast<int>(left))) return false;
        }
        return true;
    }
    // What a key typed in the terminal sends (Ctrl-C is "\x03").
    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
    // The terminal window closes.
    void hangUp() {
        ::close(master_);
        master_ = -1;
    }
    // The script's exit status (128 + the signal that ended it), reading its output meanwhile;
    // nothing when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (master_ >= 0 && readSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (master_ < 0 || !readSome(100)) {
                pollfd none{-1, 0, 0};
                ::poll(&none, 0, 50);  // a child's end has no descriptor to wait on
            }
        }
        return std::nullopt;
    }

private:
    bool readSome(int waitMs) {
        if (master_ < 0) return false;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return waitMs == 0 ? false : true;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO: nothing holds the terminal open any more
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string output_;
};

// What a user's shell hands the script: this environment without a display, a session bus or the
// caller's folders, with a home, data, config, cache and runtime folder under `home`.
std::vector<std::string> runEnvironment(const std::filesystem::path& home, int port,
                                        const std::vector<std::string>& more = {}) {
    const std::set<std::string> dropped = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME",
                                           "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "HOME",
                                           "ZORV_BACKEND_URL", "TERM"};
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!dropped.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
    }
    for (const char* folder : {"data", "config", "cache", "runtime"})
        std::filesystem::create_directories(home / folder);
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    out.insert(out.end(), {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                           "XDG_CONFIG_HOME=" + (home / "config").string(),
                           "XDG_CACHE_HOME=" + (home / "cache").string(),
                           "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "TERM=xterm",
                           "BUILD_DIR=" ZORV_BUILD_DIR, "ZORV_RUN_BUILD=no", "ZORV_RUN_PORT=" + std::to_string(port),
                           "ZORV_RUN_SIZE=640x480", std::string("ZORV_RUN_EMAIL=") + kEmail});
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// The host's extra arguments: loopback candidates where the namespace has no other interface, and
// no recording or audio, to spare the machine.
std::vector<std::string> runHostArguments(bool recording = false) {
    auto arguments = loopbackIceArguments();
    if (!recording) arguments.push_back("--no-recording");
    arguments.push_back("--no-audio");
    return arguments;
}

class RunScriptEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(ChromiumProcess::kPath, X_OK) != 0) GTEST_SKIP() << "SKIPPED LOUDLY: Chromium is not installed";
        if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb is not installed";
        // Orphans of the run come to this process, where they can be counted.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        port_ = freePort();
    }

    // Starts the script and waits until it says the run is ready; its output then.
    bool startRun(TerminalRun& run) {
        const bool ready = run.waitFor("Press Ctrl-C to stop everything.", std::chrono::seconds(120));
        code_ = valueAfter(run.output(), "code: ").substr(0, 6);
        hostId_ = valueAfter(run.output(), "zorv-host: device ");
        url_ = valueAfter(run.output(), "Web client:  ");
        return ready && code_.size() == 6 && !hostId_.empty() && !url_.empty();
    }

    bool openPage() {
        chromium_.emplace(url_);
        page_.onError = [](const std::string& error) { ADD_FAILURE() << error; };
        return chromium_->started() && openClientPage(page_, *chromium_, std::chrono::seconds(30));
    }
    std::string pageLog() { return page_.evaluate("zorvClient.events.join('\\n')", false).dump(); }
    std::string hostJS() const { return "'" + hostId_ + "'"; }

    // After the script ended: what it started and is still there (after a moment for processes
    // that end on their own once the bus or the display they served is gone).
    std::map<pid_t, std::string> leftovers(std::chrono::seconds limit = std::chrono::seconds(3)) {
        const auto deadline = Clock::now() + limit;
        std::map<pid_t, std::string> left;
        while (true) {
            reapEnded();
            left = processesBelow(::getpid());
            if (left.empty() || Clock::now() > deadline) break;
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 50);
        }
        return left;
    }
    // Ends whatever a failed run left, so that the next test starts clean.
    void TearDown() override {
        for (const auto& [pid, command] : processesBelow(::getpid())) ::kill(pid, SIGKILL);
        reapEnded();
    }

    ScratchDir home_;
    int port_ = 0;
    std::string code_;
    std::string hostId_;
    std::string url_;
    std::optional<ChromiumProcess> chromium_;
    DevTools page_;
};

TEST_F(RunScriptEndToEnd, TheMainJobRefusesASecondRunServesTheWebClientAndCtrlCStopsEverything) {
    std::ofstream(home_.path / "hello.txt") << "hello from the host's home folder\n";
    const auto environment = runEnvironment(home_.path, port_);
    TerminalRun run(environment, runHostArguments());
    ASSERT_TRUE(startRun(run)) << run.output();
    const std::string bus = valueAfter(run.output(), "DBUS_SESSION_BUS_ADDRESS=");
    EXPECT_FALSE(bus.empty()) << "the run's session bus is not printed:\n" << run.output();
    EXPECT_EQ(run.output().find("Failed to set fd limit"), std::string::npos) << run.output();
    EXPECT_NE(run.output().find("Recordings:  none (--no-recording)"), std::string::npos) << run.output();
    const auto started = processesBelow(::getpid());
    for (const char* program : {"ZorvHost", "zorv-devbackend", "Xvfb", "dbus-daemon"})
        EXPECT_TRUE(describe(started).find(std::string(" ") + program + "(") != std::string::npos)
            << program << " is not running:" << describe(started);
    // Every program of the run hears SIGINT and SIGQUIT (their default action, or their own
    // handler), as when started from a terminal: none inherits the ignored ones of a shell's
    // background job.
    std::size_t checked = 0;
    for (const auto& [pid, command] : started) {
        // (By their command names as /proc gives them: 15 characters at most.)
        static const std::set<std::string> programs = {
            "ZorvHost",        "zorv-devbackend", "Xvfb", "xterm", "xclock", "dbus-daemon",
            "gnome-keyring-d", "notification-da", "tee",  "grep"};
        if (!programs.count(command)) continue;
        SCOPED_TRACE(command);
        const auto ignored = signalMask(pid, "SigIgn");
        ASSERT_TRUE(ignored.has_value());
        EXPECT_EQ(*ignored & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1))), 0u)
            << std::hex << "SigIgn 0x" << *ignored;
        ++checked;
    }
    EXPECT_GE(checked, 8u) << describe(started);

    // ---- a second run is refused, and changes nothing of the first
    const auto hostLog = home_.path / "data" / "Zorv" / "run" / "host.log";
    const auto logBefore = std::filesystem::file_size(hostLog);
    {
        ScratchDir otherHome;
        const struct {
            std::vector<std::string> environment;
            std::string says;
        } seconds[] = {
            {runEnvironment(home_.path, freePort()), "another run.sh is running with the data folder"},
            {runEnvironment(otherHome.path, port_), "something already answers on 127.0.0.1:" + std::to_string(port_)},
        };
        for (const auto& second : seconds) {
            SCOPED_TRACE(second.says);
            TerminalRun refused(second.environment, runHostArguments());
            const auto status = refused.waitForExit(std::chrono::seconds(30));
            ASSERT_TRUE(status.has_value()) << refused.output();
            EXPECT_NE(*status, 0);
            EXPECT_NE(refused.output().find(second.says), std::string::npos) << refused.output();
        }
    }
    EXPECT_GE(std::filesystem::file_size(hostLog), logBefore) << "the second run touched the first's log";

    // ---- sign-in with the printed code alone, as the script's lines say (and the page's own hint)
    ASSERT_TRUE(openPage());
    const auto hint =
        page_.evaluate("document.getElementById('signinStatus').textContent").get<std::string>();
    EXPECT_NE(hint.find("press Sign in"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("press Send code, then"), std::string::npos) << hint;
    EXPECT_EQ(page_.evaluate("document.getElementById('screen').hidden"), true)
        << "a picture's place before any session";
    const auto signedIn = page_.evaluate(
        "(async () => { document.getElementById('email').value = " + nlohmann::json(kEmail).dump() +
        "; document.getElementById('code').value = '" + code_ +
        "'; document.getElementById('verify').click();"
        " await waitUntil(() => zorvClient.hosts().some((h) => h.id === " + hostJS() + " && h.online), 20000);"
        " return document.getElementById('signinStatus').textContent; })()");
    EXPECT_EQ(signedIn, std::string("Signed in as ") + kEmail + ".") << pageLog();

    // ---- a screen session: the host's pointer drawn where the pointer is
    page_.evaluate("zorvClient.start(" + hostJS() + ", 320, 240), true");
    ASSERT_EQ(page_.evaluate("waitUntil(async () => { const s = await zorvClient.stats();"
                             " return s && s.framesDecoded >= 1; }, 60000).then(() => true)"),
              true)
        << pageLog();
    ASSERT_EQ(page_.evaluate("waitUntil(() => { const c = document.getElementById('cursor');"
                             " return c && !c.hidden && c.naturalWidth > 0; }, 20000).then(() => true)"),
              true)
        << "no pointer drawn" << pageLog();
    for (const double x : {0.25, 0.75}) {
        SCOPED_TRACE("pointer at " + std::to_string(x));
        page_.evaluate("zorvClient.mouseMove(" + std::to_string(x) + ", 0.5)");
        // Where the hot spot of the drawn image is, against where the pointer is on the picture.
        const auto placed = page_.evaluate(
            "waitUntil(() => { const c = document.getElementById('cursor'), v = document.getElementById('video'),"
            " shape = zorvClient.cursor.shape, scale = v.clientWidth / v.videoWidth;"
            " const hx = c.offsetLeft + shape.hotspotX * scale, hy = c.offsetTop + shape.hotspotY * scale;"
            " return Math.abs(hx - " + std::to_string(x) + " * v.clientWidth) <= 2 &&"
            " Math.abs(hy - 0.5 * v.clientHeight) <= 2; }, 10000).then(() => true)");
        EXPECT_EQ(placed, true) << pageLog();
    }

    // ---- a notification sent on the run's bus, as the script says, reaches the page
    page_.evaluate("zorvClient.enableNotifications(true)");
    const std::string sent = "DBUS_SESSION_BUS_ADDRESS='" + bus +
                             "' notify-send 'Hello' 'from the host' 2>&1";
    bool shown = false;
    for (int i = 0; i < 20 && !shown; ++i) {  // the host starts watching the bus when asked
        ASSERT_EQ(std::system(sent.c_str()), 0) << "the notification server did not answer";
        shown = page_.evaluate("waitUntil(() => zorvClient.notifications.some((n) => n.title === 'Hello'), 1000)"
                               ".then(() => true, () => false)") == true;
    }
    EXPECT_TRUE(shown) << pageLog();

    // ---- the files of the running session; the list goes with the session
    ASSERT_TRUE(page_.evaluate("zorvClient.browse(" + hostJS() + ").then(() => true)") == true) << pageLog();
    EXPECT_GE(page_.evaluate("document.querySelectorAll('#files button').length"), 2);
    page_.evaluate("document.getElementById('end').click(), true");
    EXPECT_EQ(page_.evaluate("document.querySelectorAll('#files button').length"), 0) << "the ended session's files stay";
    // The picture goes with its session: no last frame, no black box where it was.
    EXPECT_EQ(page_.evaluate(
                  "document.getElementById('screen').hidden && !document.getElementById('video').srcObject"),
              true);
    const auto late = page_.evaluate(
        "(async () => { const t0 = performance.now();"
        " const r = await zorvClient.download({ name: 'hello.txt', path: '~/hello.txt' }, false);"
        " return { error: r.error, status: document.getElementById('filesStatus').textContent,"
        " ms: performance.now() - t0 }; })()");
    ASSERT_TRUE(late.is_object()) << pageLog();
    EXPECT_EQ(late.value("status", ""), "hello.txt: no session");
    EXPECT_LT(late.value("ms", 1e9), 1000.0);

    // ---- Connect while a file session of its own runs: that session ends and the screen session
    // starts; Connect during a screen session says on the page why nothing happens
    ASSERT_TRUE(page_.evaluate("zorvClient.browse(" + hostJS() + ").then(() => true)") == true) << pageLog();
    const auto filesOnly = page_.evaluate("zorvClient.session.id");
    const std::string clickConnect =
        "document.getElementById('width').value = 320; document.getElementById('height').value = 240;"
        " [...document.querySelectorAll('#hosts button')].find((b) => b.textContent === 'Connect').click();";
    page_.evaluate(clickConnect + " true");
    ASSERT_EQ(page_.evaluate("waitUntil(async () => { const s = await zorvClient.stats();"
                             " return s && s.framesDecoded >= 1; }, 60000).then(() => true)"),
              true)
        << pageLog();
    EXPECT_EQ(
        page_.evaluate("zorvClient.ended.some((e) => e.sessionId === " + filesOnly.dump() +
                       ") && !zorvClient.session.sessionType && !document.getElementById('screen').hidden"),
        true)
        << pageLog();
    const auto screenSession = page_.evaluate("zorvClient.session.id");
    page_.evaluate(clickConnect + " true");
    EXPECT_EQ(page_.evaluate("zorvClient.session.id"), screenSession);
    EXPECT_EQ(page_.evaluate("document.getElementById('status').textContent"),
              "A session is running: press End session first, then Connect.");
    page_.evaluate("document.getElementById('end').click(), true");

    // ---- a file session of its own: 100 relays through the backend in a row
    ASSERT_TRUE(page_.evaluate("zorvClient.browse(" + hostJS() + ").then(() => true)") == true) << pageLog();
    const auto relays = page_.evaluate(
        "(async () => { const out = { whole: 0, failed: [] }; for (let i = 0; i < 100; i++) {"
        " const r = await zorvClient.fileRelay('~/hello.txt');"
        " if (!r.ready.error && r.status === 200 && r.length === 34) out.whole++;"
        " else out.failed.push(i + ': ' + (r.ready.error || r.status)); }"
        " return out; })()");
    ASSERT_TRUE(relays.is_object()) << pageLog();
    EXPECT_EQ(relays.value("whole", 0), 100) << relays.dump();

    // ---- Ctrl-C: everything stops, the host first
    const auto fileSession = page_.evaluate("zorvClient.session.id");
    run.type("\x03");
    const auto status = run.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "run.sh did not stop:\n" << run.output();
    EXPECT_EQ(*status, 130);
    EXPECT_NE(run.output().find("== stopped"), std::string::npos) << run.output();
    EXPECT_EQ(page_.evaluate("zorvClient.ended.some((e) => e.sessionId === " + fileSession.dump() +
                             " && e.reason === 'host_ended')"),
              true)
        << "the host's endSession did not reach the browser" << pageLog();
    const auto left = leftovers();
    EXPECT_TRUE(left.empty()) << "left running:" << describe(left) << "\n" << run.output();

    // The errors file holds the host's errors alone; everything it said is in its log.
    std::ifstream errorsFile(home_.path / "data" / "Zorv" / "run" / "host-errors.log");
    for (std::string line; std::getline(errorsFile, line);)
        EXPECT_TRUE(line.find("] error: ") != std::string::npos ||
                    line.find("] fault: ") != std::string::npos)
            << "not an error: " << line;
    std::ifstream logFile(hostLog);
    const std::string log(std::istreambuf_iterator<char>(logFile), {});
    EXPECT_NE(log.find("] info: "), std::string::npos) << "the host's log lines are not in host.log";
    EXPECT_NE(log.find("zorv-host: "), std::string::npos) << log;
    // What it says is of this system: nothing of another platform's services.
    for (const char* foreign : {"App Nap", "ScreenCaptureKit", "SCStream", "SCShareableContent", "CGDisplay",
                                "CoreGraphics", "NSScreen", "CVPixelBuffer"})
        if (const auto at = log.find(foreign); at != std::string::npos) {
            const auto begin = log.rfind('\n', at) + 1;
            ADD_FAILURE() << "host.log says: " << log.substr(begin, log.find('\n', at) - begin);
        }
}

TEST_F(RunScriptEndToEnd, ClosingTheTerminalStopsEverythingTheHostFirst) {
    TerminalRun run(runEnvironment(home_.path, port_), runHostArguments());
    ASSERT_TRUE(startRun(run)) << run.output();
    ASSERT_TRUE(openPage());
    ASSERT_TRUE(signInClient(page_, kEmail, code_, hostId_)) << pageLog();
    const auto session = page_.evaluate("zorvClient.start(" + hostJS() + ", 320, 240)");
    ASSERT_EQ(page_.evaluate("waitUntil(async () => { const s = await zorvClient.stats();"
                             " return s && s.framesDecoded >= 1; }, 60000).then(() => true)"),
              true)
        << pageLog();

    run.hangUp();
    const auto status = run.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "run.sh did not stop:\n" << run.output();
    EXPECT_EQ(*status, 129);
    EXPECT_EQ(page_.evaluate("zorvClient.ended.some((e) => e.sessionId === " + session.dump() +
                             " && e.reason === 'host_ended')"),
              true)
        << "the host's endSession did not reach the browser" << pageLog();
    const auto left = leftovers();
    EXPECT_TRUE(left.empty()) << "left running:" << describe(left);
}

// A run stopped from another terminal by its name (pkill -f scripts/run.sh) gets SIGTERM in every
// process of the script, its helpers too: the host is still stopped in order, and nothing is left.
TEST_F(RunScriptEndToEnd, TerminatingEveryProcessOfTheScriptStillStopsTheHostInOrder) {
    TerminalRun run(runEnvironment(home_.path, port_), runHostArguments());
    ASSERT_TRUE(startRun(run)) << run.output();
    std::vector<pid_t> scripts;
    for (const auto& [pid, command] : processesBelow(::getpid())) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string line(std::istreambuf_iterator<char>(in), {});
        if (command == "bash" && line.find("scripts/run.sh") != std::string::npos) scripts.push_back(pid);
    }
    ASSERT_GE(scripts.size(), 3u) << "the script, its keeper, its holder and the holder's watchers";
    for (pid_t pid : scripts) ::kill(pid, SIGTERM);
    const auto status = run.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "run.sh did not stop:\n" << run.output();
    EXPECT_EQ(*status, 128 + SIGTERM);
    const auto left = leftovers();
    EXPECT_TRUE(left.empty()) << "left running:" << describe(left);
    std::ifstream hostLog(home_.path / "data" / "Zorv" / "run" / "host.log");
    const std::string log(std::istreambuf_iterator<char>(hostLog), {});
    EXPECT_NE(log.find("zorv-host: stopping"), std::string::npos) << "the host was not stopped in order:\n" << log;
}

// A terminal program may give up on the run and kill it outright (script(1) sends SIGKILL when the
// run does not end at once on its SIGTERM): the run's keeper then stops what it started, the host
// first and in order.
TEST_F(RunScriptEndToEnd, ARunKilledOutrightIsCleanedUpByItsKeeper) {
    // Recording on (no session is started here): the script says where recordings go and how to
    // turn them off.
    TerminalRun run(runEnvironment(home_.path, port_), runHostArguments(true));
    ASSERT_TRUE(startRun(run)) << run.output();
    EXPECT_NE(run.output().find("Recordings:  every screen session is recorded to " +
                                (home_.path / "data" / "Zorv" / "sessions").string()),
              std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find("--no-recording records nothing"), std::string::npos) << run.output();
    ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
    ASSERT_EQ(run.waitForExit(std::chrono::seconds(10)), std::optional<int>(128 + SIGKILL));
    const auto left = leftovers(std::chrono::seconds(60));
    EXPECT_TRUE(left.empty()) << "left running:" << describe(left);
    std::ifstream hostLog(home_.path / "data" / "Zorv" / "run" / "host.log");
    const std::string log(std::istreambuf_iterator<char>(hostLog), {});
    EXPECT_NE(log.find("zorv-host: stopping"), std::string::npos) << "the host was not stopped in order:\n" << log;
}

// The script and its keeper both killed outright, at points of the run from before any stop to the
// last steps of a clean-up (the script's, after Ctrl-C): whatever they had not stopped yet ends
// with them. A run costs some fifteen seconds under the sanitizers: by default the first and the
// last cut (everything running; the X server and its clients alone), every cut with
// ZORV_RUN_SCRIPT_ALL_CUTS=1.
TEST_F(RunScriptEndToEnd, TheScriptAndItsKeeperKilledTogetherLeaveNothingRunning) {
    struct Cut {
        const char* cut;
        const char* pauseBefore;                // "": no clean-up begun
        std::vector<std::string> stillRunning;  // at the cut
        std::vector<std::string> gone;
    };
    const std::vector<Cut> allCuts = {
        {"before any stop", "", {"ZorvHost", "zorv-devbackend", "Xvfb", "xterm", "dbus-daemon"}, {}},
        {"after the host", "zorv-devbackend", {"zorv-devbackend", "Xvfb", "dbus-daemon"}, {"ZorvHost"}},
        {"after the backend",
         "notification-daemon",
         {"dbus-daemon", "Xvfb", "xclock"},
         {"ZorvHost", "zorv-devbackend"}},
        {"before the desktop programs",
         "xclock",
         {"Xvfb", "xterm", "xclock"},
         {"ZorvHost", "zorv-devbackend", "dbus-daemon"}},
    };
    const char* all = std::getenv("ZORV_RUN_SCRIPT_ALL_CUTS");
    const auto cuts =
        all && std::string(all) == "1" ? allCuts : std::vector<Cut>{allCuts.front(), allCuts.back()};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(std::string("cut ") + cut.cut);
        ScratchDir home;
        TerminalRun run(
            runEnvironment(home.path, freePort(), {std::string("ZORV_RUN_PAUSE_BEFORE=") + cut.pauseBefore}),
            runHostArguments());
        ASSERT_TRUE(startRun(run)) << run.output();
        if (*cut.pauseBefore) {
            run.type("\x03");
            ASSERT_TRUE(run.waitFor(std::string("== paused before stopping ") + cut.pauseBefore,
                                    std::chrono::seconds(60)))
                << run.output();
        }
        pid_t keeper = 0;
        const auto atCut = processesBelow(::getpid());
        for (const auto& [pid, command] : atCut)
            if (command == "bash" && isRunKeeper(pid)) keeper = pid;
        ASSERT_NE(keeper, 0) << "no keeper:" << describe(atCut);
        const std::string there = describe(atCut);
        for (const auto& program : cut.stillRunning)
            EXPECT_NE(there.find(" " + program + "("), std::string::npos)
                << program << " is not running:" << there;
        for (const auto& program : cut.gone)
            EXPECT_EQ(there.find(" " + program + "("), std::string::npos)
                << program << " still runs:" << there;

        ::kill(run.pid(), SIGKILL);
        ::kill(keeper, SIGKILL);
        EXPECT_EQ(run.waitForExit(std::chrono::seconds(10)), std::optional<int>(128 + SIGKILL));
        const auto left = leftovers(std::chrono::seconds(10));
        EXPECT_TRUE(left.empty()) << left.size() << " left running 10 s after the cut:" << describe(left);
        TearDown();
    }
}

// A stand-in for cmake: configuring does nothing; a build says two of its three steps, waits until
// the file $ZORV_TEST_BUILD_GO exists (at most a minute), then takes the third, or fails with a
// compiler's error when $ZORV_TEST_BUILD_FAILS is set. It writes its arguments to $ZORV_TEST_BUILD_ARGS.
constexpr const char* kStandInCmake = R"SH(#!/bin/sh
[ "$1" = --build ] || exit 0
echo "$@" >"$ZORV_TEST_BUILD_ARGS"
echo "[1/3] Building CXX object one.o"
echo "[2/3] Building CXX object two.o"
i=0
while [ ! -e "$ZORV_TEST_BUILD_GO" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
if [ -n "${ZORV_TEST_BUILD_FAILS:-}" ]; then
  echo "FAILED: three.o"
  echo "three.cpp:7:3: error: 'x' was not declared in this scope"
  echo "ninja: build stopped: subcommand failed."
  exit 1
fi
echo "[3/3] Linking CXX executable ZorvHost"
)SH";

// The script's build, with a stand-in for cmake (the programs it builds then are missing, which
// ends the run): its progress shows while it goes, not only at its end (a first build takes many
// minutes and looked hung), and a build that fails shows the compiler's error.
TEST_F(RunScriptEndToEnd, TheBuildShowsItsProgressAsItGoesAndWhyItFailed) {
    const auto bin = home_.path / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "cmake") << kStandInCmake;
    std::filesystem::permissions(bin / "cmake", std::filesystem::perms::owner_all);
    const auto go = home_.path / "go";
    const auto arguments = home_.path / "build-arguments";
    auto environment = runEnvironment(home_.path, port_,
                                      {"ZORV_TEST_BUILD_GO=" + go.string(), "ZORV_TEST_BUILD_ARGS=" + arguments.string()});
    // The compilers as the script counts them.
    std::erase_if(environment, [](const std::string& variable) { return variable.starts_with("JOBS="); });
    for (auto& variable : environment) {
        const std::string name = variable.substr(0, variable.find('='));
        if (name == "PATH") variable = "PATH=" + bin.string() + ":" + variable.substr(5);
        if (name == "BUILD_DIR") variable = "BUILD_DIR=" + (home_.path / "build").string();
        if (name == "ZORV_RUN_BUILD") variable = "ZORV_RUN_BUILD=yes";
    }
    {
        TerminalRun run(environment, runHostArguments());
        EXPECT_TRUE(run.waitFor("[2/3]", std::chrono::seconds(60))) << "no progress while the build runs:\n"
                                                                    << run.output();
        // A first build says what it does on this machine: the compilers it starts, as many as the
        // memory available holds (never another machine's figure, nor another count than it starts).
        std::smatch said;
        const std::string output = run.output();
        ASSERT_TRUE(std::regex_search(output, said,
                                      std::regex(R"(here (\d+) compilers? at once, each needing up to (\d+\.\d) GiB of the )"
                                                 R"((\d+\.\d) GiB available, on (\d+) of (\d+) cores free: about (\d+) to (\d+) min)")))
            << output;
        const int compilers = std::stoi(said[1]);
        EXPECT_GE(compilers, 1);
        // (One at least, whatever the memory; the figures are rounded to a tenth.)
        const double need = std::stod(said[2]), available = std::stod(said[3]);
        EXPECT_TRUE(compilers == 1 || compilers * (need - 0.05) <= available + 0.05) << output;
        EXPECT_LE(compilers, std::stoi(said[5]));
        EXPECT_LE(std::stoi(said[4]), std::stoi(said[5]));
        const int working = std::min(compilers, std::stoi(said[4]));
        EXPECT_EQ(std::stoi(said[6]), (35 + working - 1) / working) << output;
        EXPECT_EQ(std::stoi(said[7]), (45 + working - 1) / working) << output;
        EXPECT_EQ(output.find("two cores"), std::string::npos) << output;
        std::ifstream argumentsFile(arguments);
        const std::string given(std::istreambuf_iterator<char>(argumentsFile), {});
        EXPECT_NE(given.find("-j " + std::to_string(compilers) + "\n"), std::string::npos)
            << "said " << compilers << " compilers, started cmake with: " << given;
        std::ofstream(go.string());
        const auto status = run.waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << run.output();
        EXPECT_EQ(*status, 1) << run.output();
        EXPECT_NE(run.output().find("[3/3]"), std::string::npos) << run.output();
        EXPECT_NE(run.output().find("ZorvHost is missing"), std::string::npos) << run.output();
    }
    // JOBS is taken as it is.
    environment.push_back("ZORV_TEST_BUILD_FAILS=yes");
    environment.push_back("JOBS=1");
    TerminalRun failing(environment, runHostArguments());
    const auto status = failing.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << failing.output();
    EXPECT_EQ(*status, 1) << failing.output();
    EXPECT_NE(failing.output().find("three.cpp:7:3: error: 'x' was not declared in this scope"),
              std::string::npos)
        << failing.output();
    EXPECT_NE(failing.output().find("run.sh: the build failed"), std::string::npos) << failing.output();
    EXPECT_NE(failing.output().find("here 1 compiler at once, each needing up to "), std::string::npos)
        << failing.output();
    std::ifstream argumentsFile(arguments);
    const std::string given(std::istreambuf_iterator<char>(argumentsFile), {});
    EXPECT_NE(given.find("-j 1\n"), std::string::npos) << given;
    const auto left = leftovers();
    EXPECT_TRUE(left.empty()) << "left running:" << describe(left);
}

// A host that crashes ends the run with an error that says so; the rest of the run is stopped.
TEST_F(RunScriptEndToEnd, AHostThatCrashesEndsTheRunWithAnError) {
    TerminalRun run(runEnvironment(home_.path, port_), runHostArguments());
    ASSERT_TRUE(startRun(run)) << run.output();
    pid_t host = 0;
    for (const auto& [pid, command] : processesBelow(::getpid()))
        if (command == "ZorvHost") host = pid;
    ASSERT_NE(host, 0);
    ::kill(host, SIGSEGV);
    const auto status = run.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "run.sh did not stop:\n" << run.output();
    EXPECT_NE(*status, 0) << run.output();
    EXPECT_NE(run.output().find("run.sh: the host crashed ("), std::string::npos) << run.output();
    // It sends the reader to logs that hold what the host said last: none it names is empty, and
    // the crash's own words (the signal, and the stack) are in what it names.
    const std::string crashLine = valueAfter(run.output(), "run.sh: the host crashed (");
    const std::regex logPath(R"(/[^ ]+\.(log|txt))");
    std::size_t named = 0;
    std::string namedText;
    for (std::sregex_iterator it(crashLine.begin(), crashLine.end(), logPath), end; it != end;
         ++it, ++named) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(it->str(), ec);
        EXPECT_TRUE(!ec && size > 0) << it->str() << " is empty or missing: " << crashLine;
        std::ifstream in(it->str());
        namedText.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_GT(named, 0u) << crashLine;
    EXPECT_NE(namedText.find("SIGSEGV: fatal signal 11"), std::string::npos)
        << "the crash's words are not where the line points: " << crashLine << "\n"
        << namedText;
    // The host's own frames name their functions (the crash handler's, at least), not bare offsets.
    EXPECT_TRUE(std::regex_search(namedText, std::regex(R"(/ZorvHost\([^+)]+\+0x[0-9a-f]+\)\[0x[0-9a-f]+\] \(\+0x[0-9a-f]+\))")))
        << namedText;
    EXPECT_NE(run.output().find("== stopped"), std::string::npos) << run.output();
    const auto left = leftovers();
    EXPECT_TRUE(left.empty()) << "left running:" << describe(left);
}

}  // namespace
}  // namespace zorv::testing
