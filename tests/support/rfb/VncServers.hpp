#pragma once
// Real VNC servers for interoperability tests, on loopback ports and private X displays: TigerVNC's
// Xvnc (VNC authentication or None) and x11vnc serving a private Xvfb. Each is killed with its
// object. Tests that need one skip themselves loudly where it is not installed.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorv::testing {

// A child process started with posix_spawn, terminated and reaped with the object.
class ChildProcess {
public:
    ChildProcess() = default;
    // stdout and stderr go to `logFile`; `displayFd`, when given, is the write end passed as fd 3.
    ChildProcess(const std::vector<std::string>& args, const std::string& logFile, int displayFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// True once a TCP connection to 127.0.0.1:port succeeds (within about 30 s).
bool waitForPort(std::uint16_t port);
// A display number that a server wrote to `fd` (its -displayfd), as ":N"; empty after 30 s.
std::string readDisplay(int fd);
// Runs a command line with DISPLAY set; its exit status.
int runOnDisplay(const std::string& display, const std::string& command);

class XvncServer {
public:
    enum class Security { vncAuth, none };
    static constexpr const char* password = "zorvtest";
    static constexpr std::uint16_t width = 320;
    static constexpr std::uint16_t height = 240;

    static bool available();
    XvncServer(const std::string& dir, std::uint16_t port, Security security = Security::vncAuth);
    ~XvncServer();
    XvncServer(const XvncServer&) = delete;
    XvncServer& operator=(const XvncServer&) = delete;

    // True once the server has named its display and accepts connections on its RFB port.
    bool waitReady();
    const std::string& display() const { return display_; }

private:
    std::uint16_t port_;
    int readyFd_ = -1;
    std::string display_;
    std::unique_ptr<ChildProcess> process_;
};

// x11vnc without a password (security type None) on a private Xvfb of 320 × 240.
class X11vncServer {
public:
    static bool available();
    X11vncServer(const std::string& dir, std::uint16_t port);
    ~X11vncServer();
    X11vncServer(const X11vncServer&) = delete;
    X11vncServer& operator=(const X11vncServer&) = delete;

    bool waitReady();
    const std::string& display() const { return display_; }

private:
    std::string dir_;
    std::uint16_t port_;
    int readyFd_ = -1;
    std::string display_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> x11vnc_;
};

// The X pointer's position on a display, or (-1, -1) when it cannot be asked.
std::pair<int, int> pointerPosition(const std::string& display);

}  // namespace zorv::testing
