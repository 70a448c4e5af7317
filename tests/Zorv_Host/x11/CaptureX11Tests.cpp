// Screen capture against real X servers (the wrapper's Xvfb, and Xvfb and Xvnc servers of their
// own): XShm frames of a known pattern reach the pipeline's sink with the right size and pixels,
// XDamage makes a still screen idle, a virtual display is a monitor added beside the screen's
// monitors where there is room (the screen grown where the server can grow it) and a private Xvfb
// where there is not, each made at the requested size and removed at teardown with the screen put
// back (and a monitor, a grown screen or an Xvfb an earlier host left is removed at the next
// start), a private Xvfb that dies mid-capture ends that capture (and nothing else), and a few
// seconds of recording make a valid HEVC mp4.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/ChildProcess.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/X11/X11Services.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Media/DesktopRestore.hpp"
#include "Zorv_Host/Media/ScreenCaptureSession.hpp"
#include "Zorv_Host/Media/StreamingPipeline.hpp"
#include "support/PrivateXServer.hpp"
#include "tests/Zorv_Host/x11/StandingStill.hpp"

// X11 headers last: their macros collide with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>

namespace zorv {
namespace {

using Target = StreamingPipeline::Target;

// Runs a task on a real clock until it finishes.
template <class T>
T run(boost::asio::io_context& io, Task<T> task) {
    std::optional<T> out;
    spawnDetached(io.get_executor(), [](Task<T> t, std::optional<T>& o) -> Task<void> { o.emplace(co_await std::move(t)); }(std::move(task), out));
    io.restart();
    io.run();
    return std::move(*out);
}
void run(boost::asio::io_context& io, Task<void> task) {
    spawnDetached(io.get_executor(), std::move(task));
    io.restart();
    io.run();
}

// The Xvfb servers this process started (its private virtual displays); with `liveOnly`, those not
// ended yet (an ended one stays until reaped).
// The children of this process running `command` (as /proc names it), each with whether it has
// ended and is not reaped yet.
std::vector<std::pair<pid_t, bool>> childrenNamed(const std::string& command) {
    std::vector<std::pair<pid_t, bool>> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line, running, state;
        long parent = -1;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) running = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("State:", 0) == 0) state = line.substr(line.find_first_not_of(" \t", 6), 1);
            if (line.rfind("PPid:", 0) == 0) parent = std::stol(line.substr(5));
        }
        if (running == command && parent == ::getpid())
            out.emplace_back(static_cast<pid_t>(std::stol(name)), state == "Z");
    }
    return out;
}

std::vector<pid_t> childXvfbServers(bool liveOnly = false) {
    std::vector<pid_t> out;
    for (const auto& [pid, ended] : childrenNamed("Xvfb"))
        if (!(liveOnly && ended)) out.push_back(pid);
    return out;
}

// Whether the process has ended (a zombie its parent has yet to reap, or gone).
bool processEnded(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
    return true;
}

// Frames seen by a sink, with a bounded real-time wait for the capture thread.
struct FrameLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::shared_ptr<const rtc::PixelBuffer>> frames;
    StreamingPipeline::SecondarySink sink() {
        return [this](std::shared_ptr<const rtc::PixelBuffer> b, double) -> std::shared_ptr<const rtc::PixelBuffer> {
            std::lock_guard lock(m);
            frames.push_back(std::move(b));
            cv.notify_all();
            return nullptr;
        };
    }
    bool waitFor(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return frames.size() >= n; });
    }
    std::shared_ptr<const rtc::PixelBuffer> last() {
        std::lock_guard lock(m);
        return frames.back();
    }
};

std::uint32_t patternAt(int x, int y) { return (static_cast<std::uint32_t>(x & 0xFF) << 16) | (static_cast<std::uint32_t>(y & 0xFF) << 8) | 0x40; }

std::uint32_t pixel(const rtc::PixelBuffer& b, int x, int y) {
    const std::uint8_t* p = b.bytes.data() + static_cast<std::size_t>(y) * b.stride0 + 4 * x;
    return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

class CaptureX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server (DISPLAY unset; install xvfb)";
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        source_ = makeX11ScreenSource();
        ASSERT_TRUE(source_) << "X server without MIT-SHM";
        dir_ = std::filesystem::temp_directory_path() / ("zorv-capture-x11-" + std::to_string(::getpid()));
    }
    void TearDown() override {
        if (window_) XDestroyWindow(dpy_, window_);
        if (dpy_) XCloseDisplay(dpy_);
        std::filesystem::remove_all(dir_);
    }

    // Covers the screen with an override-redirect window painted with the test pattern.
    void paintPattern() {
        const int screen = DefaultScreen(dpy_);
        const int w = DisplayWidth(dpy_, screen), h = DisplayHeight(dpy_, screen);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect, &attrs);
        XMapRaised(dpy_, window_);
        XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), unsigned(DefaultDepth(dpy_, screen)), ZPixmap, 0, nullptr,
                                     unsigned(w), unsigned(h), 32, 0);
        image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) XPutPixel(image, x, y, patternAt(x, y));
        GC gc = XCreateGC(dpy_, window_, 0, nullptr);
        XSync(dpy_, False);
        XPutImage(dpy_, window_, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XFreeGC(dpy_, gc);
        XDestroyImage(image);
        XSync(dpy_, False);
    }
    void fillRect(int x, int y, int w, int h, unsigned long colour) {
        GC gc = XCreateGC(dpy_, window_, 0, nullptr);
        XSetForeground(dpy_, gc, colour);
        XFillRectangle(dpy_, window_, gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(dpy_, gc);
        XSync(dpy_, False);
    }
    DisplayId firstDisplay() {
        auto ids = ScreenCaptureSession::capturableDisplayIDs(*source_, 0);
        EXPECT_FALSE(ids.empty());
        return ids.empty() ? 0 : ids.front();
    }
    std::shared_ptr<StreamingPipeline> pipeline(VideoRecorderFactory recorder, std::shared_ptr<VirtualDisplayHost> host = nullptr) {
        return StreamingPipeline::create(dir_ / "Zorv" / "sessions", {clock_, io_.get_executor(), source_, host, std::move(recorder), {}});
    }

    Display* dpy_ = nullptr;
    Window window_ = 0;
    std::shared_ptr<ScreenSource> source_;
    boost::asio::io_context io_;
    std::shared_ptr<SystemClock> clock_ = std::make_shared<SystemClock>();
    std::filesystem::path dir_;
};

TEST_F(CaptureX11, StreamGrabsThePatternAndIsIdleWhileNothingChanges) {
    paintPattern();
    const DisplayId id = firstDisplay();
    auto bounds = source_->pixelBounds(id);
    ASSERT_TRUE(bounds);
    const int w = int(bounds->width), h = int(bounds->height);
    auto stream = source_->openStream({id, w, h, true, false});
    ASSERT_TRUE(stream.ok()) << stream.error();
    auto first = stream.value()->grab();
    ASSERT_TRUE(first.image);
    EXPECT_EQ(first.status, 0);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {17, 3}, {300, 200}, {w - 1, h - 1}}) {
        SCOPED_TRACE(x * 10000 + y);
        EXPECT_EQ(pixel(*first.image, x, y), patternAt(x, y));
    }
    auto still = stream.value()->grab();
    EXPECT_EQ(still.status, 1);  // idle: no damage since the last grab
    EXPECT_FALSE(still.image);
    fillRect(10, 20, 5, 5, 0xFF0000);
    auto changed = stream.value()->grab();
    ASSERT_TRUE(changed.image);
    EXPECT_EQ(pixel(*changed.image, 12, 22), 0xFF0000u);
    EXPECT_FALSE(stream.value()->setExcludedWindows({1}));  // X cannot leave a window out
}

TEST_F(CaptureX11, PipelineDeliversScaledFramesOfTheDisplayToItsSink) {
    paintPattern();
    auto p = pipeline({});
    const DisplayId id = firstDisplay();
    auto bounds = source_->pixelBounds(id);
    ASSERT_TRUE(bounds);
    // Half the display's size.
    StreamingPipeline::Request request{"x11", int(bounds->width) / 2, int(bounds->height) / 2, 1, 30, false, Target::existing(id), false};
    auto started = run(io_, p->start(request));
    ASSERT_TRUE(started.ok()) << started.error().description();
    FrameLog frames;
    p->setSecondarySink(frames.sink());
    ASSERT_TRUE(frames.waitFor(1));
    auto frame = frames.last();
    EXPECT_EQ(frame->width, int(bounds->width) / 2);
    EXPECT_EQ(frame->height, int(bounds->height) / 2);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {50, 60}, {frame->width - 1, frame->height - 1}}) {
        SCOPED_TRACE(x * 10000 + y);
        EXPECT_EQ(pixel(*frame, x, y), patternAt(2 * x + 1, 2 * y + 1));  // nearest sample: the centre of each 2x2 block
    }
    fillRect(0, 0, 40, 40, 0x00FF00);
    std::shared_ptr<const rtc::PixelBuffer> green;
    for (std::size_t n = 2; n < 200 && !green; ++n) {
        ASSERT_TRUE(frames.waitFor(n));
        if (pixel(*frames.last(), 5, 5) == 0x00FF00u) green = frames.last();
    }
    EXPECT_TRUE(green) << "the change never reached the sink";
    run(io_, p->stop());
}

TEST_F(CaptureX11, PrivateXvfbIsMadeAtTheRequestedSizeCapturedAndRemoved) {
    auto host = makeXvfbVirtualDisplayHost();
    if (!host->available()) GTEST_SKIP() << "Xvfb not installed";
    auto p = pipeline({}, host);
    StreamingPipeline::Request request{"virtual", 640, 360, 1, 30, true, Target::virtualDisplay(), false};
    auto started = run(io_, p->start(request));
    ASSERT_TRUE(started.ok()) << started.error().description();
    EXPECT_EQ(p->sourceLabel().find("mirror=failed") != std::string::npos, true);
    auto id = p->targetDisplayID();
    ASSERT_TRUE(id);
    const std::string connection = host->connection(*id);
    Display* virtualDisplay = XOpenDisplay(connection.c_str());
    ASSERT_NE(virtualDisplay, nullptr) << connection;
    EXPECT_EQ(DisplayWidth(virtualDisplay, DefaultScreen(virtualDisplay)), 640);
    EXPECT_EQ(DisplayHeight(virtualDisplay, DefaultScreen(virtualDisplay)), 360);
    XCloseDisplay(virtualDisplay);

    FrameLog frames;
    p->setSecondarySink(frames.sink());
    ASSERT_TRUE(frames.waitFor(1));
    EXPECT_EQ(frames.last()->width, 640);
    EXPECT_EQ(frames.last()->height, 360);

    // The curtain cannot be left out of an X capture: it is never revealed.
    run(io_, p->setPrivacyCurtainEnabled(true, "test"));
    EXPECT_FALSE(p->displayManager().curtainWindow());

    run(io_, p->stop());
    EXPECT_EQ(XOpenDisplay(connection.c_str()), nullptr) << "the private server outlived the pipeline";
}

// The monitors of an X display, by name.
std::map<std::string, ScreenRect> monitorsOf(const std::string& display) {
    std::map<std::string, ScreenRect> out;
    auto services = x11::connectX11Services(display);
    if (!services) return out;
    for (const auto& d : services->displays->displays()) out[d.name] = d.bounds;
    return out;
}

TEST_F(CaptureX11, VirtualDisplayIsAMonitorBesideTheScreensOwnWhereThereIsRoom) {
    testing::PrivateXServer server(2560, 800);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.narrowMonitor(1280, 800));
    // A monitor an earlier host left behind goes when the next one starts.
    {
        Display* d = XOpenDisplay(server.name().c_str());
        XRRMonitorInfo* left = XRRAllocateMonitor(d, 0);
        left->name = XInternAtom(d, "ZORV-VIRTUAL-1-1", False);
        left->x = 1280;
        left->width = 320;
        left->height = 240;
        XRRSetMonitor(d, DefaultRootWindow(d), left);
        XRRFreeMonitors(left);
        XCloseDisplay(d);
    }
    ASSERT_EQ(monitorsOf(server.name()).count("ZORV-VIRTUAL-1-1"), 1u);
    auto host = makeRandrVirtualDisplayHost(server.name());
    ASSERT_TRUE(host);
    EXPECT_EQ(monitorsOf(server.name()).count("ZORV-VIRTUAL-1-1"), 0u);

    source_ = makeX11ScreenSource(server.name());
    auto p = pipeline({}, host);
    StreamingPipeline::Request request{"virtual", 640, 360, 1, 30, true, Target::virtualDisplay(), false};
    auto started = run(io_, p->start(request));
    ASSERT_TRUE(started.ok()) << started.error().description();
    auto id = p->targetDisplayID();
    ASSERT_TRUE(id);
    EXPECT_TRUE(host->connection(*id).empty()) << "a monitor is on the host's own display";

    // The display list has the new monitor right of the screen's one, marked as the virtual display.
    auto services = x11::connectX11Services(server.name());
    ASSERT_TRUE(services);
    std::optional<DisplayInfo> shown;
    for (const auto& d : services->displays->displays())
        if (d.id == *id) shown = d;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->bounds, (ScreenRect{1280, 0, 640, 360}));
    EXPECT_TRUE(shown->isVirtual);
    EXPECT_EQ(shown->name.rfind(x11::kVirtualMonitorPrefix, 0), 0u) << shown->name;

    // What is drawn in that rectangle of the screen is what the capture sees.
    Display* d = XOpenDisplay(server.name().c_str());
    ASSERT_NE(d, nullptr);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x3366CC;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 1280, 0, 640, 360, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(d, w);
    XSync(d, False);
    FrameLog frames;
    p->setSecondarySink(frames.sink());
    std::shared_ptr<const rtc::PixelBuffer> blue;
    for (std::size_t n = 1; n < 200 && !blue; ++n) {
        ASSERT_TRUE(frames.waitFor(n));
        if (pixel(*frames.last(), 320, 180) == 0x3366CCu) blue = frames.last();
        if (!blue) {
            XClearArea(d, w, 0, 0, 0, 0, False);  // damage it again for the next grab
            XSync(d, False);
        }
    }
    ASSERT_TRUE(blue) << "the monitor's rectangle never reached the sink";
    EXPECT_EQ(blue->width, 640);
    EXPECT_EQ(blue->height, 360);
    XCloseDisplay(d);

    run(io_, p->stop());
    const auto after = monitorsOf(server.name());
    EXPECT_EQ(after.size(), 1u) << "the monitor outlived the pipeline";
    EXPECT_EQ(after.count("host"), 1u);
    // Everything connected to the private server lets go before the server ends.
    p.reset();
    host.reset();
    source_.reset();
}

// An Xvnc server of 1280x800, whose screen grows through RandR as a desktop's X server does (Xvfb's
// cannot), and a virtual display of 1024x900 for it: the screen grows to hold it beside its monitor.
struct GrowingScreen {
    static bool missing() { return std::system("command -v Xvnc >/dev/null 2>&1") != 0; }
    testing::PrivateXServer server{1280, 800, testing::PrivateXServer::Kind::xvnc};
    VirtualDisplayDescriptor descriptor = [] {
        VirtualDisplayDescriptor d;
        d.maxPixelsWide = 1024;
        d.maxPixelsHigh = 900;
        return d;
    }();
    VirtualDisplayMode mode{1024, 900, false, "pixel"};
};

// What a host of process 1 does for a 1024x900 monitor of its own at `x`: the screen grown to
// `screenWidth` (`millimetres` wide) and the monitor set, by the test's own connection.
void growForMonitorOfProcess1(Display* d, int screenWidth, int millimetres, int x) {
    const Window root = DefaultRootWindow(d);
    XRRSetScreenSize(d, root, screenWidth, 900, millimetres, 240);
    XRRMonitorInfo* monitor = XRRAllocateMonitor(d, 0);
    monitor->name = XInternAtom(d, "ZORV-VIRTUAL-1-1", False);
    monitor->x = x;
    monitor->width = 1024;
    monitor->height = 900;
    XRRSetMonitor(d, root, monitor);
    XRRFreeMonitors(monitor);
    XSync(d, False);
}

TEST_F(CaptureX11, VirtualMonitorGrowsTheScreenAndPutsItBackAlsoAfterACrash) {
    if (GrowingScreen::missing()) GTEST_SKIP() << "SKIPPED LOUDLY: Xvnc (tigervnc-standalone-server) missing";
    GrowingScreen screen;
    const auto& [server, descriptor, mode] = screen;
    ASSERT_TRUE(server.started());
    {
        auto host = makeRandrVirtualDisplayHost(server.name());
        ASSERT_TRUE(host);
        auto id = host->createDisplay(descriptor, mode, 60);
        ASSERT_TRUE(id);
        EXPECT_EQ(testing::screenSizeOf(server.name()), (std::pair{2304, 900}));
        EXPECT_EQ(host->displayBounds(*id), (ScreenRect{1280, 0, 1024, 900}));
        // A second one goes beside the first.
        auto second = host->createDisplay(descriptor, mode, 60);
        ASSERT_TRUE(second);
        EXPECT_EQ(host->displayBounds(*second), (ScreenRect{2304, 0, 1024, 900}));
        EXPECT_EQ(testing::screenSizeOf(server.name()), (std::pair{3328, 900}));
        host->removeDisplay(*second);
        host->removeDisplay(*id);
        EXPECT_EQ(testing::screenSizeOf(server.name()), (std::pair{1280, 800}));
        EXPECT_EQ(monitorsOf(server.name()).size(), 1u);
    }
    // A host killed with its monitor up leaves the grown screen, the monitor and the size to go
    // back to on the root window behind (made here by hand) ...
    {
        Display* d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
        const Window root = DefaultRootWindow(d);
        const unsigned long saved[2] = {1280, 800};
        XChangeProperty(d, root, XInternAtom(d, "_ZORV_VIRTUAL_SCREEN_SIZE", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(saved), 2);
        growForMonitorOfProcess1(d, 2304, 600, 1280);
        XCloseDisplay(d);
    }
    ASSERT_EQ(testing::screenSizeOf(server.name()), (std::pair{2304, 900}));
    // ... and the next host's start removes the monitor and puts the screen back.
    auto next = makeRandrVirtualDisplayHost(server.name());
    ASSERT_TRUE(next);
    EXPECT_EQ(testing::screenSizeOf(server.name()), (std::pair{1280, 800}));
    EXPECT_EQ(monitorsOf(server.name()).size(), 1u);
    next.reset();
}

// Two hosts' monitors on one screen, the second host's beyond the first's: the first host's display
// goes while the second's keeps the screen grown, and once the second host has ended too (its
// restore form removing its monitor, as after a force-exit) the screen is back at its size. Before,
// the first removal dropped the record of that size, and the screen stayed grown for good.
TEST_F(CaptureX11, TheScreenGoesBackOnceTheLastHostsMonitorIsGone) {
    if (GrowingScreen::missing()) GTEST_SKIP() << "SKIPPED LOUDLY: Xvnc (tigervnc-standalone-server) missing";
    GrowingScreen screen;
    const auto& [server, descriptor, mode] = screen;
    ASSERT_TRUE(server.started());
    auto host = makeRandrVirtualDisplayHost(server.name());
    ASSERT_TRUE(host);
    const auto id = host->createDisplay(descriptor, mode, 60);
    ASSERT_TRUE(id);
    ASSERT_EQ(testing::screenSizeOf(server.name()), (std::pair{2304, 900}));
    // The other host (process 1 by its monitor's name) grows the screen for its own monitor.
    {
        Display* d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
        growForMonitorOfProcess1(d, 3328, 867, 2304);
        XCloseDisplay(d);
    }
    host->removeDisplay(*id);
    EXPECT_EQ(testing::screenSizeOf(server.name()), (std::pair{3328, 900})) << "the other host's monitor lost its room";
    EXPECT_TRUE(removeMonitorsOfHost(server.name(), 1));
    EXPECT_EQ(testing::screenSizeOf(server.name()), (std::pair{1280, 800}));
    EXPECT_EQ(monitorsOf(server.name()).size(), 1u);
    host.reset();
}

// The host's X server may stand still (SIGSTOP: stopped, hung) under a virtual display's monitor.
// Removing the display then waits for it a moment at most, and the monitor goes and the screen gets
// its size back as soon as the server runs again; a display asked for meanwhile is refused after a
// moment (the caller falls back to a private server), and nothing of it is left afterwards. Before,
// the removal (on the runtime's thread) waited for the server for as long as it stood still.
TEST_F(CaptureX11, AVirtualMonitorOfAServerThatStandsStillGoesAsSoonAsItRunsAgain) {
    if (GrowingScreen::missing()) GTEST_SKIP() << "SKIPPED LOUDLY: Xvnc (tigervnc-standalone-server) missing";
    GrowingScreen screen;
    const auto& [server, descriptor, mode] = screen;
    ASSERT_TRUE(server.started());
    std::shared_ptr<VirtualDisplayHost> host = makeRandrVirtualDisplayHost(server.name());
    ASSERT_TRUE(host);
    const auto id = host->createDisplay(descriptor, mode, 60);
    ASSERT_TRUE(id);
    ASSERT_EQ(testing::screenSizeOf(server.name()), (std::pair{2304, 900}));
    {
        testing::StoppedServer stopped(server.pid());
        ASSERT_TRUE(stopped.stopped);
        const auto t0 = std::chrono::steady_clock::now();
        auto removed = testing::onOwnThread([host, id] {
            host->removeDisplay(*id);
            return true;
        });
        ASSERT_EQ(removed.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the removal waited on the stopped server";
        auto asked = testing::onOwnThread(
            [host, descriptor, mode] { return host->createDisplay(descriptor, mode, 60); });
        ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "asking for a display waited on the stopped server";
        EXPECT_FALSE(asked.get());
        std::cout << "removing, then asking for a display with the server stopped took "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           t0)
                         .count()
                  << " ms\n";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((monitorsOf(server.name()).size() != 1 ||
            testing::screenSizeOf(server.name()) != std::pair{1280, 800}) &&
           std::chrono::steady_clock::now() < deadline)
        ::usleep(20'000);  // the host's lane catches up on its own
    EXPECT_EQ(monitorsOf(server.name()).size(), 1u) << "a monitor stayed";
    EXPECT_EQ(testing::screenSizeOf(server.name()), (std::pair{1280, 800}));
    // The host makes monitors again.
    const auto again = host->createDisplay(descriptor, mode, 60);
    ASSERT_TRUE(again);
    EXPECT_EQ(host->displayBounds(*again), (ScreenRect{1280, 0, 1024, 900}));
    host->removeDisplay(*again);
    EXPECT_EQ(testing::screenSizeOf(server.name()), (std::pair{1280, 800}));
}

TEST_F(CaptureX11, VirtualDisplayIsAPrivateXServerWhereTheScreenHasNoRoom) {
    // The wrapper's screen is one full-size monitor, and Xvfb's screen cannot grow.
    auto monitors = makeRandrVirtualDisplayHost();
    ASSERT_TRUE(monitors);
    VirtualDisplayDescriptor descriptor;
    descriptor.maxPixelsWide = 640;
    descriptor.maxPixelsHigh = 360;
    EXPECT_FALSE(monitors->createDisplay(descriptor, VirtualDisplayMode{640, 360, false, "pixel"}, 60));

    std::vector<std::string> online;
    XvfbVirtualDisplayOptions options;
    options.online = [&](DisplayId, const std::string& connection) { online.push_back(connection); };
    auto host = makeVirtualDisplayHostWithFallback(monitors, makeXvfbVirtualDisplayHost(options));
    auto id = host->createDisplay(descriptor, VirtualDisplayMode{640, 360, false, "pixel"}, 60);
    ASSERT_TRUE(id);
    ScreenRect bounds;
    for (int i = 0; i < 500 && !bounds.hasUsableBounds(); ++i) {
        bounds = host->displayBounds(*id);
        if (!bounds.hasUsableBounds()) ::usleep(10'000);  // the server starts in its own time
    }
    EXPECT_EQ(bounds, (ScreenRect{0, 0, 640, 360}));
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0], host->connection(*id));
    // The server itself, not its display number: another X server (a test running beside this one)
    // may take the number as soon as it is free.
    const auto servers = childXvfbServers(true);
    ASSERT_EQ(servers.size(), 1u) << "the private server is not a process of this one";
    host->removeDisplay(*id);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = processEnded(servers[0]);
        if (!gone) ::usleep(10'000);  // the server ends in its own time
    }
    EXPECT_TRUE(gone) << "the private server outlived its display";
}

// Starts an Xvfb whose environment names `owner` as the host that started it.
pid_t xvfbOwnedBy(pid_t owner) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("ZORV_VIRTUAL_DISPLAY_HOST", std::to_string(owner).c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "1", "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

TEST_F(CaptureX11, PrivateServersWhoseHostIsGoneAreEndedAtStart) {
    // One whose host (its parent) lives, and one that names a host that is not its parent any more.
    const pid_t kept = xvfbOwnedBy(::getpid());
    const pid_t stale = xvfbOwnedBy(::getpid() + 1'000'000);
    // Both exist as Xvfb before the sweep (exec may take a moment).
    auto comm = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(in, name);
        return name;
    };
    for (int i = 0; i < 500 && (comm(kept) != "Xvfb" || comm(stale) != "Xvfb"); ++i) ::usleep(10'000);
    ASSERT_EQ(comm(stale), "Xvfb");
    // The environment is read from /proc: it is there once exec has happened.
    EXPECT_GE(removeStaleXvfbServers(), 1);
    int status = 0;
    EXPECT_EQ(::waitpid(stale, &status, 0), stale);
    EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
    EXPECT_EQ(::waitpid(kept, &status, WNOHANG), 0) << "a server whose host lives was ended";
    ::kill(kept, SIGTERM);
    ::waitpid(kept, &status, 0);
}

TEST_F(CaptureX11, PrivateServerEndsWithTheHostThreadThatStartedIt) {
    // As when the host is killed: the thread that started the server ends without removing it.
    auto host = makeXvfbVirtualDisplayHost();
    if (!host->available()) GTEST_SKIP() << "Xvfb not installed";
    ASSERT_TRUE(childXvfbServers(true).empty());
    VirtualDisplayDescriptor descriptor;
    descriptor.maxPixelsWide = 320;
    descriptor.maxPixelsHigh = 240;
    std::optional<DisplayId> id;
    // The thread ends once the server runs (a host killed mid-session); a thread that ends in the
    // instant between the server's fork and its exec is beyond the kernel's parent-death signal.
    // Nothing connects to the server here: a connection to a server that goes is an I/O error.
    bool running = false;
    std::thread([&] {
        id = host->createDisplay(descriptor, VirtualDisplayMode{320, 240, false, "pixel"}, 60);
        for (int i = 0; id && i < 1000 && !running; ++i) {
            running = childXvfbServers(true).size() == 1;
            if (!running) ::usleep(10'000);  // exec has no descriptor to wait on
        }
    }).join();
    ASSERT_TRUE(id);
    ASSERT_TRUE(running) << "the private server did not start";
    int live = 1;
    for (int i = 0; i < 1000 && live > 0; ++i) {
        live = int(childXvfbServers(true).size());
        if (live > 0) ::usleep(10'000);  // a process's end has no descriptor to wait on here
    }
    EXPECT_EQ(live, 0) << "the private server outlived the thread that started it";
}

// Lines of a text file (0 when there is none).
std::vector<std::string> fileLines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool anyUnreaped(const std::vector<std::pair<pid_t, bool>>& children) {
    return std::any_of(children.begin(), children.end(), [](const auto& c) { return c.second; });
}

// The session command on a private server: run again when it ends, so the display does not stay
// empty for the rest of the session; given up (and its process reaped) when it keeps ending at once.
TEST_F(CaptureX11, PrivateServersSessionCommandRunsAgainWhenItEnds) {
    const auto folder = std::filesystem::temp_directory_path() / ("zorv-session-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto runs = folder / "runs";
    const auto quickRuns = folder / "quick";
    VirtualDisplayDescriptor descriptor;
    descriptor.maxPixelsWide = 320;
    descriptor.maxPixelsHigh = 240;
    // Waits (polling: a process's end has no descriptor to wait on) until `done` holds, touching
    // the display as the host does so that it can notice what ended.
    auto waitUntil = [](VirtualDisplayHost& host, DisplayId id, const std::function<bool()>& done) {
        for (int i = 0; i < 800 && !done(); ++i) {
            (void)host.displayBounds(id);
            ::usleep(10'000);
        }
        return done();
    };
    {
        XvfbVirtualDisplayOptions options;
        // Each run says which process it is, then lasts until it is ended.
        options.sessionCommand = "echo $$ >> '" + runs.string() + "'; exec sleep 30";
        auto host = makeXvfbVirtualDisplayHost(options);
        if (!host->available()) GTEST_SKIP() << "Xvfb not installed";
        auto id = host->createDisplay(descriptor, VirtualDisplayMode{320, 240, false, "pixel"}, 60);
        ASSERT_TRUE(id);
        ASSERT_TRUE(waitUntil(*host, *id, [&] { return fileLines(runs).size() == 1; })) << "the session did not start";
        // The user ends the session's program (closes its terminal).
        ::kill(static_cast<pid_t>(std::stol(fileLines(runs)[0])), SIGTERM);
        EXPECT_TRUE(waitUntil(*host, *id, [&] { return fileLines(runs).size() == 2; }))
            << "the session command did not run again";
        EXPECT_EQ(childrenNamed("sh").size(), 1u);
        EXPECT_FALSE(anyUnreaped(childrenNamed("sh")));
        host->removeDisplay(*id);
        const auto second = static_cast<pid_t>(std::stol(fileLines(runs).back()));
        EXPECT_TRUE(processEnded(second)) << "the session outlived its display";
    }
    {
        XvfbVirtualDisplayOptions options;
        options.sessionCommand = "echo x >> '" + quickRuns.string() + "'";
        auto host = makeXvfbVirtualDisplayHost(options);
        auto id = host->createDisplay(descriptor, VirtualDisplayMode{320, 240, false, "pixel"}, 60);
        ASSERT_TRUE(id);
        // Given up after three quick ends; its shell is reaped while the display is still up.
        EXPECT_TRUE(waitUntil(*host, *id, [&] { return fileLines(quickRuns).size() >= 3 && childrenNamed("sh").empty(); }))
            << fileLines(quickRuns).size() << " runs, " << childrenNamed("sh").size() << " shells";
        EXPECT_EQ(fileLines(quickRuns).size(), 3u);
        host->removeDisplay(*id);
    }
    std::filesystem::remove_all(folder);
}

// The shown (viewable, not override-redirect) windows at the top of a private server, with their
// geometry as x, y, width, height.
std::vector<std::array<int, 4>> shownWindows(Display* d) {
    std::vector<std::array<int, 4>> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && !a.override_redirect && a.map_state == IsViewable)
            out.push_back({a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width});
    }
    if (children) XFree(children);
    return out;
}

// On a private server, which runs no window manager, keys go to the window under the pointer: the
// session's first window fills the screen, so a click anywhere on the picture, then typing, reaches
// it. A window opened beside it keeps its own place and size.
TEST_F(CaptureX11, PrivateServersFirstWindowFillsTheScreenAndTakesKeysTypedAnywhere) {
    if (findProgram("xterm").empty()) GTEST_SKIP() << "xterm not installed";
    XvfbVirtualDisplayOptions options;
    options.sessionCommand = "exec xterm -e /bin/sh";
    auto host = makeXvfbVirtualDisplayHost(options);
    if (!host->available()) GTEST_SKIP() << "Xvfb not installed";
    // Larger than a terminal's own size, as the browser's default display is.
    VirtualDisplayDescriptor descriptor;
    descriptor.maxPixelsWide = 1024;
    descriptor.maxPixelsHigh = 768;
    auto id = host->createDisplay(descriptor, VirtualDisplayMode{1024, 768, false, "pixel"}, 60);
    ASSERT_TRUE(id);
    // The host connects (and starts the session) once the server answers.
    for (int i = 0; i < 500 && host->onlineDisplayIDs().empty(); ++i)
        ::usleep(10'000);  // the server's start has no descriptor to wait on here
    ASSERT_FALSE(host->onlineDisplayIDs().empty()) << "the private server did not start";
    auto d = x11::XDisplayConnection::open(host->connection(*id));
    ASSERT_TRUE(d);
    // The terminal fills the screen (a window is placed as it maps: polled).
    const std::array<int, 4> screen{0, 0, 1024, 768};
    std::vector<std::array<int, 4>> shown;
    for (int i = 0; i < 1000 && (shown.size() != 1 || shown[0] != screen); ++i) {
        ::usleep(10'000);
        shown = shownWindows(d.get());
    }
    ASSERT_EQ(shown.size(), 1u) << "the session's terminal did not open";
    EXPECT_EQ(shown[0], screen);

    // A click in the middle, then typing: the shell in the terminal runs what was typed.
    const std::string typed = "/tmp/zorv-typed-" + std::to_string(::getpid());
    std::filesystem::remove(typed);
    XTestFakeMotionEvent(d.get(), 0, 512, 384, CurrentTime);
    XTestFakeButtonEvent(d.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(d.get(), 1, False, CurrentTime);
    for (const char c : "touch " + typed + "\r") {
        const KeyCode key = XKeysymToKeycode(d.get(), c == '\r' ? XK_Return : KeySym(static_cast<unsigned char>(c)));
        ASSERT_NE(key, 0) << c;
        XTestFakeKeyEvent(d.get(), key, True, CurrentTime);
        XTestFakeKeyEvent(d.get(), key, False, CurrentTime);
    }
    XSync(d.get(), False);
    bool arrived = false;
    for (int i = 0; i < 1000 && !arrived; ++i) {
        arrived = std::filesystem::exists(typed);
        if (!arrived) ::usleep(10'000);  // a file's creation has no descriptor to wait on here
    }
    EXPECT_TRUE(arrived) << "what was typed did not reach the terminal";
    std::filesystem::remove(typed);

    // A second window keeps the place and size it asked for.
    const Window second = XCreateSimpleWindow(d.get(), DefaultRootWindow(d.get()), 30, 40, 200, 100, 0, 0, 0);
    XMapWindow(d.get(), second);
    XSync(d.get(), False);
    for (int i = 0; i < 50; ++i) {
        ::usleep(10'000);  // what the host would change has no descriptor to wait on here
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(d.get(), second, &a));
        ASSERT_EQ((std::array<int, 4>{a.x, a.y, a.width, a.height}), (std::array<int, 4>{30, 40, 200, 100}));
    }
    XDestroyWindow(d.get(), second);
    XSync(d.get(), False);
    d.reset();
    host->removeDisplay(*id);
}

// Xlib's own answer to a server that goes away is to end the process from whichever thread
// noticed; here the capture notices, stops and says so, and every other connection to that server
// just fails its calls.
TEST_F(CaptureX11, PrivateXvfbThatDiesMidCaptureEndsThatCaptureNotTheProcess) {
    auto host = makeXvfbVirtualDisplayHost();
    if (!host->available()) GTEST_SKIP() << "Xvfb not installed";
    auto p = pipeline({}, host);
    StreamingPipeline::Request request{"virtual", 640, 360, 1, 30, false, Target::virtualDisplay(), false};
    auto started = run(io_, p->start(request));
    ASSERT_TRUE(started.ok()) << started.error().description();
    const auto id = p->targetDisplayID();
    ASSERT_TRUE(id);
    FrameLog frames;
    p->setSecondarySink(frames.sink());
    ASSERT_TRUE(frames.waitFor(1));
    auto other = x11::XDisplayConnection::open(host->connection(*id));
    ASSERT_TRUE(other);
    std::promise<std::string> lost;
    std::once_flag once;
    p->setCaptureLostHandler(
        [&](const std::string& error) { std::call_once(once, [&] { lost.set_value(error); }); });

    const auto servers = childXvfbServers();
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
    auto reported = lost.get_future();
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the capture never noticed";
    EXPECT_EQ(reported.get(), "the display's window-system connection ended");

    XSync(other.get(), False);
    EXPECT_FALSE(other.pump());
    EXPECT_TRUE(other.lost());
    host->moveCursor(*id, ScreenPoint{5, 5});  // the host's own connection to it
    // The server's sockets close before its exit can be waited for: once it can, it is not online.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processEnded(servers[0]) && std::chrono::steady_clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 10);  // a child's end has no descriptor to wait on
    }
    EXPECT_TRUE(host->onlineDisplayIDs().empty());

    // A handler set after the loss hears of it at once.
    std::string late;
    p->setCaptureLostHandler([&](const std::string& error) { late = error; });
    EXPECT_EQ(late, "the display's window-system connection ended");
    run(io_, p->stop());
    EXPECT_TRUE(childXvfbServers().empty()) << "the dead server was not reaped";
}

TEST_F(CaptureX11, RecordingOfAFewSecondsIsAValidHevcMp4) {
    if (std::system("command -v gst-discoverer-1.0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "gst-discoverer-1.0 missing";
    paintPattern();
    auto p = pipeline(makeHevcMp4RecorderFactory());
    StreamingPipeline::Request request{"rec/../../escape", 320, 240, 1, 30, false, Target::existing(firstDisplay()), false};
    auto started = run(io_, p->start(request));
    ASSERT_TRUE(started.ok()) << started.error().description();
    FrameLog frames;
    p->setSecondarySink(frames.sink());
    // Keep the screen changing so every grab is a new frame, until the recording holds a few of
    // them. The recorder takes a frame only when it is idle and within its share of the time, so
    // how many of the grabs it keeps depends on how busy the machine is, not on how many there are.
    constexpr long kRecordedFrames = 5;
    for (std::size_t n = 1; p->frameCount() < kRecordedFrames; ++n) {
        ASSERT_LT(n, 20'000u) << "the recorder took " << p->frameCount() << " frames of " << n;
        fillRect(int(n % 32) * 10, 0, 10, 10, 0x1000 * n);
        ASSERT_TRUE(frames.waitFor(n));
    }
    run(io_, p->stop());
    auto file = p->outputURL();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), dir_ / "Zorv" / "sessions");  // the id could not lead outside
    EXPECT_EQ(file->filename().string().rfind("rec_______escape-", 0), 0u) << *file;
    ASSERT_TRUE(std::filesystem::exists(*file));
    EXPECT_GE(p->frameCount(), kRecordedFrames);

    const std::string command = "gst-discoverer-1.0 '" + file->string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buf;
        while (fgets(buf.data(), buf.size(), pipe)) out += buf.data();
        pclose(pipe);
    }
    EXPECT_NE(out.find("H.265"), std::string::npos) << out;
    EXPECT_NE(out.find("Width: 320"), std::string::npos) << out;
    EXPECT_NE(out.find("Height: 240"), std::string::npos) << out;
    EXPECT_EQ(out.find("Duration: 0:00:00.000000000"), std::string::npos) << out;
}

}  // namespace
}  // namespace zorv
