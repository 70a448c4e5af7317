#include "rfb/VncServers.hpp"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "EndChild.hpp"

extern char** environ;

namespace zorv::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::string& logFile, int displayFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (displayFd >= 0) posix_spawn_file_actions_adddup2(&actions, displayFd, 3);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    // A polite end, so that an X server removes its socket and lock file; x11vnc's own SIGTERM
    // handler calls Xlib, and when the signal lands while x11vnc is inside Xlib it waits for ever.
    endChild(pid_);
}

bool waitForPort(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 300; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (ok) return true;
        ::poll(nullptr, 0, 100);  // the server is still starting: try again shortly
    }
    return false;
}

std::string readDisplay(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return {};
    char number[16] = {};
    const auto n = ::read(fd, number, sizeof number - 1);
    if (n <= 0) return {};
    std::string s(number, static_cast<std::size_t>(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return ":" + s;
}

int runOnDisplay(const std::string& display, const std::string& command) {
    const std::string line = "DISPLAY=" + display + " " + command;
    return std::system(line.c_str());
}

bool XvncServer::available() {
    return ::access("/usr/bin/Xvnc", X_OK) == 0 && ::access("/usr/bin/vncpasswd", X_OK) == 0;
}

XvncServer::XvncServer(const std::string& dir, std::uint16_t port, Security security) : port_(port) {
    const std::string passwordFile = dir + "/passwd";
    const std::string command =
        "printf '%s\\n' " + std::string(password) + " | /usr/bin/vncpasswd -f > '" + passwordFile + "'";
    if (std::system(command.c_str()) != 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    readyFd_ = fds[0];
    const bool none = security == Security::none;
    std::vector<std::string> args = {
        "/usr/bin/Xvnc", "-displayfd", "3",         "-rfbport",       std::to_string(port),
        "-localhost",    "-interface", "127.0.0.1", "-SecurityTypes", none ? "None" : "VncAuth"};
    if (!none) {
        args.push_back("-PasswordFile");
        args.push_back(passwordFile);
    }
    for (std::string a :
         {std::string("-geometry"), std::to_string(width) + "x" + std::to_string(height),
          std::string("-depth"), std::string("24"), std::string("-nolisten"), std::string("tcp")})
        args.push_back(std::move(a));
    process_ = std::make_unique<ChildProcess>(args, dir + "/xvnc.log", fds[1]);
    ::close(fds[1]);
}

XvncServer::~XvncServer() {
    if (readyFd_ >= 0) ::close(readyFd_);
}

bool XvncServer::waitReady() {
    if (!process_ || !process_->running()) return false;
    display_ = readDisplay(readyFd_);
    return !display_.empty() && waitForPort(port_);
}

bool X11vncServer::available() {
    return ::access("/usr/bin/x11vnc", X_OK) == 0 && ::access("/usr/bin/Xvfb", X_OK) == 0;
}

X11vncServer::X11vncServer(const std::string& dir, std::uint16_t port) : dir_(dir), port_(port) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    readyFd_ = fds[0];
    xvfb_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen",
                                                                "0", "320x240x24", "-nolisten", "tcp"},
                                       dir + "/xvfb.log", fds[1]);
    ::close(fds[1]);
}

X11vncServer::~X11vncServer() {
    if (readyFd_ >= 0) ::close(readyFd_);
}

bool X11vncServer::waitReady() {
    if (!xvfb_ || !xvfb_->running()) return false;
    display_ = readDisplay(readyFd_);
    if (display_.empty()) return false;
    x11vnc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/x11vnc", "-display", display_, "-rfbport", std::to_string(port_),
                                 "-localhost", "-nopw", "-forever", "-shared", "-quiet", "-noxdamage"},
        dir_ + "/x11vnc.log");
    return x11vnc_->running() && waitForPort(port_);
}

std::pair<int, int> pointerPosition(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {-1, -1};
    Window root = DefaultRootWindow(d), rootReturn = 0, child = 0;
    int rx = -1, ry = -1, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) rx = ry = -1;
    XCloseDisplay(d);
    return {rx, ry};
}

}  // namespace zorv::testing
