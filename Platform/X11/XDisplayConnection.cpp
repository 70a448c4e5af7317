#include "Platform/X11/XDisplayConnection.hpp"

#include <sys/socket.h>

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

#include "Platform/Logger.hpp"

namespace zorv::x11 {

struct XDisplayConnection::Loss {
    std::atomic<bool> lost{false};
    std::atomic<bool> cut{false};
    std::string name;
};

namespace {

// Xlib calls this first on any broken connection; its default prints and exits the process.
int reportBrokenConnection(Display*) {
    return 0;
}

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

XDisplayConnection XDisplayConnection::open(const std::string& name) {
    // Xlib's handler is one per process: set once, before the first connection exists.
    static std::once_flag installed;
    std::call_once(installed, [] { XSetIOErrorHandler(reportBrokenConnection); });
    XDisplayConnection c;
    c.display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!c.display_) return c;
    c.loss_ = std::make_unique<Loss>();
    c.loss_->name = DisplayString(c.display_);
    XSetIOErrorExitHandler(c.display_, markLost, c.loss_.get());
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

void XDisplayConnection::reset() {
    // Closing a lost connection only frees it: nothing is sent.
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    loss_.reset();
}

}  // namespace zorv::x11
