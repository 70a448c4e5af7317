// The session recorder on GStreamer with the machine's own HEVC encoder: it stays inside the CPU
// set the host was given and below the live stream's priority, and what it writes is a valid
// HEVC file of the frames it took.

#include "Zorv_Host/Media/VideoRecorder.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "Zorv_Host/Media/NV12Converter.hpp"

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
    int appended = 0;
    for (int i = 0; i < 3000 && appended < 4; ++i) {
        if (recorder->isReadyForMoreMediaData() &&
            recorder->append(recorderFrame(320, 240, static_cast<std::uint8_t>(appended * 60)), appended / 30.0))
            ++appended;
        waitBriefly();
    }
    ASSERT_EQ(appended, 4);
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

}  // namespace
}  // namespace zorv
