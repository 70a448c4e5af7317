// Screen capture on the synthetic source: display lookup and ranking, frame-status handling,
// window exclusion, the display-image fallback (fit, black detection, replacement frame) and the
// privacy curtain's geometry.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>

#include "CaptureTestSupport.hpp"
#include "Zorv_Host/Media/DisplayImageCaptureSession.hpp"
#include "Zorv_Host/Media/FramePool.hpp"
#include "Zorv_Host/Media/ImageFit.hpp"
#include "Zorv_Host/Media/PrivacyCurtainGeometry.hpp"
#include "Zorv_Host/Media/ScreenCaptureSession.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using namespace capturetest;
using Kind = ScreenCaptureSession::CaptureError::Kind;

rtc::PixelBuffer bgra(int w, int h, std::uint32_t fill = 0xFF000000u) {
    rtc::PixelBuffer b;
    b.width = w;
    b.height = h;
    b.stride0 = w * 4;
    b.bytes.resize(static_cast<std::size_t>(b.stride0) * h);
    for (int i = 0; i < w * h; ++i) std::memcpy(b.bytes.data() + 4 * i, &fill, 4);
    return b;
}

std::uint32_t pixelAt(const rtc::PixelBuffer& b, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, b.bytes.data() + static_cast<std::size_t>(y) * b.stride0 + 4 * x, 4);
    return v & 0xFFFFFF;
}

TEST(ScreenCaptureRanking, PreferredCapturableOnlineThenRest) {
    struct Case {
        std::vector<DisplayId> candidates, online;
        DisplayId preferred;
        std::vector<DisplayId> expected;
    };
    const std::vector<Case> cases = {
        {{1, 5, 9}, {1, 2}, 5, {5, 1, 9, 2}},
        {{}, {1, 2}, 7, {1, 2, 7}},
        {{3, 4}, {}, 0, {3, 4}},          // no online list: every candidate counts as online; 0 never listed
        {{3, 4}, {4}, 8, {4, 3, 8}},      // preferred not capturable goes last
        {{0, 3}, {0, 3}, 3, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        EXPECT_EQ(ScreenCaptureSession::rankDisplays(c.candidates, c.online, c.preferred), c.expected);
    }
    auto source = makeSyntheticScreenSource({{1, 64, 48}, {5, 64, 48}});
    EXPECT_EQ(ScreenCaptureSession::capturableDisplayIDs(*source, 5), (std::vector<DisplayId>{5, 1}));
}

class CaptureSessionTest : public ::testing::Test {
protected:
    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::shared_ptr<SyntheticScreenSource> source_ = makeSyntheticScreenSource({{1, 320, 240}, {2, 640, 360}});
    ScreenCaptureSession session_{source_, clock_};
    LogLines log_;
};

TEST_F(CaptureSessionTest, FrameStatusDecidesWhatIsForwardedAndEverythingIsCounted) {
    auto image = std::make_shared<rtc::PixelBuffer>(bgra(2, 2));
    struct Case {
        std::optional<int> status;
        bool hasImage;
        bool forwards;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, true}, {std::nullopt, false, false}, {0, true, true}, {1, true, true},  {2, true, true},
        {3, true, false},           {4, true, true},              {5, true, false}, {9, true, false}, {0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or(-1));
        EXPECT_EQ(session_.deliverScreenSample(ScreenSample{c.status, c.hasImage ? image : nullptr, 0}), c.forwards);
    }
    EXPECT_TRUE(log_.contains(
        "X11 capture screen buffers seen: 1 forwarded=1 status=missing hasImage=true counts=[-1:1]"));
    EXPECT_TRUE(log_.contains("X11 capture screen buffers seen: 1 "));
    // The first line says the capture runs; the running counts are debug output.
    EXPECT_EQ(log_.levelOf("X11 capture screen buffers seen: 1 "), LogLevel::info);
    EXPECT_EQ(ScreenCaptureSession::statusLabel(-1), "missing");
    EXPECT_EQ(ScreenCaptureSession::statusLabel(3), "suspended");
    EXPECT_EQ(ScreenCaptureSession::statusLabel(9), "unknown(9)");
    // Every 200th buffer logs the counts of every status key, in key order.
    for (int i = static_cast<int>(cases.size()); i < 200; ++i) (void)session_.deliverScreenSample(ScreenSample{1, nullptr, 0});
    EXPECT_TRUE(
        log_.contains("X11 capture screen buffers seen: 200 forwarded=5 status=idle hasImage=false "
                      "counts=[-1:2,0:2,1:191,2:1,3:1,4:1,5:1,9:1]"))
        << log_.lines().back();
    EXPECT_EQ(log_.levelOf("X11 capture screen buffers seen: 200 "), LogLevel::debug);
}

TEST_F(CaptureSessionTest, DisplayListedOnlyByTheSecondQueryIsFoundAndBothListsAreLogged) {
    source_->listOnlyIn(2, ContentQuery::current);
    Signal frames;
    auto r = runOnClock(io_, *clock_, session_.start({2, 64, 36, 30, true, false}, [&](const ScreenSample& s) {
        if (s.image && s.image->width == 64 && s.image->height == 36) frames.notify();
    }, {}));
    ASSERT_TRUE(r.ok()) << r.error().description();
    EXPECT_TRUE(log_.contains("findDisplay attempt 0: excludingDesktopWindows looking for 2, saw [1]"));
    EXPECT_TRUE(log_.contains("findDisplay attempt 0: current looking for 2, saw [1,2]"));
    EXPECT_TRUE(log_.contains("capture started on display 2 64x36@30 audio=false"));
    EXPECT_TRUE(frames.waitFor(2));
    auto again = runOnClock(io_, *clock_, session_.start({2, 64, 36, 30, true, false}, {}, {}));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().description(), "Capture already running");
    session_.stop();
    EXPECT_TRUE(log_.contains("capture stopped"));
}

// A machine without a sound server streams its screen: the session starts, says it runs without
// audio, and logs nothing at error level (the audio source itself says once why it cannot record).
TEST_F(CaptureSessionTest, AudioThatCannotStartLeavesTheCaptureRunningWithoutAnError) {
    struct SilentSource final : SystemAudioSource {
        bool start(Sink) override { return false; }
        void stop() override {}
    };
    ScreenCaptureSession withAudio{source_, clock_, [] { return std::make_unique<SilentSource>(); }};
    auto r = runOnClock(io_, *clock_, withAudio.start({1, 64, 36, 30, true, true}, {}, {}));
    ASSERT_TRUE(r.ok()) << r.error().description();
    withAudio.stop();
    EXPECT_TRUE(log_.contains("capture started on display 1 64x36@30 audio=false"));
    EXPECT_EQ(log_.atOrAbove(LogLevel::error), std::vector<std::string>{});
}

TEST_F(CaptureSessionTest, LookupGivesUpAfterTwentyAttemptsWithTheLastQueryError) {
    source_->failQueries(ContentQuery::excludingDesktopWindows, 1000, "first query broken");
    source_->failQueries(ContentQuery::current, 1000, "window server gone");
    const auto before = clock_->monotonic();
    auto r = runOnClock(io_, *clock_, session_.start({1, 64, 48, 60, true, false}, {}, {}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description(), "window server gone");
    EXPECT_EQ(clock_->monotonic() - before, 5000ms);
    EXPECT_EQ(log_.count("X11 capture display list (current) failed: window server gone"), 20);
    EXPECT_TRUE(
        log_.contains("findDisplay attempt 19: X11 capture saw no displays; online X displays [1,2]"));

    // A display that never appears, with working queries: displayNotFound.
    source_->failQueries(ContentQuery::excludingDesktopWindows, 0, "");
    source_->failQueries(ContentQuery::current, 0, "");
    auto missing = runOnClock(io_, *clock_, session_.start({77, 64, 48, 60, true, false}, {}, {}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().description(), "Target display not found in SCShareableContent");
}

TEST_F(CaptureSessionTest, WindowExclusionNeedsTheWindowListedAndANoOpWhenNotRunningOrNothingIsLeftOut) {
    EXPECT_TRUE(runOnClock(io_, *clock_, session_.updateExcludedWindowIDs({42})).ok());  // before start

    auto r = runOnClock(io_, *clock_, session_.start({1, 64, 48, 10, true, false}, [](const ScreenSample&) {}, {}));
    ASSERT_TRUE(r.ok());
    // Nothing left out yet: restoring the whole display looks nothing up (the window system may
    // stand still) and changes nothing.
    const auto looksBefore = log_.count("findDisplay attempt");
    EXPECT_TRUE(runOnClock(io_, *clock_, session_.updateExcludedWindowIDs({})).ok());
    EXPECT_EQ(log_.count("findDisplay attempt"), looksBefore);
    EXPECT_FALSE(log_.contains("capture filter cleared excluded windows"));
    // Never listed (as on X11): ten attempts 50 ms apart, then windowNotFound naming the id.
    const auto before = clock_->monotonic();
    auto missing = runOnClock(io_, *clock_, session_.updateExcludedWindowIDs({42}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, Kind::windowNotFound);
    EXPECT_EQ(missing.error().description(), "Capture exclusion window(s) not found in SCShareableContent: 42");
    EXPECT_EQ(clock_->monotonic() - before, 500ms);
    EXPECT_TRUE(
        log_.contains("waiting for curtain window in the X display list attempt=9 matched=0 expected=1"));

    source_->setExcludableWindows({42});  // listed by both queries: counted once
    EXPECT_TRUE(runOnClock(io_, *clock_, session_.updateExcludedWindowIDs({42})).ok());
    EXPECT_TRUE(log_.contains("capture filter updated; excluded windows [42]"));
    EXPECT_TRUE(runOnClock(io_, *clock_, session_.updateExcludedWindowIDs({})).ok());
    EXPECT_TRUE(log_.contains("capture filter cleared excluded windows"));
    session_.stop();
    EXPECT_TRUE(runOnClock(io_, *clock_, session_.updateExcludedWindowIDs({42})).ok());  // after stop
}

TEST_F(CaptureSessionTest, StillScreenProducesIdleGrabsWithoutImages) {
    source_->setStill(true);
    Signal grabs;
    std::mutex m;
    int images = 0;
    auto r = runOnClock(io_, *clock_, session_.start({1, 32, 24, 120, true, false}, [&](const ScreenSample& s) {
        std::lock_guard lock(m);
        if (s.image) ++images;
        grabs.notify();
    }, {}));
    ASSERT_TRUE(r.ok());
    while (source_->grabs() < 6) grabs.waitFor(1);
    session_.stop();
    EXPECT_EQ(images, 1);  // the first grab only; idle grabs carry no picture and are not forwarded
}

TEST(ImageFit, LetterboxKeepsAspectAndCentres) {
    auto fit = letterboxFit(3840, 2160, 1920, 1200);
    EXPECT_DOUBLE_EQ(fit.scale, 0.5);
    EXPECT_DOUBLE_EQ(fit.x, 0);
    EXPECT_DOUBLE_EQ(fit.y, 60);
    EXPECT_DOUBLE_EQ(fit.height, 1080);

    // A white 8x4 picture into 8x8: rows 0-1 and 6-7 stay black, the middle is white.
    auto src = bgra(8, 4, 0xFFFFFFFFu);
    auto dst = bgra(8, 8, 0xFF123456u);
    drawFitted(src.bytes.data(), 8, 4, src.stride0, dst, true);
    for (int y = 0; y < 8; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(pixelAt(dst, 3, y), (y >= 2 && y < 6) ? 0xFFFFFFu : 0u);
    }
    // Stretching fills everything; equal sizes copy exactly (with padded source rows).
    drawFitted(src.bytes.data(), 8, 4, src.stride0, dst, false);
    EXPECT_EQ(pixelAt(dst, 0, 0), 0xFFFFFFu);
    rtc::PixelBuffer padded = bgra(5, 3);
    padded.stride0 = 5 * 4;
    std::vector<std::uint8_t> wide(3 * 32, 0);
    for (int y = 0; y < 3; ++y) wide[y * 32 + 4 * 4 + 2] = static_cast<std::uint8_t>(10 + y);
    drawFitted(wide.data(), 5, 3, 32, padded, true);
    EXPECT_EQ(pixelAt(padded, 4, 2), 12u << 16);
}

TEST(FramePool, BuffersComeBackWhenReleased) {
    FramePool pool(2);
    const rtc::PixelBuffer* first = nullptr;
    {
        auto a = pool.take(16, 8);
        first = a.get();
        EXPECT_EQ(a->bytes.size(), 16u * 8 * 4);
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    auto b = pool.take(16, 8);
    EXPECT_EQ(b.get(), first);  // reused, not reallocated
    auto c = pool.take(32, 8);  // another size: a new buffer
    EXPECT_NE(c.get(), first);
}

// A fresh buffer is about to be overwritten by a capture: it is not cleared first. Clearing a
// 1080p frame touches (and faults in) every one of its 2025 pages before the capture writes them.
TEST(FramePool, AFreshBufferIsNotWrittenBeforeTheCaptureFillsIt) {
    FramePool pool;
    auto faults = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    const long before = faults();
    auto frame = pool.take(1920, 1080);
    const long touched = faults() - before;
    ASSERT_EQ(frame->bytes.size(), 1920u * 1080 * 4);
    EXPECT_LT(touched, 1920 * 1080 * 4 / 4096 / 4) << "pages written by take()";
}

TEST(DisplayImageCapture, RateIsCappedAtFifteen) {
    const std::vector<std::pair<int, int>> cases = {{0, 1}, {1, 1}, {10, 10}, {30, 15}, {60, 15}, {-5, 1}};
    for (auto [in, out] : cases) EXPECT_EQ(DisplayImageCaptureSession::clampedFrameRate(in), out) << in;
}

TEST(DisplayImageCapture, BlackMeansAtMostTwoLitSamples) {
    struct Case {
        std::vector<std::pair<int, int>> lit;
        std::uint32_t colour;
        bool black;
    };
    // A 47x47 frame: samples sit at every second pixel (46 * k / 23).
    const std::vector<Case> cases = {
        {{}, 0, true},
        {{{0, 0}, {46, 46}}, 0x00FFFFFF, true},
        {{{0, 0}, {46, 46}, {2, 0}}, 0x00FFFFFF, false},
        {{{0, 0}, {2, 0}, {4, 0}}, 0x00101010, true},   // (16,16,16) is not lit
        {{{0, 0}, {2, 0}, {4, 0}}, 0x00110000, false},  // red 17 is
        {{{1, 1}, {3, 3}, {5, 5}}, 0x00FFFFFF, true},   // between the samples
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lit.size());
        auto frame = bgra(47, 47, 0xFF000000u);
        for (auto [x, y] : c.lit) std::memcpy(frame.bytes.data() + y * frame.stride0 + 4 * x, &c.colour, 4);
        EXPECT_EQ(DisplayImageCaptureSession::isEffectivelyBlack(frame), c.black);
    }
    EXPECT_TRUE(DisplayImageCaptureSession::isEffectivelyBlack(bgra(1, 1)));
    EXPECT_FALSE(DisplayImageCaptureSession::isEffectivelyBlack(rtc::PixelBuffer{}));
}

TEST(DisplayImageCapture, FallbackFrameLayout) {
    // Colours as bytes of (r, g, b) rounded from the drawing's fractions.
    const std::uint32_t background = 0x0A0F14, bottom = 0x145CD1, top = 0x00BF8F, square = 0xEDF5FF, bar = 0xFFAD29;
    auto f = bgra(1280, 720);
    DisplayImageCaptureSession::drawFallbackFrame(f, 0.5);  // bar at x = 60, 16 wide
    EXPECT_EQ(pixelAt(f, 300, 719), bottom);   // bottom band: 90 rows
    EXPECT_EQ(pixelAt(f, 300, 630), bottom);
    EXPECT_EQ(pixelAt(f, 300, 629), background);
    EXPECT_EQ(pixelAt(f, 300, 71), top);       // top band: 72 rows
    EXPECT_EQ(pixelAt(f, 300, 72), background);
    EXPECT_EQ(pixelAt(f, 595, 315), square);   // square 90 at (595, 315)
    EXPECT_EQ(pixelAt(f, 684, 404), square);
    EXPECT_EQ(pixelAt(f, 685, 404), background);
    EXPECT_EQ(pixelAt(f, 60, 300), bar);
    EXPECT_EQ(pixelAt(f, 75, 300), bar);
    EXPECT_EQ(pixelAt(f, 76, 300), background);

    auto small = bgra(640, 180);
    DisplayImageCaptureSession::drawFallbackFrame(small, 0);
    EXPECT_EQ(pixelAt(small, 300, 179 - 23), bottom);
    EXPECT_EQ(pixelAt(small, 300, 179 - 24), background);
    EXPECT_EQ(pixelAt(small, 300, 23), top);
    EXPECT_EQ(pixelAt(small, 296, 66), square);  // 48 square at (296, 66)
    EXPECT_EQ(pixelAt(small, 7, 100), bar);
    EXPECT_EQ(pixelAt(small, 8, 100), background);

    auto wide = bgra(1920, 1080);
    DisplayImageCaptureSession::drawFallbackFrame(wide, 10.5);
    EXPECT_EQ(pixelAt(wide, 1259, 500), background);
    EXPECT_EQ(pixelAt(wide, 1260, 500), bar);
}

TEST(DisplayImageCapture, BlackDisplayIsReplacedAndCountedAndSecondStartFails) {
    LogLines log;
    auto source = makeSyntheticScreenSource({{3, 3840, 2160}, {4, 64, 48}});
    DisplayImageCaptureSession session(source);
    auto lit = session.makeFrame(3, 1920, 1200, 1.0);
    ASSERT_TRUE(lit.ok());
    EXPECT_EQ(pixelAt(*lit.value(), 100, 59), 0u);   // letterbox bar
    EXPECT_NE(pixelAt(*lit.value(), 100, 60), 0u);
    EXPECT_EQ(session.blackFallbackFrameCount(), 0);

    source->setDisplayImageBlack(true);
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(session.makeFrame(4, 320, 240, i).ok());
    EXPECT_EQ(session.blackFallbackFrameCount(), 150);
    EXPECT_EQ(log.count("display-image capture replaced black display 4 frame with nonblack fallback frame count="), 2);
    EXPECT_TRUE(log.contains("count=150"));
    EXPECT_EQ(session.makeFrame(5, 320, 240, 0).error().description(), "CGDisplayCreateImage returned nil for display 5");

    Signal frames;
    auto started = session.start({4, 320, 240, 60}, [&](const ScreenSample& s) {
        if (s.image && !DisplayImageCaptureSession::isEffectivelyBlack(*s.image)) frames.notify();
    });
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(session.blackFallbackFrameCount(), 1);  // reset by the start, then the first frame
    EXPECT_TRUE(log.contains("display-image capture started on display 4 320x240@15"));
    auto again = session.start({4, 320, 240, 60}, [](const ScreenSample&) {});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().description(), "Display-image capture already running");
    EXPECT_TRUE(frames.waitFor(2));
    session.stop();
    EXPECT_EQ(session.blackFallbackFrameCount(), 0);
    EXPECT_TRUE(log.contains("display-image capture stopped"));
}

TEST(PrivacyCurtainGeometry, BandsStripeSquareAndFonts) {
    struct Case {
        double w, h, top, bottom, stripe, square, title, subtitle;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 151.2, 86.4, 230.4, 151.2, 52, 28},
        {800, 600, 84, 48, 96, 84, 800.0 / 28, 800.0 / 52},
        {300, 200, 72, 44, 64, 72, 24, 14},  // minimums
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        auto g = PrivacyCurtainGeometry::compute(c.w, c.h, 0);
        EXPECT_NEAR(g.topBand.height, c.top, 1e-9);
        EXPECT_NEAR(g.topBand.y, c.h - c.top, 1e-9);
        EXPECT_NEAR(g.bottomBand.height, c.bottom, 1e-9);
        EXPECT_NEAR(g.stripe.width, c.stripe, 1e-9);
        EXPECT_NEAR(g.stripe.x, -c.stripe, 1e-9);
        EXPECT_NEAR(g.square.width, c.square, 1e-9);
        EXPECT_NEAR(g.square.x + g.square.width / 2, c.w / 2, 1e-9);
        EXPECT_NEAR(g.titleFontSize, c.title, 1e-9);
        EXPECT_NEAR(g.subtitleFontSize, c.subtitle, 1e-9);
        EXPECT_NEAR(g.titleRect.y, c.h / 2 + 0.7 * c.square, 1e-9);
        EXPECT_NEAR(g.subtitleRect.y, g.titleRect.y - 40, 1e-9);
    }
    EXPECT_NEAR(PrivacyCurtainGeometry::compute(800, 600, 0).titleFontSize, 28.57, 0.01);
    // The stripe moves 180 points a second and wraps after W + S.
    auto later = PrivacyCurtainGeometry::compute(800, 600, 1.0);
    EXPECT_NEAR(later.stripe.x, 180 - 96, 1e-9);
    auto wrapped = PrivacyCurtainGeometry::compute(800, 600, (896.0 + 18) / 180);
    EXPECT_NEAR(wrapped.stripe.x, 18 - 96, 1e-9);
    EXPECT_EQ(PrivacyCurtainGeometry::subtitle(57), "Virtual display 57");
    CurtainRect r{10, 20, 30, 40};
    EXPECT_DOUBLE_EQ(r.flipped(100).y, 40);
}

}  // namespace
}  // namespace zorv
