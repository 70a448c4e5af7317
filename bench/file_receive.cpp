// The file receiver's start of an upload named like thousands of files already in the download
// folder ("report.pdf", "report (1).pdf" ... "report (N).pdf"): the name it claims must not cost a
// try per number already used. Warm: the receiver has numbered this name before (its remembered
// number); cold: a new receiver, one look at the folder. Each iteration starts and ends a one-byte
// upload and, untimed, removes the file it saved. Run: build/bench/file_receive_bench
#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Clock.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary home whose Downloads/Zorv holds report.pdf and report (1..n).pdf; removed afterwards.
class CrowdedDownloads {
public:
    explicit CrowdedDownloads(int n) {
        std::string pattern = (fs::temp_directory_path() / "zorv-receive-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
        fs::create_directories(folder());
        std::ofstream(folder() / "report.pdf") << "x";
        for (int i = 1; i <= n; ++i) std::ofstream(folder() / ("report (" + std::to_string(i) + ").pdf")) << "x";
    }
    ~CrowdedDownloads() {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path folder() const { return home_ / "Downloads" / "Zorv"; }
    zorv::FileReceiver::Folders folders() const { return {home_ / "Downloads", home_}; }

private:
    fs::path home_;
};

// Starts and ends a one-byte upload of "report.pdf"; the saved file, or nothing.
std::optional<std::string> receiveOne(zorv::FileReceiver& receiver, int i) {
    const std::string id = "t" + std::to_string(i);
    receiver.begin(1, zorv::ControlMessage::FileStart{id, "report.pdf", 1, "application/pdf", 0});
    receiver.chunk(1, id, 0, "z");
    const auto received = receiver.end(1, zorv::ControlMessage::FileEnd{id, std::nullopt});
    if (received.error) return std::nullopt;
    return received.savedPath;
}

// One timed upload; its file removed untimed, so the folder keeps its size.
void timedUpload(benchmark::State& state, zorv::FileReceiver& receiver, int i) {
    const auto saved = receiveOne(receiver, i);
    state.PauseTiming();
    if (!saved) state.SkipWithError("the upload was not saved");
    else fs::remove(*saved);
    state.ResumeTiming();
}

void BM_NamedUploadWarm(benchmark::State& state) {
    CrowdedDownloads home(static_cast<int>(state.range(0)));
    boost::asio::io_context io;
    zorv::FileReceiver receiver(home.folders(), std::make_shared<zorv::SystemClock>(), io.get_executor());
    int i = 0;
    if (auto first = receiveOne(receiver, i++)) fs::remove(*first);  // this one looks at the folder
    for (auto _ : state) timedUpload(state, receiver, i++);
}
BENCHMARK(BM_NamedUploadWarm)->Arg(10)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_NamedUploadCold(benchmark::State& state) {
    CrowdedDownloads home(static_cast<int>(state.range(0)));
    boost::asio::io_context io;
    int i = 0;
    for (auto _ : state) {
        zorv::FileReceiver receiver(home.folders(), std::make_shared<zorv::SystemClock>(), io.get_executor());
        timedUpload(state, receiver, i++);
    }
}
BENCHMARK(BM_NamedUploadCold)->Arg(10)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
