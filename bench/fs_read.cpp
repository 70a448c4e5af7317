// The home-folder file service's read path on a 1 GiB file: read in 16000-byte chunks, SHA-256 over
// the whole file, and each chunk framed for the data channel. Two variants: the binary frame alone,
// and the frame plus its base64 JSON twin that the publisher's chunk path takes as fallback.
// The file is sparse (it takes no disk room) and deleted afterwards, so the figure is the service's
// own cost over page-cache reads, not the disk's. Run: build/bench/fs_read_bench
#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Platform/Clock.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/FSService.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kFileBytes = 1LL << 30;

// A temporary home folder holding one sparse 1 GiB file; removed when the benchmark ends.
class SparseHome {
public:
    SparseHome() {
        std::string pattern = (fs::temp_directory_path() / "zorv-fs-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
        const fs::path file = home_ / "large.bin";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::ftruncate(fd, kFileBytes) != 0) throw std::runtime_error("cannot create the file");
        ::close(fd);
    }
    ~SparseHome() {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    const fs::path& path() const { return home_; }

private:
    fs::path home_;
};

template <class MakeSender>
void runRead(benchmark::State& state, MakeSender makeSender) {
    SparseHome home;
    boost::asio::io_context io;
    zorv::FSService service(zorv::FSService::Options{home.path(), {}}, std::make_shared<zorv::SystemClock>(),
                            io.get_executor());
    std::int64_t framedBytes = 0;
    bool ended = false;
    service.attachSession(
        1, zorv::FSService::Replies{[&](const zorv::ControlMessage& m) {
                                        if (auto* end = m.as<zorv::ControlMessage::FsReadEnd>())
                                            ended = !end->error && end->sha256Base64;
                                    },
                                    makeSender(framedBytes)});
    for (auto _ : state) {
        ended = false;
        service.handle(1, zorv::ControlMessage::FsRead{"bench", "large.bin", std::nullopt});
        io.restart();
        io.run();
        if (!ended) state.SkipWithError("the read did not reach the end");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["framedBytesPerIteration"] =
        benchmark::Counter(static_cast<double>(framedBytes) / static_cast<double>(state.iterations()));
}

void BM_FSReadBinaryFrames1GiB(benchmark::State& state) {
    runRead(state, [](std::int64_t& framed) -> zorv::FSService::SendReadChunk {
        return [&framed](const std::string& id, std::int64_t seq, std::string_view bytes) {
            auto frame = zorv::ControlWireCodec::encodeFSReadChunk(id, seq, bytes);
            if (!frame) return false;
            framed += static_cast<std::int64_t>(frame->size());
            benchmark::DoNotOptimize(frame->data());
            return true;
        };
    });
}
BENCHMARK(BM_FSReadBinaryFrames1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FSReadFramesWithJsonTwin1GiB(benchmark::State& state) {
    runRead(state, [](std::int64_t& framed) {
        return zorv::FSService::framedChunkSender(
            [&framed](const std::optional<std::string>& binary, const zorv::ControlMessage& fallback) {
                if (!binary) return false;
                framed += static_cast<std::int64_t>(binary->size());
                benchmark::DoNotOptimize(&fallback);
                return true;
            });
    });
}
BENCHMARK(BM_FSReadFramesWithJsonTwin1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
