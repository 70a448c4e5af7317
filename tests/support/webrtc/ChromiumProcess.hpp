#pragma once
// Debian's headless Chromium as a WebRTC peer for tests: no mDNS hiding unless asked for (so no
// multicast announcement leaves it), loopback candidates only where loopback is the only interface,
// no sandbox (tests run as root), a throw-away profile and DevTools on a port of its own.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/NetworkNamespace.hpp"

namespace zorv::testing {

// Debian's Chromium, headless, in its own process group so that it and its helpers stop together.
class ChromiumProcess {
public:
    static constexpr const char* kPath = "/usr/bin/chromium";

    // `mdnsCandidates`: as a user's browser does, the page's host candidates carry a ".local" name
    // in place of the address (the host must resolve it, which may take seconds where nothing
    // answers); off, the address itself, as the tests that time their sessions want. A page that
    // may capture media sees the addresses, so a browser that hides them grants no media either.
    explicit ChromiumProcess(const std::string& url, bool mdnsCandidates = false) {
        // A profile of its own: two browsers of one test are two devices (the page keeps its
        // device's key in the profile).
        static std::atomic<int> made{0};
        profile_ = std::filesystem::temp_directory_path() /
                   ("zorv-chromium-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
        std::filesystem::create_directories(profile_);
        const std::string userData = "--user-data-dir=" + profile_.string();
        std::vector<std::string> args = {kPath,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-dev-shm-usage",  // containers give /dev/shm 64 MB
                                         userData,
                                         "--remote-debugging-port=0",
                                         url};
        if (!mdnsCandidates) {
            args.insert(args.end() - 1, "--disable-features=WebRtcHideLocalIpsWithMdns");
            args.insert(args.end() - 1, "--use-fake-ui-for-media-stream");
        }
        // Chromium leaves loopback out of its candidates unless told; with another interface
        // here it gathers there, as a user's browser does.
        if (onlyLoopbackHere()) args.insert(args.end() - 1, "--allow-loopback-in-peer-connection");
        // Everything the child needs is made before the fork: a child of a threaded process may
        // only make system calls.
        const std::string log = (profile_ / "chromium.log").string();
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (logFd >= 0) {
                ::dup2(logFd, 1);
                ::dup2(logFd, 2);
            }
            // Nothing of the test's goes with it: a copy of a socket of the test's backend held by
            // the browser keeps that socket's close from reaching the other end.
            ::close_range(3, ~0U, 0);
            ::execv(kPath, argv.data());
            ::_exit(127);
        }
        if (logFd >= 0) ::close(logFd);
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    ~ChromiumProcess() {
        if (pid_ > 0) {
            // The whole group at once: nothing of the browser's state is kept, and a browser that
            // hangs on a polite request would hang the test.
            ::kill(-pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The DevTools port Chromium chose (it writes it into the profile once it listens); 0 until then.
    int devToolsPort() const {
        std::ifstream in(profile_ / "DevToolsActivePort");
        int port = 0;
        in >> port;
        return in ? port : 0;
    }
    std::filesystem::path logFile() const { return profile_ / "chromium.log"; }

private:
    pid_t pid_ = -1;
    std::filesystem::path profile_;
};

}  // namespace zorv::testing
