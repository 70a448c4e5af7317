// Virtual displays as private Xvfb servers: one server per display, started with the display's
// pixel size, reached through the display number it reports on a pipe, and ended by its own pid.
// X has no HiDPI modes and cannot mirror a physical display onto another server: HiDPI modes are
// refused (the manager then falls back to the plain pixel mode) and mirroring reports failure.
// A server is tied to the host's life: it gets SIGTERM when the host's thread that started it ends
// (a host killed outright included), and carries the host's pid in its environment so that a later
// host can end one left behind all the same.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"
#include "Zorv_Host/Media/X11OverlayWindows.hpp"

// X11 headers last: their macros collide with other headers.
#include <X11/Xlib.h>
// For XESetError, the per-connection error hook; its min and max macros are not wanted.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace zorv {
namespace {

// The session command runs again whenever it ends (a terminal closed with Ctrl-D, a desktop
// logged out of), so the display is never left empty for the rest of the session; a command that
// keeps ending at once (three times in a row within a second of its start) is given up. The
// command is the script's first argument, run by a shell of its own exactly as it was given.
constexpr const char* kSessionLoop =
    "quick=0\n"
    "while [ \"$quick\" -lt 3 ]; do\n"
    "  start=$(date +%s%N)\n"
    "  /bin/sh -c \"$1\"\n"
    "  if [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 1000 ]; then quick=$((quick + 1)); else quick=0; fi\n"
    "  sleep 0.5\n"
    "done\n";

// Ids of virtual displays live apart from the ids of physical monitors (RandR output XIDs are small).
constexpr DisplayId kVirtualDisplayIdBase = 0x5A000000u;
// The environment entry naming the host process that started a private server.
constexpr const char* kOwnerVariable = "ZORV_VIRTUAL_DISPLAY_HOST";

void endProcess(pid_t pid, bool group) {
    kill(group ? -pid : pid, SIGTERM);
    // A stopped process (a server someone stopped) takes its SIGTERM once it runs again.
    kill(group ? -pid : pid, SIGCONT);
    // Xvfb and a session end within milliseconds of SIGTERM; one that does not is killed.
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 200 && !reaped; ++i) {
        reaped = waitpid(pid, &status, WNOHANG) == pid;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) {
        kill(group ? -pid : pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// A request about a window that has gone meanwhile fails: nothing to do about it, and the error must
// not reach the process-wide handler, which would end the host.
int ignoreError(Display*, xError*, XExtCodes*, int* ret) {
    *ret = 0;
    return 1;  // handled
}

// Without a window manager, X gives the keys to the window under the pointer, and a program's
// window opens at the size it asks for in the top-left corner: a click anywhere else on the picture,
// then typing, reaches nothing. So, on a private server where no window manager runs, a window that
// opens while no other is shown (the session's first, or the next once it closed) is made to fill
// the screen; windows opened beside it keep their place and size. Where the session runs a window
// manager (x-session-manager), it places every window itself. A thread of its own watches the
// server, on a connection of its own.
class FirstWindowFill {
public:
    explicit FirstWindowFill(const std::string& name) : connection_(x11::XDisplayConnection::open(name)) {
        Display* d = connection_.get();
        if (!d) return;
        if (XExtCodes* codes = XAddExtension(d)) XESetError(d, codes->extension, ignoreError);
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XFlush(d);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~FirstWindowFill() {
        // A server that stands still must not hold up the end: the connection is cut off first.
        connection_.cutOff();
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0) close(wake_);
    }
    FirstWindowFill(const FirstWindowFill&) = delete;
    FirstWindowFill& operator=(const FirstWindowFill&) = delete;

private:
    void run() {
        Display* d = connection_.get();
        for (;;) {
            while (!connection_.lost() && !connection_.wasCutOff() && XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(d) && !event.xmap.override_redirect)
                    fillIfAlone(d, event.xmap.window);
            }
            if (connection_.lost() || connection_.wasCutOff()) return;
            pollfd waits[2] = {{connection_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
            if (waits[1].revents != 0) return;
            // What the server sent (or its end) is read by the next XPending.
        }
    }

    static void fillIfAlone(Display* d, Window window) {
        const Window root = DefaultRootWindow(d);
        XWindowAttributes attributes{};
        // A window manager asks to place the root's windows itself.
        if (!XGetWindowAttributes(d, root, &attributes) || (attributes.all_event_masks & SubstructureRedirectMask))
            return;
        const int width = attributes.width, height = attributes.height;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, root, &rootReturn, &parent, &children, &count)) return;
        bool alone = true;
        for (unsigned i = 0; i < count && alone; ++i) {
            if (children[i] == window) continue;
            XWindowAttributes other{};
            alone = !XGetWindowAttributes(d, children[i], &other) || other.override_redirect ||
                    other.map_state != IsViewable;
        }
        if (children) XFree(children);
        if (!alone || !XGetWindowAttributes(d, window, &attributes)) return;
        const int border = attributes.border_width;
        XMoveResizeWindow(d, window, 0, 0, unsigned(std::max(1, width - 2 * border)),
                          unsigned(std::max(1, height - 2 * border)));
        XFlush(d);
    }

    x11::XDisplayConnection connection_;
    int wake_ = -1;
    std::thread thread_;
};

class XvfbHost final : public X11VirtualDisplayHost {
public:
    explicit XvfbHost(XvfbVirtualDisplayOptions options)
        : options_(std::move(options)), binary_(findProgram(options_.binary)) {}
    ~XvfbHost() override {
        while (!servers_.empty()) removeDisplay(servers_.begin()->first);
    }

    bool available() override { return !binary_.empty(); }

    std::optional<DisplayId> createDisplay(const VirtualDisplayDescriptor& descriptor,
                                           const VirtualDisplayMode& mode, double) override {
        if (binary_.empty() || mode.hiDPI || descriptor.maxPixelsWide <= 0 || descriptor.maxPixelsHigh <= 0)
            return std::nullopt;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        const std::string screen =
            std::to_string(mode.pixelWidth) + "x" + std::to_string(mode.pixelHeight) + "x24";
        // Tied to the thread that starts it, which the host's end ends; it says its display number on
        // descriptor 3 once it takes clients.
        auto started = startChild({
            .program = binary_,
            .arguments = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                          "+extension", "RANDR"},
            .environmentChanges = {std::string(kOwnerVariable) + "=" + std::to_string(getpid())},
            .streams = ChildSpec::Streams::discarded,
            .descriptor3 = fds[1],
            .endsWithStartingThread = true,
        });
        close(fds[1]);
        if (!started.ok()) {
            log_.error("could not start the private X server: {}", pub(started.error()));
            close(fds[0]);
            return std::nullopt;
        }
        const pid_t pid = *started;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        const DisplayId id = kVirtualDisplayIdBase + nextId_++;
        servers_[id] = Server{pid, fds[0], -1, {}, {}, -1, {}};
        return id;
    }

    void removeDisplay(DisplayId id) override {
        auto it = servers_.find(id);
        if (it == servers_.end()) return;
        Server& s = it->second;
        // Whoever talks to the server lets go first: a connection whose server goes away is an I/O error.
        if (s.number >= 0 && options_.removed) options_.removed(id);
        if (s.session > 0) endProcess(s.session, true);
        s.fill.reset();
        if (s.d) {
            windows_.forget(s.d.get());
            // The server is ended next: closing waits for nothing, even should it stand still.
            s.d.cutOff();
            s.d.reset();
        }
        if (s.readFd >= 0) close(s.readFd);
        if (s.pid > 0) endProcess(s.pid, false);
        servers_.erase(it);
    }

    ScreenRect displayBounds(DisplayId id) override {
        Display* d = connect(id);
        if (!d) return {};
        const int screen = DefaultScreen(d);
        return ScreenRect{0, 0, double(DisplayWidth(d, screen)), double(DisplayHeight(d, screen))};
    }

    std::set<DisplayId> onlineDisplayIDs() override {
        std::set<DisplayId> out;
        for (auto& [id, s] : servers_)
            if (connect(id)) out.insert(id);
        return out;
    }

    int startupDescriptor(DisplayId id) override {
        auto it = servers_.find(id);
        return it == servers_.end() ? -1 : it->second.readFd;
    }

    std::string connection(DisplayId id) override {
        auto it = servers_.find(id);
        return it == servers_.end() || it->second.number < 0 ? std::string()
                                                             : ":" + std::to_string(it->second.number);
    }

    void moveCursor(DisplayId id, ScreenPoint to) override {
        if (Display* d = connect(id)) {
            XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, int(to.x), int(to.y));
            XFlush(d);
        }
    }

    bool configureMirror(DisplayId) override { return false; }

    Display* displayFor(DisplayId id) override { return connect(id); }

private:
    struct Server {
        pid_t pid = -1;
        int readFd = -1;
        int number = -1;
        std::string digits;
        x11::XDisplayConnection d;
        pid_t session = -1;  // the session command's process group
        std::unique_ptr<FirstWindowFill> fill;
    };

    // The server's connection once it is up: it writes its display number when it accepts clients.
    // None once the server went away: the display is not online any more.
    Display* connect(DisplayId id) {
        auto it = servers_.find(id);
        if (it == servers_.end()) return nullptr;
        Server& s = it->second;
        // A server that ended (killed or crashed) is reaped here: it is not online, whether or not
        // its connection has noticed yet.
        if (s.pid > 0 && waitpid(s.pid, nullptr, WNOHANG) == s.pid) s.pid = -1;
        // So is a session command that was given up.
        if (s.session > 0 && waitpid(s.session, nullptr, WNOHANG) == s.session) {
            log_.error("the session command \"{}\" of virtual display {} keeps ending at once: the display stays empty",
                       pub(options_.sessionCommand), pub(id));
            s.session = -1;
        }
        if (s.pid < 0 || s.d.lost()) return nullptr;
        if (s.d) return s.d.get();
        if (s.number < 0) {
            char buf[32];
            ssize_t n = 0;
            while ((n = read(s.readFd, buf, sizeof buf)) > 0)
                s.digits.append(buf, static_cast<std::size_t>(n));
            if (s.digits.find('\n') == std::string::npos) return nullptr;
            s.number = std::atoi(s.digits.c_str());
            close(s.readFd);
            s.readFd = -1;
        }
        const std::string name = ":" + std::to_string(s.number);
        s.d = x11::XDisplayConnection::open(name);
        if (s.d) up(id, s, name);
        return s.d.get();
    }

    // The server answers for the first time: give it its session and tell who routes to it.
    void up(DisplayId id, Server& s, const std::string& name) {
        if (options_.sessionCommand.empty()) {
            log_.info(
                "virtual display {} is the private X server {}, with no session command: it shows an empty "
                "screen",
                pub(id), pub(name));
        } else {
            // Watching before the session starts: its first window is never missed.
            s.fill = std::make_unique<FirstWindowFill>(name);
            // In a process group of its own, so that the session and all it started end together.
            auto started = startChild({
                .program = "/bin/sh",
                .arguments = {"-c", kSessionLoop, "zorv-session", options_.sessionCommand},
                .environmentChanges = {"DISPLAY=" + name},
                .streams = ChildSpec::Streams::discarded,
                .group = ChildSpec::Group::ownProcessGroup,
                .endsWithStartingThread = true,
            });
            s.session = started.ok() ? *started : -1;
            if (!started.ok())
                log_.error("virtual display {}: could not start its session: {}", pub(id),
                           pub(started.error()));
            log_.info("virtual display {} is the private X server {}, running \"{}\"", pub(id), pub(name),
                      pub(options_.sessionCommand));
        }
        if (options_.online) options_.online(id, name);
    }

    Logger log_{"com.zorv.remote.host", "virtual-display"};
    XvfbVirtualDisplayOptions options_;
    std::string binary_;
    std::uint32_t nextId_ = 1;
    std::map<DisplayId, Server> servers_;
};

}  // namespace

std::shared_ptr<VirtualDisplayHost> makeXvfbVirtualDisplayHost(XvfbVirtualDisplayOptions options) {
    return std::make_shared<XvfbHost>(std::move(options));
}

std::string defaultVirtualSessionCommand() {
    for (const char* program : {"x-session-manager", "x-terminal-emulator"})
        if (!findProgram(program).empty()) return program;
    return {};
}

int removeStaleXvfbServers() {
    namespace fs = std::filesystem;
    int ended = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (stat(it->path().c_str(), &st) != 0 || st.st_uid != getuid()) continue;
        std::string comm;
        std::getline(std::ifstream(it->path() / "comm"), comm);
        if (comm != "Xvfb") continue;
        std::ifstream environment(it->path() / "environ");
        std::string entry, owner;
        const std::string key = std::string(kOwnerVariable) + "=";
        while (std::getline(environment, entry, '\0'))
            if (entry.rfind(key, 0) == 0) owner = entry.substr(key.size());
        if (owner.empty()) continue;  // not one of ours
        long parent = -1;
        std::ifstream status(it->path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0) parent = std::atol(line.c_str() + 5);
        // A private server is its host's child: once it has another parent, its host is gone.
        if (parent == std::atol(owner.c_str())) continue;
        if (kill(static_cast<pid_t>(std::stol(name)), SIGTERM) == 0) ++ended;
    }
    return ended;
}

}  // namespace zorv
