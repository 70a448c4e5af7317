// The privacy curtain against a real X server: black windows over a second monitor (the X server's
// screen split into two monitors, neither with a colour table of its own), a window hidden while
// its server stands still, the gamma ramps of a real output with their restore on hide, on
// destruction and at the next start after a crash.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/TempFolder.hpp"
#include "Platform/Png.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/X11/X11Services.hpp"
#include "Zorv_Host/App/CrashReporting.hpp"
#include "Zorv_Host/Media/DesktopRestore.hpp"
#include "Zorv_Host/Session/HostPrivacyCurtain.hpp"
#include "support/PrivateXServer.hpp"
#include "tests/Zorv_Host/x11/StandingStill.hpp"

// X11 headers last: their macros (None, Bool, Status) collide with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace zorv {
namespace {

class CurtainX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server (DISPLAY unset; install xvfb)";
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        auto services = x11::connectX11Services();
        ASSERT_TRUE(services);
        layout_ = services->displays;
        // Monitors an earlier test split the screen into: each test here sets up its own.
        int count = 0;
        if (XRRMonitorInfo* existing = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), False, &count)) {
            for (int i = 0; i < count; ++i)
                if (existing[i].noutput == 0)
                    XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), existing[i].name);
            XRRFreeMonitors(existing);
        }
        XSync(dpy_, False);
        stateFile_ = files_.path() / "state" / "gamma";
    }
    void TearDown() override {
        for (Atom a : monitors_) XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), a);
        if (backdrop_) XDestroyWindow(dpy_, backdrop_);
        if (dpy_) {
            XSync(dpy_, False);
            XCloseDisplay(dpy_);
        }
    }

    int width() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
    int height() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

    // A monitor of the user's own over part of the screen, with no output behind it.
    Atom addMonitor(const char* name, int x, int w, bool primary) {
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, 0);
        m->name = XInternAtom(dpy_, name, False);
        m->primary = primary;
        m->x = x;
        m->y = 0;
        m->width = w;
        m->height = height();
        m->mwidth = w / 4;
        m->mheight = height() / 4;
        XRRSetMonitor(dpy_, DefaultRootWindow(dpy_), m);
        const Atom a = m->name;
        XFree(m);
        XSync(dpy_, False);
        monitors_.push_back(a);
        return a;
    }

    // A white window over the whole screen, under the curtain, so that black means curtained.
    void whiteBackdrop() {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
        backdrop_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, width(), height(), 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy_, backdrop_);
        XSync(dpy_, False);
    }

    // The screen's pixels as RGBA.
    std::string screenshot() {
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, width(), height(), AllPlanes, ZPixmap);
        std::string rgba(static_cast<std::size_t>(width()) * height() * 4, '\0');
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                char* out = &rgba[(static_cast<std::size_t>(y) * width() + x) * 4];
                out[0] = static_cast<char>((p >> 16) & 0xFF);
                out[1] = static_cast<char>((p >> 8) & 0xFF);
                out[2] = static_cast<char>(p & 0xFF);
                out[3] = static_cast<char>(0xFF);
            }
        XDestroyImage(img);
        return rgba;
    }
    unsigned char red(const std::string& rgba, int x, int y) const {
        return static_cast<unsigned char>(rgba[(static_cast<std::size_t>(y) * width() + x) * 4]);
    }

    // The output that drives the whole screen, its CRTC and that CRTC's red ramp.
    RROutput output() {
        XRRScreenResources* r = XRRGetScreenResourcesCurrent(dpy_, DefaultRootWindow(dpy_));
        RROutput o = r && r->noutput > 0 ? r->outputs[0] : 0;
        if (r) XRRFreeScreenResources(r);
        return o;
    }
    RRCrtc crtc() {
        XRRScreenResources* r = XRRGetScreenResourcesCurrent(dpy_, DefaultRootWindow(dpy_));
        RRCrtc c = r && r->ncrtc > 0 ? r->crtcs[0] : 0;
        if (r) XRRFreeScreenResources(r);
        return c;
    }
    std::vector<unsigned short> redRamp() {
        XRRCrtcGamma* g = XRRGetCrtcGamma(dpy_, crtc());
        std::vector<unsigned short> out;
        if (g) {
            out.assign(g->red, g->red + g->size);
            XRRFreeGamma(g);
        }
        return out;
    }
    bool allBlack(const std::vector<unsigned short>& ramp) {
        for (auto v : ramp)
            if (v != 0) return false;
        return !ramp.empty();
    }

    Display* dpy_ = nullptr;
    std::shared_ptr<DisplayLayout> layout_;
    test::TempFolder files_;
    std::filesystem::path stateFile_;
    std::vector<Atom> monitors_;
    Window backdrop_ = 0;
};

TEST_F(CurtainX11, BlackWindowOverTheSecondMonitor) {
    const Atom left = addMonitor("ZORV-LEFT", 0, width() / 2, true);
    const Atom right = addMonitor("ZORV-RIGHT", width() / 2, width() - width() / 2, false);
    const auto displays = layout_->displays();
    ASSERT_EQ(displays.size(), 2u);
    whiteBackdrop();

    auto system = makeX11DisplayCurtainSystem("", layout_, stateFile_);
    HostPrivacyCurtain curtain(system);
    // Capturing the left monitor: the right one is covered. Neither has a colour table of its own
    // (they share the screen's), and X has no display fade, so the curtain is a window.
    curtain.show(static_cast<DisplayId>(left), "client enabled");
    EXPECT_FALSE(curtain.gammaActive());
    EXPECT_EQ(curtain.fadeToken(), 0u);
    EXPECT_EQ(curtain.windowCount(), 1u);

    const auto shot = screenshot();
    EXPECT_EQ(red(shot, width() / 4, height() / 2), 0xFF) << "the captured monitor stays visible";
    EXPECT_EQ(red(shot, 3 * width() / 4, height() / 2), 0x00) << "the second monitor is curtained";
    const std::filesystem::path png = std::filesystem::current_path() / "privacy-curtain-two-monitors.png";
    std::ofstream(png, std::ios::binary) << encodePngRGBA(shot, width(), height());
    std::cout << "screenshot: " << png.string() << std::endl;

    // The pointer goes through the curtain to the window beneath.
    Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XWarpPointer(dpy_, 0, DefaultRootWindow(dpy_), 0, 0, 0, 0, 3 * width() / 4, height() / 2);
    XSync(dpy_, False);
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(child, backdrop_);

    curtain.hide("session teardown");
    EXPECT_EQ(curtain.windowCount(), 0u);
    EXPECT_EQ(red(screenshot(), 3 * width() / 4, height() / 2), 0xFF);
    (void)right;
}

// The first CRTC's red ramp on display `d`.
std::vector<unsigned short> firstRedRamp(Display* d) {
    std::vector<unsigned short> out;
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    if (r && r->ncrtc > 0) {
        if (XRRCrtcGamma* g = XRRGetCrtcGamma(d, r->crtcs[0])) {
            out.assign(g->red, g->red + g->size);
            XRRFreeGamma(g);
        }
    }
    if (r) XRRFreeScreenResources(r);
    return out;
}

// Display `d` made ready for a curtain of either kind: a linear colour table on its first CRTC
// (Xvfb starts with an all-zero one, which would prove nothing), or two monitors of the user's own
// over a white screen (black means curtained), neither with a colour table of its own. Gives the
// display to leave uncovered: the left monitor.
std::optional<DisplayId> prepareForCurtain(Display* d, bool table) {
    const Window root = DefaultRootWindow(d);
    std::optional<DisplayId> uncovered;
    if (table) {
        XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, root);
        XRRCrtcGamma* linear =
            r && r->ncrtc > 0 ? XRRAllocGamma(XRRGetCrtcGammaSize(d, r->crtcs[0])) : nullptr;
        if (linear && linear->size > 1) {
            for (int i = 0; i < linear->size; ++i)
                linear->red[i] = linear->green[i] = linear->blue[i] =
                    static_cast<unsigned short>(i * 65535 / (linear->size - 1));
            XRRSetCrtcGamma(d, r->crtcs[0], linear);
        } else {
            ADD_FAILURE() << "the private X server has no colour table";
        }
        if (linear) XRRFreeGamma(linear);
        if (r) XRRFreeScreenResources(r);
    } else {
        for (const int x : {0, 640}) {
            XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
            m->name = XInternAtom(d, x == 0 ? "LEFT" : "RIGHT", False);
            m->x = x;
            m->width = 640;
            m->height = 400;
            XRRSetMonitor(d, root, m);
            if (x == 0) uncovered = static_cast<DisplayId>(m->name);
            XRRFreeMonitors(m);
        }
        XSetWindowAttributes white{};
        white.override_redirect = True;
        white.background_pixel = WhitePixel(d, DefaultScreen(d));
        XMapRaised(d, XCreateWindow(d, root, 0, 0, 1280, 400, 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWOverrideRedirect | CWBackPixel, &white));
    }
    XSync(d, False);
    return uncovered;
}

// Whether the curtain prepared by prepareForCurtain covers the right monitor.
bool curtainedOn(const std::string& server, Display* d, bool table) {
    if (!table) return testing::screenBlackAt(server, 960, 200);
    const auto ramp = firstRedRamp(d);
    return !ramp.empty() && std::all_of(ramp.begin(), ramp.end(), [](unsigned short v) { return v == 0; });
}

// A private X server made ready for a curtain of either kind (see prepareForCurtain), and the
// test's own connection to it: null when the server did not start.
struct CurtainServer {
    explicit CurtainServer(bool colourTable) {
        if (server.started()) d = XOpenDisplay(server.name().c_str());
        if (d) uncovered = prepareForCurtain(d, colourTable);
    }
    ~CurtainServer() {
        if (d) XCloseDisplay(d);
    }
    CurtainServer(const CurtainServer&) = delete;
    CurtainServer& operator=(const CurtainServer&) = delete;
    testing::PrivateXServer server{1280, 400};
    Display* d = nullptr;
    std::optional<DisplayId> uncovered;
};

// The X server stands still (SIGSTOP: stopped, hung) under the curtain, a black window over the
// second of two monitors or a black colour table: hiding it (a session's end, on the runtime's
// thread) waits for the server a moment at most, and the display shows again (the window gone, the
// table back) as soon as the server runs; the next curtain is shown and hidden as ever. A program
// that ends under its table meanwhile leaves it to the next start. Before, hiding waited for the
// server for as long as it stood still.
TEST(CurtainX11StandingStill, HidingWaitsAMomentAtMostAndTheDisplayShowsAgainAsTheServerRuns) {
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "colour table" : "window");
        CurtainServer prepared(table);
        ASSERT_NE(prepared.d, nullptr) << "no private X server";
        auto& server = prepared.server;
        Display* d = prepared.d;
        const std::optional<DisplayId> uncovered = prepared.uncovered;
        const auto original = firstRedRamp(d);
        const auto curtained = [&] { return curtainedOn(server.name(), d, table); };
        ASSERT_FALSE(curtained());

        test::TempFolder files;
        auto services = x11::connectX11Services(server.name());
        ASSERT_TRUE(services);
        auto curtain = std::make_shared<HostPrivacyCurtain>(
            makeX11DisplayCurtainSystem(server.name(), services->displays, files.path() / "gamma"));
        curtain->show(uncovered, "client enabled");
        ASSERT_EQ(curtain->gammaActive(), table);
        ASSERT_EQ(curtain->windowCount(), table ? 0u : 1u);
        ASSERT_TRUE(curtained());
        {
            testing::StoppedServer stopped(server.pid());
            ASSERT_TRUE(stopped.stopped);
            const auto t0 = std::chrono::steady_clock::now();
            auto hidden = testing::onOwnThread([curtain] {
                curtain->hide("session teardown");
                return true;
            });
            ASSERT_EQ(hidden.wait_for(std::chrono::seconds(5)), std::future_status::ready)
                << "hiding the curtain waited on the stopped server";
            std::cout << "hiding the curtain with the server stopped took "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - t0)
                             .count()
                      << " ms\n";
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (curtained() && std::chrono::steady_clock::now() < deadline) ::usleep(20'000);
        EXPECT_FALSE(curtained()) << "the display stayed dark once the server ran again";
        EXPECT_EQ(firstRedRamp(d), original);

        curtain->show(uncovered, "client enabled");
        EXPECT_TRUE(curtained()) << "no curtain after the server ran again";
        curtain->hide("client disabled");
        EXPECT_FALSE(curtained());
        EXPECT_EQ(firstRedRamp(d), original);
        if (table) {
            // The program ends under its curtain while the server stands still (SIGTERM then): it
            // waits a moment at most, and what it handed over goes with it; the next start puts the
            // table back.
            curtain->show(uncovered, "client enabled");
            ASSERT_TRUE(curtained());
            {
                testing::StoppedServer stopped(server.pid());
                ASSERT_TRUE(stopped.stopped);
                auto ended = testing::onOwnThread([ending = std::move(curtain)]() mutable {
                    ending.reset();
                    return true;
                });
                ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready)
                    << "the curtain's end waited on the stopped server";
            }
            EXPECT_TRUE(std::filesystem::exists(files.path() / "gamma"));
            auto next =
                makeX11DisplayCurtainSystem(server.name(), services->displays, files.path() / "gamma");
            EXPECT_EQ(firstRedRamp(d), original);
        }
        curtain.reset();
    }
}

// The restore form of a host that ended under its colour table while the X server stood still waits
// for the server, and reads the record of the tables once the server answers: a host started
// meanwhile may have put them back and recorded the tables it found then (a newer record, here
// made by hand). Those are the ones put back. Before, the record was read before the wait, and the
// older tables went back over the newer ones.
TEST(CurtainX11StandingStill, TheRestoreFormPutsBackTheRecordAsItIsOnceTheServerAnswers) {
    CurtainServer prepared(true);
    ASSERT_NE(prepared.d, nullptr) << "no private X server";
    Display* d = prepared.d;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    ASSERT_TRUE(resources && resources->ncrtc > 0);
    const RRCrtc crtc = resources->crtcs[0];
    XRRFreeScreenResources(resources);
    const int size = XRRGetCrtcGammaSize(d, crtc);
    ASSERT_GT(size, 0);
    // A record of the colour-table file's form with every entry of the table at `value`.
    const auto record = [&](unsigned short value) {
        std::string out = "zorv-curtain-gamma 1\ncrtc " + std::to_string(crtc) + " " + std::to_string(size) + "\n";
        for (int channel = 0; channel < 3; ++channel) {
            for (int i = 0; i < size; ++i) out += (i ? " " : "") + std::to_string(value);
            out += "\n";
        }
        return out;
    };
    test::TempFolder files;
    const auto file = files.path() / "gamma";
    const auto write = [&](const std::string& text) {
        std::ofstream(files.path() / "gamma.new") << text;
        std::filesystem::rename(files.path() / "gamma.new", file);
    };
    write(record(0x1000));
    std::future<bool> putBack;
    {
        testing::StoppedServer stopped(prepared.server.pid());
        ASSERT_TRUE(stopped.stopped);
        putBack = testing::onOwnThread(
            [name = prepared.server.name(), file] { return putBackCurtainColourTables(name, file); });
        ASSERT_EQ(putBack.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "the restore did not wait for the stopped server";
        write(record(0x2000));
    }
    ASSERT_EQ(putBack.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(putBack.get());
    const auto ramp = firstRedRamp(d);
    ASSERT_FALSE(ramp.empty());
    EXPECT_TRUE(std::all_of(ramp.begin(), ramp.end(), [](unsigned short v) { return v == 0x2000; }))
        << "first entry " << ramp.front();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The X server stands still as the curtain is to be shown (a client turns it on, a session's screen
// becomes ready: on the runtime's thread), by a backend whose connection served an earlier curtain
// and by a new one: showing waits for the server a moment at most and says the curtain is not shown
// (the show is told so, to be made again). Once the server runs again, both show it. Before, showing waited
// for as long as the server stood still.
TEST(CurtainX11StandingStill, ShowingWaitsAMomentAtMostAndSaysNotShown) {
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "colour table" : "window");
        CurtainServer prepared(table);
        ASSERT_NE(prepared.d, nullptr) << "no private X server";
        auto& server = prepared.server;
        Display* d = prepared.d;
        const std::optional<DisplayId> uncovered = prepared.uncovered;
        test::TempFolder files;
        auto services = x11::connectX11Services(server.name());
        ASSERT_TRUE(services);
        std::vector<std::shared_ptr<HostPrivacyCurtain>> curtains;
        for (const char* state : {"used", "new"})
            curtains.push_back(std::make_shared<HostPrivacyCurtain>(makeX11DisplayCurtainSystem(
                server.name(), services->displays, files.path() / (std::string("gamma-") + state))));
        curtains[0]->show(uncovered, "client enabled");
        ASSERT_TRUE(curtainedOn(server.name(), d, table));
        curtains[0]->hide("client disabled");
        {
            testing::StoppedServer stopped(server.pid());
            ASSERT_TRUE(stopped.stopped);
            for (const auto& curtain : curtains) {
                const auto t0 = std::chrono::steady_clock::now();
                auto shown = testing::onOwnThread([curtain, uncovered] {
                    const bool said = curtain->show(uncovered, "client enabled");
                    return said || curtain->gammaActive() || curtain->windowCount() > 0;
                });
                ASSERT_EQ(shown.wait_for(std::chrono::seconds(5)), std::future_status::ready)
                    << "showing the curtain waited on the stopped server";
                EXPECT_FALSE(shown.get());
                std::cout << "showing the curtain with the server stopped took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count()
                          << " ms\n";
            }
        }
        for (const auto& curtain : curtains) {
            EXPECT_TRUE(curtain->show(uncovered, "client enabled"));
            EXPECT_EQ(curtain->gammaActive(), table);
            EXPECT_EQ(curtain->windowCount(), table ? 0u : 1u);
            EXPECT_TRUE(curtainedOn(server.name(), d, table)) << "no curtain once the server ran again";
            curtain->hide("client disabled");
            EXPECT_FALSE(curtainedOn(server.name(), d, table));
        }
        curtains.clear();
    }
}

TEST_F(CurtainX11, GammaIsBlackWhileShownAndComesBackOnHideDestructionAndNextStart) {
    // A linear table to start from (Xvfb starts with an all-zero one, which would prove nothing).
    XRRCrtcGamma* linear = XRRAllocGamma(XRRGetCrtcGammaSize(dpy_, crtc()));
    if (!linear || linear->size <= 1) {
        if (linear) XRRFreeGamma(linear);
        GTEST_SKIP() << "this X server has no CRTC gamma";
    }
    for (int i = 0; i < linear->size; ++i)
        linear->red[i] = linear->green[i] = linear->blue[i] =
            static_cast<unsigned short>(i * 65535 / (linear->size - 1));
    XRRSetCrtcGamma(dpy_, crtc(), linear);
    XRRFreeGamma(linear);
    XSync(dpy_, False);
    const auto original = redRamp();
    ASSERT_FALSE(allBlack(original));
    const DisplayId outputId = static_cast<DisplayId>(output());
    ASSERT_EQ(layout_->displays().size(), 1u);
    ASSERT_EQ(layout_->displays()[0].id, outputId);

    // The captured display shares the output's scan-out: its table is left alone.
    {
        HostPrivacyCurtain curtain(makeX11DisplayCurtainSystem("", layout_, stateFile_));
        curtain.show(outputId, "captured");
        EXPECT_FALSE(curtain.gammaActive());
        EXPECT_EQ(redRamp(), original);
    }

    // Hide.
    {
        HostPrivacyCurtain curtain(makeX11DisplayCurtainSystem("", layout_, stateFile_));
        curtain.show(901, "virtual display captured");
        ASSERT_TRUE(curtain.gammaActive());
        EXPECT_EQ(curtain.gammaCurtainedDisplays(), std::set<DisplayId>{outputId});
        EXPECT_TRUE(allBlack(redRamp()));
        EXPECT_TRUE(std::filesystem::exists(stateFile_));
        curtain.hide("client disabled");
        EXPECT_EQ(redRamp(), original);
        EXPECT_FALSE(std::filesystem::exists(stateFile_));
    }

    // Destruction (the program's exit) while shown.
    {
        HostPrivacyCurtain curtain(makeX11DisplayCurtainSystem("", layout_, stateFile_));
        curtain.show(901, "client enabled");
        EXPECT_TRUE(allBlack(redRamp()));
    }
    EXPECT_EQ(redRamp(), original);

    // A run that dies with the curtain up: the next start puts the table back.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto system = makeX11DisplayCurtainSystem("", x11::connectX11Services()->displays, stateFile_);
        const int err = system->setBlackGamma(outputId, std::nullopt);
        _exit(err == 0 ? 0 : 1);  // no destructors: as if killed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(allBlack(redRamp()));
    ASSERT_TRUE(std::filesystem::exists(stateFile_));
    auto next = makeX11DisplayCurtainSystem("", layout_, stateFile_);
    EXPECT_EQ(redRamp(), original);
    EXPECT_FALSE(std::filesystem::exists(stateFile_));
    next.reset();

    // A run that crashes with the curtain up: its crash handler puts the table back as it dies.
    for (const int signal : {SIGABRT, SIGSEGV}) {
        SCOPED_TRACE(signal);
        const pid_t crashing = fork();
        ASSERT_GE(crashing, 0);
        if (crashing == 0) {
            auto defaults = UserDefaults::inMemory();
            CrashReportingEnvironment crash{defaults.get(), files_.path() / "crash.txt", nullptr};
            (void)CrashReporting::install(crash);
            auto system = makeX11DisplayCurtainSystem("", x11::connectX11Services()->displays, stateFile_);
            if (system->setBlackGamma(outputId, std::nullopt) != 0) _exit(1);
            ::raise(signal);
            _exit(2);
        }
        ASSERT_EQ(waitpid(crashing, &status, 0), crashing);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(redRamp(), original);
        std::filesystem::remove(stateFile_);
    }
}

}  // namespace
}  // namespace zorv
