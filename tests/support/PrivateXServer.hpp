#pragma once
// An X server of a test's own (the server picks its display number): an Xvfb, whose screen cannot
// grow past its starting size, optionally with its one output's monitor narrowed to the left part
// of the screen so that the rest is room beside the monitors; or an Xvnc (TigerVNC), whose screen
// grows through RandR as a desktop's does. Ended with the object, or before it by kill().
// HeldDisplayNumber: a display number the test keeps for itself, also after its server is gone.
// Free of GoogleTest so that benchmarks can use it too.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <string>
#include <vector>

#include "EndChild.hpp"
#include "XScreenChecks.hpp"

namespace zorv::testing {

// A display number kept by the test while this lives: it holds the number's socket name in the
// abstract namespace (where X servers listen first, and clients look first), so that no X server
// can start on it, and clients go on to the number's socket file. A PrivateXServer given it
// listens on that file only; once that server is gone, nothing answers at the number until this
// goes, whatever X servers start on the machine meanwhile (another number is theirs).
class HeldDisplayNumber {
public:
    HeldDisplayNumber() {
        for (int number = 900; number < 1900 && fd_ < 0; ++number) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            std::memcpy(address.sun_path + 1, path.data(), path.size());  // sun_path[0] == 0: abstract
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            // A number with a lock file is some other server's (or was, and that one may come back).
            if (::access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) != 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
                fd_ = fd;
                number_ = number;
            } else {
                ::close(fd);
            }
        }
    }
    ~HeldDisplayNumber() {
        if (fd_ < 0) return;
        ::close(fd_);
        // What a server killed on it left behind.
        ::unlink(("/tmp/.X" + std::to_string(number_) + "-lock").c_str());
        ::unlink(("/tmp/.X11-unix/X" + std::to_string(number_)).c_str());
    }
    HeldDisplayNumber(const HeldDisplayNumber&) = delete;
    HeldDisplayNumber& operator=(const HeldDisplayNumber&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    // The X display name (":N").
    std::string name() const { return ":" + std::to_string(number_); }

private:
    int fd_ = -1;
    int number_ = -1;
};

class PrivateXServer {
public:
    enum class Kind { xvfb, xvnc };

    // `sharedMemory` false: an Xvfb without MIT-SHM, as some servers are. `held`: an Xvfb on that
    // display number (else the server picks a free one). `resets`: the server resets each time its
    // last client leaves, as an X server does by default (refusing connections for a moment).
    PrivateXServer(int width, int height, Kind kind = Kind::xvfb, bool sharedMemory = true,
                   const HeldDisplayNumber* held = nullptr, bool resets = false) {
        const char* program = kind == Kind::xvfb ? "Xvfb" : "Xvnc";
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string screen = size + "x24";
        const std::string heldName = held ? held->name() : "";
        std::vector<const char*> args = {program, "-displayfd", "5", "-nolisten", "tcp"};
        if (!resets) args.push_back("-noreset");
        if (held) {
            // Its socket file only: the abstract name is the holder's.
            for (const char* a : {heldName.c_str(), "-nolisten", "local"}) args.push_back(a);
        }
        if (kind == Kind::xvfb) {
            for (const char* a : {"-screen", "0", screen.c_str(), "+extension", "RANDR"}) args.push_back(a);
            if (!sharedMemory)
                for (const char* a : {"-extension", "MIT-SHM"}) args.push_back(a);
        } else {
            for (const char* a : {"-geometry", size.c_str(), "-depth", "24", "-SecurityTypes", "None", "-rfbport", "-1"})
                args.push_back(a);
        }
        args.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 5);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp(program, const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string digits;
        char buffer[16];
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            digits.append(buffer, static_cast<std::size_t>(n));
            if (digits.find('\n') != std::string::npos) {
                name_ = ":" + digits.substr(0, digits.find('\n'));
                break;
            }
        }
        ::close(fds[0]);
    }
    ~PrivateXServer() { kill(SIGTERM); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool started() const { return !name_.empty(); }
    // The X display name (":N").
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    // Ends the server now with `signal` (SIGKILL: as if it crashed) and reaps it.
    void kill(int signal) {
        if (pid_ <= 0) return;
        if (signal == SIGTERM) {
            endChild(pid_);
        } else {
            ::kill(pid_, signal);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // Gives the screen's output a monitor of width x height at the top left, leaving the rest of the
    // screen to the right free (XScreenChecks.hpp).
    bool narrowMonitor(int width, int height) const { return narrowOutputMonitor(name_, width, height); }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace zorv::testing
