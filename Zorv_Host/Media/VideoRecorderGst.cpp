// The session recorder on GStreamer: appsrc (BGRA frames by reference) → videoconvert → x265enc →
// h265parse → mp4mux → filesink.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cmath>
#include <mutex>

#include "Zorv_Host/Media/VideoRecorder.hpp"

namespace zorv {
namespace {

// Frames waiting for the encoder beyond this are left out of the recording.
constexpr guint64 kMaxQueuedFrames = 8;
constexpr GstClockTime kFinishTimeout = 15 * GST_SECOND;

class GstRecorder final : public VideoRecorder {
public:
    explicit GstRecorder(Settings settings) : settings_(std::move(settings)) {}
    ~GstRecorder() override {
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
        if (appsrc_) gst_object_unref(appsrc_);
    }

    bool build(std::string& error) {
        GError* err = nullptr;
        // x265 takes its bit rate in kbit/s.
        const std::string description =
            "appsrc name=src is-live=true format=time do-timestamp=false ! videoconvert n-threads=2 ! video/x-raw,format=I420 ! "
            "x265enc name=enc speed-preset=ultrafast tune=zerolatency bitrate=" +
            std::to_string(std::max(1, settings_.averageBitRate / 1000)) +
            " key-int-max=" + std::to_string(std::max(1, settings_.maxKeyFrameInterval)) +
            " ! h265parse ! mp4mux ! filesink name=sink sync=false";
        pipeline_ = gst_parse_launch(description.c_str(), &err);
        if (err) {
            error = err->message;
            g_error_free(err);
            return false;
        }
        if (!pipeline_) return false;
        gst_object_ref_sink(pipeline_);
        appsrc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        g_object_set(sink, "location", settings_.file.c_str(), nullptr);
        gst_object_unref(sink);
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, settings_.width,
                                            "height", G_TYPE_INT, settings_.height, "framerate", GST_TYPE_FRACTION,
                                            std::max(1, settings_.frameRate), 1, "colorimetry", G_TYPE_STRING, "bt709", nullptr);
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
        gst_caps_unref(caps);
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
        status_ = Status::writing;
        return true;
    }

    void startSession(double presentationSeconds) override { origin_ = presentationSeconds; }

    bool isReadyForMoreMediaData() const override {
        return status_ == Status::writing && gst_app_src_get_current_level_buffers(GST_APP_SRC(appsrc_)) < kMaxQueuedFrames;
    }

    bool append(std::shared_ptr<const rtc::PixelBuffer> frame, double presentationSeconds) override {
        if (status_ != Status::writing) return false;
        if (auto bad = busError()) {
            status_ = Status::failed;
            setError(*bad);
            return false;
        }
        if (!frame || frame->format != rtc::PixelFormat::bgra || frame->width != settings_.width || frame->height != settings_.height) {
            setError("frame does not match the recording's format");
            return false;
        }
        auto* keep = new std::shared_ptr<const rtc::PixelBuffer>(frame);
        auto& bytes = frame->bytes;
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), 0, bytes.size(), keep,
            [](gpointer p) { delete static_cast<std::shared_ptr<const rtc::PixelBuffer>*>(p); });
        gsize offsets[1] = {0};
        gint strides[1] = {frame->stride0};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGRA, static_cast<guint>(frame->width),
                                       static_cast<guint>(frame->height), 1, offsets, strides);
        const double offset = std::max(0.0, presentationSeconds - origin_);
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(std::llround(offset * GST_SECOND));
        GST_BUFFER_DURATION(buffer) = GST_SECOND / std::max(1, settings_.frameRate);
        if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK) {
            setError("the recording pipeline refused the frame");
            return false;
        }
        return true;
    }

    std::string errorText() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }

    void finishWriting() override {
        if (status_ != Status::writing) return;
        gst_app_src_end_of_stream(GST_APP_SRC(appsrc_));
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
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        status_ = Status::cancelled;
        std::error_code ec;
        std::filesystem::remove(settings_.file, ec);
    }

private:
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

    Settings settings_;
    GstElement* pipeline_ = nullptr;
    GstElement* appsrc_ = nullptr;
    std::atomic<Status> status_{Status::unknown};
    double origin_ = 0;
    mutable std::mutex mutex_;
    std::string error_;
};

}  // namespace

VideoRecorderFactory makeHevcMp4RecorderFactory() {
    return [](const VideoRecorder::Settings& settings) -> Result<std::unique_ptr<VideoRecorder>, std::string> {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        auto recorder = std::make_unique<GstRecorder>(settings);
        std::string error = "the HEVC recording elements are not available";
        if (!recorder->build(error)) return fail(error);
        return std::unique_ptr<VideoRecorder>(std::move(recorder));
    };
}

}  // namespace zorv
