// The X11 backends of the session's desktop checks: capture is possible when the X display opens
// and offers MIT-SHM, input injection when it offers XTest; the display is kept awake by
// suspending the X screensaver (which also holds off DPMS blanking) for as long as an assertion
// is held.

// Our headers first: Xlib's macros (None, Status, Bool) would rename their words.
#include "Platform/DesktopCallLane.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Session/SessionMedia.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// The answers come from what was last seen, so that a check never waits on the X server (the host's
// status asks several times a second, on the runtime's thread). One connection, kept on a lane of
// its own, looks again when an answer is older than kLookAgainAfter: a live connection answers
// from what the server offered when it was opened (that never changes while it runs) after reading
// whether the server has gone, which waits for nothing; a gone one is opened anew. A stopped server
// holds up only that lane, and the answers stay as they were. The first answer waits for the first
// look (kFirstLookWait at most): before it, there is nothing to answer from, and "not granted" would
// refuse a pair request that comes in as the host starts.
class X11HostPermissions final : public HostPermissions {
public:
    explicit X11HostPermissions(std::string displayName)
        : looks_(std::make_shared<Looks>()), lane_(std::make_shared<DesktopCallLane>("X permissions", 1)) {
        looks_->displayName = std::move(displayName);
        lookAgainIfOld();
    }
    bool screenCaptureGranted() override {
        lookAgainIfOld();
        awaitFirstLook();
        return looks_->capture.load();
    }
    bool accessibilityGranted() override {
        lookAgainIfOld();
        awaitFirstLook();
        return looks_->input.load();
    }

private:
    static constexpr std::chrono::milliseconds kLookAgainAfter{1000};
    // A server that stands still from the start holds the first answer this long, once.
    static constexpr std::chrono::milliseconds kFirstLookWait = x11::XDisplayConnection::kAnswerWait;

    struct Looks {
        std::string displayName;
        std::atomic<bool> capture{false};
        std::atomic<bool> input{false};
        std::atomic<bool> looking{false};
        std::atomic<std::chrono::steady_clock::rep> lookedAt{0};
        std::mutex firstLookMutex;
        std::condition_variable firstLookDone;
        // The lane's own.
        DisplayPtr display;
        bool shm = false;
        bool xtest = false;

        void look() {
            if (display && !display.pump()) display.reset();
            if (!display) {
                display = openDisplay(displayName);
                int eventBase = 0, errorBase = 0, major = 0, minor = 0;
                shm = display && XShmQueryExtension(display.get());
                xtest = display && XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor);
            }
            capture = shm;
            input = xtest;
        }
    };

    void lookAgainIfOld() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto last = looks_->lookedAt.load();
        if (last != 0 && std::chrono::steady_clock::duration(now - last) < kLookAgainAfter) return;
        if (looks_->looking.exchange(true)) return;  // one look at a time: a stuck one is not joined
        const bool queued = lane_->submit([looks = looks_] {
            looks->look();
            {
                std::lock_guard lock(looks->firstLookMutex);
                looks->lookedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            }
            looks->firstLookDone.notify_all();
            looks->looking = false;
        });
        if (!queued) looks_->looking = false;
    }

    // Only the first answer waits; the later ones answer from what was last seen, looked at or not.
    void awaitFirstLook() {
        if (firstAnswered_.exchange(true)) return;
        std::unique_lock lock(looks_->firstLookMutex);
        looks_->firstLookDone.wait_for(lock, kFirstLookWait, [this] { return looks_->lookedAt.load() != 0; });
    }

    std::shared_ptr<Looks> looks_;
    std::shared_ptr<DesktopCallLane> lane_;
    std::atomic<bool> firstAnswered_{false};
};

// The screensaver's suspension, through one connection kept on a lane of its own: a server that
// stands still holds up that lane only. An assertion waits for the server a moment at most (not at
// all while an earlier call still waits on it) and is refused without its answer (a suspension made
// after that is undone at once); user activity and releases are queued in order and done as the
// server answers.
class X11DisplayWake final : public DisplayWake {
public:
    explicit X11DisplayWake(std::string displayName) : server_(std::make_shared<Server>()) {
        server_->displayName = std::move(displayName);
    }

    Result<std::uint32_t, int> declareUserActivity(const std::string&) override {
        std::lock_guard lock(mutex_);
        if (!lane_.submit([server = server_] { server->declareActivity(); })) return fail(kNotAnswered);
        return ++nextActivity_;
    }
    Result<std::uint32_t, int> createNoDisplaySleepAssertion(const std::string&) override {
        const auto suspended = callWithinUnlessStuck<int>(
            lane_, kAnswerWait, kAnswerWait, [server = server_] { return server->suspend(); },
            [server = server_](int late) {
                if (late == 0) server->resume();
            });
        if (!suspended) return fail(kNotAnswered);
        if (*suspended != 0) return fail(*suspended);
        std::lock_guard lock(mutex_);
        const auto id = ++nextAssertion_;
        held_.insert(id);
        return id;
    }
    int release(std::uint32_t assertionId) override {
        std::lock_guard lock(mutex_);
        if (!held_.erase(assertionId)) return -1;
        if (!lane_.submit([server = server_] { server->resume(); })) return kNotAnswered;
        return 0;
    }

private:
    static constexpr std::chrono::milliseconds kAnswerWait = x11::XDisplayConnection::kAnswerWait;
    // What is answered when the server did not answer in time, or too much waits on it.
    static constexpr int kNotAnswered = -3;

    // The lane's own.
    struct Server {
        std::string displayName;
        DisplayPtr display;

        // A connection whose server went away is replaced: the display may have come back.
        bool connect() {
            if (display.lost()) display.reset();
            if (!display) display = openDisplay(displayName);
            return static_cast<bool>(display);
        }
        void declareActivity() {
            if (!connect()) return;
            XResetScreenSaver(display.get());
            XForceScreenSaver(display.get(), ScreenSaverReset);
            XFlush(display.get());
        }
        // Suspensions nest in the server; one per assertion keeps release() symmetric.
        int suspend() {
            if (!connect()) return -1;
            int eventBase = 0, errorBase = 0;
            if (!XScreenSaverQueryExtension(display.get(), &eventBase, &errorBase)) return -2;
            XScreenSaverSuspend(display.get(), True);
            XFlush(display.get());
            return 0;
        }
        void resume() {
            if (!display) return;
            XScreenSaverSuspend(display.get(), False);
            XFlush(display.get());
        }
    };

    std::shared_ptr<Server> server_;
    std::mutex mutex_;
    std::uint32_t nextActivity_ = 0;
    std::uint32_t nextAssertion_ = 0;
    std::set<std::uint32_t> held_;
    // Last: dropped first; a call still waiting on the server ends on its own.
    DesktopCallLane lane_{"X display wake", 16};
};
}  // namespace

std::shared_ptr<HostPermissions> makeX11HostPermissions(std::string displayName) {
    return std::make_shared<X11HostPermissions>(std::move(displayName));
}

std::shared_ptr<DisplayWake> makeX11DisplayWake(std::string displayName) {
    return std::make_shared<X11DisplayWake>(std::move(displayName));
}

}  // namespace zorv
