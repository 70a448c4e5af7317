// The file browser's download path on a 256 MiB file: 16000-byte binary read-chunk frames decoded
// by ControlWireCodec, handed to FSClient, written to its temporary file as they arrive and hashed
// on the way, then the end of stream with the size and SHA-256 checks and the final rename. The
// frames are built once beforehand; the figure is the client's own cost (decoding included) plus
// the writes to the temporary folder's file system. Run: build/bench/fs_download_bench
#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvShared/FileBrowser/FSClient.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileBytes = 256u << 20;
constexpr std::size_t kChunkBytes = 16000;

struct Frames {
    std::vector<std::string> frames;  // for the request id "fs_BENCH"; re-labelled per run below
    std::string sha256Base64;
};

// Every chunk differs (its number is stamped in), so nothing can be folded away.
const Frames& frames() {
    static const Frames built = [] {
        Frames f;
        const std::string base = zorv::randomBytes(kChunkBytes);
        zorv::Sha256 digest;
        for (std::size_t offset = 0, seq = 0; offset < kFileBytes; offset += kChunkBytes, ++seq) {
            std::string chunk = base.substr(0, std::min(kChunkBytes, kFileBytes - offset));
            std::memcpy(chunk.data(), &seq, std::min(sizeof seq, chunk.size()));
            digest.update(chunk);
            f.frames.push_back(*zorv::ControlWireCodec::encodeFSReadChunk(
                "fs_BENCH", static_cast<std::int64_t>(seq), chunk));
        }
        const zorv::Sha256Digest d = digest.finish();
        f.sha256Base64 =
            zorv::base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
        return f;
    }();
    return built;
}

void BM_AssembleAndCheckDownload(benchmark::State& state) {
    const Frames& input = frames();
    std::string pattern = (fs::temp_directory_path() / "zorv-download-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path folder = fs::path(pattern) / "private";
    boost::asio::io_context io;
    auto client = zorv::FSClient::create(io.get_executor(), std::make_shared<zorv::SystemClock>(),
                                         zorv::FSClient::Options{folder, {}});
    std::string requestId;
    client->send = [&](const zorv::ControlMessage& m) {
        if (auto* read = m.as<zorv::ControlMessage::FsRead>()) requestId = read->requestId;
    };
    for (auto _ : state) {
        std::optional<zorv::FSClient::DownloadResult> result;
        boost::asio::co_spawn(
            io, client->downloadResult("/bench/large.bin", "large.bin"),
            [&](std::exception_ptr, zorv::FSClient::DownloadResult r) { result = std::move(r); });
        io.restart();
        io.poll();
        for (const std::string& frame : input.frames) {
            auto event = zorv::ControlWireCodec::decode(frame);
            const auto* chunk = event->as<zorv::ControlWireEvent::FsReadChunk>();
            // The frames carry a fixed id; the client's own id stands in for it.
            client->handleReadChunk(requestId, chunk->seq, chunk->data);
        }
        client->handle(zorv::ControlMessage::FsReadEnd{requestId, static_cast<std::int64_t>(kFileBytes),
                                                       std::nullopt, input.sha256Base64});
        io.restart();
        io.poll();
        if (!result || !result->url) {
            state.SkipWithError("download failed");
            break;
        }
        state.PauseTiming();
        fs::remove(*result->url);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFileBytes));
    std::error_code ec;
    fs::remove_all(pattern, ec);
}
BENCHMARK(BM_AssembleAndCheckDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
