// Crash reporting and the single-instance hand-over, each proven with real child processes: a run
// ends one way, the next launch reports (or not) what the previous one left behind; a host forced
// to end after a hang still has the desktop put back.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "Platform/EventLoop.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UserDefaults.hpp"
#include "Zorv_Host/App/CrashReporting.hpp"
#include "Zorv_Host/App/Program/HostCompositionRoot.hpp"
#include "Zorv_Host/App/Program/HostProgramSupport.hpp"
#include "Zorv_Host/Media/DesktopRestore.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"
#include "Zorv_Host/App/ZorvBuildInfo.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"
#include "support/PrivateXServer.hpp"
#include "tests/Zorv_Host/x11/StandingStill.hpp"

extern char** environ;

namespace zorv::testing {
namespace {

// A program's environment: this one's, with some variables removed and others set.
std::vector<std::string> environmentWith(const std::vector<std::string>& removed,
                                         const std::vector<std::string>& added) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(removed.begin(), removed.end(), name) == removed.end()) out.push_back(entry);
    }
    out.insert(out.end(), added.begin(), added.end());
    return out;
}

// One child with its stdout (and, when asked, its stderr) on a pipe.
class Child {
public:
    explicit Child(std::vector<std::string> args)
        : Child(ZORV_APP_SHELL_CHILD, std::move(args), std::nullopt) {}
    Child(const std::string& program, std::vector<std::string> args,
          std::optional<std::vector<std::string>> env, bool withStderr = false) {
        args.insert(args.begin(), program);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (env) {
            for (auto& e : *env) envp.push_back(e.data());
            envp.push_back(nullptr);
        }
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
        ::close(out_);
    }

    // Reads until the output holds text (or the child closed its output, or `limit` passed).
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof(buffer));
            if (n <= 0) {
                closed_ = true;
                return false;
            }
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // The exit status after reading everything the child wrote.
    int wait() {
        (void)waitFor(std::string(1, '\0'));
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    // The exit status when the child ends (and closes its output) within `limit`; nothing while it runs.
    std::optional<int> endsWithin(std::chrono::milliseconds limit) {
        (void)waitFor(std::string(1, '\0'), limit);
        if (!closed_) return std::nullopt;
        return wait();
    }
    void signal(int sig) const { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool closed_ = false;
    std::string output_;
};

class CrashReportingTest : public ::testing::Test {
protected:
    // One run of the child that ends as mode says; returns its wait status.
    int runChild(const std::string& mode, bool consent = true) {
        std::vector<std::string> args{"crash", temp.path().string(), mode};
        if (consent) args.push_back("consent");
        Child child(args);
        if (mode == "sigterm") {
            EXPECT_TRUE(child.waitFor("ready\n")) << child.output();
            child.signal(SIGTERM);
        }
        const int status = child.wait();
        lastOutput = child.output();
        return status;
    }
    // The next launch: what it reported.
    std::string nextLaunchReport(bool consent = true) {
        EXPECT_EQ(runChild("launch", consent), 0) << lastOutput;
        return lastOutput;
    }
    std::unique_ptr<UserDefaults> defaults() const {
        return UserDefaults::openFile(temp.path() / "defaults.json");
    }

    test::TempFolder temp;
    std::string lastOutput;
};

TEST_F(CrashReportingTest, FirstRunAndOrderlyEndsReportNothing) {
    EXPECT_EQ(runChild("launch"), 0);
    EXPECT_EQ(lastOutput.find("LOG"), std::string::npos) << "first run ever: " << lastOutput;

    // While running the flag reads false; the orderly quit sets it.
    EXPECT_EQ(defaults()->boolValue(CrashReporting::kCleanExitKey), true);

    for (const auto& mode : std::vector<std::string>{"quit", "sigterm"}) {
        SCOPED_TRACE(mode);
        const int status = runChild(mode);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lastOutput;
        EXPECT_EQ(nextLaunchReport().find("LOG"), std::string::npos) << lastOutput;
    }
}

TEST_F(CrashReportingTest, UncaughtExceptionIsReportedOnceWithItsText) {
    const int status = runChild("throw");
    ASSERT_TRUE(WIFSIGNALED(status)) << lastOutput;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    const std::string report = nextLaunchReport();
    const std::string head = "LOG Zorv crash report (build abc1234def):\nstd::runtime_error: disk on fire\n";
    ASSERT_NE(report.find(head), std::string::npos) << report;
    // At most 24 frames follow the first line.
    const std::string body = report.substr(report.find(head) + head.size());
    const std::string frames = body.substr(0, body.find("\nEND"));
    EXPECT_LE(std::count(frames.begin(), frames.end(), '\n') + 1, CrashReporting::kMaxFrames) << frames;

    EXPECT_EQ(nextLaunchReport().find("LOG"), std::string::npos) << "reported once: " << lastOutput;
}

TEST_F(CrashReportingTest, FatalSignalIsDescribedFromItsAlternateStack) {
    const int status = runChild("segv");
    ASSERT_TRUE(WIFSIGNALED(status)) << lastOutput;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_NE(
        nextLaunchReport().find("LOG Zorv crash report (build abc1234def):\nSIGSEGV: fatal signal 11\n"),
        std::string::npos)
        << lastOutput;
}

TEST_F(CrashReportingTest, KilledWithoutDescriptionAndConsentOff) {
    // A run that never reached an orderly end, and left nothing behind (a forced kill).
    {
        auto d = defaults();
        d->set(CrashReporting::kCleanExitKey, false);
    }
    EXPECT_NE(
        nextLaunchReport().find("LOG Zorv crash report (build abc1234def):\nAbnormal termination (no Obj-C "
                                "exception captured).\nEND"),
        std::string::npos)
        << lastOutput;

    // Consent off: no report, and the description is gone for good.
    ASSERT_TRUE(WIFSIGNALED(runChild("throw", false)));
    EXPECT_EQ(nextLaunchReport(false).find("LOG"), std::string::npos) << lastOutput;
    {
        auto d = defaults();
        d->set(CrashReporting::kCleanExitKey, false);
    }
    EXPECT_NE(nextLaunchReport(true).find("Abnormal termination"), std::string::npos)
        << "the old exception text is never reported later: " << lastOutput;
}

TEST(SingleInstance, SecondLaunchHandsOverAndExits) {
    test::TempFolder temp;
    Child first({"instance", temp.path().string()});
    ASSERT_TRUE(first.waitFor("primary\n")) << first.output();

    Child second({"instance", temp.path().string()});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.output(), "secondary\n");

    ASSERT_TRUE(first.waitFor("request open-settings\n")) << first.output();
    EXPECT_EQ(first.wait(), 0);

    // The first is gone (its socket file may stay): the next launch is the primary again.
    Child third({"instance", temp.path().string()});
    EXPECT_TRUE(third.waitFor("primary\n")) << third.output();
}

TEST(SingleInstance, AFolderThatIsNotTheUsersOwnAndPrivateIsRefused) {
    test::TempFolder temp;
    const auto folder = temp.path() / "instance";
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"a folder open to others",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
         }},
        {"a folder of someone else's",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             ASSERT_EQ(::chown(folder.c_str(), ::geteuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1)), 0)
                 << "cannot give the folder away: " << std::strerror(errno);
         }},
        {"a link to a private folder",
         [&] {
             std::filesystem::create_directory(temp.path() / "private");
             std::filesystem::create_directory_symlink(temp.path() / "private", folder);
         }},
        {"a file", [&] { temp.write("instance", "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        c.prepare();
        if (::testing::Test::HasFatalFailure()) {
            if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
            return;
        }
        Child child({"instance", folder.string()});
        const int status = child.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        EXPECT_EQ(child.output(), "unsafe-folder\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "zorv-host.lock")) << "nothing is made in it";
    }
    // A missing folder is made private, and the one made so is used at the next launch.
    std::filesystem::remove_all(folder);
    {
        Child first({"instance", folder.string()});
        ASSERT_TRUE(first.waitFor("primary\n")) << first.output();
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
        Child second({"instance", folder.string()});
        EXPECT_EQ(second.wait(), 0);
        EXPECT_EQ(second.output(), "secondary\n");
    }
}

#ifdef ZORV_HOST_PROGRAM
// Whether the process ignores `signal` (its SigIgn mask).
bool ignoresSignal(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The program itself, with no display, no desktop session and no bus: what it answers before any
// of them is needed.
class HostProgramTest : public ::testing::Test {
protected:
    static std::vector<std::string> bareEnvironment(const std::vector<std::string>& added = {}) {
        return environmentWith({"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM",
                                "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "TMPDIR"},
                               added);
    }
};

TEST_F(HostProgramTest, UsageAndVersionNeedNoDisplay) {
    const std::string version =
        "Zorv Host " + ZorvBuildInfo(AppBundleInfo::main()).marketingVersion() + " (build ";
    const struct {
        std::vector<std::string> arguments;
        std::string start;
    } cases[] = {
        {{"--help"}, "usage: ZorvHost [--help | --version]\n"},
        {{"-h"}, "usage: ZorvHost [--help | --version]\n"},
        {{"--headless", "--help"}, "usage: ZorvHost [--help | --version]\n"},
        {{"--version"}, version},
        {{"--headless", "--display", ":7", "--version"}, version},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += " " + a;
        SCOPED_TRACE("ZorvHost" + shown);
        Child host(ZORV_HOST_PROGRAM, c.arguments, bareEnvironment());
        const int status = host.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << ": " << host.output();
        EXPECT_EQ(host.output().rfind(c.start, 0), 0u) << host.output();
    }
}

TEST_F(HostProgramTest, AnInstanceFolderOfAnotherUserStopsTheStartWithAnError) {
    // Without XDG_RUNTIME_DIR the lock lives in zorv-<uid> under the temporary folder, where anyone
    // may make that folder first.
    test::TempFolder temp;
    const auto folder = temp.path() / ("zorv-" + std::to_string(::getuid()));
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    Child host(ZORV_HOST_PROGRAM, {}, bareEnvironment({"TMPDIR=" + temp.path().string()}), true);
    const int status = host.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << "status " << status << ": " << host.output();
    EXPECT_NE(host.output().find("Zorv Host cannot start: " + folder.string() +
                                 " is not a folder of this user's own with mode 0700"),
              std::string::npos)
        << host.output();
    EXPECT_FALSE(std::filesystem::exists(folder / "zorv-host.lock"));
}

// The tray form says why it cannot start, before Qt does (whose answer is to abort): an argument
// it does not take, no display, a display that does not answer. Each run has an instance folder of
// its own.
TEST_F(HostProgramTest, TheTrayFormWithAnUnknownArgumentOrNoDisplaySaysWhyAndExits2) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string says;
    } cases[] = {
        {{"--bogus"}, {}, "unknown argument --bogus\nusage: ZorvHost [--help | --version]\n"},
        {{"--sign-in", "ada@example.com"}, {}, "unknown argument --sign-in (an option of ZorvHost --headless)\n"},
        {{"settings"}, {"DISPLAY=:0"}, "unknown argument settings\n"},
        {{"--stun-url"}, {"DISPLAY=:0"}, "--stun-url needs a value\n"},
        {{"--stun-url", "stun:127.0.0.1:3478", "--no-audio"}, {"DISPLAY=:0"},
         "unknown argument --no-audio (an option of ZorvHost --headless)\n"},
        {{}, {}, "no display is set (DISPLAY is empty).\nRun it in a desktop session, or run \"ZorvHost --headless\""},
        {{}, {"DISPLAY=:65000"}, "cannot reach the X display :65000.\nRun it in a desktop session, or run \"ZorvHost --headless\""},
        {{}, {"DISPLAY=:65000", "QT_QPA_PLATFORM=xcb"}, "cannot reach the X display :65000."},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += " " + a;
        for (const auto& e : c.environment) shown = " " + e + shown;
        SCOPED_TRACE("ZorvHost" + shown);
        test::TempFolder temp;
        auto environment = c.environment;
        environment.push_back("TMPDIR=" + temp.path().string());
        Child host(ZORV_HOST_PROGRAM, c.arguments, bareEnvironment(environment), true);
        const int status = host.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status << ": " << host.output();
        EXPECT_NE(host.output().find(c.says), std::string::npos) << host.output();
    }
}

// Either form of the host started while its X server stands still (SIGSTOP) waits for it, as it
// should, and says so within moments (the headless form on its status lines, the tray form, which
// has no window yet, on standard error); asked to end meanwhile, it ends at once, with the status
// of an orderly end. Before, it said nothing and waited in the connect for good, SIGTERM included.
// And it ignores SIGPIPE from its start, before any library it starts could decide that for it.
TEST_F(HostProgramTest, StartedWhileItsXServerStandsStillItSaysItWaitsAndEndsWhenAsked) {
    using std::chrono::milliseconds;
    PrivateXServer server(320, 200);
    ASSERT_TRUE(server.started());
    std::optional<StoppedServer> stopped(server.pid());
    ASSERT_TRUE(stopped->stopped);
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string says;
        std::string saysAtTheEnd;
    } cases[] = {
        {{"--headless", "--display", server.name()}, {},
         "zorv-host: the X display " + server.name() + " does not answer; waiting for it\n", "zorv-host: stopping\n"},
        {{}, {"DISPLAY=" + server.name()},
         "Zorv Host: the X display " + server.name() + " does not answer; waiting for it\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "tray form" : "headless form");
        test::TempFolder temp;
        const std::string home = temp.path().string();
        auto environment = c.environment;
        for (const auto& e : {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "TMPDIR=" + home})
            environment.push_back(e);
        Child host(ZORV_HOST_PROGRAM, c.arguments, bareEnvironment(environment), true);
        EXPECT_TRUE(host.waitFor(c.says, milliseconds(6000))) << host.output();
        EXPECT_TRUE(ignoresSignal(host.pid(), SIGPIPE)) << "a write to a connection whose other end went would end it";
        host.signal(SIGTERM);
        const auto status = host.endsWithin(milliseconds(3000));
        ASSERT_TRUE(status) << "SIGTERM did not end it within 3 s: " << host.output();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << ": " << host.output();
        EXPECT_NE(host.output().find(c.saysAtTheEnd), std::string::npos) << host.output();
    }
}

// A host whose runtime hangs (its thread stuck in a call that never returns) with a virtual
// display's monitor on a screen grown for it and a colour table recorded dark: asked to end, the
// program is not held by it (it exits with status 1 after its bounds), and the desktop is still put
// back: the program's restore form removes the monitor, gives the screen its size back and takes
// the colour-table record. Before, the exit came first and nothing was handed on: the screen stayed
// grown (and dark) until the next start.
TEST(HostProgramEnd, AHostForceExitedAfterAHangStillPutsTheDesktopBack) {
    if (std::system("command -v Xvnc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "SKIPPED LOUDLY: Xvnc (tigervnc-standalone-server) missing";
    PrivateXServer server(1280, 800, PrivateXServer::Kind::xvnc);
    ASSERT_TRUE(server.started());
    test::TempFolder folder;
    const auto table = folder.path() / "gamma";
    // Unreadable as a record: the restore form removes it all the same, which shows it got there.
    std::ofstream(table) << "dark\n";
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        auto restore = std::make_shared<DesktopRestore>(ZORV_HOST_PROGRAM);
        restore->watchColourTables(server.name(), table);
        auto monitors = makeRandrVirtualDisplayHost(server.name(), restore);
        VirtualDisplayDescriptor descriptor;
        descriptor.maxPixelsWide = 1024;
        descriptor.maxPixelsHigh = 900;
        if (!monitors || !monitors->createDisplay(descriptor, VirtualDisplayMode{1024, 900, false, "pixel"}, 60))
            ::_exit(3);
        EventLoop loop;
        loop.start();
        boost::asio::post(loop.executor(), [] {
            for (;;) ::pause();  // the runtime's thread, stuck for good
        });
        std::unique_ptr<HostCompositionRoot> root;
        stopHostProgram(loop, root, Logger{"com.zorv.remote.host", "app"}, restore.get());
        ::_exit(0);  // the stop returned: it did not force the exit
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(host, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(50'000);  // the program's own bounds (5 s and 5 s more) decide when it ends
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    const auto putBack = [&] {
        return screenSizeOf(server.name()) == std::pair{1280, 800} && !std::filesystem::exists(table);
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!putBack() && std::chrono::steady_clock::now() < until)
        ::usleep(50'000);  // the restore form is a process of its own
    EXPECT_EQ(screenSizeOf(server.name()), (std::pair{1280, 800})) << "the screen stayed grown";
    EXPECT_FALSE(std::filesystem::exists(table)) << "the colour-table record was not taken";
}

#endif  // ZORV_HOST_PROGRAM

}  // namespace
}  // namespace zorv::testing
