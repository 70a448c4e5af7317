#include "Platform/X11/XDisplayConnection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "Platform/Logger.hpp"

namespace zorv::x11 {

struct XDisplayConnection::Loss {
    std::atomic<bool> lost{false};
    std::atomic<bool> cut{false};
    std::string name;
};

namespace {

// The displays opened here, counted: a display freed by one thread's close may come back from
// another thread's open under the same address before the first says it is gone.
class HostDisplays {
public:
    static HostDisplays& shared() {
        // Never destroyed: a thread may lose or close a connection while the program ends.
        static auto* displays = new HostDisplays;
        return *displays;
    }
    void add(Display* display) {
        std::lock_guard lock(mutex_);
        displays_.insert(display);
    }
    void remove(Display* display) {
        std::lock_guard lock(mutex_);
        if (const auto it = displays_.find(display); it != displays_.end()) displays_.erase(it);
    }
    bool contains(Display* display) {
        std::lock_guard lock(mutex_);
        return displays_.count(display) > 0;
    }

private:
    std::mutex mutex_;
    std::multiset<Display*> displays_;
};

// The process's handler before ours took its place: a library's (Qt's xcb platform prints and
// exits) or Xlib's default (which exits).
std::atomic<XIOErrorHandler> replacedHandler{nullptr};

// Xlib calls this first on any broken connection. For one of ours it returns, and Xlib goes on to
// that connection's own exit handler (markLost) in place of its default one, which exits. Any
// other connection is its owner's: it gets the handler ours replaced.
int reportBrokenConnection(Display* display) {
    if (HostDisplays::shared().contains(display)) return 0;
    if (const XIOErrorHandler replaced = replacedHandler.load()) return replaced(display);
    return 0;
}

// The X servers whose connections found them not answering as they closed, by display name, and
// when they last did. A program's end closes its connections to a server one after the other: only
// the first waits for one that stands still. Forgotten once a close sees an answer, or
// kQuietRemembered after the last close that saw none.
class QuietXServers {
public:
    static QuietXServers& shared() {
        // Never destroyed: a thread may close a connection while the program ends.
        static auto* servers = new QuietXServers;
        return *servers;
    }
    bool quietLately(const std::string& name) {
        std::lock_guard lock(mutex_);
        const auto it = since_.find(name);
        return it != since_.end() && std::chrono::steady_clock::now() - it->second < kQuietRemembered;
    }
    void quiet(const std::string& name) {
        std::lock_guard lock(mutex_);
        since_[name] = std::chrono::steady_clock::now();
    }
    void answered(const std::string& name) {
        std::lock_guard lock(mutex_);
        since_.erase(name);
    }

private:
    static constexpr std::chrono::seconds kQuietRemembered{2};
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> since_;
};

// A connection of XCB's own to the server, made (as XOpenDisplay makes its own) without any of
// libX11's locks; closed with the object.
class Probe {
public:
    explicit Probe(const std::string& name)
        : connection_(xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr)) {}
    ~Probe() { xcb_disconnect(connection_); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    // Whether the server took the connection and sent its set-up.
    bool answered() const { return xcb_connection_has_error(connection_) == 0; }

private:
    xcb_connection_t* connection_;
};

}  // namespace

// Then this connection's own handler, in place of the default one that exits. Xlib calls it with
// the display locked (as XLockDisplay does) by the thread that noticed, and keeps it locked once
// the handler returns: any other thread's next call on the connection, its close included, would
// wait for good. The lock is given back here, on that thread.
void XDisplayConnection::markLost(Display* display, void* data) {
    XUnlockDisplay(display);
    auto* loss = static_cast<Loss*>(data);
    if (!loss->lost.exchange(true) && !loss->cut.load())
        Logger{"com.zorv.remote.host", "x11"}.error("connection to X display {} lost", pub(loss->name));
}

void XDisplayConnection::claimIoErrorHandler() {
    static std::mutex claiming;
    std::lock_guard lock(claiming);
    const XIOErrorHandler previous = XSetIOErrorHandler(reportBrokenConnection);
    if (previous != reportBrokenConnection) replacedHandler = previous;
}

XDisplayConnection XDisplayConnection::open(const std::string& name) {
    // Xlib's handler is one per process, and whatever made the process's next X connection may
    // have put its own in place of ours since the last one (Qt's xcb platform does).
    claimIoErrorHandler();
    XDisplayConnection c;
    // XOpenDisplay keeps libX11's one lock for the whole process while it waits for the server's
    // answer, and every other thread's extension call (a monitor list, a region freed) on any server
    // takes that lock: one server that stands still would hold up the calls to all the others. XCB
    // connects without that lock: a server that stands still holds up only this thread, and Xlib
    // connects once it has answered. The probe stays connected until then: a server that resets as
    // its last client leaves must not do so in between.
    const Probe probe(name);
    if (!probe.answered()) return c;
    c.display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!c.display_) return c;
    c.loss_ = std::make_unique<Loss>();
    c.loss_->name = DisplayString(c.display_);
    XSetIOErrorExitHandler(c.display_, markLost, c.loss_.get());
    HostDisplays::shared().add(c.display_);
    return c;
}

XDisplayConnection::XDisplayConnection() = default;

XDisplayConnection::~XDisplayConnection() {
    reset();
}

XDisplayConnection::XDisplayConnection(XDisplayConnection&& other) noexcept
    : display_(other.display_), loss_(std::move(other.loss_)) {
    other.display_ = nullptr;
}

XDisplayConnection& XDisplayConnection::operator=(XDisplayConnection&& other) noexcept {
    if (this != &other) {
        reset();
        display_ = other.display_;
        loss_ = std::move(other.loss_);
        other.display_ = nullptr;
    }
    return *this;
}

bool XDisplayConnection::lost() const {
    return loss_ && loss_->lost.load();
}

std::string XDisplayConnection::name() const {
    return loss_ ? loss_->name : std::string();
}

int XDisplayConnection::fd() const {
    return display_ ? ConnectionNumber(display_) : -1;
}

bool XDisplayConnection::pump() {
    if (!display_ || lost()) return false;
    // Reading is what notices a closed connection; the events themselves are not wanted here.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
    return !lost();
}

void XDisplayConnection::cutOff() {
    if (!display_ || !loss_) return;
    loss_->cut = true;
    // Reading only: a write to a stopped server still lands in its socket, and none can raise SIGPIPE.
    ::shutdown(ConnectionNumber(display_), SHUT_RD);
}

bool XDisplayConnection::wasCutOff() const {
    return loss_ && loss_->cut.load();
}

bool XDisplayConnection::syncWithin(std::chrono::milliseconds limit) {
    if (!display_ || !loss_ || lost() || loss_->cut.load()) return false;
    // XSync would wait for its answer for good: a request of the connection's own, whose answer is
    // looked for without waiting, with a poll of the socket in between. Xlib's queued requests go
    // first, so that the answer says the server took them.
    xcb_connection_t* connection = XGetXCBConnection(display_);
    XFlush(display_);
    const auto probe = xcb_get_input_focus(connection);
    xcb_flush(connection);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection, probe.sequence, &reply, &error)) {
            std::free(reply);
            std::free(error);
            // A connection that broke on the way is Xlib's to notice (and report) on its next call.
            return xcb_connection_has_error(connection) == 0;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
    cutOff();
    return false;
}

void XDisplayConnection::reset() {
    // XCloseDisplay waits for the server to take what was sent, for good: a server that does not
    // answer is cut off first. Closing a lost or cut-off connection only frees it: nothing is sent.
    if (display_ && loss_ && !lost() && !loss_->cut.load()) {
        auto& servers = QuietXServers::shared();
        const bool quietLately = servers.quietLately(loss_->name);
        if (syncWithin(quietLately ? std::chrono::milliseconds(0) : kCloseWait)) {
            servers.answered(loss_->name);
        } else if (loss_->cut.load()) {  // not answered (rather than gone, which is a loss)
            if (!quietLately)
                Logger{"com.zorv.remote.host", "x11"}.info(
                    "X display {} did not answer within {} ms: its connections close without waiting for it",
                    pub(loss_->name), pub(kCloseWait.count()));
            servers.quiet(loss_->name);
        }
    }
    if (display_) {
        // Ours until closed: the close itself may be what finds the connection broken.
        XCloseDisplay(display_);
        HostDisplays::shared().remove(display_);
    }
    display_ = nullptr;
    loss_.reset();
}

}  // namespace zorv::x11
