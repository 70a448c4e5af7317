// The session recorder on GStreamer with the machine's own HEVC encoder: it stays inside the CPU
// set the host was given and below the live stream's priority, and what it writes is a valid
// HEVC file of the frames it took; a recording that took no frame leaves no file, and recordings
// made one after another leave nothing behind in the process.

#include "Zorv_Host/Media/VideoRecorder.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/StreamingPipeline.hpp"
#include "tests/Zorv_Host/unit/CaptureTestSupport.hpp"
#include "tests/support/e2e/LineChild.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, which takes every allocation in that build (its header is not installed here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zorv {
namespace {

namespace fs = std::filesystem;

std::set<pid_t> threadIds() {
    std::set<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) out.insert(std::stoi(entry.path().filename()));
    return out;
}

// One field of /proc/self/task/<tid>/status ("Cpus_allowed_list").
std::string statusField(pid_t tid, const std::string& name) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) {
            auto value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return {};
}

std::string threadName(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Every thread of the process on the given CPUs (a thread's affinity is its own on Linux).
void pinProcess(const cpu_set_t& set) {
    for (pid_t tid : threadIds()) ::sched_setaffinity(tid, sizeof set, &set);
}

void waitBriefly() {
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);  // the encoder's threads have nothing to wait on
}

// A frame as the live stream hands it to the recording: NV12.
std::shared_ptr<const rtc::PixelBuffer> recorderFrame(int width, int height, std::uint8_t shade) {
    static NV12Converter converter;
    return converter.convert(makeSolidBGRA(width, height, shade, 255 - shade, shade / 2));
}

// Hands the recorder `count` frames of a changing shade, each once it is ready for one (within a
// bounded wait), 1/30 s apart from `origin`; gives how many it took.
int appendFrames(VideoRecorder& recorder, int count, int width, int height, double origin = 0) {
    int appended = 0;
    for (int i = 0; appended < count && i < 3000; ++i) {
        if (recorder.isReadyForMoreMediaData() &&
            recorder.append(recorderFrame(width, height, static_cast<std::uint8_t>(appended * 60)),
                            origin + appended / 30.0))
            ++appended;
        waitBriefly();
    }
    return appended;
}

// The frames a recording file holds, as a player's demuxer reads them; -1 when it cannot be read.
long framesInRecording(const fs::path& file) {
    GError* error = nullptr;
    const std::string description =
        "filesrc location=\"" + file.string() + "\" ! qtdemux ! fakesink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
    if (!pipeline) return -1;
    long frames = 0;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer count) {
            ++*static_cast<long*>(count);
            return GST_PAD_PROBE_OK;
        },
        &frames, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool read = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return read ? frames : -1;
}

// Bytes the process's allocator has handed out and not had back.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zorv-recorder-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ASSERT_EQ(::sched_getaffinity(0, sizeof original_, &original_), 0);
    }
    void TearDown() override {
        pinProcess(original_);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    cpu_set_t original_{};
};

TEST_F(RecorderTest, EncoderThreadsStayInTheHostsCpuSetAndBelowItsPriority) {
    // The host confined to one of its CPUs; the encoder must not spread itself over the others.
    int cpu = -1;
    for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i)
        if (CPU_ISSET(i, &original_)) cpu = i;
    ASSERT_GE(cpu, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinProcess(one);
    const auto before = threadIds();

    // The whole machine's time for the encoder here (share 1): the test waits only for its frames.
    auto made = makeHevcMp4RecorderFactory({HevcRecorderOptions{}.encoders, 1.0})({dir_ / "pinned.mp4", 320, 240, 30, 1'000'000, 60});
    ASSERT_TRUE(made.ok()) << made.error();
    auto recorder = std::move(made).value();
    ASSERT_TRUE(recorder->startWriting()) << recorder->errorText();
    recorder->startSession(0);
    // A few frames, each taken once the last is encoded: the encoder's threads are up by then.
    ASSERT_EQ(appendFrames(*recorder, 4, 320, 240), 4);
    for (int i = 0; i < 3000 && !recorder->isReadyForMoreMediaData(); ++i) waitBriefly();

    // The threads that encode (the recorder's own and the encoder's, which it starts) run at the
    // lowest priority; the muxer's, which only writes the file, is GStreamer's.
    std::map<pid_t, std::string> widened, unlowered;
    int encoding = 0;
    for (pid_t tid : threadIds()) {
        const auto cpus = statusField(tid, "Cpus_allowed_list");
        if (!cpus.empty() && cpus != std::to_string(cpu)) widened[tid] = threadName(tid) + " on " + cpus;
        if (before.count(tid) || threadName(tid) != "zorv-recorder") continue;
        ++encoding;
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno != 0 || nice < 19) unlowered[tid] = threadName(tid) + " at nice " + std::to_string(nice);
    }
    EXPECT_GE(encoding, 2) << "the recorder's thread and x265's frame thread";
    recorder->finishWriting();
    EXPECT_EQ(recorder->status(), VideoRecorder::Status::completed) << recorder->errorText();
    auto describe = [](const std::map<pid_t, std::string>& threads) {
        std::ostringstream out;
        for (const auto& [tid, what] : threads) out << tid << " " << what << "; ";
        return out.str();
    };
    EXPECT_TRUE(widened.empty()) << "threads outside the CPU set: " << describe(widened);
    EXPECT_TRUE(unlowered.empty()) << "recorder threads at the live path's priority: " << describe(unlowered);
}

// The first encoder this machine can open records (a VA-API element exists only where a device
// offers it); with none, the recording cannot be made and says so.
TEST_F(RecorderTest, TheFirstEncoderThatOpensRecordsAndNoneIsAnError) {
    auto none = makeHevcMp4RecorderFactory({{"zorvnosuchenc"}, 0.2})({dir_ / "none.mp4", 320, 240, 30, 1'000'000, 60});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no HEVC encoder is available");

    auto made = makeHevcMp4RecorderFactory({{"zorvnosuchenc", "x265enc"}, 1.0})({dir_ / "small.mp4", 320, 240, 30, 1'000'000, 60});
    ASSERT_TRUE(made.ok()) << made.error();
    auto recorder = std::move(made).value();
    ASSERT_TRUE(recorder->startWriting());
    recorder->startSession(10);
    int appended = 0;
    for (int i = 0; appended < 5 && i < 2000; ++i) {
        if (recorder->isReadyForMoreMediaData() && recorder->append(recorderFrame(320, 240, static_cast<std::uint8_t>(i)), 10 + i / 30.0))
            ++appended;
        waitBriefly();
    }
    EXPECT_FALSE(recorder->append(recorderFrame(640, 480, 0), 11)) << "a frame of another size";
    recorder->finishWriting();
    EXPECT_EQ(recorder->status(), VideoRecorder::Status::completed) << recorder->errorText();
    EXPECT_EQ(appended, 5);
    EXPECT_GT(fs::file_size(dir_ / "small.mp4"), 1000u);
}

// A recording ends with what it holds: one stopped before its first frame leaves no file behind (the
// session's file is made before the first frame, so it exists empty until then), and one stopped
// after a few frames is a file that a player opens with every one of them.
TEST_F(RecorderTest, ARecordingHoldsItsFramesAndOneWithoutAFrameLeavesNoFile) {
    for (const int frames : {0, 4}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const fs::path file = dir_ / ("frames-" + std::to_string(frames) + ".mp4");
        std::ofstream(file).close();
        auto made = makeHevcMp4RecorderFactory({HevcRecorderOptions{}.encoders, 1.0})(
            {file, 320, 240, 30, 1'000'000, 60});
        ASSERT_TRUE(made.ok()) << made.error();
        auto recorder = std::move(made).value();
        ASSERT_TRUE(recorder->startWriting()) << recorder->errorText();
        recorder->startSession(5);
        ASSERT_EQ(appendFrames(*recorder, frames, 320, 240, 5), frames);
        recorder->finishWriting();
        if (frames == 0) {
            EXPECT_FALSE(fs::exists(file)) << fs::file_size(file) << " bytes left behind";
            EXPECT_NE(recorder->status(), VideoRecorder::Status::completed);
            continue;
        }
        EXPECT_EQ(recorder->status(), VideoRecorder::Status::completed) << recorder->errorText();
        EXPECT_EQ(framesInRecording(file), frames);
    }
}

// A session's capture run ends with a recording that opens, or none: a run stopped at once, before
// a frame came (a display switched right after the session started), leaves no file; one stopped
// after a few frames leaves a file with them.
TEST_F(RecorderTest, APipelineStoppedBeforeAFrameLeavesNoFileAndAfterFramesOneThatOpens) {
    using capturetest::runOnClock;
    boost::asio::io_context io;
    auto clock = std::make_shared<VirtualClock>();
    auto source = makeSyntheticScreenSource({{1, 640, 480}});
    auto host = std::make_shared<capturetest::FakeVirtualDisplayHost>(clock);
    for (const bool frames : {false, true}) {
        SCOPED_TRACE(frames ? "after frames" : "at once");
        source->setStill(!frames);  // a still screen gives the capture no picture
        auto p = StreamingPipeline::create(dir_ / "sessions",
                                           {clock,
                                            io.get_executor(),
                                            source,
                                            host,
                                            makeHevcMp4RecorderFactory({HevcRecorderOptions{}.encoders, 1.0}),
                                            {}});
        const StreamingPipeline::Request request{
            "sess-" + std::to_string(frames),       320,  240, 1, 30, false,
            StreamingPipeline::Target::existing(1), false};
        auto started = runOnClock(io, *clock, p->start(request));
        ASSERT_TRUE(started.ok()) << started.error().description();
        const auto file = p->outputURL();
        ASSERT_TRUE(file);
        for (int i = 0; frames && p->frameCount() < 3 && i < 3000; ++i) waitBriefly();
        runOnClock(io, *clock, p->stop());
        if (!frames) {
            EXPECT_EQ(p->frameCount(), 0);
            EXPECT_FALSE(fs::exists(*file)) << "an empty recording was left behind";
            continue;
        }
        ASSERT_GE(p->frameCount(), 3);
        // The frame handed over last may not have begun encoding when the run stopped.
        const long held = framesInRecording(*file);
        EXPECT_GE(held, p->frameCount() - 1)
            << "the recording holds " << held << " of " << p->frameCount() << " frames";
        EXPECT_LE(held, p->frameCount());
    }
}

// Not run on its own: the recording process of the test below, which kills it. Records into the
// file ZORV_RECORD_UNTIL_KILLED names, 1/30 s of timeline a frame, saying how many frames it has
// recorded after each, until it is killed.
TEST(RecordingProcess, DISABLED_RecordsUntilKilled) {
    const char* file = std::getenv("ZORV_RECORD_UNTIL_KILLED");
    if (!file) GTEST_SKIP() << "only as the child of RecordingsOfAKilledProcess";
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // the kill is the point, not its core
    auto made = makeHevcMp4RecorderFactory({HevcRecorderOptions{}.encoders, 1.0})({file, 640, 360, 30, 2'000'000, 60});
    ASSERT_TRUE(made.ok()) << made.error();
    auto recorder = std::move(made).value();
    ASSERT_TRUE(recorder->startWriting()) << recorder->errorText();
    recorder->startSession(0);
    for (int recorded = 0;; waitBriefly()) {
        if (!recorder->isReadyForMoreMediaData() ||
            !recorder->append(recorderFrame(640, 360, static_cast<std::uint8_t>(recorded * 7)), recorded / 30.0))
            continue;
        std::cout << "recorded " << ++recorded << std::endl;
    }
}

// A host that crashes or is killed in the middle of a session leaves its recording as it was at
// that moment: what was recorded up to the last second opens in a player, whatever ended it.
TEST(RecordingsOfAKilledProcess, HoldWhatWasRecordedUpToTheLastSecond) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);  // the player's demuxer, here
    for (const int signal : {SIGKILL, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path dir = fs::temp_directory_path() / ("zorv-killed-recording-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path file = dir / "session.mp4";
        {
            testing::e2e::LineChild child({.argv = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                                    "--gtest_filter=RecordingProcess.DISABLED_RecordsUntilKilled"},
                                           .environment = {{"ZORV_RECORD_UNTIL_KILLED", file.string()}}});
            ASSERT_GT(child.pid(), 0);
            // Three seconds of the recording's timeline: two whole seconds of it are behind it.
            bool recorded = false;
            while (auto line = child.readLine(std::chrono::seconds(60)))
                if (*line == "recorded 90") {
                    recorded = true;
                    break;
                }
            ASSERT_TRUE(recorded) << "the recording process did not record";
            ASSERT_EQ(::kill(child.pid(), signal), 0);
            const auto status = child.waitForExit(std::chrono::seconds(30));
            ASSERT_TRUE(status.has_value()) << "the recording process did not end";
            EXPECT_NE(*status, 0);
        }
        ASSERT_TRUE(fs::exists(file));
        const auto size = fs::file_size(file);
        const long held = framesInRecording(file);
        EXPECT_GE(held, 30) << "a file of " << size << " bytes holding " << held << " frames a player reads";
        std::cout << strsignal(signal) << ": the recording holds " << held << " frames in " << size << " bytes"
                  << std::endl;
        fs::remove_all(dir);
    }
}

// Recordings one after another, as sessions make them, give back what they took: after a warm-up
// (GStreamer's and the encoder's one-time tables) the heap does not grow with their number.
TEST_F(RecorderTest, RecordingsOneAfterAnotherLeaveNothingBehind) {
    auto factory = makeHevcMp4RecorderFactory({HevcRecorderOptions{}.encoders, 1.0});
    auto record = [&](int n) {
        const fs::path file = dir_ / ("cycle-" + std::to_string(n) + ".mp4");
        auto made = factory({file, 640, 480, 30, 1'000'000, 60});
        ASSERT_TRUE(made.ok()) << made.error();
        auto recorder = std::move(made).value();
        ASSERT_TRUE(recorder->startWriting()) << recorder->errorText();
        recorder->startSession(0);
        ASSERT_EQ(appendFrames(*recorder, 2, 640, 480), 2);
        recorder->finishWriting();
        ASSERT_EQ(recorder->status(), VideoRecorder::Status::completed) << recorder->errorText();
        recorder.reset();
        fs::remove(file);
    };
    constexpr int kWarmUp = 3, kMeasured = 12;
    for (int n = 0; n < kWarmUp; ++n) ASSERT_NO_FATAL_FAILURE(record(n));
    const std::size_t before = heapInUse();
    for (int n = 0; n < kMeasured; ++n) ASSERT_NO_FATAL_FAILURE(record(kWarmUp + n));
    const double perRecordingKiB = (double(heapInUse()) - double(before)) / kMeasured / 1024;
    // x265's per-encoder leftovers of the recording's settings (its copy of the options and a
    // table of x265_encoder_open, about 1.2 KiB) are below this; a lost set of its SAO tables
    // (about 40 KiB at this size) is far above it.
    EXPECT_LT(perRecordingKiB, 12.0) << "heap growth per recording, KiB";
    std::cout << "heap growth per recording: " << perRecordingKiB << " KiB" << std::endl;
}

}  // namespace
}  // namespace zorv
