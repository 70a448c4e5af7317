// The frames a session recording keeps. Run: build/bench/recording_frames_bench
// The recorder as the host makes it (the machine's HEVC encoder, its share of one core) is offered
// a 1920x1080 moving picture at 60 frames a second, in real time, for the number of seconds in the
// benchmark's argument, the way the capture offers frames: each one is taken when the recorder is
// ready for it, else left out. Counters: the frames kept a second and the share of those offered,
// and the host's resident memory after the recording ended. x265 runs on one thread: pin the
// program (taskset -c 2) to see one core.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/VideoRecorder.hpp"
#include "bench/BenchPatterns.hpp"

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_RecordingKeeps1080p(benchmark::State& state) {
    namespace fs = std::filesystem;
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    constexpr int kWidth = 1920, kHeight = 1080, kRate = 60;
    zorv::NV12Converter converter;
    std::vector<std::shared_ptr<const zorv::rtc::PixelBuffer>> frames;
    for (int i = 0; i < kRate; ++i) frames.push_back(converter.convert(zorv::bench::makePattern(kWidth, kHeight, i * 4)));
    const fs::path file = fs::temp_directory_path() / "zorv-recording-bench.mp4";
    auto factory = zorv::makeHevcMp4RecorderFactory();
    const int seconds = static_cast<int>(state.range(0));
    long offered = 0, kept = 0;
    for (auto _ : state) {
        auto made = factory({file, kWidth, kHeight, kRate, 40'000'000, 2 * kRate});
        if (!made.ok()) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        auto recorder = std::move(made).value();
        if (!recorder->startWriting()) {
            state.SkipWithError(recorder->errorText().c_str());
            return;
        }
        recorder->startSession(0);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < seconds * kRate; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / kRate));
            ++offered;
            if (recorder->isReadyForMoreMediaData() && recorder->append(frames[i % kRate], double(i) / kRate)) ++kept;
        }
        recorder->finishWriting();
        if (recorder->status() != zorv::VideoRecorder::Status::completed) state.SkipWithError(recorder->errorText().c_str());
    }
    std::error_code ec;
    fs::remove(file, ec);
    const double runs = static_cast<double>(state.iterations());
    state.counters["kept_fps"] = kept / (runs * seconds);
    state.counters["kept_share"] = offered ? double(kept) / double(offered) : 0.0;
    state.counters["rss_MiB"] = residentKiB() / 1024.0;
}
BENCHMARK(BM_RecordingKeeps1080p)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
