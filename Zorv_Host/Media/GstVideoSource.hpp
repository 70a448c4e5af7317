#pragma once
// The video source and tracks of the GStreamer-backed WebRTC layer (included by its .cpp files,
// their tests and the media benchmark). The source pushes each frame into the appsrc of the peer
// connection that carries its track, announcing the frame's format, size and nominal rate to the
// pipeline when they change; frames before that (no connection carries the track yet) are dropped.
// A source attached to an encoder made ahead of the offer (held back) passes only the frames that
// open or reopen the encoder (the first, and each of a new format or size) until it is released:
// what the encoder makes before the answer goes nowhere, and those frames are what make its first
// real frame quick.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Zorv_Host/Media/GstSupport.hpp"
#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv::gstsupport {

class GstVideoSource final : public rtc::VideoSource {
public:
    static constexpr int kDefaultFps = 60;
    static constexpr int kMaxFps = 240;

    ~GstVideoSource() override { detach(); }

    void adaptOutputFormat(int width, int height, int fps) override {
        std::lock_guard lock(mutex_);
        targetWidth_ = width;
        targetHeight_ = height;
        fps_ = fps;
    }

    void captureFrame(const rtc::VideoFrame& frame) override {
        if (!frame.buffer || frame.buffer->width <= 0 || frame.buffer->height <= 0) return;
        GstElement* appsrc = nullptr;
        bool capsChanged = false;
        bool keyFrame = false;
        std::function<void(int, int)> onResize;
        {
            std::lock_guard lock(mutex_);
            if (!appsrc_) return;  // no peer connection carries the track yet
            const auto& b = *frame.buffer;
            const int fps = fps_ > 0 ? std::min(fps_, kMaxFps) : kDefaultFps;
            const bool formatChanged = b.format != format_ || b.width != width_ || b.height != height_ || fps != capsFps_;
            if (heldBack_ && !formatChanged) return;
            appsrc = GST_ELEMENT(gst_object_ref(appsrc_));
            if (formatChanged) {
                capsChanged = width_ != 0 && (b.width != width_ || b.height != height_);
                format_ = b.format;
                width_ = b.width;
                height_ = b.height;
                capsFps_ = fps;
                const char* fmt = b.format == rtc::PixelFormat::nv12 ? "NV12" : b.format == rtc::PixelFormat::bgra ? "BGRA" : "ARGB";
                // A nominal frame rate, not 0/1: told of no rate, x264 switches to variable-rate
                // input and holds every frame back until the next one arrives, so the last
                // change on a still screen would never be shown. Frames still carry their own
                // capture times and may come less often.
                GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, fmt, "width", G_TYPE_INT, b.width,
                                                    "height", G_TYPE_INT, b.height, "framerate", GST_TYPE_FRACTION, fps, 1,
                                                    "colorimetry", G_TYPE_STRING, "bt709", nullptr);
                gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
                gst_caps_unref(caps);
            }
            onResize = onResize_;
            if (heldBack_) madeWhileHeldBack_ = true;
            keyFrame = frame.keyFrame || std::exchange(keyFrameNext_, false);
        }
        if (capsChanged && onResize) onResize(frame.buffer->width, frame.buffer->height);
        // The frame's bytes stay owned by the shared buffer; GStreamer releases its reference when
        // the encoder is done, which hands a converted frame back to the converter's pool.
        GstBuffer* buffer = wrapFrame(frame.buffer);
        // The request travels in order with the frames, so the encoder makes this frame (or, had
        // the queue dropped it, the next one) a key frame.
        if (keyFrame)
            gst_element_send_event(appsrc, gst_video_event_new_downstream_force_key_unit(
                                               GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
        gst_object_unref(appsrc);
    }

    // heldBack: the encoder's output goes nowhere yet (made ahead of the offer); release() when it does.
    void attach(GstElement* appsrc, std::function<void(int, int)> onResize, bool heldBack = false) {
        std::lock_guard lock(mutex_);
        if (appsrc_) gst_object_unref(appsrc_);
        appsrc_ = GST_ELEMENT(gst_object_ref(appsrc));
        onResize_ = std::move(onResize);
        heldBack_ = heldBack;
        madeWhileHeldBack_ = keyFrameNext_ = false;
        format_ = rtc::PixelFormat::other;
        width_ = height_ = 0;
        capsFps_ = 0;
    }
    // The first frame after the release is a key frame when the encoder made any before it:
    // those went nowhere, so the next frame must not depend on them.
    void release() {
        std::lock_guard lock(mutex_);
        if (heldBack_ && madeWhileHeldBack_) keyFrameNext_ = true;
        heldBack_ = false;
    }
    void detach() {
        std::lock_guard lock(mutex_);
        if (appsrc_) gst_object_unref(appsrc_);
        appsrc_ = nullptr;
        onResize_ = nullptr;
        heldBack_ = false;
    }

private:
    std::mutex mutex_;
    GstElement* appsrc_ = nullptr;
    std::function<void(int, int)> onResize_;
    bool heldBack_ = false;
    bool madeWhileHeldBack_ = false;
    bool keyFrameNext_ = false;
    rtc::PixelFormat format_ = rtc::PixelFormat::other;
    int width_ = 0, height_ = 0;
    int capsFps_ = 0;  // the rate in the caps last announced
    int targetWidth_ = 0, targetHeight_ = 0, fps_ = kDefaultFps;
};

class GstTrack final : public rtc::MediaTrack {
public:
    GstTrack(std::string id, std::string kind, std::shared_ptr<GstVideoSource> source)
        : id_(std::move(id)), kind_(std::move(kind)), source_(std::move(source)) {}
    std::string trackId() const override { return id_; }
    std::string kind() const override { return kind_; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    const std::shared_ptr<GstVideoSource>& source() const { return source_; }

private:
    std::string id_;
    std::string kind_;
    std::shared_ptr<GstVideoSource> source_;
    std::atomic<bool> enabled_{true};
};

}  // namespace zorv::gstsupport
