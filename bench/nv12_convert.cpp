// BGRA → NV12 conversion, single-threaded. Run pinned to one core:
//   taskset -c 2 build/bench/nv12_convert_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/NV12Kernels.hpp"
#include "bench/BenchPatterns.hpp"
#include "tests/support/SwscaleNV12.hpp"

namespace {

using zorv::bench::makePattern;
using zorv::rtc::PixelBuffer;

// At 1920x1080 and 1280x720. The kernels write into planes made once; the converter adds its pool;
// the old path is libswscale's point sampling into a new buffer per frame, as the host did before;
// the box path is libswscale with a true 2x2 chroma average, the result the kernels match; a memcpy
// of the BGRA frame is the floor.
#define ZORV_SIZES ->Args({1920, 1080})->Args({1280, 720})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond)

void BM_MemcpyBGRA(benchmark::State& state) {
    const PixelBuffer frame = makePattern(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 0);
    std::vector<std::uint8_t> out(frame.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.bytes.data(), frame.bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.bytes.size()));
}
BENCHMARK(BM_MemcpyBGRA) ZORV_SIZES;

template <zorv::NV12Kernel kernel>
void BM_Kernel(benchmark::State& state) {
    const auto& supported = zorv::supportedNV12Kernels();
    if (std::find(supported.begin(), supported.end(), kernel) == supported.end()) {
        state.SkipWithError("this CPU cannot run the kernel");
        return;
    }
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const PixelBuffer frame = makePattern(w, h, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3 / 2);
    for (auto _ : state) {
        zorv::convertBGRAToNV12({frame.bytes.data(), w, h, frame.stride0}, {out.data(), w, out.data() + w * h, w}, kernel);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.bytes.size()));
}
BENCHMARK(BM_Kernel<zorv::NV12Kernel::scalar>) ZORV_SIZES;
BENCHMARK(BM_Kernel<zorv::NV12Kernel::sse2>) ZORV_SIZES;
BENCHMARK(BM_Kernel<zorv::NV12Kernel::avx2>) ZORV_SIZES;

// The publisher's converter: the fastest kernel, a pooled buffer per frame.
void BM_Converter(benchmark::State& state) {
    const PixelBuffer frame = makePattern(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 0);
    zorv::NV12Converter converter;
    for (auto _ : state) {
        auto nv12 = converter.convert(frame);
        benchmark::DoNotOptimize(nv12.get());
    }
    state.SetLabel(zorv::nv12KernelName(converter.kernel()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.bytes.size()));
}
BENCHMARK(BM_Converter) ZORV_SIZES;

void swscaleRun(benchmark::State& state, int flags) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const PixelBuffer frame = makePattern(w, h, 0);
    zorv::testing::SwscaleNV12 swscale(w, h, flags);
    for (auto _ : state) {
        auto out = swscale.convert(frame.bytes.data(), frame.stride0);
        if (out.empty()) {
            state.SkipWithError("libswscale refused the conversion");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.bytes.size()));
}
void BM_SwscaleOldPointSampling(benchmark::State& state) { swscaleRun(state, SWS_POINT); }
void BM_SwscaleBoxFilter(benchmark::State& state) { swscaleRun(state, SWS_AREA | SWS_FULL_CHR_H_INP); }
BENCHMARK(BM_SwscaleOldPointSampling) ZORV_SIZES;
BENCHMARK(BM_SwscaleBoxFilter) ZORV_SIZES;

}  // namespace
