// Media hot paths of the host. Run: build/bench/webrtc_media_bench
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>
#include <vector>

#include "Zorv_Host/Media/DefaultVideoEncoderFactory.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"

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

void BM_MemcpyBGRA1080p(benchmark::State& state) {
    const PixelBuffer frame = makePattern(1920, 1080, 0);
    std::vector<std::uint8_t> out(frame.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.bytes.data(), frame.bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.bytes.size()));
}
BENCHMARK(BM_MemcpyBGRA1080p)->Unit(benchmark::kMillisecond);

void BM_BGRAtoNV12_1080p(benchmark::State& state) {
    const PixelBuffer frame = makePattern(1920, 1080, 0);
    zorv::NV12Converter converter;
    for (auto _ : state) {
        auto nv12 = converter.convert(frame);
        benchmark::DoNotOptimize(nv12.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.bytes.size()));
}
BENCHMARK(BM_BGRAtoNV12_1080p)->Unit(benchmark::kMillisecond);

// BGRA frame → NV12 → x264enc (the publisher's settings) → rtph264pay, one frame at a time: each
// iteration waits for the frame's last RTP packet.
void BM_EncodePath720p(benchmark::State& state) {
    zorv::initializeGStreamer();
    zorv::DefaultVideoEncoderFactory encoders;
    auto codecs = encoders.supportedCodecs();
    if (codecs.empty()) {
        state.SkipWithError("no H.264 encoder");
        return;
    }
    auto spec = encoders.createEncoder(codecs.front());
    std::string props;
    for (auto& [k, v] : spec->properties) props += " " + k + "=" + v;
    const std::string description = "appsrc name=src is-live=true do-timestamp=true format=time "
                                    "caps=\"video/x-raw,format=NV12,width=1280,height=720,framerate=0/1,colorimetry=bt709\" ! "
                                    "videoconvert ! " + spec->element + props +
                                    " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream ! "
                                    "rtph264pay config-interval=-1 aggregate-mode=zero-latency pt=102 ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        state.SkipWithError(error ? error->message : "pipeline");
        if (error) g_error_free(error);
        return;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    std::vector<PixelBuffer> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(makePattern(1280, 720, i * 4));
    zorv::NV12Converter converter;
    std::size_t index = 0, packets = 0;
    for (auto _ : state) {
        auto nv12 = converter.convert(frames[index++ % frames.size()]);
        GstBuffer* buffer = gst_buffer_new_memdup(nv12->bytes.data(), nv12->bytes.size());
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
        for (;;) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
            if (!sample) {
                state.SkipWithError("encoder produced nothing");
                break;
            }
            ++packets;
            const bool last = GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample), GST_BUFFER_FLAG_MARKER);
            gst_sample_unref(sample);
            if (last) break;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["packets/frame"] = static_cast<double>(packets) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}
BENCHMARK(BM_EncodePath720p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
