// Virtual displays as RandR 1.5 monitors of the host's own X screen: a monitor of the display's
// pixel size is added to the right of the screen's monitors, the screen grown to hold it where it
// does not already (as `xrandr --fb` grows it), so that windows can be moved onto it and input and
// the cursor reach it like any monitor. The capture reads that rectangle of the screen. Removing
// the display deletes the monitor and puts the screen back to its size before the first growth;
// that size is kept on the root window, so a host starting after a crash puts it back too, and so
// does the restore form of a host that ended while its X server stood still (DesktopRestore).
//
// A server whose screen cannot grow that far (Xvfb's largest screen is its starting one) refuses
// the display; the caller then falls back to a private server. X has no HiDPI modes: those are
// refused too, and the manager's plain pixel mode is taken. One X connection, used on a thread of
// its own (RandrHost says why); errors of its requests are caught on that connection, never by the
// process-wide handler (Xlib's default one exits the process).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "Platform/DesktopCallLane.hpp"
#include "Platform/Logger.hpp"
#include "Platform/X11/X11Services.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Media/DesktopRestore.hpp"
#include "Zorv_Host/Media/PrivacyCurtainGeometry.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"
#include "Zorv_Host/Media/X11OverlayWindows.hpp"

// X11 headers last: their macros collide with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// For XESetError, the per-connection error hook; its min and max macros are not wanted.
#include <X11/Xlibint.h>
#undef min
#undef max
#include <X11/extensions/Xrandr.h>

namespace zorv {
namespace {

// The screen size before the host first grew it, as two CARDINALs on the root window.
constexpr const char* kSavedSizeProperty = "_ZORV_VIRTUAL_SCREEN_SIZE";

// The error of the last failed request on the host's connection (0: none); set by the hook below,
// which keeps the error from reaching the process-wide handler, on the thread that made the request
// (the connection is used by one thread at a time).
thread_local int lastRequestError = 0;

int catchError(Display*, xError* error, XExtCodes*, int* ret) {
    lastRequestError = error->errorCode;
    *ret = 0;
    return 1;  // handled
}

struct MonitorsFree {
    void operator()(XRRMonitorInfo* m) const {
        if (m) XRRFreeMonitors(m);
    }
};

// The host screen's monitors as one X connection sees them, and the windows on them: what the
// virtual displays are made of. Used by one thread at a time: the one that makes it, then only
// RandrHost's lane.
class RandrMonitors {
public:
    // Removes the monitors whose names start with `leftovers` (every host's, or one ended host's)
    // and the screen growth they needed. `restore` hears whether this host has changed the screen
    // and not put it back yet (`displayName` is the display it names).
    explicit RandrMonitors(x11::XDisplayConnection connection, const std::string& leftovers = x11::kVirtualMonitorPrefix,
                           std::shared_ptr<DesktopRestore> restore = nullptr, std::string displayName = {})
        : connection_(std::move(connection)),
          d_(connection_.get()),
          root_(DefaultRootWindow(d_)),
          restore_(std::move(restore)),
          displayName_(std::move(displayName)) {
        XExtCodes* codes = XAddExtension(d_);
        if (codes) XESetError(d_, codes->extension, catchError);
        removeLeftovers(leftovers);
    }
    ~RandrMonitors() { windows_.forget(d_); }

    std::optional<DisplayId> create(const VirtualDisplayDescriptor& descriptor,
                                    const VirtualDisplayMode& mode) {
        if (mode.hiDPI || mode.pixelWidth <= 0 || mode.pixelHeight <= 0) return std::nullopt;
        // Beside every monitor the screen has (to their right, at the top).
        int right = 0;
        for (const auto& m : monitors()) right = std::max(right, m.x + m.width);
        const auto [width, height] = screenSize();
        const int needWidth = std::max(width, right + mode.pixelWidth),
                  needHeight = std::max(height, mode.pixelHeight);
        if (needWidth != width || needHeight != height) {
            int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
            XRRGetScreenSizeRange(d_, root_, &minWidth, &minHeight, &maxWidth, &maxHeight);
            if (needWidth > maxWidth || needHeight > maxHeight) {
                log_.info(
                    "the X screen cannot grow to {}x{} for a {}x{} monitor (screen {}x{}, largest {}x{})",
                    pub(needWidth), pub(needHeight), pub(mode.pixelWidth), pub(mode.pixelHeight), pub(width),
                    pub(height), pub(maxWidth), pub(maxHeight));
                return std::nullopt;
            }
            changing();
            if (!savedSize()) saveSize(width, height);
            if (!setScreenSize(needWidth, needHeight)) {
                log_.error("the X screen refused to grow to {}x{}", pub(needWidth), pub(needHeight));
                if (own_.empty()) putBack();
                return std::nullopt;
            }
        }
        const std::string name = std::string(x11::kVirtualMonitorPrefix) + std::to_string(getpid()) + "-" +
                                 std::to_string(++count_);
        std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitor(XRRAllocateMonitor(d_, 0));
        if (!monitor) return std::nullopt;
        monitor->name = XInternAtom(d_, name.c_str(), False);
        monitor->x = right;
        monitor->y = 0;
        monitor->width = mode.pixelWidth;
        monitor->height = mode.pixelHeight;
        monitor->mwidth = static_cast<int>(descriptor.widthMillimeters);
        monitor->mheight = static_cast<int>(descriptor.heightMillimeters);
        changing();
        lastRequestError = 0;
        XRRSetMonitor(d_, root_, monitor.get());
        XSync(d_, False);
        if (lastRequestError != 0) {
            log_.error("the X server refused the monitor {} (error {})", pub(name), pub(lastRequestError));
            if (own_.empty()) putBack();
            return std::nullopt;
        }
        own_.push_back(monitor->name);
        log_.info("virtual display {} is the monitor {} of the host's screen at {},0 ({}x{})",
                  pub(static_cast<DisplayId>(monitor->name)), pub(name), pub(right), pub(mode.pixelWidth),
                  pub(mode.pixelHeight));
        return static_cast<DisplayId>(monitor->name);
    }

    void remove(DisplayId id) {
        auto it = std::find(own_.begin(), own_.end(), static_cast<Atom>(id));
        if (it == own_.end()) return;
        own_.erase(it);
        XRRDeleteMonitor(d_, root_, static_cast<Atom>(id));
        XSync(d_, False);
        if (own_.empty()) putBack();
    }

    void removeAll() {
        for (const Atom name : std::vector<Atom>(own_.begin(), own_.end()))
            remove(static_cast<DisplayId>(name));
    }

    ScreenRect bounds(DisplayId id) {
        for (const auto& m : monitors())
            if (m.name == static_cast<Atom>(id))
                return ScreenRect{double(m.x), double(m.y), double(m.width), double(m.height)};
        return {};
    }

    std::set<DisplayId> online() {
        std::set<DisplayId> out;
        for (const auto& m : monitors())
            if (std::find(own_.begin(), own_.end(), m.name) != own_.end())
                out.insert(static_cast<DisplayId>(m.name));
        return out;
    }

    void moveCursor(ScreenPoint to) {
        XWarpPointer(d_, 0, root_, 0, 0, 0, 0, int(to.x), int(to.y));
        XFlush(d_);
    }

    std::optional<std::uint32_t> createWindow(ScreenRect frame, double alpha, bool curtain) {
        return windows_.create(d_, frame, alpha, curtain);
    }
    X11OverlayWindows& windows() { return windows_; }

private:
    struct Monitor {
        Atom name;
        int x, y, width, height;
    };

    std::vector<Monitor> monitors() {
        std::vector<Monitor> out;
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsFree> all(XRRGetMonitors(d_, root_, False, &count));
        for (int i = 0; all && i < count; ++i) {
            const auto& m = all.get()[i];
            out.push_back({m.name, m.x, m.y, m.width, m.height});
        }
        return out;
    }

    // The root window's size now (the connection's screen record is not updated on a resize).
    std::pair<int, int> screenSize() {
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(d_, root_, &root, &x, &y, &width, &height, &border, &depth);
        return {static_cast<int>(width), static_cast<int>(height)};
    }

    bool setScreenSize(int width, int height) {
        // The physical size grows with the pixels, so the screen keeps its resolution.
        const int screen = DefaultScreen(d_);
        const int mmWidth =
            std::max(1, DisplayWidthMM(d_, screen) * width / std::max(1, DisplayWidth(d_, screen)));
        const int mmHeight =
            std::max(1, DisplayHeightMM(d_, screen) * height / std::max(1, DisplayHeight(d_, screen)));
        lastRequestError = 0;
        XRRSetScreenSize(d_, root_, width, height, mmWidth, mmHeight);
        XSync(d_, False);
        return lastRequestError == 0 && screenSize() == std::pair{width, height};
    }

    std::optional<std::pair<int, int>> savedSize() {
        const Atom property = XInternAtom(d_, kSavedSizeProperty, False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::pair<int, int>> out;
        if (XGetWindowProperty(d_, root_, property, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            type == XA_CARDINAL && format == 32 && items == 2) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            out = std::pair{static_cast<int>(values[0]), static_cast<int>(values[1])};
        }
        if (data) XFree(data);
        return out;
    }

    void saveSize(int width, int height) {
        const unsigned long values[2] = {static_cast<unsigned long>(width),
                                         static_cast<unsigned long>(height)};
        XChangeProperty(d_, root_, XInternAtom(d_, kSavedSizeProperty, False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(values), 2);
        XSync(d_, False);
    }

    // About to change the screen: until putBack(), the screen is not as the host found it.
    void changing() {
        if (restore_) restore_->monitorsMade(displayName_);
    }
    // The last monitor gone: the screen back at its size, as the host found it.
    void putBack() {
        restoreScreenSize();
        if (restore_) restore_->monitorsRemoved(displayName_);
    }

    // Back to the size before the first growth, when nothing else lies beyond it now. The record of
    // that size goes once the screen is back at it, and not before: while a monitor of another host
    // keeps the screen grown, whoever removes the last one still finds the size to go back to.
    void restoreScreenSize() {
        const auto saved = savedSize();
        if (!saved) return;
        const auto [width, height] = screenSize();
        if (std::pair{width, height} != *saved) {
            for (const auto& m : monitors())
                if (m.x + m.width > saved->first || m.y + m.height > saved->second) {
                    log_.info("the X screen stays at {}x{}: a monitor lies beyond its earlier {}x{}",
                              pub(width), pub(height), pub(saved->first), pub(saved->second));
                    return;
                }
            if (!setScreenSize(saved->first, saved->second)) {
                log_.error("the X screen could not be put back to {}x{}", pub(saved->first),
                           pub(saved->second));
                return;
            }
            log_.info("the X screen is back at {}x{}", pub(saved->first), pub(saved->second));
        }
        XDeleteProperty(d_, root_, XInternAtom(d_, kSavedSizeProperty, False));
        XSync(d_, False);
    }

    // Monitors an earlier host left (it crashed or was killed, or ended while its X server stood
    // still), and the screen growth they needed.
    void removeLeftovers(const std::string& prefix) {
        int removed = 0;
        for (const auto& m : monitors()) {
            char* name = XGetAtomName(d_, m.name);
            const bool ours = name && std::string(name).rfind(prefix, 0) == 0;
            if (name) XFree(name);
            if (!ours) continue;
            XRRDeleteMonitor(d_, root_, m.name);
            ++removed;
        }
        XSync(d_, False);
        if (removed > 0) log_.info("removed {} virtual-display monitors an earlier run left", pub(removed));
        restoreScreenSize();
    }

    Logger log_{"com.zorv.remote.host", "virtual-display"};
    // The host display going away leaves it lost: every request is dropped, every query fails.
    x11::XDisplayConnection connection_;
    Display* d_;
    Window root_;
    std::vector<Atom> own_;
    int count_ = 0;
    X11OverlayWindows windows_;
    std::shared_ptr<DesktopRestore> restore_;
    std::string displayName_;
};

// The virtual displays as monitors of the host's own X server, which may stand still (stopped,
// hung) at any time: the runtime asks, the monitors' connection waits, on a lane of its own. A call
// that wants an answer waits for it a moment at most (and not at all while an earlier one still
// waits on the server), then goes on without: a display not made (the caller falls back to a
// private server), bounds not known yet. The rest is queued in order and done as soon as the
// server runs again, whatever became of the session: a removed display's monitor goes, and the
// screen gets its size back, once the server answers. What a call made after its caller had stopped
// waiting is undone.
class RandrHost final : public VirtualDisplayHost {
public:
    RandrHost(x11::XDisplayConnection connection, std::shared_ptr<DesktopRestore> restore, std::string displayName)
        : monitors_(std::make_shared<RandrMonitors>(std::move(connection), x11::kVirtualMonitorPrefix,
                                                    std::move(restore), std::move(displayName))) {}
    ~RandrHost() override {
        // What is left goes with the host, while the server answers.
        if (lane_.submit([monitors = monitors_] { monitors->removeAll(); })) (void)settled(kRemovalWait);
    }

    bool available() override { return true; }

    std::optional<DisplayId> createDisplay(const VirtualDisplayDescriptor& descriptor,
                                           const VirtualDisplayMode& mode, double) override {
        auto made = call<std::optional<DisplayId>>(
            kAnswerWait,
            [monitors = monitors_, descriptor, mode] { return monitors->create(descriptor, mode); },
            [monitors = monitors_](std::optional<DisplayId> late) {
                if (late) monitors->remove(*late);
            });
        if (!made) log_.info("the X server did not answer in time: no monitor for a virtual display");
        return made.value_or(std::nullopt);
    }

    void removeDisplay(DisplayId id) override {
        if (!lane_.submit([monitors = monitors_, id] { monitors->remove(id); })) {
            log_.error("virtual display {} stays a monitor: too much waits on the X server", pub(id));
            return;
        }
        if (!settled(kRemovalWait))
            log_.info("the X server stands still: virtual display {} goes as it runs again", pub(id));
    }

    ScreenRect displayBounds(DisplayId id) override {
        return call<ScreenRect>(kAnswerWait, [monitors = monitors_, id] { return monitors->bounds(id); })
            .value_or(ScreenRect{});
    }

    std::set<DisplayId> onlineDisplayIDs() override {
        return call<std::set<DisplayId>>(kAnswerWait, [monitors = monitors_] { return monitors->online(); })
            .value_or(std::set<DisplayId>{});
    }

    // The host's own display: the screen source reaches the monitor without a connection of its own.
    std::string connection(DisplayId) override { return {}; }

    void moveCursor(DisplayId, ScreenPoint to) override {
        queue([to](RandrMonitors& monitors) { monitors.moveCursor(to); });
    }

    bool configureMirror(DisplayId) override { return false; }

    std::optional<std::uint32_t> createWindow(DisplayId, ScreenRect frame, double alpha,
                                              bool curtain) override {
        return call<std::optional<std::uint32_t>>(
                   kAnswerWait,
                   [monitors = monitors_, frame, alpha, curtain] {
                       return monitors->createWindow(frame, alpha, curtain);
                   },
                   [monitors = monitors_](std::optional<std::uint32_t> late) {
                       if (late) monitors->windows().close(*late);
                   })
            .value_or(std::nullopt);
    }
    void setWindowFrame(std::uint32_t window, ScreenRect frame) override {
        queue([window, frame](RandrMonitors& monitors) { monitors.windows().setFrame(window, frame); });
    }
    void setWindowAlpha(std::uint32_t window, double alpha) override {
        queue([window, alpha](RandrMonitors& monitors) { monitors.windows().setAlpha(window, alpha); });
    }
    void orderFront(std::uint32_t window) override {
        queue([window](RandrMonitors& monitors) { monitors.windows().orderFront(window); });
    }
    void drawCurtain(std::uint32_t window, const PrivacyCurtainGeometry& g, DisplayId displayID) override {
        queue([window, g, displayID](RandrMonitors& monitors) {
            monitors.windows().drawCurtain(window, g, displayID);
        });
    }
    void closeWindow(std::uint32_t window) override {
        queue([window](RandrMonitors& monitors) { monitors.windows().close(window); });
    }

private:
    // A server that does not answer holds the runtime this long once, as a session starts.
    static constexpr std::chrono::milliseconds kAnswerWait = x11::XDisplayConnection::kAnswerWait;
    // A removal that is not done by then is done once the server answers.
    static constexpr std::chrono::milliseconds kRemovalWait = x11::XDisplayConnection::kCloseWait;
    // Work queued while the server stands still: far more than sessions make meanwhile.
    static constexpr std::size_t kMaxWaiting = 256;

    // Runs `job` on the lane and waits for its value up to `limit`; not at all while the lane has
    // been stuck for longer than a live server takes (on a server that stands still).
    template <class T>
    std::optional<T> call(std::chrono::milliseconds limit, std::function<T()> job,
                          std::function<void(T)> late = nullptr) {
        return callWithinUnlessStuck<T>(lane_, kAnswerWait, limit, std::move(job), std::move(late));
    }
    // Whether everything queued so far was done within `limit`.
    bool settled(std::chrono::milliseconds limit) {
        return call<bool>(limit, [] { return true; }).has_value();
    }
    void queue(std::function<void(RandrMonitors&)> work) {
        if (!lane_.submit([monitors = monitors_, work = std::move(work)] { work(*monitors); }))
            log_.error("a virtual display's window change is dropped: too much waits on the X server");
    }

    Logger log_{"com.zorv.remote.host", "virtual-display"};
    std::shared_ptr<RandrMonitors> monitors_;
    // Last: dropped first, with what waits on it.
    DesktopCallLane lane_{"X screen monitors", kMaxWaiting};
};

// Displays of the first backend, or of the second where the first refuses one.
class FallbackHost final : public VirtualDisplayHost {
public:
    FallbackHost(std::shared_ptr<VirtualDisplayHost> primary, std::shared_ptr<VirtualDisplayHost> fallback)
        : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

    bool available() override {
        return (primary_ && primary_->available()) || (fallback_ && fallback_->available());
    }
    std::optional<DisplayId> createDisplay(const VirtualDisplayDescriptor& descriptor,
                                           const VirtualDisplayMode& mode, double refreshRate) override {
        for (const auto& host : {primary_, fallback_}) {
            if (!host || !host->available()) continue;
            if (auto id = host->createDisplay(descriptor, mode, refreshRate)) {
                owners_[*id] = host;
                return id;
            }
        }
        return std::nullopt;
    }
    void removeDisplay(DisplayId id) override {
        if (auto host = owner(id)) host->removeDisplay(id);
        owners_.erase(id);
    }
    ScreenRect displayBounds(DisplayId id) override {
        auto host = owner(id);
        return host ? host->displayBounds(id) : ScreenRect{};
    }
    std::set<DisplayId> onlineDisplayIDs() override {
        std::set<DisplayId> out;
        for (const auto& host : {primary_, fallback_})
            if (host) out.merge(host->onlineDisplayIDs());
        return out;
    }
    int startupDescriptor(DisplayId id) override {
        auto host = owner(id);
        return host ? host->startupDescriptor(id) : -1;
    }
    std::string connection(DisplayId id) override {
        auto host = owner(id);
        return host ? host->connection(id) : std::string();
    }
    void moveCursor(DisplayId id, ScreenPoint to) override {
        if (auto host = owner(id)) host->moveCursor(id, to);
    }
    bool configureMirror(DisplayId id) override {
        auto host = owner(id);
        return host && host->configureMirror(id);
    }
    std::optional<std::uint32_t> createWindow(DisplayId id, ScreenRect frame, double alpha,
                                              bool curtain) override {
        auto host = owner(id);
        if (!host) return std::nullopt;
        auto window = host->createWindow(id, frame, alpha, curtain);
        if (window) windows_[*window] = host;
        return window;
    }
    void setWindowFrame(std::uint32_t window, ScreenRect frame) override {
        if (auto host = windowOwner(window)) host->setWindowFrame(window, frame);
    }
    void setWindowAlpha(std::uint32_t window, double alpha) override {
        if (auto host = windowOwner(window)) host->setWindowAlpha(window, alpha);
    }
    void orderFront(std::uint32_t window) override {
        if (auto host = windowOwner(window)) host->orderFront(window);
    }
    void drawCurtain(std::uint32_t window, const PrivacyCurtainGeometry& g, DisplayId displayID) override {
        if (auto host = windowOwner(window)) host->drawCurtain(window, g, displayID);
    }
    void closeWindow(std::uint32_t window) override {
        if (auto host = windowOwner(window)) host->closeWindow(window);
        windows_.erase(window);
    }

private:
    std::shared_ptr<VirtualDisplayHost> owner(DisplayId id) const {
        auto it = owners_.find(id);
        return it == owners_.end() ? nullptr : it->second;
    }
    std::shared_ptr<VirtualDisplayHost> windowOwner(std::uint32_t window) const {
        auto it = windows_.find(window);
        return it == windows_.end() ? nullptr : it->second;
    }

    std::shared_ptr<VirtualDisplayHost> primary_;
    std::shared_ptr<VirtualDisplayHost> fallback_;
    std::map<DisplayId, std::shared_ptr<VirtualDisplayHost>> owners_;
    // Window ids are per X connection: the same number may come from both backends' servers only
    // after one closed it, so the latest owner is the right one.
    std::map<std::uint32_t, std::shared_ptr<VirtualDisplayHost>> windows_;
};

}  // namespace

namespace {
bool hasMonitors(Display* d) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
}
}  // namespace

std::shared_ptr<VirtualDisplayHost> makeRandrVirtualDisplayHost(const std::string& displayName,
                                                                std::shared_ptr<DesktopRestore> restore) {
    auto connection = x11::XDisplayConnection::open(displayName);
    if (!connection || !hasMonitors(connection.get())) return nullptr;
    return std::make_shared<RandrHost>(std::move(connection), std::move(restore), displayName);
}

bool removeMonitorsOfHost(const std::string& display, pid_t host) {
    // Waits for the server however long it stands still: the restore form is bounded as a whole.
    auto connection = x11::XDisplayConnection::open(display);
    if (!connection) return false;
    if (!hasMonitors(connection.get())) return true;
    // Making it removes them, and puts the screen's size back.
    const RandrMonitors monitors(std::move(connection),
                                 std::string(x11::kVirtualMonitorPrefix) + std::to_string(host) + "-");
    return true;
}

std::shared_ptr<VirtualDisplayHost> makeVirtualDisplayHostWithFallback(
    std::shared_ptr<VirtualDisplayHost> primary, std::shared_ptr<VirtualDisplayHost> fallback) {
    return std::make_shared<FallbackHost>(std::move(primary), std::move(fallback));
}

}  // namespace zorv
