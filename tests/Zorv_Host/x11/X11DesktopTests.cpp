// Injection, pointer, cursor and display list against a real X server, and their routing to the
// private X server of a virtual display (one that dies under them included); the permission
// checks' answers while the server stands still.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include "Platform/BrokenPipeSignal.hpp"
#include "Platform/ScrollWheelClicks.hpp"
#include "Platform/X11/PasteboardX11.hpp"
#include "Platform/X11/X11DesktopRouter.hpp"
#include "Platform/X11/X11Services.hpp"
#include "Platform/X11/XDisplayConnection.hpp"

#include "Zorv_Host/Media/CursorBroadcaster.hpp"
#include "Zorv_Host/Media/DisplayEnumerator.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"
#include "Zorv_Host/Session/SessionMedia.hpp"
#include "support/PrivateXServer.hpp"
#include "tests/Zorv_Host/x11/StandingStill.hpp"

// X11 headers last: their macros (None, Bool, Status) collide with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#undef CursorShape  // X.h names a query class this way; ours is a message

namespace zorv {
namespace {

// The host ignores SIGPIPE from its start, and the X code under test counts on that: a write to a
// server killed under it fails, instead of ending the program. This program does the same, before
// any of its tests starts a thread.
[[maybe_unused]] const bool kBrokenPipeIgnored = (BrokenPipeSignal::ignore(), true);

// What `read` gives once it gives `expected`, or what it gives at last after `limit`. The injector
// flushes its events to the X server but does not wait for them: a reader on another connection may
// ask before the server has handled them, all the more on a loaded machine.
template <class Read, class Value>
Value settled(Read read, const Value& expected, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Value value = read();
    while (!(value == expected) && std::chrono::steady_clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);  // the server's handling of another connection has nothing to wait on
        value = read();
    }
    return value;
}

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server (DISPLAY unset; install xvfb)";
        auto services = x11::connectX11Services();
        ASSERT_TRUE(services) << "cannot connect to the X server with XTest and XFixes";
        services_ = *services;
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
    }

    // A mapped window at the top-left corner that records the given events.
    Window mappedWindow(long events) {
        Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 400, 300, 0, 0, 0);
        XSelectInput(dpy_, w, events | StructureNotifyMask);
        XMapWindow(dpy_, w);
        XEvent e;
        do XWindowEvent(dpy_, w, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        return w;
    }
    // An injector aimed at the first display, its pointer inside the window of mappedWindow().
    void aimIntoWindow(InputInjector& injector, DisplayLayout& layout) {
        auto displays = layout.displays();
        ASSERT_FALSE(displays.empty());
        injector.setTargetDisplayID(displays.front().id);
        injector.mouseMove(0.05, 0.05, std::nullopt, std::nullopt);
    }

    // A mapped, focused window that records key presses.
    Window focusedWindow() {
        Window w = mappedWindow(KeyPressMask);
        XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
        XSync(dpy_, False);
        return w;
    }

    // Key presses that arrive at w until the expected count (the X server delivers them in order).
    std::vector<XKeyEvent> keyPresses(Window w, std::size_t count) {
        std::vector<XKeyEvent> out;
        while (out.size() < count) {
            XEvent e;
            XWindowEvent(dpy_, w, KeyPressMask, &e);
            out.push_back(e.xkey);
        }
        return out;
    }

    x11::X11Services services_;
    Display* dpy_ = nullptr;
};

TEST_F(X11Desktop, AbsoluteMoveLandsOnTheMatchingPixel) {
    auto displays = services_.displays->displays();
    ASSERT_FALSE(displays.empty());
    InputInjector injector(services_.input, std::make_shared<HostDisplayCoordinates>(services_.displays));
    injector.setTargetDisplayID(displays.front().id);
    injector.mouseMove(0.25, 0.5, std::nullopt, std::nullopt);
    const auto pointer = [this] {
        Window root, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return std::pair{rx, ry};
    };
    EXPECT_EQ(settled(pointer, std::pair{320, 400}), (std::pair{320, 400}));
    EXPECT_EQ(services_.displays->pointerLocation(), (ScreenPoint{320, 400}));
}

TEST_F(X11Desktop, MacKeyCodeZeroWithShiftTypesCapitalA) {
    Window w = focusedWindow();
    InputInjector injector(services_.input, std::make_shared<HostDisplayCoordinates>(services_.displays));
    injector.key(0, true, 0x20000);
    injector.key(0, false, 0x20000);
    injector.key(0, true, 0);
    injector.key(0, false, 0);
    auto presses = keyPresses(w, 3);  // Shift, then "a" with Shift held, then "a" alone
    std::string typed;
    for (auto& k : presses) {
        char buf[8] = {};
        KeySym sym;
        int n = XLookupString(&k, buf, sizeof buf, &sym, nullptr);
        typed.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(typed, "Aa");
    XDestroyWindow(dpy_, w);
}

TEST_F(X11Desktop, TextIsTypedIncludingCharactersWithoutAKey) {
    Window w = focusedWindow();
    InputInjector injector(services_.input, std::make_shared<HostDisplayCoordinates>(services_.displays));
    injector.text("Hi\xF0\x9F\x98\x80");
    auto presses = keyPresses(w, 4);  // H (with Shift: Shift press + H), i, emoji
    XEvent mapping;
    while (XCheckTypedEvent(dpy_, MappingNotify, &mapping)) XRefreshKeyboardMapping(&mapping.xmapping);
    std::vector<KeySym> syms;
    for (auto& k : presses) syms.push_back(XLookupKeysym(&k, (k.state & ShiftMask) ? 1 : 0));
    EXPECT_EQ(syms[1], static_cast<KeySym>('H'));
    EXPECT_EQ(syms[2], static_cast<KeySym>('i'));
    EXPECT_EQ(syms[3], static_cast<KeySym>(0x0101F600));
    XDestroyWindow(dpy_, w);
}

TEST_F(X11Desktop, ButtonsAndScrollClicksReachTheWindowUnderThePointer) {
    Window w = mappedWindow(ButtonPressMask | ButtonReleaseMask);
    XEvent e;
    InputInjector injector(services_.input, std::make_shared<HostDisplayCoordinates>(services_.displays));
    aimIntoWindow(injector, *services_.displays);
    if (HasFatalFailure()) return;

    // Buttons: 0 is the left button (X 1), 1 the right (X 3), any other the middle (X 2).
    for (std::int64_t button : {0, 1, 2, 7}) {
        injector.mouseButton(button, true);
        injector.mouseButton(button, false);
    }
    // Scrolling: 10 px make one click; positive vertical is up (X 4), negative down (5); positive
    // horizontal is left (6), negative right (7). What is left over is kept for the next scroll.
    injector.scroll(0, 25);   // two clicks up, 5 px kept
    injector.scroll(0, 5);    // the kept 5 px make a third
    injector.scroll(0, -10);  // one click down
    injector.scroll(10, 0);   // one click left
    injector.scroll(-24, 0);  // two clicks right
    injector.scroll(0, 4);    // not yet a click

    const std::vector<unsigned> expected = {1, 3, 2, 2, 4, 4, 4, 5, 6, 7, 7};
    std::vector<unsigned> pressed;
    while (pressed.size() < expected.size()) {
        XWindowEvent(dpy_, w, ButtonPressMask | ButtonReleaseMask, &e);
        if (e.type == ButtonPress) {
            pressed.push_back(e.xbutton.button);
            XWindowEvent(dpy_, w, ButtonReleaseMask, &e);  // every press is released at once
            EXPECT_EQ(e.xbutton.button, pressed.back());
        }
    }
    EXPECT_EQ(pressed, expected);
    XSync(dpy_, False);
    EXPECT_FALSE(XCheckWindowEvent(dpy_, w, ButtonPressMask, &e)) << "an extra press of button " << e.xbutton.button;
    XDestroyWindow(dpy_, w);
}

// A peer's scroll of two billion pixels is one flick of the wheel, and a flood of them is a
// second's worth of clicks: the poster never spends millions of X requests on one message.
TEST_F(X11Desktop, HugeScrollsBecomeABoundedNumberOfClicks) {
    boost::asio::io_context io;
    auto clock = std::make_shared<VirtualClock>();
    auto services = x11::connectX11Services("", clock);
    ASSERT_TRUE(services);
    Window w = mappedWindow(ButtonPressMask);
    XEvent e;
    InputInjector injector(services->input, std::make_shared<HostDisplayCoordinates>(services->displays));
    aimIntoWindow(injector, *services->displays);
    if (HasFatalFailure()) return;

    constexpr int flick = ScrollWheelClicks::kMaxClicksPerScroll;
    constexpr int second = ScrollWheelClicks::kMaxClicksPerSecond;
    injector.scroll(0, 2e9);                               // one flick up
    injector.scroll(-2e9, 0);                              // one flick right
    for (int i = 0; i < 50; ++i) injector.scroll(0, 2e9);  // what is left of the second, up
    clock->advance(std::chrono::seconds(1), io);
    injector.scroll(0, -25);  // a new second: two clicks down

    std::map<unsigned, int> presses;
    const int expected = second + flick + 2;
    for (int n = 0; n < expected; ++n) {
        XWindowEvent(dpy_, w, ButtonPressMask, &e);
        ++presses[e.xbutton.button];
    }
    EXPECT_EQ(presses, (std::map<unsigned, int>{{4, second}, {5, 2}, {7, flick}}));
    XSync(dpy_, False);
    EXPECT_FALSE(XCheckWindowEvent(dpy_, w, ButtonPressMask, &e))
        << "an extra press of button " << e.xbutton.button;
    XDestroyWindow(dpy_, w);
}

TEST_F(X11Desktop, CursorImageFollowsTheRootWindowCursor) {
    Window root = DefaultRootWindow(dpy_);
    XWarpPointer(dpy_, None, root, 0, 0, 0, 0, 10, 10);
    XDefineCursor(dpy_, root, XCreateFontCursor(dpy_, XC_crosshair));
    XSync(dpy_, False);
    auto crosshair = services_.cursor->currentCursor();
    XDefineCursor(dpy_, root, XCreateFontCursor(dpy_, XC_hand2));
    XSync(dpy_, False);
    auto hand = services_.cursor->currentCursor();
    ASSERT_TRUE(crosshair && hand);
    EXPECT_EQ(crosshair->encodedImage.substr(1, 3), "PNG");
    EXPECT_GT(crosshair->pointWidth, 0);
    EXPECT_NE(crosshair->encodedImage, hand->encodedImage);

    // The broadcaster sends the root window's cursor and a new shape when it changes.
    boost::asio::io_context io;
    std::vector<ControlMessage> sent;
    auto displays = services_.displays->displays();
    CursorBroadcaster broadcaster(std::make_shared<SystemClock>(),
                                  std::make_shared<HostDisplayCoordinates>(services_.displays), services_.cursor,
                                  std::make_shared<NoTextFocusProbe>());
    broadcaster.setDisplayID(displays.front().id);
    broadcaster.start(io.get_executor(), [&](const ControlMessage& m) { sent.push_back(m); });
    broadcaster.tick();
    XDefineCursor(dpy_, root, XCreateFontCursor(dpy_, XC_crosshair));
    XSync(dpy_, False);
    broadcaster.tick();
    broadcaster.stop();
    std::vector<std::string> ids;
    for (auto& m : sent)
        if (auto shape = m.as<ControlMessage::CursorShape>()) ids.push_back(shape->id);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    auto hint = sent.front().is<ControlMessage::CursorHint>() ? sent.front() : sent.at(1);
    EXPECT_EQ(*hint.as<ControlMessage::CursorHint>(), (ControlMessage::CursorHint{10.0 / 1280, 10.0 / 800, true, false}));
}

TEST_F(X11Desktop, RandrMonitorsAreTheDisplayList) {
    const std::string display = std::getenv("DISPLAY");
    // Xvfb has one output covering the screen; split it into two monitors side by side.
    ASSERT_EQ(std::system(("xrandr -d " + display + " --setmonitor ZorvLeft 640/169x800/211+0+0 none").c_str()), 0);
    ASSERT_EQ(std::system(("xrandr -d " + display + " --setmonitor ZorvRight 640/169x800/211+640+0 none").c_str()), 0);
    auto displays = services_.displays->displays();
    std::vector<std::string> names;
    for (auto& d : displays) names.push_back(d.name);
    ASSERT_EQ(displays.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(displays[1].bounds, (ScreenRect{640, 0, 640, 800}));
    EXPECT_NE(displays[0].id, displays[1].id);
    EXPECT_EQ(services_.displays->bounds(displays[1].id), displays[1].bounds);
    int primaries = 0;
    for (auto& d : displays) primaries += d.isPrimary;
    EXPECT_EQ(primaries, 1);
    auto snapshot = DisplayEnumerator(services_.displays).snapshot(displays[0].id);
    ASSERT_EQ(snapshot.entries.size(), 3u);  // the virtual display, then the two monitors
    EXPECT_EQ(snapshot.entries[1].name, "ZorvLeft");
    EXPECT_EQ(snapshot.entries[2].widthPx, 640);
}


// Where the pointer of an X display is.
ScreenPoint pointerOf(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    XCloseDisplay(d);
    return ScreenPoint{double(rx), double(ry)};
}

// Where the pointer of an X display is once an injected move has reached it (or, after a while,
// wherever it is).
ScreenPoint pointerSettlesAt(const std::string& display, ScreenPoint expected) {
    return settled([&display] { return pointerOf(display); }, expected);
}

// Who owns CLIPBOARD on an X display.
bool ownsClipboard(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const bool owned = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)) != 0;
    XCloseDisplay(d);
    return owned;
}

using testing::onOwnThread;
using testing::StoppedServer;

// The root window's text property `name` on display `d`; empty when it has none.
std::string rootText(Display* d, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    std::string out;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 64, False, XA_STRING,
                           &type, &format, &count, &after, &value) == Success &&
        value)
        out.assign(reinterpret_cast<const char*>(value), count);
    if (value) XFree(value);
    return out;
}

// Closing a connection waits for its server to take what was sent on it: what a live server was
// sent just before is done once the close returns. A server that stands still (SIGSTOP) held the
// close for good; it holds it a moment at most now (and the next connection to it closes at once),
// and it serves as before once it runs again.
TEST(XDisplayConnectionClose, WaitsForALiveServerAndAMomentAtMostForOneThatStandsStill) {
    testing::PrivateXServer server(320, 200);
    ASSERT_TRUE(server.started());
    Display* reader = XOpenDisplay(server.name().c_str());
    ASSERT_NE(reader, nullptr);
    const std::string sent = "sent just before the close";
    {
        auto live = x11::XDisplayConnection::open(server.name());
        ASSERT_TRUE(live);
        XChangeProperty(live.get(), DefaultRootWindow(live.get()),
                        XInternAtom(live.get(), "ZORV_TEST_MARK", False), XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(sent.data()), static_cast<int>(sent.size()));
    }
    EXPECT_EQ(rootText(reader, "ZORV_TEST_MARK"), sent);

    auto first = std::make_shared<x11::XDisplayConnection>(x11::XDisplayConnection::open(server.name()));
    auto second = std::make_shared<x11::XDisplayConnection>(x11::XDisplayConnection::open(server.name()));
    ASSERT_TRUE(*first && *second);
    std::optional<StoppedServer> stopped(server.pid());
    ASSERT_TRUE(stopped->stopped);
    XNoOp(first->get());
    XNoOp(second->get());
    // Each close on a thread of its own, so that one that waits for good cannot hold the test.
    const auto closeTaking = [](std::shared_ptr<x11::XDisplayConnection> connection) {
        return onOwnThread([connection] {
            const auto t0 = std::chrono::steady_clock::now();
            connection->reset();
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         t0);
        });
    };
    auto firstClose = closeTaking(std::exchange(first, nullptr));
    ASSERT_EQ(firstClose.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the close waited on the stopped server";
    auto secondClose = closeTaking(std::exchange(second, nullptr));
    ASSERT_EQ(secondClose.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the close waited on the stopped server";
    std::cout << "closes with the server stopped took " << firstClose.get().count() << " ms, then "
              << secondClose.get().count() << " ms\n";
    stopped.reset();
    EXPECT_EQ(rootText(reader, "ZORV_TEST_MARK"), sent) << "the server does not serve once it runs again";
    XCloseDisplay(reader);
}

// Whether thread `tid` of this process waits in poll(), where a connect waits for the server's answer.
bool waitsInPoll(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    return in >> call && (call == SYS_poll || call == SYS_ppoll);
}

// A connection asked of a server that stands still (SIGSTOP) waits for it, and holds up nothing
// else: libX11 has one lock for the whole process, and a connect that kept it while it waited for
// the stopped server held every other thread's extension call (the monitor list, a region made and
// freed) on running servers too, until the stopped one ran again.
TEST(XDisplayConnectionOpen, AConnectToAServerThatStandsStillHoldsUpNoCallToAnother) {
    testing::PrivateXServer still(320, 200), running(320, 200);
    ASSERT_TRUE(still.started() && running.started());
    std::optional<StoppedServer> stopped(still.pid());
    ASSERT_TRUE(stopped->stopped);
    auto connecting = std::make_shared<std::atomic<pid_t>>(0);
    auto opened = onOwnThread([connecting, name = still.name()] {
        connecting->store(static_cast<pid_t>(::syscall(SYS_gettid)));
        return bool(x11::XDisplayConnection::open(name));
    });
    // Until that thread waits for the stopped server's answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(connecting->load() && waitsInPoll(connecting->load())) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(waitsInPoll(connecting->load())) << "the connect does not wait for the stopped server";

    const auto t0 = std::chrono::steady_clock::now();
    auto called = onOwnThread([name = running.name()] {
        auto connection = x11::XDisplayConnection::open(name);
        if (!connection) return -1;
        Display* d = connection.get();
        int count = -1;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count))
            XRRFreeMonitors(monitors);
        int event = 0, error = 0;
        if (!XFixesQueryExtension(d, &event, &error)) return -1;
        XFixesDestroyRegion(d, XFixesCreateRegion(d, nullptr, 0));
        XSync(d, False);
        return count;
    });
    const bool answered = called.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    std::cout << "a monitor list and a region on a running server, while a connect waits on a stopped one: "
              << (answered ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - t0)
                                                .count()) +
                                 " ms"
                           : std::string("not within 1 s"))
              << "\n";
    EXPECT_TRUE(answered) << "the call on the running server waited behind the connect to the stopped one";
    EXPECT_EQ(opened.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the connect did not wait for the stopped server";
    stopped.reset();
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(opened.get()) << "no connection once the server runs again";
    ASSERT_EQ(called.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(called.get(), 1);
}

// The host's display and a virtual display's private X server, each an Xvfb of the test's own,
// with the router over both. Members go in reverse order: every connection before the servers.
class X11DesktopRouting : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(start()) << "Xvfb did not start"; }

    static constexpr DisplayId kVirtual = 0x5A000001;
    testing::PrivateXServer host{800, 600}, virtualServer{640, 360};
    std::optional<x11::X11Services> hostServices;
    DisplayId hostDisplay = 0;
    std::shared_ptr<x11::X11DesktopRouter> router;
    std::shared_ptr<HostDisplayCoordinates> coordinates;
    std::unique_ptr<InputInjector> injector;
    std::shared_ptr<Pasteboard> clipboard;

    // Whether both servers answer and the private one is attached.
    bool start() {
        if (!host.started() || !virtualServer.started()) return false;
        hostServices = x11::connectX11Services(host.name());
        if (!hostServices) return false;
        hostDisplay = hostServices->displays->displays().front().id;
        router = x11::X11DesktopRouter::create(*hostServices, x11::connectPasteboard(host.name()));
        if (!router->attach(kVirtual, virtualServer.name())) return false;
        coordinates = std::make_shared<HostDisplayCoordinates>(router->displays());
        injector = std::make_unique<InputInjector>(router->input(), coordinates);
        clipboard = router->pasteboard();
        return true;
    }
};

TEST_F(X11DesktopRouting, InputPointerAndClipboardGoToTheXServerOfTheTargetDisplayAndNeverElsewhere) {
    // Aimed at the virtual display: its bounds are its own server's screen, and everything lands there.
    injector->setTargetDisplayID(kVirtual);
    EXPECT_EQ(router->displays()->bounds(kVirtual), (ScreenRect{0, 0, 640, 360}));
    injector->mouseMove(0.5, 0.5, std::nullopt, std::nullopt);
    EXPECT_EQ(pointerSettlesAt(virtualServer.name(), {320, 180}), (ScreenPoint{320, 180}));
    EXPECT_EQ(coordinates->normalizedCursorPosition(kVirtual), (ScreenPoint{0.5, 0.5}));
    clipboard->replaceContents(PasteboardType::string, "to the virtual display");
    EXPECT_TRUE(ownsClipboard(virtualServer.name()));
    EXPECT_FALSE(ownsClipboard(host.name()));
    EXPECT_NE(pointerOf(host.name()), (ScreenPoint{320, 180}));

    // Aimed at the host's own display: back there.
    injector->setTargetDisplayID(hostDisplay);
    injector->mouseMove(0.25, 0.25, std::nullopt, std::nullopt);
    EXPECT_EQ(pointerSettlesAt(host.name(), {200, 150}), (ScreenPoint{200, 150}));
    EXPECT_EQ(pointerOf(virtualServer.name()), (ScreenPoint{320, 180}));

    // Aimed at a virtual display that has gone (being rebuilt): nothing goes anywhere, not even
    // between two capture runs, when no display is aimed at.
    injector->setTargetDisplayID(kVirtual);
    router->detach(kVirtual);
    injector->setTargetDisplayID(std::nullopt);
    injector->mouseMove(0.9, 0.9, 50.0, 50.0);
    injector->mouseButton(0, true);
    injector->mouseButton(0, false);
    clipboard->replaceContents(PasteboardType::string, "nowhere");
    EXPECT_EQ(pointerOf(host.name()), (ScreenPoint{200, 150}));
    EXPECT_FALSE(ownsClipboard(host.name()));
    EXPECT_FALSE(router->routedPrivateDisplay());
}

// Xlib's own answer to a server that goes away is to end the process; the router's connections to
// a private server that dies (its input, pointer, cursor and clipboard) only fail their calls, none
// of which reaches the host's display, and the host's own services carry on.
TEST_F(X11DesktopRouting, PrivateServerThatDiesUnderTheRouterEndsNothingElse) {
    injector->setTargetDisplayID(kVirtual);
    injector->mouseMove(0.5, 0.5, std::nullopt, std::nullopt);
    ASSERT_EQ(pointerSettlesAt(virtualServer.name(), {320, 180}), (ScreenPoint{320, 180}));
    clipboard->replaceContents(PasteboardType::string, "before");
    const auto hostPointer = pointerOf(host.name());

    virtualServer.kill(SIGKILL);
    injector->mouseMove(0.9, 0.9, std::nullopt, std::nullopt);
    injector->mouseButton(0, true);
    injector->mouseButton(0, false);
    injector->key(0, true, 0);
    injector->key(0, false, 0);
    EXPECT_FALSE(router->cursor()->currentCursor());
    EXPECT_FALSE(router->displays()->pointerLocation());
    clipboard->replaceContents(PasteboardType::string, "after");
    EXPECT_FALSE(clipboard->data(PasteboardType::string));
    (void)clipboard->changeCount();
    EXPECT_EQ(pointerOf(host.name()), hostPointer);
    EXPECT_FALSE(ownsClipboard(host.name()));

    // Its removal lets go of the dead connections; the host's display is served as before.
    router->detach(kVirtual);
    injector->setTargetDisplayID(hostDisplay);
    injector->mouseMove(0.25, 0.25, std::nullopt, std::nullopt);
    EXPECT_EQ(pointerSettlesAt(host.name(), {200, 150}), (ScreenPoint{200, 150}));
    clipboard->replaceContents(PasteboardType::string, "to the host");
    EXPECT_TRUE(ownsClipboard(host.name()));
}

// The host's cursor and clipboard are read on threads of their own. A private server that stands
// still (SIGSTOP) while they read it is let go at once: detaching it cuts its reads short (they give
// nothing) and does not wait for them, so that the server can be ended. Before, the detach waited,
// spinning, for as long as the server stood still.
TEST_F(X11DesktopRouting, DetachingAPrivateServerThatStandsStillCutsItsReadsShort) {
    injector->setTargetDisplayID(kVirtual);
    ASSERT_TRUE(router->cursor()->currentCursor());
    StoppedServer stopped(virtualServer.pid());
    ASSERT_TRUE(stopped.stopped);
    auto cursorRead =
        onOwnThread([cursor = router->cursor()] { return cursor->currentCursor().has_value(); });
    auto clipboardRead = onOwnThread([board = clipboard] { return board->changeCount(); });
    // Half a second: by then both wait on the server.
    ASSERT_EQ(cursorRead.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    ASSERT_EQ(clipboardRead.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    auto detached = onOwnThread([r = router] {
        r->detach(kVirtual);
        return true;
    });
    EXPECT_EQ(detached.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the detach waited";
    ASSERT_EQ(cursorRead.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(cursorRead.get());
    EXPECT_EQ(clipboardRead.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The host's display is served as before.
    injector->setTargetDisplayID(hostDisplay);
    injector->mouseMove(0.25, 0.25, std::nullopt, std::nullopt);
    EXPECT_EQ(pointerOf(host.name()), (ScreenPoint{200, 150}));
}

// The first answer waits for the first look, a moment at most: the checks made as the host starts
// (a pair request among them) answer what the server offers, where they said "not granted" until
// the look had finished. A server that stands still from the start gets its moment, then the answer
// is no, and the later ones do not wait; once it runs again, they say yes.
TEST(X11HostPermissions, TheFirstAnswerWaitsForTheFirstLook) {
    testing::PrivateXServer server(320, 200);
    ASSERT_TRUE(server.started());
    {
        const auto permissions = makeX11HostPermissions(server.name());
        EXPECT_TRUE(permissions->screenCaptureGranted());
        EXPECT_TRUE(permissions->accessibilityGranted());
    }
    std::optional<StoppedServer> stopped(server.pid());
    ASSERT_TRUE(stopped->stopped);
    const std::shared_ptr<HostPermissions> permissions = makeX11HostPermissions(server.name());
    auto first = onOwnThread([permissions] { return permissions->screenCaptureGranted(); });
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the first answer waited for good";
    EXPECT_FALSE(first.get());
    const auto t0 = std::chrono::steady_clock::now();
    auto later = onOwnThread([permissions] { return permissions->accessibilityGranted(); });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(later.get());
    // A second wait would take as long as the first did.
    EXPECT_LT(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
        1000);

    // (Also what lets the look in progress finish before the server is ended with the test.)
    stopped.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool granted = false;
    while (!granted && std::chrono::steady_clock::now() < deadline)
        granted = permissions->screenCaptureGranted() && permissions->accessibilityGranted();
    EXPECT_TRUE(granted) << "the answers did not follow the server running again";
}

// The host's status asks for the permissions several times a second, on the runtime's thread: each
// answer comes at once, also while the X server stands still (SIGSTOP), when a check that opened a
// connection of its own waited for good; once the server is gone, the answers say so.
TEST(X11HostPermissions, AnswerAtOnceWhileTheServerStandsStillAndSeeItGo) {
    using std::chrono::milliseconds;
    // Its display number is the test's own from before the server starts: once the server is
    // killed, no X server starting on the machine meanwhile can take the number and answer there.
    const testing::HeldDisplayNumber held;
    ASSERT_TRUE(held) << "no display number to hold";
    testing::PrivateXServer server(320, 200, testing::PrivateXServer::Kind::xvfb, true, &held);
    ASSERT_TRUE(server.started());
    const auto permissions = makeX11HostPermissions(server.name());
    // Checks back to back for `span` on a thread of their own (so that one that waits for good
    // cannot hold the test), until one answers `until` when that is given: the last answer and the
    // longest check; nothing when they did not end in time.
    struct Checks {
        bool answer = false;
        milliseconds longest{0};
    };
    const auto check = [&permissions](milliseconds span, std::optional<bool> until) -> std::optional<Checks> {
        auto future = onOwnThread([permissions, span, until] {
            Checks c;
            const auto end = std::chrono::steady_clock::now() + span;
            do {
                const auto t0 = std::chrono::steady_clock::now();
                c.answer = permissions->screenCaptureGranted() && permissions->accessibilityGranted();
                c.longest =
                    std::max(c.longest,
                             std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0));
            } while (std::chrono::steady_clock::now() < end && until != c.answer);
            return c;
        });
        if (future.wait_for(span + std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
        return future.get();
    };
    const auto first = check(milliseconds(5000), true);
    ASSERT_TRUE(first && first->answer);

    std::optional<StoppedServer> standingStill(server.pid());
    ASSERT_TRUE(standingStill->stopped);
    // Longer than an answer is kept before it is looked at again.
    const auto stopped = check(milliseconds(2500), std::nullopt);
    ASSERT_TRUE(stopped) << "a check waited on the stopped server";
    EXPECT_TRUE(stopped->answer);
    EXPECT_LT(stopped->longest.count(), 100);
    standingStill.reset();

    server.kill(SIGKILL);
    const auto gone = check(milliseconds(5000), false);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->answer);
}

}  // namespace
}  // namespace zorv
