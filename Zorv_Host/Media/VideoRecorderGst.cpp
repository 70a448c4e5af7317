// The session recorder on GStreamer: a thread of its own pushes each frame it takes through
//   HEVC encoder ! h265parse ! mp4mux (in fragments while it records) ! filesink
// The frames are the live stream's NV12 frames, taken by reference: a hardware encoder reads them
// as they are; x265 reads their luma plane where it is and a chroma plane split in two for it.
//
// The recording never costs the live stream its picture: the thread runs at the lowest priority
// (and x265's frame thread, which it starts, with it), takes a frame only when it is idle and
// within its share of the time (EncoderDutyCycle), and x265 runs without its thread pools, whose
// threads would pin themselves to every core of a NUMA node, outside the CPU set the host was
// started in.

#include <gst/gst.h>
#include <gst/video/video.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Logger.hpp"
#include "Zorv_Host/Media/EncoderDutyCycle.hpp"
#include "Zorv_Host/Media/GstSupport.hpp"
#include "Zorv_Host/Media/VideoRecorder.hpp"

namespace zorv {
namespace {

using gstsupport::makeElement;
using gstsupport::wrapFrame;

constexpr GstClockTime kFinishTimeout = 15 * GST_SECOND;
constexpr int kLowestPriority = 19;
constexpr int kFragmentMilliseconds = 1000;

Logger& recorderLog() {
    static Logger log("com.zorv.remote.host", "pipeline");
    return log;
}

// How an encoder element is driven: its properties for the recording's settings, and whether it
// reads NV12 as the live stream makes it (hardware) or planar I420 (x265).
struct EncoderKind {
    std::string element;
    bool takesNV12 = false;
    std::vector<std::pair<std::string, std::string>> properties(const VideoRecorder::Settings& s) const {
        const std::string kbps = std::to_string(std::max(1, s.averageBitRate / 1000));
        const std::string keyInterval = std::to_string(std::max(1, s.maxKeyFrameInterval));
        // SAO on: x265 3.5 allocates its SAO tables for every CTU row when an encoder opens but
        // frees them on close only when SAO was in use, and the ultrafast preset turns it off;
        // that left about 40 KiB behind every recording, session after session.
        if (element == "x265enc")
            return {{"speed-preset", "ultrafast"}, {"tune", "zerolatency"}, {"bitrate", kbps},
                    {"key-int-max", keyInterval}, {"option-string", "pools=none:frame-threads=1:sao=1"}};
        // VA-API: the va plugin's element and the older gstreamer-vaapi one name the key-frame
        // interval differently; each is set where the element has it.
        return {{"bitrate", kbps}, {"key-int-max", keyInterval}, {"keyframe-period", keyInterval}};
    }
};

// The first of the encoders that this machine can open: a VA-API element exists only where a
// device was found, and opens it going to READY.
std::optional<EncoderKind> chooseEncoder(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        GstElement* e = gst_element_factory_make(name.c_str(), nullptr);
        if (!e) continue;
        gst_object_ref_sink(e);
        const bool opens = gst_element_set_state(e, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
        if (opens) return EncoderKind{name, name != "x265enc"};
    }
    return std::nullopt;
}

// An NV12 frame as I420 for x265: its luma plane by reference, its interleaved chroma plane split
// into the two planes x265 reads.
GstBuffer* planarFromNV12(const std::shared_ptr<const rtc::PixelBuffer>& frame) {
    const int cw = frame->width / 2, ch = frame->height / 2;
    const gsize planeSize = static_cast<gsize>(cw) * static_cast<gsize>(ch);
    GstMemory* chroma = gst_allocator_alloc(nullptr, 2 * planeSize, nullptr);
    GstMapInfo map;
    if (!chroma || !gst_memory_map(chroma, &map, GST_MAP_WRITE)) {
        if (chroma) gst_memory_unref(chroma);
        return nullptr;
    }
    const std::uint8_t* uv = frame->bytes.data() + frame->offset1;
    std::uint8_t* u = map.data;
    std::uint8_t* v = map.data + planeSize;
    for (int y = 0; y < ch; ++y) {
        const std::uint8_t* row = uv + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame->stride1);
        for (int x = 0; x < cw; ++x) {
            u[static_cast<std::size_t>(y) * cw + x] = row[2 * x];
            v[static_cast<std::size_t>(y) * cw + x] = row[2 * x + 1];
        }
    }
    gst_memory_unmap(chroma, &map);
    GstBuffer* buffer = wrapFrame(frame, false);
    const gsize lumaAndChroma = gst_buffer_get_size(buffer);
    gst_buffer_append_memory(buffer, chroma);
    gsize offsets[3] = {0, lumaAndChroma, lumaAndChroma + planeSize};
    gint strides[3] = {frame->stride0, cw, cw};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, static_cast<guint>(frame->width),
                                   static_cast<guint>(frame->height), 3, offsets, strides);
    return buffer;
}

class GstRecorder final : public VideoRecorder {
public:
    GstRecorder(Settings settings, EncoderKind encoder, double encoderShare)
        : settings_(std::move(settings)), encoder_(std::move(encoder)), pace_(encoderShare) {}
    ~GstRecorder() override {
        stopWorker(true);
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
        if (src_) gst_object_unref(src_);
    }

    bool build(std::string& error) {
        pipeline_ = gst_pipeline_new(nullptr);
        GstElement* encoder = makeElement(encoder_.element, encoder_.properties(settings_));
        GstElement* parse = gst_element_factory_make("h265parse", nullptr);
        // Written in fragments of a second while it records, each one a player can open, so that a
        // host that crashes or is killed leaves what it recorded up to then; the end of the
        // recording turns the file into an ordinary MPEG-4 file (one index, at its end).
        GstElement* mux = makeElement("mp4mux", {{"fragment-duration", std::to_string(kFragmentMilliseconds)},
                                                 {"fragment-mode", "first-moov-then-finalise"}});
        GstElement* sink = gst_element_factory_make("filesink", nullptr);
        if (!pipeline_ || !encoder || !parse || !mux || !sink) {
            for (GstElement* e : {encoder, parse, mux, sink})
                if (e) gst_object_unref(gst_object_ref_sink(e));
            return false;
        }
        gst_object_ref_sink(pipeline_);
        g_object_set(sink, "location", settings_.file.c_str(), "sync", FALSE, nullptr);
        // Each piece goes to the file as the muxer hands it over: nothing written waits in a buffer
        // of the process, to be lost with it.
        gst_util_set_object_arg(G_OBJECT(sink), "buffer-mode", "unbuffered");
        gst_bin_add_many(GST_BIN(pipeline_), encoder, parse, mux, sink, nullptr);
        if (!gst_element_link_many(encoder, parse, mux, sink, nullptr)) {
            error = "the HEVC recording elements could not be linked";
            return false;
        }
        // Frames enter through a pad of the recorder's own, pushed from its thread: the encoding
        // runs there, at its priority, not on a streaming thread GStreamer would reuse for others.
        src_ = gst_pad_new("recording", GST_PAD_SRC);
        gst_object_ref_sink(src_);
        GstPad* encoderSink = gst_element_get_static_pad(encoder, "sink");
        const bool linked = encoderSink && gst_pad_link(src_, encoderSink) == GST_PAD_LINK_OK;
        if (encoderSink) gst_object_unref(encoderSink);
        if (!linked) {
            error = "the HEVC encoder could not be linked";
            return false;
        }
        recorderLog().info("recording with {}{}", pub(encoder_.element),
                           pub(std::string(encoder_.takesNV12 ? " (hardware)" : " (software, one thread)")));
        return true;
    }

    Status status() const override { return status_.load(); }

    bool startWriting() override {
        if (status_ != Status::unknown) return false;
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            status_ = Status::failed;
            setError(busError().value_or("the recording pipeline could not start"));
            return false;
        }
        gst_pad_set_active(src_, TRUE);
        status_ = Status::writing;
        worker_ = std::thread([this] { run(); });
        return true;
    }

    void startSession(double presentationSeconds) override { origin_ = presentationSeconds; }

    bool isReadyForMoreMediaData() const override {
        std::lock_guard lock(mutex_);
        return status_ == Status::writing && !pending_ && !encoding_ && pace_.admits(std::chrono::steady_clock::now());
    }

    bool append(std::shared_ptr<const rtc::PixelBuffer> frame, double presentationSeconds) override {
        if (status_ != Status::writing) return false;
        if (!frame || frame->format != rtc::PixelFormat::nv12 || frame->width < 16 || frame->height < 16 ||
            (size_ && *size_ != std::pair(frame->width, frame->height))) {
            setError("frame does not match the recording's format");
            return false;
        }
        size_ = std::pair(frame->width, frame->height);
        {
            std::lock_guard lock(mutex_);
            if (pending_ || finishing_) return false;
            pending_ = Pending{std::move(frame), std::max(0.0, presentationSeconds - origin_)};
        }
        wake_.notify_one();
        return true;
    }

    std::string errorText() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }

    void finishWriting() override {
        if (status_ != Status::writing) return;
        stopWorker(false);
        if (!began_ && status_ == Status::writing) {
            // A file without a frame is one no player opens: none is left behind.
            fail("no frame was recorded");
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            removeFile();
            return;
        }
        if (status_ != Status::writing) {  // a failed frame before it: no end to wait for
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            return;
        }
        GstBus* bus = gst_element_get_bus(pipeline_);
        GstMessage* msg = gst_bus_timed_pop_filtered(bus, kFinishTimeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        Status outcome = Status::failed;
        if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) outcome = Status::completed;
        else setError(msg ? describe(msg) : "the recording did not finish in time");
        if (msg) gst_message_unref(msg);
        gst_object_unref(bus);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        status_ = outcome;
    }

    void cancelWriting() override {
        stopWorker(true);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        status_ = Status::cancelled;
        removeFile();
    }

private:
    struct Pending {
        std::shared_ptr<const rtc::PixelBuffer> frame;
        double seconds = 0;  // on the recording's timeline
    };

    // The recorder's thread: below the live stream's priority, one frame at a time, then the end
    // of the stream (unless abandoned).
    void run() {
        pthread_setname_np(pthread_self(), "zorv-recorder");
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowestPriority);
        for (;;) {
            Pending next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return pending_ || finishing_; });
                if (finishing_) break;  // the end does not wait for a frame not begun
                next = std::move(*std::exchange(pending_, std::nullopt));
                encoding_ = true;
            }
            const auto start = std::chrono::steady_clock::now();
            encode(next);
            const auto end = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex_);
            encoding_ = false;
            pace_.encoded(start, end);
        }
        bool abandon = false;
        {
            std::lock_guard lock(mutex_);
            abandon = abandon_;
            pending_.reset();
        }
        if (!abandon && began_ && status_ == Status::writing) gst_pad_push_event(src_, gst_event_new_eos());
    }

    void encode(const Pending& item) {
        if (status_ != Status::writing) return;
        const auto& frame = item.frame;
        if (!began_) {
            began_ = true;
            gst_pad_push_event(src_, gst_event_new_stream_start("zorv-recording"));
            GstCaps* caps = gst_caps_new_simple(
                "video/x-raw", "format", G_TYPE_STRING, encoder_.takesNV12 ? "NV12" : "I420", "width", G_TYPE_INT, frame->width,
                "height", G_TYPE_INT, frame->height, "framerate", GST_TYPE_FRACTION, std::max(1, settings_.frameRate), 1,
                "colorimetry", G_TYPE_STRING, "bt709", nullptr);
            gst_pad_push_event(src_, gst_event_new_caps(caps));
            gst_caps_unref(caps);
            GstSegment segment;
            gst_segment_init(&segment, GST_FORMAT_TIME);
            gst_pad_push_event(src_, gst_event_new_segment(&segment));
        }
        GstBuffer* buffer = encoder_.takesNV12 ? wrapFrame(frame) : planarFromNV12(frame);
        if (!buffer) return fail("the recording could not take a frame");
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(std::llround(item.seconds * GST_SECOND));
        GST_BUFFER_DURATION(buffer) = GST_SECOND / std::max(1, settings_.frameRate);
        const GstFlowReturn flow = gst_pad_push(src_, buffer);
        if (flow != GST_FLOW_OK)
            fail(busError().value_or(std::string("the recording pipeline refused the frame: ") + gst_flow_get_name(flow)));
    }

    // Ends the thread: after the frame it is encoding, with the end of the stream unless abandoned.
    void stopWorker(bool abandon) {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
            abandon_ = abandon_ || abandon;
        }
        wake_.notify_one();
        if (worker_.joinable()) worker_.join();
    }

    void removeFile() {
        std::error_code ec;
        std::filesystem::remove(settings_.file, ec);
    }

    void fail(std::string text) {
        setError(std::move(text));
        status_ = Status::failed;
    }

    static std::string describe(GstMessage* msg) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        std::string text = err ? err->message : "recording error";
        if (err) g_error_free(err);
        return text;
    }
    std::optional<std::string> busError() {
        GstBus* bus = gst_element_get_bus(pipeline_);
        GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (!msg) return std::nullopt;
        std::string text = describe(msg);
        gst_message_unref(msg);
        return text;
    }
    void setError(std::string text) {
        std::lock_guard lock(mutex_);
        error_ = std::move(text);
    }

    const Settings settings_;
    const EncoderKind encoder_;
    GstElement* pipeline_ = nullptr;
    GstPad* src_ = nullptr;
    std::atomic<Status> status_{Status::unknown};
    double origin_ = 0;
    std::optional<std::pair<int, int>> size_;  // of the first frame; the caller's thread

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Pending> pending_;
    bool encoding_ = false;
    bool finishing_ = false;
    bool abandon_ = false;
    EncoderDutyCycle pace_;
    std::string error_;
    std::thread worker_;
    bool began_ = false;  // the stream's opening events went out (the worker's; read after it ends)
};

}  // namespace

VideoRecorderFactory makeHevcMp4RecorderFactory(HevcRecorderOptions options) {
    // The encoder is chosen once, at the first recording: opening a device each time would
    // lengthen every session's start.
    struct Choice {
        std::once_flag once;
        std::optional<EncoderKind> encoder;
    };
    auto choice = std::make_shared<Choice>();
    return [options, choice](const VideoRecorder::Settings& settings) -> Result<std::unique_ptr<VideoRecorder>, std::string> {
        std::call_once(choice->once, [&] {
            if (!gst_is_initialized()) gst_init(nullptr, nullptr);
            choice->encoder = chooseEncoder(options.encoders);
        });
        if (!choice->encoder) return fail(std::string("no HEVC encoder is available"));
        auto recorder = std::make_unique<GstRecorder>(settings, *choice->encoder, options.encoderShare);
        std::string error = "the HEVC recording elements are not available";
        if (!recorder->build(error)) return fail(error);
        return std::unique_ptr<VideoRecorder>(std::move(recorder));
    };
}

}  // namespace zorv
