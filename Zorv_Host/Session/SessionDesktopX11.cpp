// The X11 backends of the session's desktop checks: capture is possible when the X display opens
// and offers MIT-SHM, input injection when it offers XTest; the display is kept awake by
// suspending the X screensaver (which also holds off DPMS blanking) for as long as an assertion
// is held.

// Our headers first: Xlib's macros (None, Status, Bool) would rename their words.
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Session/SessionMedia.hpp"

#include <memory>
#include <mutex>
#include <set>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>

namespace zorv {

namespace {
using DisplayPtr = x11::XDisplayConnection;

DisplayPtr openDisplay(const std::string& name) {
    return x11::XDisplayConnection::open(name);
}

class X11HostPermissions final : public HostPermissions {
public:
    explicit X11HostPermissions(std::string displayName) : displayName_(std::move(displayName)) {}
    bool screenCaptureGranted() override {
        auto d = openDisplay(displayName_);
        return d && XShmQueryExtension(d.get());
    }
    bool accessibilityGranted() override {
        auto d = openDisplay(displayName_);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        return d && XTestQueryExtension(d.get(), &eventBase, &errorBase, &major, &minor);
    }

private:
    std::string displayName_;
};

class X11DisplayWake final : public DisplayWake {
public:
    explicit X11DisplayWake(std::string displayName) : displayName_(std::move(displayName)) {}

    Result<std::uint32_t, int> declareUserActivity(const std::string&) override {
        std::lock_guard lock(mutex_);
        if (!connect()) return fail(-1);
        XResetScreenSaver(display_.get());
        XForceScreenSaver(display_.get(), ScreenSaverReset);
        XFlush(display_.get());
        return ++nextActivity_;
    }
    Result<std::uint32_t, int> createNoDisplaySleepAssertion(const std::string&) override {
        std::lock_guard lock(mutex_);
        if (!connect()) return fail(-1);
        int eventBase = 0, errorBase = 0;
        if (!XScreenSaverQueryExtension(display_.get(), &eventBase, &errorBase)) return fail(-2);
        // Suspensions nest in the server; one per assertion keeps release() symmetric.
        XScreenSaverSuspend(display_.get(), True);
        XFlush(display_.get());
        const auto id = ++nextAssertion_;
        held_.insert(id);
        return id;
    }
    int release(std::uint32_t assertionId) override {
        std::lock_guard lock(mutex_);
        if (!held_.erase(assertionId) || !display_) return -1;
        XScreenSaverSuspend(display_.get(), False);
        XFlush(display_.get());
        return 0;
    }

private:
    // A connection whose server went away is replaced: the display may have come back.
    bool connect() {
        if (display_.lost()) display_.reset();
        if (!display_) display_ = openDisplay(displayName_);
        return static_cast<bool>(display_);
    }
    std::string displayName_;
    std::mutex mutex_;
    DisplayPtr display_;
    std::uint32_t nextActivity_ = 0;
    std::uint32_t nextAssertion_ = 0;
    std::set<std::uint32_t> held_;
};
}  // namespace

std::shared_ptr<HostPermissions> makeX11HostPermissions(std::string displayName) {
    return std::make_shared<X11HostPermissions>(std::move(displayName));
}

std::shared_ptr<DisplayWake> makeX11DisplayWake(std::string displayName) {
    return std::make_shared<X11DisplayWake>(std::move(displayName));
}

}  // namespace zorv
