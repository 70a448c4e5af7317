// The home-folder file service's read path on a 1 GiB file: read in 16000-byte chunks, SHA-256 over
// the whole file, and each chunk framed for the data channel: the binary frame alone, and the host's
// real path through the publisher's framed chunk sender for a peer taking binary frames and for one
// taking the base64 JSON twin.
// The file is sparse (it takes no disk room), read once before timing so that the kernel's first
// pass over it (zero pages entering the page cache) is not charged to the service, and deleted
// afterwards: the figure is the service's own cost over page-cache reads, not the disk's. Beside it,
// the anchor: SHA-256 of the same file through OpenSSL in the same chunks, the least any read path
// that digests the file can cost. Run: build/bench/fs_read_bench
#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <openssl/evp.h>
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
    SparseHome(const SparseHome&) = delete;
    SparseHome& operator=(const SparseHome&) = delete;
    ~SparseHome() {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    const fs::path& path() const { return home_; }
    fs::path file() const { return home_ / "large.bin"; }

private:
    fs::path home_;
};

// Reads the whole file in the service's chunk size, handing each chunk to use.
template <class Use>
bool readChunks(const fs::path& file, Use use) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string buffer(static_cast<std::size_t>(zorv::FSService::chunkBytes), '\0');
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        use(buffer.data(), static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0;
}

// One home for every benchmark, its file already in the page cache.
const SparseHome& warmHome() {
    static const SparseHome home;
    static const bool warmed = readChunks(home.file(), [](const char*, std::size_t) {});
    if (!warmed) throw std::runtime_error("the warm-up read failed");
    return home;
}

void BM_OpenSSLSha256Anchor1GiB(benchmark::State& state) {
    const SparseHome& home = warmHome();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        const bool ok = readChunks(home.file(), [&](const char* data, std::size_t size) {
            EVP_DigestUpdate(ctx.get(), data, size);
        });
        EVP_DigestFinal_ex(ctx.get(), digest, &length);
        if (!ok) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_OpenSSLSha256Anchor1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

template <class MakeSender>
void runRead(benchmark::State& state, MakeSender makeSender) {
    const SparseHome& home = warmHome();
    boost::asio::io_context io;
    zorv::FSService service(zorv::FSService::Options{home.path(), {}}, std::make_shared<zorv::SystemClock>(),
                            io.get_executor());
    std::int64_t framedBytes = 0;
    bool ended = false;
    service.attachSession(
        1, zorv::FSService::Replies{[&](const zorv::ControlMessage& m) {
                                        if (auto* end = m.as<zorv::ControlMessage::FsReadEnd>())
                                            ended = !end->error && end->sha256Base64;
                                        return true;
                                    },
                                    makeSender(framedBytes), {}, {}});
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

// The host's real path: the publisher's framed chunk sender, whose peer takes binary frames or, for
// an older client, the base64 JSON twin.
void runFramedRead(benchmark::State& state, bool peerTakesBinary) {
    runRead(state, [peerTakesBinary](std::int64_t& framed) {
        return zorv::FSService::framedChunkSender(
            [&framed, peerTakesBinary](const zorv::FSService::BuildFrame& binary,
                                       const zorv::FSService::BuildFallback& fallback) {
                std::optional<std::string> bytes;
                if (peerTakesBinary) {
                    bytes = binary();
                } else if (auto json = zorv::ControlWireCodec::encodeControl(fallback())) {
                    bytes = std::move(*json);
                }
                if (!bytes) return false;
                framed += static_cast<std::int64_t>(bytes->size());
                benchmark::DoNotOptimize(bytes->data());
                return true;
            });
    });
}

void BM_FSReadHostPathBinaryPeer1GiB(benchmark::State& state) {
    runFramedRead(state, true);
}
BENCHMARK(BM_FSReadHostPathBinaryPeer1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FSReadHostPathJsonPeer1GiB(benchmark::State& state) {
    runFramedRead(state, false);
}
BENCHMARK(BM_FSReadHostPathJsonPeer1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
