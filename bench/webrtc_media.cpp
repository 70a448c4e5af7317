// The host's encode path. Run: build/bench/webrtc_media_bench (the conversion alone: nv12_convert_bench)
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
#include "bench/BenchPatterns.hpp"

namespace {

using zorv::rtc::PixelBuffer;
using zorv::bench::makePattern;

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
