// The host's capture path on a real X display: a change on screen, the XShm grab (the one copy
// into a pooled buffer), BGRA → NV12 and x264 with the publisher's settings, waiting for each
// frame's encoded output. Run through bench/capture_bench.sh (an Xvfb of each size, pinned to two
// cores); on its own it measures whatever $DISPLAY is.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "Zorv_Host/Media/DefaultVideoEncoderFactory.hpp"
#include "Zorv_Host/Media/GstVideoSource.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/ScreenCaptureSession.hpp"

#include <X11/Xlib.h>

namespace {

// A window over the whole screen whose content moves every frame, so every grab sees damage.
struct MovingScreen {
    Display* d = nullptr;
    Window w = 0;
    GC gc = nullptr;
    int width = 0, height = 0, step = 0;
    MovingScreen() {
        d = XOpenDisplay(nullptr);
        if (!d) return;
        width = DisplayWidth(d, DefaultScreen(d));
        height = DisplayHeight(d, DefaultScreen(d));
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect, &attrs);
        XMapRaised(d, w);
        gc = XCreateGC(d, w, 0, nullptr);
        for (int i = 0; i < 64; ++i) {  // detail everywhere: stripes of many colours
            XSetForeground(d, gc, 0x10203 * static_cast<unsigned long>(i * 37));
            XFillRectangle(d, w, gc, i * width / 64, 0, unsigned(width / 64 + 1), unsigned(height));
        }
        XSync(d, False);
    }
    ~MovingScreen() {
        if (!d) return;
        XFreeGC(d, gc);
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    void change() {
        ++step;
        XSetForeground(d, gc, 0x030507 * static_cast<unsigned long>(step));
        XFillRectangle(d, w, gc, (step * 16) % width, 0, 16, unsigned(height));
        XSync(d, False);
    }
};

GstElement* encoderPipeline(std::string& error) {
    zorv::DefaultVideoEncoderFactory encoders;
    auto codecs = encoders.supportedCodecs();
    auto spec = codecs.empty() ? std::nullopt : encoders.createEncoder(codecs.front());
    if (!spec) {
        error = "no H.264 encoder element";
        return nullptr;
    }
    std::string description = "appsrc name=src is-live=true do-timestamp=true format=time ! videoconvert ! " + spec->element;
    for (const auto& [key, value] : spec->properties) description += " " + key + "=" + value;
    description += " ! video/x-h264,profile=constrained-baseline ! appsink name=sink sync=false";
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
    if (err) {
        error = err->message;
        g_error_free(err);
    }
    return pipeline;
}

// range(0): 0 grab only, 1 grab + convert, 2 grab + convert + encode.
void BM_CapturePath(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("DISPLAY unset: run bench/capture_bench.sh");
        return;
    }
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    MovingScreen screen;
    auto source = zorv::makeX11ScreenSource();
    if (!screen.d || !source) {
        state.SkipWithError("no X server with MIT-SHM");
        return;
    }
    auto displays = zorv::ScreenCaptureSession::capturableDisplayIDs(*source, 0);
    auto stream = source->openStream({displays.front(), screen.width, screen.height, true, false});
    if (!stream.ok()) {
        state.SkipWithError(stream.error().c_str());
        return;
    }
    const int stages = static_cast<int>(state.range(0));
    std::string error;
    GstElement* pipeline = stages >= 2 ? encoderPipeline(error) : nullptr;
    if (stages >= 2 && !pipeline) {
        state.SkipWithError(error.c_str());
        return;
    }
    GstElement* src = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "src") : nullptr;
    GstElement* sink = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "sink") : nullptr;
    zorv::gstsupport::GstVideoSource videoSource;
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        videoSource.attach(src, {});
        videoSource.adaptOutputFormat(screen.width, screen.height, 60);
    }
    zorv::NV12Converter converter;
    std::int64_t timestamp = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        screen.change();  // the application drawing is not the capture's cost
        state.ResumeTiming();
        auto sample = stream.value()->grab();
        if (!sample.image) {
            state.SkipWithError("a changed screen gave no image");
            break;
        }
        if (stages == 0) continue;
        auto nv12 = converter.convert(*sample.image);
        benchmark::DoNotOptimize(nv12.get());
        if (stages == 1) continue;
        videoSource.captureFrame(zorv::rtc::VideoFrame{std::move(nv12), 0, timestamp += 16'666'667});
        GstSample* out = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        if (!out) {
            state.SkipWithError("a frame did not leave the encoder within 10 s");
            break;
        }
        gst_sample_unref(out);
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const auto frames = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["ms/frame(wall)"] = elapsedMs / std::max(1.0, frames);
    state.SetLabel(std::to_string(screen.width) + "x" + std::to_string(screen.height));
    if (pipeline) {
        videoSource.detach();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
}
BENCHMARK(BM_CapturePath)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
