// Virtual displays as private Xvfb servers: one server per display, started with the display's
// pixel size, reached through the display number it reports on a pipe, and ended by its own pid.
// X has no HiDPI modes and cannot mirror a physical display onto another server: HiDPI modes are
// refused (the manager then falls back to the plain pixel mode) and mirroring reports failure.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Media/PrivacyCurtainGeometry.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"

// X11 headers last: their macros collide with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace zorv {
namespace {

// Ids of virtual displays live apart from the ids of physical monitors (RandR output XIDs are small).
constexpr DisplayId kVirtualDisplayIdBase = 0x5A000000u;

bool onPath(const std::string& binary) {
    if (binary.find('/') != std::string::npos) return access(binary.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= all.size()) {
        const auto end = std::min(all.find(':', start), all.size());
        const std::string candidate = all.substr(start, end - start) + "/" + binary;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

unsigned long pixel(const CurtainColor& c, const CurtainColor& under = PrivacyCurtainGeometry::kBackground) {
    // Translucent colours are blended over the background: X core drawing has no alpha.
    auto channel = [&](double top, double bottom) {
        return static_cast<unsigned long>(std::lround(255 * (top * c.alpha + bottom * (1 - c.alpha))));
    };
    return (channel(c.red, under.red) << 16) | (channel(c.green, under.green) << 8) | channel(c.blue, under.blue);
}

class XvfbHost final : public VirtualDisplayHost {
public:
    explicit XvfbHost(std::string binary) : binary_(std::move(binary)) {}
    ~XvfbHost() override {
        while (!servers_.empty()) removeDisplay(servers_.begin()->first);
    }

    bool available() override { return onPath(binary_); }

    std::optional<DisplayId> createDisplay(const VirtualDisplayDescriptor& descriptor, const VirtualDisplayMode& mode, double) override {
        if (mode.hiDPI || descriptor.maxPixelsWide <= 0 || descriptor.maxPixelsHigh <= 0) return std::nullopt;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec for fd 3
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string screen = std::to_string(mode.pixelWidth) + "x" + std::to_string(mode.pixelHeight) + "x24";
        std::vector<std::string> args = {binary_, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "+extension", "RANDR"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, binary_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return std::nullopt;
        }
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        const DisplayId id = kVirtualDisplayIdBase + nextId_++;
        servers_[id] = Server{pid, fds[0], -1, {}, {}};
        return id;
    }

    void removeDisplay(DisplayId id) override {
        auto it = servers_.find(id);
        if (it == servers_.end()) return;
        Server& s = it->second;
        s.d.reset();
        if (s.readFd >= 0) close(s.readFd);
        if (s.pid > 0) {
            kill(s.pid, SIGTERM);
            // Xvfb ends within milliseconds of SIGTERM; one that does not is killed.
            int status = 0;
            bool reaped = false;
            for (int i = 0; i < 200 && !reaped; ++i) {
                reaped = waitpid(s.pid, &status, WNOHANG) == s.pid;
                if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!reaped) {
                kill(s.pid, SIGKILL);
                waitpid(s.pid, &status, 0);
            }
        }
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

    std::string connection(DisplayId id) override {
        auto it = servers_.find(id);
        return it == servers_.end() || it->second.number < 0 ? std::string() : ":" + std::to_string(it->second.number);
    }

    void moveCursor(DisplayId id, ScreenPoint to) override {
        if (Display* d = connect(id)) {
            XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, int(to.x), int(to.y));
            XFlush(d);
        }
    }

    bool configureMirror(DisplayId) override { return false; }

    std::optional<std::uint32_t> createWindow(DisplayId id, ScreenRect frame, double alpha, bool curtain) override {
        Display* d = connect(id);
        if (!d) return std::nullopt;
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = curtain ? BlackPixel(d, DefaultScreen(d)) : WhitePixel(d, DefaultScreen(d));
        const Window w = XCreateWindow(d, DefaultRootWindow(d), int(frame.x), int(frame.y), unsigned(std::max(1.0, frame.width)),
                                       unsigned(std::max(1.0, frame.height)), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &attrs);
        // Pointer events go through to what lies beneath (an empty input shape needs XShape; an
        // override-redirect window that selects no input gets no keyboard focus either way).
        windows_[static_cast<std::uint32_t>(w)] = id;
        setAlpha(d, w, alpha);
        XMapRaised(d, w);
        XFlush(d);
        return static_cast<std::uint32_t>(w);
    }

    void setWindowFrame(std::uint32_t window, ScreenRect frame) override {
        if (Display* d = windowDisplay(window)) {
            XMoveResizeWindow(d, window, int(frame.x), int(frame.y), unsigned(std::max(1.0, frame.width)), unsigned(std::max(1.0, frame.height)));
            XFlush(d);
        }
    }
    void setWindowAlpha(std::uint32_t window, double alpha) override {
        if (Display* d = windowDisplay(window)) setAlpha(d, window, alpha);
    }
    void orderFront(std::uint32_t window) override {
        if (Display* d = windowDisplay(window)) {
            XRaiseWindow(d, window);
            XFlush(d);
        }
    }
    void closeWindow(std::uint32_t window) override {
        if (Display* d = windowDisplay(window)) {
            XDestroyWindow(d, window);
            XFlush(d);
        }
        windows_.erase(window);
    }

    void drawCurtain(std::uint32_t window, const PrivacyCurtainGeometry& g, DisplayId displayID) override {
        Display* d = windowDisplay(window);
        if (!d) return;
        GC gc = XCreateGC(d, window, 0, nullptr);
        auto fill = [&](const CurtainRect& r, const CurtainColor& c) {
            const CurtainRect t = r.flipped(g.height);
            XSetForeground(d, gc, pixel(c));
            XFillRectangle(d, window, gc, int(std::lround(t.x)), int(std::lround(t.y)), unsigned(std::max(0L, std::lround(t.width))),
                           unsigned(std::max(0L, std::lround(t.height))));
        };
        fill({0, 0, g.width, g.height}, PrivacyCurtainGeometry::kBackground);
        fill(g.topBand, PrivacyCurtainGeometry::kTopBand);
        fill(g.bottomBand, PrivacyCurtainGeometry::kBottomBand);
        fill(g.stripe, PrivacyCurtainGeometry::kStripe);
        // The square with rounded corners: two overlapping bars and four corner discs.
        const CurtainRect sq = g.square.flipped(g.height);
        const double r = PrivacyCurtainGeometry::kCornerRadius;
        XSetForeground(d, gc, pixel(PrivacyCurtainGeometry::kSquare));
        XFillRectangle(d, window, gc, int(sq.x + r), int(sq.y), unsigned(sq.width - 2 * r), unsigned(sq.height));
        XFillRectangle(d, window, gc, int(sq.x), int(sq.y + r), unsigned(sq.width), unsigned(sq.height - 2 * r));
        for (double cx : {sq.x, sq.x + sq.width - 2 * r})
            for (double cy : {sq.y, sq.y + sq.height - 2 * r}) XFillArc(d, window, gc, int(cx), int(cy), unsigned(2 * r), unsigned(2 * r), 0, 360 * 64);
        // Text in the server's default font, centred in its rectangle.
        auto text = [&](const std::string& s, const CurtainRect& rect, unsigned long colour) {
            const CurtainRect t = rect.flipped(g.height);
            XSetForeground(d, gc, colour);
            XFontStruct* font = XQueryFont(d, XGContextFromGC(gc));
            const int width = font ? XTextWidth(font, s.c_str(), int(s.size())) : 0;
            if (font) XFreeFontInfo(nullptr, font, 1);
            XDrawString(d, window, gc, int(t.x + (t.width - width) / 2), int(t.y + t.height / 2), s.c_str(), int(s.size()));
        };
        text(PrivacyCurtainGeometry::kTitle, g.titleRect, 0xFFFFFF);
        text(PrivacyCurtainGeometry::subtitle(displayID), g.subtitleRect, 0xD1D1D1);
        XFreeGC(d, gc);
        XFlush(d);
    }

private:
    struct Server {
        pid_t pid = -1;
        int readFd = -1;
        int number = -1;
        std::string digits;
        x11::XDisplayConnection d;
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
        if (s.pid < 0 || s.d.lost()) return nullptr;
        if (s.d) return s.d.get();
        if (s.number < 0) {
            char buf[32];
            ssize_t n = 0;
            while ((n = read(s.readFd, buf, sizeof buf)) > 0) s.digits.append(buf, static_cast<std::size_t>(n));
            if (s.digits.find('\n') == std::string::npos) return nullptr;
            s.number = std::atoi(s.digits.c_str());
            close(s.readFd);
            s.readFd = -1;
        }
        s.d = x11::XDisplayConnection::open(":" + std::to_string(s.number));
        return s.d.get();
    }
    Display* windowDisplay(std::uint32_t window) {
        auto it = windows_.find(window);
        return it == windows_.end() ? nullptr : connect(it->second);
    }
    static void setAlpha(Display* d, Window w, double alpha) {
        const unsigned long opacity = static_cast<unsigned long>(std::clamp(alpha, 0.0, 1.0) * 0xFFFFFFFFu);
        const Atom atom = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
        XChangeProperty(d, w, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);
        XFlush(d);
    }

    std::string binary_;
    std::uint32_t nextId_ = 1;
    std::map<DisplayId, Server> servers_;
    std::map<std::uint32_t, DisplayId> windows_;
};

}  // namespace

std::shared_ptr<VirtualDisplayHost> makeXvfbVirtualDisplayHost(std::string xvfbBinary) {
    return std::make_shared<XvfbHost>(std::move(xvfbBinary));
}

}  // namespace zorv
