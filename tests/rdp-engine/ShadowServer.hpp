#pragma once
// FreeRDP's shadow server sharing a private Xvfb on a loopback port, its certificate in a temporary
// folder: TLS without authentication, or NLA against a SAM file of a throwaway user. Shared by the
// engine's and the session's tests against a real RDP server.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rdp-engine/EngineTestSupport.hpp"
#include "support/EndChild.hpp"

extern char** environ;

namespace zorv::rdptest {

namespace fs = std::filesystem;

inline bool onPath(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Starts a program with extra environment; its output goes to logPath (or nowhere).
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                   const std::string& logPath = "/dev/null") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (auto& e : extraEnv) envStore.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int devnull = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    posix_spawn_file_actions_adddup2(&fa, devnull, 1);
    posix_spawn_file_actions_adddup2(&fa, devnull, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(devnull);
    return pid;
}

inline void stop(pid_t& pid) {
    testing::endChild(pid);
    pid = -1;
}

inline bool canConnect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The display number an X server wrote to its -displayfd pipe, as ":N"; empty when the server
// ended first or after 20 s. The server writes the number and the newline separately and dies when
// the newline finds the pipe closed: the whole line is read before the caller closes its end.
inline std::string readDisplayLine(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char chunk[16];
        ssize_t n = 0;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1 ||
            (n = ::read(fd, chunk, sizeof chunk)) <= 0)
            return {};
        line.append(chunk, static_cast<std::size_t>(n));
    }
    line.erase(line.find('\n'));
    return line.empty() ? std::string() : ":" + line;
}

constexpr int kWidth = 640, kHeight = 480;
constexpr const char* kUser = "zorvtest";
constexpr const char* kPassword = "Corr3ct-Horse";

// One Xvfb and one shadow server per test suite (starting them takes about a second).
class ShadowServer {
public:
    bool start(bool nla) {
        char tmpl[] = "/tmp/zorv-rdp-shadow-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        int pipefd[2];
        if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
        std::string geometry = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        int keep = ::fcntl(pipefd[1], F_GETFD);
        ::fcntl(pipefd[1], F_SETFD, keep & ~FD_CLOEXEC);
        // The server picks a display number it can listen on and writes it to the pipe once it
        // accepts connections: a number of our choosing may belong to a server this namespace
        // cannot see, whose socket file ours would replace.
        xvfb = spawn({"Xvfb", "-displayfd", std::to_string(pipefd[1]), "-screen", "0", geometry, "-nolisten",
                      "tcp", "-noreset"},
                     {}, dir + "/xvfb.log");
        ::close(pipefd[1]);
        display = readDisplayLine(pipefd[0]);
        ::close(pipefd[0]);
        if (display.empty()) {
            why_ += "Xvfb did not report a display: " + fileText(dir + "/xvfb.log") + "; ";
            return false;
        }
        // It must be our server: the one we asked for, of our size.
        Display* check = XOpenDisplay(display.c_str());
        if (!check) {
            why_ += "cannot open " + display + ": " + fileText(dir + "/xvfb.log") + "; ";
            return false;
        }
        bool ours = DisplayWidth(check, 0) == kWidth && DisplayHeight(check, 0) == kHeight;
        XCloseDisplay(check);
        if (!ours) {
            why_ += display + " is another server; ";
            return false;
        }

        uint16_t probe = 0;
        ::close(listenLoopback(probe, false));
        port = probe;
        std::vector<std::string> args = {"freerdp-shadow-cli", "/port:" + std::to_string(port),
                                         "/bind-address:127.0.0.1", "-auth"};
        if (nla) {
            std::string sam = dir + "/sam";
            std::string cmdHash =
                std::string("winpr-hash -u ") + kUser + " -p " + kPassword + " -f sam > " + sam;
            if (std::system(cmdHash.c_str()) != 0) return false;
            args.push_back("/sec:nla");
            args.push_back("/sam-file:" + sam);
        } else {
            args.push_back("/sec:tls");
        }
        shadow = spawn(args, {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "DISPLAY=" + display},
                       dir + "/shadow.log");
        for (int i = 0; i < 600; i++) {
            if (canConnect(port)) return true;
            int status = 0;
            if (::waitpid(shadow, &status, WNOHANG) == shadow) {
                shadow = -1;
                why_ += "the shadow server exited with " + std::to_string(status) + "; ";
                return false;
            }
            ::poll(nullptr, 0, 50);  // the server is still starting: try again shortly
        }
        return false;
    }
    void stopAll() {
        stop(shadow);
        stop(xvfb);
        if (!dir.empty()) fs::remove_all(dir);
    }
    std::string startFailure() const {
        return "the shadow server did not start (" + why_ + ") on display " + display + ":\n" +
               fileText(dir + "/shadow.log");
    }
    std::string certificatePath() const { return dir + "/config/freerdp/shadow/shadow.crt"; }

    std::string dir, display;
    uint16_t port = 0;
    pid_t xvfb = -1, shadow = -1;

private:
    static std::string fileText(const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::string why_;
};

inline std::string opensslFingerprint(const std::string& cert) {
    std::string cmd = "openssl x509 -in " + cert + " -noout -fingerprint -sha256";
    FILE* f = ::popen(cmd.c_str(), "r");
    char line[256] = {};
    if (!f || !fgets(line, sizeof line, f)) return {};
    ::pclose(f);
    std::string s = line;
    s = s.substr(s.find('=') + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// One server for a whole test suite: start() in SetUpTestSuite, stop() in TearDownTestSuite. A test
// skips when the tools are missing and fails with the server's log when it did not start.
struct SuiteShadowServer {
    ShadowServer* server = nullptr;
    std::string skipReason, failReason;

    void start(bool nla) {
        stop();
        skipReason.clear();
        failReason.clear();
        if (!onPath("Xvfb") || !onPath("freerdp-shadow-cli") || (nla && !onPath("winpr-hash"))) {
            skipReason =
                "Xvfb, freerdp-shadow-cli or winpr-hash is not installed (xvfb, freerdp2-shadow-x11)";
            return;
        }
        server = new ShadowServer;
        if (!server->start(nla)) failReason = server->startFailure();
    }
    void stop() {
        if (server) server->stopAll();
        delete server;
        server = nullptr;
    }
};

}  // namespace zorv::rdptest
