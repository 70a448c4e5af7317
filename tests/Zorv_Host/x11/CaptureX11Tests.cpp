// Screen capture against real X servers: XShm frames of a known pattern reach the pipeline's sink
// with the right size and pixels, XDamage makes a still screen idle, a private Xvfb is made at
// the requested size and removed at teardown, one that dies mid-capture ends that capture (and
// nothing else), and a few seconds of recording make a valid HEVC mp4.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "Platform/TaskHandle.hpp"
#include "Platform/X11/XDisplayConnection.hpp"
#include "Zorv_Host/Media/ScreenCaptureSession.hpp"
#include "Zorv_Host/Media/StreamingPipeline.hpp"

// X11 headers last: their macros collide with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// The Xvfb servers this process started (its private virtual displays).
std::vector<pid_t> childXvfbServers() {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line, command;
        long parent = -1;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) command = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("PPid:", 0) == 0) parent = std::stol(line.substr(5));
        }
        if (command == "Xvfb" && parent == ::getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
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
        return [this](std::shared_ptr<const rtc::PixelBuffer> b, double) {
            std::lock_guard lock(m);
            frames.push_back(std::move(b));
            cv.notify_all();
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
    // Keep the screen changing so every grab is a new frame, for about two seconds of video.
    for (std::size_t n = 1; n <= 60; ++n) {
        fillRect(int(n % 32) * 10, 0, 10, 10, 0x1000 * n);
        ASSERT_TRUE(frames.waitFor(n));
    }
    run(io_, p->stop());
    auto file = p->outputURL();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), dir_ / "Zorv" / "sessions");  // the id could not lead outside
    EXPECT_EQ(file->filename().string().rfind("rec_______escape-", 0), 0u) << *file;
    ASSERT_TRUE(std::filesystem::exists(*file));
    EXPECT_GT(p->frameCount(), 10);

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
