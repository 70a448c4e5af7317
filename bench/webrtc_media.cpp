// Media hot paths of the host. Run: taskset -c 2 build/bench/webrtc_media_bench --benchmark_filter='BGRA|Kernel|Converter|Swscale'
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Zorv_Host/Media/DefaultVideoEncoderFactory.hpp"
#include "Zorv_Host/Media/GstVideoSource.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/NV12Kernels.hpp"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

using zorv::rtc::PixelBuffer;

// A frame with detail everywhere (a moving diagonal pattern) so that neither the converter nor the
// encoder sees a flat picture.
PixelBuffer makePattern(int width, int height, int phase) {
    PixelBuffer p = zorv::makeSolidBGRA(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* px = &p.bytes[static_cast<std::size_t>(y) * p.stride0 + x * 4];
            px[0] = static_cast<std::uint8_t>((x + phase) * 3);
            px[1] = static_cast<std::uint8_t>((y + phase) * 5);
            px[2] = static_cast<std::uint8_t>((x ^ y) + phase);
        }
    return p;
}

// Conversion, single-threaded, at 1920x1080 and 1280x720 (pin it: taskset -c 2). The kernels write
// into planes made once; the converter adds its pool; the old path is libswscale's point
// sampling into a new buffer per frame, as the host did before; the box path is libswscale with a
// true 2x2 chroma average, the result the kernels match; memcpy of the BGRA frame is the floor.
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
    SwsContext* context = sws_alloc_context();
    av_opt_set_int(context, "srcw", w, 0);
    av_opt_set_int(context, "srch", h, 0);
    av_opt_set_int(context, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(context, "dstw", w, 0);
    av_opt_set_int(context, "dsth", h, 0);
    av_opt_set_int(context, "dst_format", AV_PIX_FMT_NV12, 0);
    av_opt_set_int(context, "sws_flags", flags, 0);
    av_opt_set_int(context, "threads", 1, 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        state.SkipWithError("libswscale refused the context");
        return;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    for (auto _ : state) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3 / 2);
        const std::uint8_t* srcPlanes[4] = {frame.bytes.data(), nullptr, nullptr, nullptr};
        const int srcStrides[4] = {frame.stride0, 0, 0, 0};
        std::uint8_t* dstPlanes[4] = {out.data(), out.data() + w * h, nullptr, nullptr};
        const int dstStrides[4] = {w, w, 0, 0};
        sws_scale(context, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.bytes.size()));
}
void BM_SwscaleOldPointSampling(benchmark::State& state) { swscaleRun(state, SWS_POINT); }
void BM_SwscaleBoxFilter(benchmark::State& state) { swscaleRun(state, SWS_AREA | SWS_FULL_CHR_H_INP); }
BENCHMARK(BM_SwscaleOldPointSampling) ZORV_SIZES;
BENCHMARK(BM_SwscaleBoxFilter) ZORV_SIZES;

// The publisher's whole encode path at 1280x720, one frame at a time: BGRA → NV12 (the
// publisher's converter) → the video source's appsrc (its caps and frame layout) → x264enc with
// the publisher's settings → rtph264pay. Each iteration waits for the frame's last RTP packet, so
// the time per iteration is the latency of one frame and its inverse the frame rate the path
// sustains. x264 uses every core it finds: pin the program (taskset -c 0,1) to see two cores.
void BM_EncodePath720p(benchmark::State& state) {
    zorv::initializeGStreamer();
    zorv::DefaultVideoEncoderFactory encoders;
    auto codecs = encoders.supportedCodecs();
    auto spec = codecs.empty() ? std::nullopt : encoders.createEncoder(codecs.front());
    if (!spec) {
        state.SkipWithError("no H.264 encoder element (gstreamer1.0-plugins-ugly)");
        return;
    }
    std::string description = "appsrc name=src is-live=true do-timestamp=true format=time ! videoconvert ! " + spec->element;
    for (const auto& [key, value] : spec->properties) description += " " + key + "=" + value;
    description += " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream ! "
                   "rtph264pay config-interval=-1 aggregate-mode=zero-latency pt=102 ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        state.SkipWithError(error ? error->message : "the pipeline could not be built");
        if (error) g_error_free(error);
        return;
    }
    if (error) g_error_free(error);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    zorv::gstsupport::GstVideoSource source;
    source.attach(src, {});
    source.adaptOutputFormat(1280, 720, 60);

    std::vector<PixelBuffer> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(makePattern(1280, 720, i * 4));
    zorv::NV12Converter converter;
    std::size_t index = 0, packets = 0;
    std::int64_t timestamp = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto nv12 = converter.convert(frames[index++ % frames.size()]);
        source.captureFrame(zorv::rtc::VideoFrame{std::move(nv12), 0, timestamp += 16'666'667});
        bool last = false;
        while (!last) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
            if (!sample) break;
            ++packets;
            last = GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample), GST_BUFFER_FLAG_MARKER);
            gst_sample_unref(sample);
        }
        if (!last) {
            state.SkipWithError("a frame did not leave the encoder within 10 s");
            break;
        }
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const auto frameCount = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(frameCount, benchmark::Counter::kIsRate);
    state.counters["ms/frame"] = elapsedMs / std::max(1.0, frameCount);
    state.counters["packets/frame"] = static_cast<double>(packets) / std::max(1.0, frameCount);
    source.detach();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}
BENCHMARK(BM_EncodePath720p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
