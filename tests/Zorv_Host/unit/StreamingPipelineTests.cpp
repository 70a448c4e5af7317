// The streaming pipeline and the virtual display manager on the synthetic source, a recording
// fake and a scripted virtual-display host, with the virtual clock.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "CaptureTestSupport.hpp"
#include "Zorv_Host/Media/CaptureSizeLimits.hpp"
#include "Zorv_Host/Media/EncoderDutyCycle.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/StreamingPipeline.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using namespace capturetest;
using Target = StreamingPipeline::Target;

TEST(StreamingPipelineRules, CaptureSizeClampsScaleAndPixels) {
    struct Case {
        int w, h;
        double scale;
        std::pair<int, int> pixels;
    };
    const std::vector<Case> cases = {
        {0, 0, 0.5, {320, 240}},      {3000, 2000, 3, {8192, 6000}}, {1000, 500, 10, {4000, 2000}},
        {1280, 800, 2, {2560, 1600}}, {641, 481, 1.5, {962, 722}},   {800, 600, std::nan(""), {800, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(StreamingPipeline::requestedCapturePixels(c.w, c.h, c.scale), c.pixels);
    }
}

// What H.264 level 5.1 carries (36,864 macroblocks) is streamed as it is; a larger capture at the
// largest even size of its aspect that fits.
TEST(StreamingPipelineRules, CapturesPastTheStreamsLevelAreScaledToFitIt) {
    struct Case {
        int w, h;
        std::pair<int, int> streamed;
    };
    const std::vector<Case> cases = {
        {1920, 1080, {1920, 1080}}, {4096, 2304, {4096, 2304}}, {2304, 4096, {2304, 4096}},
        {5120, 2880, {4096, 2304}}, {4480, 2520, {4096, 2304}}, {7680, 4320, {4096, 2304}},
        {8192, 8192, {3072, 3072}}, {6016, 3384, {4096, 2304}}, {8192, 240, {8192, 240}},
        {4097, 2305, {4094, 2304}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto streamed = CaptureSizeLimits::streamSize(c.w, c.h);
        EXPECT_EQ(streamed, c.streamed);
        EXPECT_LE(CaptureSizeLimits::macroblocks(streamed.first, streamed.second), CaptureSizeLimits::maxStreamMacroblocks);
        EXPECT_NEAR(double(streamed.first) / streamed.second, double(c.w) / c.h, 0.01);
    }
}

TEST(StreamingPipelineRules, RecordingNameStaysInsideTheFolderAndNeverRepeatsWithinASecond) {
    const WallTime t(std::chrono::milliseconds(1'765'000'000'123));
    struct Case {
        std::string id, name;
    };
    const std::vector<Case> cases = {
        {"abc-DEF_12", "abc-DEF_12-20251206-054640-123.mp4"},
        {"../../etc/passwd", "______etc_passwd-20251206-054640-123.mp4"},
        {"a/b\\c d\n", "a_b_c_d_-20251206-054640-123.mp4"},
        {"", "session-20251206-054640-123.mp4"},
        {"é", "__-20251206-054640-123.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto name = StreamingPipeline::recordingFileName(c.id, t);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(std::filesystem::path(name).filename().string(), name);
    }
    EXPECT_NE(StreamingPipeline::recordingFileName("s", t), StreamingPipeline::recordingFileName("s", t + 1ms));
    EXPECT_EQ(StreamingPipeline::recordingFileName(std::string(500, 'x'), t).size(), 128 + 24u);
}

// The recording's encoder is held to its share of the time, whatever a frame costs it.
TEST(EncoderDutyCycle, SpacesFramesOutByWhatTheLastOneCost) {
    using T = EncoderDutyCycle::TimePoint;
    const T t0{std::chrono::seconds(100)};
    struct Case {
        double share;
        Duration busy;
        Duration nextAfterEnd;  // the earliest start of the next frame, after the last one ended
    };
    const std::vector<Case> cases = {
        {0.2, 45ms, 180ms},  // a 1080p frame in software: a few frames a second
        {0.2, 2ms, 8ms},     // a small or hardware-encoded frame: nearly every frame
        {0.5, 10ms, 10ms},
        {1.0, 40ms, 0ms},    // no limit: the next as soon as the encoder is free
        {0.0, 40ms, 0ms},    // a share that means nothing is no limit
        {std::nan(""), 40ms, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        EncoderDutyCycle pace(c.share);
        EXPECT_TRUE(pace.admits(t0));  // the first frame at once
        pace.encoded(t0, t0 + c.busy);
        const T end = t0 + c.busy;
        EXPECT_TRUE(pace.admits(end + c.nextAfterEnd));
        if (c.nextAfterEnd > Duration::zero()) {
            EXPECT_FALSE(pace.admits(end + c.nextAfterEnd - 1ms));
        }
    }
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("zorv-pipeline-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override {
        if (pipeline_) runOnClock(io_, *clock_, pipeline_->stop());
        pipeline_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::shared_ptr<StreamingPipeline> make(VideoRecorderFactory recorder) {
        pipeline_ = StreamingPipeline::create(dir_ / "Zorv" / "sessions",
                                              {clock_, io_.get_executor(), source_, host_, std::move(recorder), {}});
        return pipeline_;
    }
    static StreamingPipeline::Request request(Target target, bool mirror = false) {
        return {"sess-1", 320, 240, 1, 30, mirror, target, false};
    }

    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::shared_ptr<SyntheticScreenSource> source_ = makeSyntheticScreenSource({{1, 640, 480}});
    std::shared_ptr<FakeVirtualDisplayHost> host_ = std::make_shared<FakeVirtualDisplayHost>(clock_);
    std::shared_ptr<RecorderLog> recorded_ = std::make_shared<RecorderLog>();
    std::shared_ptr<StreamingPipeline> pipeline_;
    std::filesystem::path dir_;
    LogLines log_;
};

TEST_F(PipelineTest, ExistingDisplayFramesReachTheSinkAndTheRecording) {
    auto p = make(fakeRecorderFactory(recorded_));
    auto started = runOnClock(io_, *clock_, p->start(request(Target::existing(1))));
    ASSERT_TRUE(started.ok()) << started.error().description();
    EXPECT_EQ(p->targetDisplayID(), 1u);
    EXPECT_EQ(recorded_->settings.width, 320);
    EXPECT_EQ(recorded_->settings.maxKeyFrameInterval, 60);
    EXPECT_EQ(recorded_->settings.averageBitRate, 40'000'000);
    ASSERT_TRUE(p->outputURL());
    EXPECT_EQ(p->outputURL()->parent_path(), dir_ / "Zorv" / "sessions");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "Zorv" / "sessions"));
    // Recordings show the user's screen: both folders closed to others, the file the user's alone.
    for (const auto& [path, mode] :
         {std::pair{dir_ / "Zorv", 0700u}, std::pair{dir_ / "Zorv" / "sessions", 0700u},
          std::pair{*p->outputURL(), 0600u}}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
    EXPECT_TRUE(log_.contains("capturing existing display 1 scaled to 320x240 from native 640x480"));
    EXPECT_TRUE(log_.contains("pipeline started source=existing-display x11-capture display=1"));

    auto again = runOnClock(io_, *clock_, p->start(request(Target::existing(1))));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().description(), "Pipeline is already running");

    Signal frames;
    std::mutex m;
    std::vector<std::pair<int, int>> sizes;
    p->setSecondarySink([&](std::shared_ptr<const rtc::PixelBuffer> b, double) -> std::shared_ptr<const rtc::PixelBuffer> {
        {
            std::lock_guard lock(m);
            sizes.emplace_back(b->width, b->height);
        }
        frames.notify();
        return nullptr;
    });
    ASSERT_TRUE(frames.waitFor(3));
    EXPECT_TRUE(runOnClock(io_, *clock_, p->waitForVideoFrames(0, 1)));
    EXPECT_FALSE(runOnClock(io_, *clock_, p->waitForVideoFrames(0, 1'000'000)));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(sizes.front(), std::make_pair(320, 240));
    }
    const auto file = *p->outputURL();
    runOnClock(io_, *clock_, p->stop());
    EXPECT_TRUE(recorded_->finished);
    EXPECT_GT(recorded_->appended, 0);
    EXPECT_EQ(p->frameCount(), recorded_->appended);  // kept after stop
    EXPECT_EQ(p->outputURL(), file);
    EXPECT_EQ(p->capturedFrameCount(), 0);
    EXPECT_TRUE(log_.contains("pipeline stopped; wrote "));
    EXPECT_EQ(log_.count("capture stopped"), 1);
    runOnClock(io_, *clock_, p->stop());  // a second stop does nothing
    EXPECT_EQ(log_.count("capture stopped"), 1);
    EXPECT_TRUE(host_->removed.empty());
}

TEST_F(PipelineTest, AFrameWaitEndsWhenItsFramesArriveNotAtItsNextCheck) {
    auto p = make({});
    auto image = std::make_shared<rtc::PixelBuffer>();
    std::optional<bool> got;
    spawnDetached(io_.get_executor(), [](std::shared_ptr<StreamingPipeline> pipeline, std::optional<bool>& out) -> Task<void> {
        out = co_await pipeline->waitForVideoFrames(8, 2);
    }(p, got));
    io_.poll();
    const auto waitingSince = clock_->monotonic();
    p->ingest(ScreenSample{0, image, 1.0});
    io_.poll();
    EXPECT_FALSE(got) << "one frame of the two it waits for";
    // The capture thread delivers the frame; the wait ends on its own executor, the clock unmoved.
    std::thread([&] { p->ingest(ScreenSample{0, image, 1.1}); }).join();
    io_.poll();
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got);
    EXPECT_EQ(clock_->monotonic(), waitingSince);

    // Without frames the wait still ends at its timeout.
    got.reset();
    spawnDetached(io_.get_executor(), [](std::shared_ptr<StreamingPipeline> pipeline, std::optional<bool>& out) -> Task<void> {
        out = co_await pipeline->waitForVideoFrames(0.3, 5);
    }(p, got));
    for (int i = 0; i < 10 && !got; ++i) clock_->advance(100ms, io_);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST_F(PipelineTest, LatestFrameIsReplayedOnceToANewSink) {
    auto p = make({});  // recording switched off
    auto image = std::make_shared<rtc::PixelBuffer>();
    image->width = 4;
    p->ingest(ScreenSample{0, image, 1.5});
    p->ingest(ScreenSample{1, nullptr, 1.6});  // no picture: neither latest nor counted
    EXPECT_EQ(p->capturedFrameCount(), 1);
    std::vector<double> got;
    p->setSecondarySink([&](std::shared_ptr<const rtc::PixelBuffer> b, double pts) -> std::shared_ptr<const rtc::PixelBuffer> {
        EXPECT_EQ(b, image);
        got.push_back(pts);
        return nullptr;
    });
    EXPECT_EQ(got, std::vector<double>{1.5});
    EXPECT_TRUE(log_.contains("replayed latest captured video frame to secondary sink"));
    p->setSecondarySink(nullptr);
    EXPECT_EQ(log_.count("replayed latest"), 1);

    // Audio without a sink is dropped uncounted; the first forwarded buffer is logged.
    AudioSampleBuffer audio;
    p->ingestAudio(audio);
    EXPECT_FALSE(log_.contains("audio buffers to sink"));
    int heard = 0;
    p->setAudioSink([&](const AudioSampleBuffer&) { ++heard; });
    p->ingestAudio(audio);
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(log_.contains("pipeline forwarded 1 audio buffers to sink"));
}

TEST_F(PipelineTest, FailedWriterStartStillFeedsTheSink) {
    auto p = make(fakeRecorderFactory(recorded_, /*failStart=*/true));
    ASSERT_TRUE(runOnClock(io_, *clock_, p->start(request(Target::existing(1)))).ok());
    Signal frames;
    p->setSecondarySink([&](std::shared_ptr<const rtc::PixelBuffer>, double) -> std::shared_ptr<const rtc::PixelBuffer> {
        frames.notify();
        return nullptr;
    });
    ASSERT_TRUE(frames.waitFor(3));
    EXPECT_EQ(recorded_->started, 1);  // tried once, not for every frame
    EXPECT_EQ(log_.count("startWriting failed: encoder refused"), 1);
    EXPECT_GE(p->capturedFrameCount(), 3);
    runOnClock(io_, *clock_, p->stop());
    EXPECT_EQ(p->frameCount(), 0);
    EXPECT_FALSE(log_.contains("pipeline stopped; wrote"));
}

// The recording takes the frame the live stream encodes (already NV12), not a second conversion
// of the capture; the frames it has no room for are left out of it, never out of the stream, and
// counted at the end.
TEST_F(PipelineTest, TheRecordingTakesTheLiveStreamsFramesAndCountsWhatItLeftOut) {
    recorded_->readyEvery = 3;
    auto p = make(fakeRecorderFactory(recorded_));
    ASSERT_TRUE(runOnClock(io_, *clock_, p->start(request(Target::existing(1)))).ok());
    NV12Converter live;
    std::mutex m;
    std::vector<std::shared_ptr<const rtc::PixelBuffer>> sent;
    Signal frames;
    p->setSecondarySink([&](std::shared_ptr<const rtc::PixelBuffer> b, double) -> std::shared_ptr<const rtc::PixelBuffer> {
        std::shared_ptr<const rtc::PixelBuffer> nv12 = live.convert(*b);
        {
            std::lock_guard lock(m);
            sent.push_back(nv12);
        }
        frames.notify();
        return nv12;
    });
    ASSERT_TRUE(frames.waitFor(9));
    {
        std::lock_guard lock(recorded_->mutex);
        ASSERT_TRUE(recorded_->lastFrame);
        EXPECT_EQ(recorded_->lastFrame->format, rtc::PixelFormat::nv12);
        std::lock_guard sentLock(m);
        EXPECT_NE(std::find(sent.begin(), sent.end(), recorded_->lastFrame), sent.end()) << "the recording converted again";
    }
    runOnClock(io_, *clock_, p->stop());
    const long taken = p->frameCount();
    long offered = 0;
    {
        std::lock_guard lock(recorded_->mutex);
        offered = recorded_->readyAsked;
    }
    EXPECT_GT(taken, 0);
    EXPECT_EQ(taken, offered / 3);
    EXPECT_EQ(log_.count("recording left out " + std::to_string(offered - taken) + " of " + std::to_string(offered) + " frames"), 1);
}

// Without a live stream (no sink yet) the recording still gets NV12 frames, converted for it.
TEST_F(PipelineTest, WithoutALiveStreamTheRecordingConvertsItsOwnFrames) {
    auto p = make(fakeRecorderFactory(recorded_));
    ASSERT_TRUE(runOnClock(io_, *clock_, p->start(request(Target::existing(1)))).ok());
    auto image = std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(320, 240, 255, 255, 255));
    p->ingest(ScreenSample{0, image, 1.0});
    std::lock_guard lock(recorded_->mutex);
    ASSERT_TRUE(recorded_->lastFrame);
    EXPECT_EQ(recorded_->lastFrame->format, rtc::PixelFormat::nv12);
    EXPECT_EQ(recorded_->lastFrame->width, 320);
}

TEST_F(PipelineTest, CaptureStartFailureCleansUp) {
    auto p = make(fakeRecorderFactory(recorded_));
    source_->failQueries(ContentQuery::current, 1000, "gone");
    auto r = runOnClock(io_, *clock_, p->start(request(Target::existing(5))));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description(), "gone");
    EXPECT_TRUE(recorded_->cancelled);
    EXPECT_FALSE(p->outputURL());
    EXPECT_FALSE(p->targetDisplayID());

    auto still = runOnClock(io_, *clock_, p->start(request(Target::displayImage(9))));
    ASSERT_FALSE(still.ok());
    EXPECT_EQ(still.error().description(), "CGDisplayCreateImage returned nil for display 9");
}

// The recordings folder lies under a folder another user made first (the temporary folder's
// "Zorv", where the data folder was refused): the session is refused, and the reason names the
// folder and what to do about it.
TEST_F(PipelineTest, ARecordingsFolderOfAnotherUserRefusesTheSessionSayingWhatToDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    std::filesystem::create_directories(dir_ / "Zorv");
    ASSERT_EQ(::chown((dir_ / "Zorv").c_str(), 65534, 65534), 0);
    auto p = make(fakeRecorderFactory(recorded_));
    auto r = runOnClock(io_, *clock_, p->start(request(Target::existing(1))));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description(),
              "Recordings folder " + (dir_ / "Zorv" / "sessions").string() + " cannot be used: folder " +
                  (dir_ / "Zorv").string() +
                  " belongs to another user. Screen sessions are recorded there, so they are refused until it can "
                  "be: remove that folder, or make it a folder of this user's own.");
    EXPECT_FALSE(p->outputURL());
}

TEST_F(PipelineTest, DisplayImageTargetDeliversStills) {
    auto p = make({});
    ASSERT_TRUE(runOnClock(io_, *clock_, p->start(request(Target::displayImage(1)))).ok());
    EXPECT_EQ(p->capturedFrameCount(), 1);  // the first still arrives before start returns
    EXPECT_EQ(p->sourceLabel(), "existing-display display-image display=1");
    runOnClock(io_, *clock_, p->setPrivacyCurtainEnabled(true, "test"));  // not a virtual run: nothing
    EXPECT_TRUE(host_->windowAlpha.empty());
}

TEST_F(PipelineTest, VirtualRunWithoutMirroringAndCurtainThatCannotBeExcluded) {
    auto p = make(fakeRecorderFactory(recorded_));
    // The virtual display shows up on the synthetic source as the fake host makes it.
    host_->onlineAfter = 0ms;
    auto req = request(Target::virtualDisplay(), /*mirror=*/true);
    req.width = 320;
    req.height = 200;
    req.scale = 2;
    host_->refuseHiDPI = true;  // the first mode (HiDPI) is refused as on X11: the pixel mode follows
    source_->addDisplay({902, 640, 400});  // the display the fake host makes on its second attempt
    auto r = runOnClock(io_, *clock_, p->start(req));
    ASSERT_TRUE(r.ok()) << r.error().description();
    EXPECT_EQ(p->targetDisplayID(), 902u);
    EXPECT_EQ(recorded_->settings.width, 640);
    EXPECT_EQ(p->sourceLabel(), "virtual-display display=902 mirror=failed");
    EXPECT_TRUE(log_.contains("enableMirrorNow failed; continuing with client-fit virtual display: mirror failed: Failed to configure display mirroring"));
    // An expected condition where nothing can mirror: not an error.
    EXPECT_EQ(log_.levelOf("enableMirrorNow failed"), LogLevel::info);
    EXPECT_TRUE(log_.contains("virtual display settings applied with pixel fallback mode"));

    // Exclusion is impossible: the curtain window is made nearly transparent, then closed again.
    runOnClock(io_, *clock_, p->setPrivacyCurtainEnabled(true, "user"));
    EXPECT_TRUE(log_.contains("privacy curtain capture exclusion failed: Capture exclusion window(s) not found in SCShareableContent: "));
    EXPECT_TRUE(log_.contains("privacy curtain hidden reason=capture exclusion failed"));
    EXPECT_FALSE(log_.contains("privacy curtain revealed"));
    EXPECT_FALSE(p->displayManager().curtainWindow());

    // Where the capture can leave the window out, the curtain is revealed after the exclusion.
    source_->setExcludableWindows({7001, 7002, 7003, 7004});  // whatever number the fake gives the window
    runOnClock(io_, *clock_, p->setPrivacyCurtainEnabled(true, "user"));
    EXPECT_TRUE(log_.contains("privacy curtain revealed reason=user"));
    ASSERT_TRUE(p->displayManager().curtainWindow());
    EXPECT_EQ(host_->windowAlpha[*p->displayManager().curtainWindow()], 1.0);
    clock_->advance(200ms, io_);
    EXPECT_GE(host_->curtainDraws, 3);  // redrawn every 67 ms
    runOnClock(io_, *clock_, p->setPrivacyCurtainEnabled(false, "off"));
    EXPECT_TRUE(log_.contains("capture filter cleared excluded windows"));
    EXPECT_TRUE(log_.contains("privacy curtain hidden reason=off"));

    runOnClock(io_, *clock_, p->stop());
    EXPECT_EQ(host_->removed, std::set<DisplayId>{902});
}

class VirtualDisplayTest : public ::testing::Test {
protected:
    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeVirtualDisplayHost> host_ = std::make_shared<FakeVirtualDisplayHost>(clock_);
    VirtualDisplayManager manager_{host_, clock_, io_.get_executor()};
    LogLines log_;
};

TEST_F(VirtualDisplayTest, ModesAndDescriptor) {
    EXPECT_EQ(VirtualDisplayManager::modeAttempts(1280, 800, 2),
              (std::vector<VirtualDisplayMode>{{1280, 800, true, "hidpi"}, {2560, 1600, false, "pixel"}}));
    EXPECT_EQ(VirtualDisplayManager::modeAttempts(1280, 800, 1)[0], (VirtualDisplayMode{1280, 800, false, "hidpi"}));
    auto d = VirtualDisplayManager::descriptor(1280, 800, 2560, 1600, true, WallTime(std::chrono::milliseconds(0x1'2345'6789)));
    EXPECT_EQ(d.maxPixelsWide, 2560);
    EXPECT_DOUBLE_EQ(d.widthMillimeters, 256);
    EXPECT_DOUBLE_EQ(d.heightMillimeters, 160);
    EXPECT_EQ(d.serialNum, 0x2345'6789u);
    EXPECT_EQ(d.productID, 0x5D03u);
    EXPECT_EQ(d.vendorID, 0xB347u);
}

TEST_F(VirtualDisplayTest, ActivationBacksOffAndTimesOut) {
    host_->onlineAfter = 3000ms;
    auto r = runOnClock(io_, *clock_, manager_.create(1280, 800, 2, 60), 1ms);
    ASSERT_TRUE(r.ok()) << r.error().description();
    EXPECT_EQ(r->pixelWidth, 2560);
    EXPECT_EQ(r->pixelHeight, 1600);
    EXPECT_FALSE(log_.contains("fallback mode"));  // the first mode was taken
    std::vector<Duration> expected = {0ms, 50ms, 150ms, 350ms, 750ms, 1250ms, 1750ms, 2250ms, 2750ms, 3250ms};
    ASSERT_GE(host_->boundsPolls.size(), expected.size());
    std::vector<Duration> polls(host_->boundsPolls.begin(), host_->boundsPolls.begin() + expected.size());
    for (auto& p : polls) p -= host_->boundsPolls.front();
    EXPECT_EQ(polls, expected);
    EXPECT_GE(host_->cursorMoves, 1);

    auto twice = runOnClock(io_, *clock_, manager_.create(100, 100, 1, 60));
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().description(), "A virtual display already exists");
    EXPECT_TRUE(manager_.enableMirrorNow().error().kind == VirtualDisplayError::Kind::mirrorConfigFailed);
    manager_.destroy();
    EXPECT_EQ(host_->removed.size(), 1u);
    EXPECT_FALSE(manager_.showPrivacyCurtain("late", false));  // destroyed

    host_->onlineAfter.reset();
    host_->boundsPolls.clear();
    auto never = runOnClock(io_, *clock_, manager_.create(320, 200, 1, 60), 1ms);
    ASSERT_FALSE(never.ok());
    EXPECT_EQ(never.error().description(), "Virtual display 902 did not become active (bounds: (0, 0, 0, 0))");
    EXPECT_EQ(host_->boundsPolls.back() - host_->boundsPolls.front(), 4750ms);
    EXPECT_TRUE(log_.contains("display activation failed for 902"));
    EXPECT_EQ(host_->removed.count(902), 1u);
    EXPECT_FALSE(manager_.displayID());
}

TEST_F(VirtualDisplayTest, RefusedModesAndBusyDestroy) {
    host_->refuseHiDPI = true;
    host_->onlineAfter = 100ms;
    bool done = false;
    spawnDetached(io_.get_executor(), [](VirtualDisplayManager& m, bool& d) -> Task<void> {
        auto r = co_await m.create(640, 400, 2, 60);
        EXPECT_TRUE(r.ok());
        d = true;
    }(manager_, done));
    io_.poll();
    EXPECT_TRUE(manager_.isBusy());
    manager_.destroy();  // during create: skipped
    EXPECT_TRUE(log_.contains("destroy() skipped — create() is in progress"));
    for (int i = 0; i < 100 && !done; ++i) clock_->advance(10ms, io_);
    ASSERT_TRUE(done);
    EXPECT_TRUE(log_.contains("virtual display applySettings failed for hidpi mode 640x400 hidpi=true"));
    EXPECT_TRUE(log_.contains("virtual display settings applied with pixel fallback mode"));
    manager_.destroy();  // a later destroy completes
    EXPECT_EQ(host_->removed.size(), 1u);

    host_->isAvailable = false;
    EXPECT_EQ(runOnClock(io_, *clock_, manager_.create(640, 400, 1, 60)).error().kind, VirtualDisplayError::Kind::spiUnavailable);
    host_->isAvailable = true;
    EXPECT_EQ(runOnClock(io_, *clock_, manager_.create(40000, 400, 1, 60)).error().kind, VirtualDisplayError::Kind::sizeOutOfRange);
}

}  // namespace
}  // namespace zorv
