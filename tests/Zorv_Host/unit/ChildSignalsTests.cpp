// Every way the host starts another program gives that program the default action for every signal
// and nothing blocked, whatever the host ignores (SIGPIPE, from its first line) and whatever the
// starting thread blocks (Asio's pool threads block every signal). Each child is a stand-in that
// writes its own SigIgn and SigBlk lines from /proc, under the name it was started by; the test
// process ignores SIGPIPE and blocks SIGPIPE and SIGUSR1 itself, as the host's threads may, rather
// than relying on how the test runner started it.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/BrokenPipeSignal.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UrlOpener.hpp"
#include "TempFolder.hpp"
#include "Zorv_Host/AI/ZorvAIProviderLauncher.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"
#include "Zorv_Host/Session/SessionMedia.hpp"
#include "support/http/RunTask.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

// What the test process does to its own signals while the children start, undone afterwards.
class HostLikeSignals {
public:
    HostLikeSignals() {
        ::sigaction(SIGPIPE, nullptr, &savedPipe_);
        BrokenPipeSignal::ignore();
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_);
    }
    ~HostLikeSignals() {
        ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        ::sigaction(SIGPIPE, &savedPipe_, nullptr);
    }

private:
    struct sigaction savedPipe_ {};
    sigset_t savedMask_{};
};

// The masks a stand-in wrote: "SigIgn" and "SigBlk".
std::map<std::string, unsigned long long> signalLines(const fs::path& file) {
    std::map<std::string, unsigned long long> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            out[line.substr(0, colon)] = std::stoull(line.substr(colon + 1), nullptr, 16);
    }
    return out;
}

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// An environment variable set for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ChildSignals, EveryWayTheHostStartsAProgramGivesItDefaultSignalsAndNothingBlocked) {
    test::TempFolder folder;
    const auto reports = folder.folder("reports");
    ScopedVariable reportFolder("ZORV_SIGNAL_REPORT_FOLDER", reports.string());
    // The stand-in under the name `name`.
    auto standIn = [&](const fs::path& name) {
        const auto at = folder.path() / name;
        fs::create_directories(at.parent_path());
        fs::create_symlink(ZORV_SIGNAL_REPORT, at);
        return at.string();
    };
    boost::asio::io_context io;
    struct Way {
        std::string name;
        std::vector<std::string> reports;  // the names its children report under
        std::function<void()> start;
        bool runnable = true;
    };
    const bool haveXvfb = makeXvfbVirtualDisplayHost()->available();
    const std::vector<Way> ways = {
        {"a link handed to the desktop (xdg-open)",
         {"xdg-open"},
         [&] {
             const auto bin = fs::path(standIn("bin/xdg-open")).parent_path();
             const char* path = std::getenv("PATH");
             ScopedVariable searched("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
             EXPECT_TRUE(makeXdgUrlOpener()->open("https://example.invalid/"));
         }},
        {"a program nobody waits for (the settings panel, the host started again)",
         {"detached"},
         [&] {
             EXPECT_TRUE(
                 startDetachedChild({.program = standIn("detached"), .group = ChildSpec::Group::ownSession}));
         }},
        {"the screen lock (loginctl)",
         {"loginctl"},
         [&] {
             auto system = makeLinuxHostActionSystem(standIn("loginctl"), true);
             auto locked = testing::runTask(io, system.lockScreen());
             ASSERT_TRUE(locked);
             EXPECT_TRUE(locked->ok()) << locked->error();
         }},
        {"the AI agent's dashboard",
         {"hermes"},
         [&] {
             ZorvAIProviderLauncher::Options options;
             options.homeDirectory = folder.folder("home");
             options.toolCandidates = {standIn("hermes")};
             options.dashboardPort = 1;  // nothing answers there: the launch gives up at once
             ZorvAIProviderLauncher launcher(io.get_executor(), options);
             (void)testing::runTask(io, launcher.launchHermesDashboard(std::chrono::seconds(0)));
             EXPECT_TRUE(waitFor([&] { return fs::exists(reports / "hermes"); }));
         }},
        {"a private X server and its session",
         {"Xvfb", "session"},
         [&] {
             XvfbVirtualDisplayOptions options;
             options.binary = standIn("Xvfb");
             options.sessionCommand = standIn("session");
             auto host = makeXvfbVirtualDisplayHost(options);
             VirtualDisplayDescriptor descriptor;
             descriptor.maxPixelsWide = 320;
             descriptor.maxPixelsHigh = 240;
             std::optional<DisplayId> id;
             {
                 // The stand-in reports, then becomes the real server.
                 ScopedVariable then("ZORV_SIGNAL_REPORT_THEN", "Xvfb");
                 id = host->createDisplay(descriptor, VirtualDisplayMode{320, 240, false, "pixel"}, 60);
             }
             ASSERT_TRUE(id);
             // The session starts once the host has seen the server answer.
             EXPECT_TRUE(waitFor([&] {
                 (void)host->displayBounds(*id);
                 return fs::exists(reports / "session");
             }));
             host->removeDisplay(*id);
         },
         haveXvfb},
    };
    HostLikeSignals signals;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        if (!way.runnable) {
            std::cout << "SKIPPED LOUDLY: " << way.name << ": Xvfb not installed\n";
            continue;
        }
        way.start();
        for (const auto& name : way.reports) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(waitFor([&] { return fs::exists(reports / name); })) << "the child did not run";
            auto lines = signalLines(reports / name);
            ASSERT_EQ(lines.count("SigIgn") + lines.count("SigBlk"), 2u);
            EXPECT_EQ(lines["SigIgn"], 0u) << std::hex << "ignored: 0x" << lines["SigIgn"];
            EXPECT_EQ(lines["SigBlk"], 0u) << std::hex << "blocked: 0x" << lines["SigBlk"];
        }
    }
}

}  // namespace
}  // namespace zorv
