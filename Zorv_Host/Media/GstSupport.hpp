#pragma once
// Small helpers of the GStreamer-backed media code (the WebRTC layer, the recorder and their
// tests): owning pointers, signal connections that reach their owner through a weak reference,
// frames wrapped as buffers, elements made with their properties, what an H.264 RTP payload
// carries, and the data channel wrapper.

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv::gstsupport {

struct GstObjectUnref {
    void operator()(gpointer p) const {
        if (p) gst_object_unref(p);
    }
};
template <class T>
using GstPtr = std::unique_ptr<T, GstObjectUnref>;
// Connects a signal whose handler reaches its owner through a weak reference freed with the
// connection, so a handler that fires during or after the owner's destruction does nothing.
template <class Owner>
gulong connectWeak(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<Owner>& owner) {
    auto* weak = new std::weak_ptr<Owner>(owner);
    return g_signal_connect_data(
        instance, signal, callback, weak, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Owner>*>(data); },
        GConnectFlags(0));
}

template <class Owner>
std::shared_ptr<Owner> lockOwner(gpointer data) {
    return static_cast<std::weak_ptr<Owner>*>(data)->lock();
}

// A frame's bytes as a GstBuffer, by reference: the buffer holds the frame until GStreamer lets go
// of it (a pooled frame then goes back to its pool). With describePlanes, the buffer carries the
// frame's plane layout (BGRA, ARGB or NV12) for the element that reads it.
inline GstBuffer* wrapFrame(const std::shared_ptr<const rtc::PixelBuffer>& frame, bool describePlanes = true) {
    auto* keep = new std::shared_ptr<const rtc::PixelBuffer>(frame);
    auto& bytes = frame->bytes;
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), 0, bytes.size(), keep,
        [](gpointer p) { delete static_cast<std::shared_ptr<const rtc::PixelBuffer>*>(p); });
    if (!describePlanes) return buffer;
    const auto width = static_cast<guint>(frame->width), height = static_cast<guint>(frame->height);
    if (frame->format == rtc::PixelFormat::nv12) {
        gsize offsets[2] = {0, frame->offset1};
        gint strides[2] = {frame->stride0, frame->stride1};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12, width, height, 2, offsets, strides);
    } else {
        gsize offsets[1] = {0};
        gint strides[1] = {frame->stride0};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE,
                                       frame->format == rtc::PixelFormat::bgra ? GST_VIDEO_FORMAT_BGRA : GST_VIDEO_FORMAT_ARGB,
                                       width, height, 1, offsets, strides);
    }
    return buffer;
}

// An element with the given properties, in their string forms; a property the element does not
// have is left out (encoders of one kind name theirs differently). Null when there is no such element.
// Whether an H.264 RTP payload carries a slice of a picture (a slice NAL unit, a fragment of one,
// or an aggregate holding one) rather than only parameter sets, delimiters or SEI.
inline bool rtpH264CarriesPicture(const guint8* payload, guint size) {
    auto slice = [](guint8 header) { return (header & 0x1f) >= 1 && (header & 0x1f) <= 5; };
    if (size < 1) return false;
    const int type = payload[0] & 0x1f;
    if (type == 28) return size >= 2 && slice(payload[1]);  // FU-A: the fragment's own type
    if (type != 24) return slice(payload[0]);
    for (guint i = 1; i + 2 < size; i += 2 + ((payload[i] << 8) | payload[i + 1]))  // STAP-A
        if (slice(payload[i + 2])) return true;
    return false;
}

inline GstElement* makeElement(const std::string& name, const std::vector<std::pair<std::string, std::string>>& properties) {
    GstElement* e = gst_element_factory_make(name.c_str(), nullptr);
    if (!e) return nullptr;
    for (const auto& [key, value] : properties)
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), key.c_str())) gst_util_set_object_arg(G_OBJECT(e), key.c_str(), value.c_str());
    return e;
}

// Blocks every handler connected so far to any signal of `object` (its type's and its parents').
void blockSignalHandlers(GObject* object);

// A data channel's send is pushed, on a thread of its own, into webrtcbin's SCTP encoder, which
// holds it (and its pad's stream lock) until the association has room: for ever when the peer takes
// nothing (gone, or a channel kept full on a slow path), and stopping the pipeline waits for that
// lock. This flushes the encoders' inputs, so that every such send gives up at once; call it just
// before stopping the pipeline.
void flushDataChannelSends(GstElement* pipeline);

// Tells the errors that a peer connection's pipeline posts while its session ends from real ones.
// A client that leaves aborts the SCTP association beneath the data channel (the encoder reports
// that as an error) and closes the secure transport, and the channel's next writes fail ("Could not
// write to resource"); a host that ends the session stops the pipeline under the writes still
// going. None of that is a fault: the bus logs it below error level. An error while the association
// stands and nobody stops the connection is a real one. Shared by the peer connection and its bus
// handler, which runs on GStreamer's threads.
class PipelineErrorTriage {
public:
    PipelineErrorTriage() = default;
    ~PipelineErrorTriage();
    PipelineErrorTriage(const PipelineErrorTriage&) = delete;
    PipelineErrorTriage& operator=(const PipelineErrorTriage&) = delete;

    // The owner stops the connection: what the pipeline reports from now on is part of that.
    void closing() { closing_ = true; }
    // webrtcbin's SCTP transport, whose state is read when an error comes; takes the reference
    // given. The first one given is kept.
    void watchTransport(GObject* sctpTransport);
    // Whether an error posted now, with the details GStreamer gives with it, comes from a session
    // that is ending.
    bool sessionEnding(std::string_view details);

private:
    std::atomic<bool> closing_{false};
    std::atomic<bool> associationEnded_{false};
    std::atomic<GObject*> transport_{nullptr};
};

// Stops the pipeline and lets go of the caller's reference to it on a thread of its own, waiting up
// to `limit` for that: a stop held up where no flush reaches must not hold the caller. True when
// the stop finished in time; otherwise that thread goes on alone. On that thread, `before` runs
// before the stop and `after` once the pipeline's reference is gone.
bool stopPipelineWithin(GstElement* pipeline, std::chrono::milliseconds limit,
                        std::function<void()> before = {}, std::function<void()> after = {});

// The largest message the peer takes, as its connection learnt it: webrtcbin's SCTP transport's
// max-message-size, read once by the connection when it comes up (outside webrtcbin's lock) and
// shared with its channels; 0 until then. A send never asks webrtcbin: webrtcbin answers under its
// own lock, which its thread holds while it calls the channel's handlers, and a send waiting there
// would hold up whatever waits for that send.
using PeerMessageLimit = std::atomic<std::uint64_t>;

// The client's data channel: webrtcbin's signals become observer calls (on GStreamer's threads);
// send() refuses buffers past the ceiling of bytes waiting to go out, and messages larger than the
// peer takes (PeerMessageLimit).
//
// webrtcbin hands the channel over from its own thread and starts delivering the client's
// messages at once (a browser sends in its open handler), while the owner installs its observer
// later, from its own executor. Events that arrive before the first observer is installed are
// held, in order and up to a byte ceiling, and handed to that observer when it arrives. Events
// are handed over in arrival order, one at a time, never under the channel's lock.
class GstDataChannel final : public rtc::DataChannel, public std::enable_shared_from_this<GstDataChannel> {
public:
    // peerLimit: the connection's PeerMessageLimit; none, or 0 in it: the default of a description
    // that states no size.
    explicit GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<const PeerMessageLimit> peerLimit = nullptr);
    ~GstDataChannel() override;
    // Connects webrtcbin's signals; call once, right after construction.
    void connect();

    std::string label() const override;
    rtc::DataChannelState state() const override;
    void setObserver(std::weak_ptr<rtc::DataChannelObserver> observer) override;
    bool send(std::span<const std::uint8_t> bytes, bool binary) override;
    std::uint64_t bufferedAmount() const override;
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override;
    std::uint64_t maxMessageSize() const override;

    // Bytes of early messages held for the first observer; later ones are dropped and counted.
    static constexpr std::size_t kEarlyMessageCeilingBytes = 4 * 1024 * 1024;
    std::uint64_t droppedEarlyMessages() const;

    // Refuses every later send and waits for the sends under way on other threads to return; the
    // channel reads closed from then on. webrtcbin's channel object lives as long as this wrapper
    // holds it, longer than its webrtcbin, and a send it cannot pass on (its pipeline stopping or
    // gone) hands the channel's closing to that webrtcbin through a plain pointer. Nor does the
    // object always learn that it is closed: the stop resets its stream, but the closing that
    // follows is a task of webrtcbin's thread, which a stopping webrtcbin drops when it has not
    // run yet (its thread busy, a loaded machine), and the object reads "open" for ever. The peer
    // connection detaches its channels before it stops its pipeline, so no send reaches webrtcbin
    // through them from then on.
    void detach();

private:
    struct Event {
        bool isState = false;
        rtc::DataChannelState state = rtc::DataChannelState::connecting;
        std::string bytes;
        bool binary = true;
    };
    void enqueue(Event event);
    bool passOn(std::span<const std::uint8_t> bytes, bool binary);
    // Hands queued events to the observer unless another thread is already doing so.
    void drain(std::unique_lock<std::mutex>& lock);

    GstWebRTCDataChannel* channel_;
    // The sends in GStreamer now, and whether the channel is detached; under sendMutex_.
    std::mutex sendMutex_;
    std::condition_variable sendsReturned_;
    int sendsUnderWay_ = 0;
    std::atomic<bool> detached_{false};
    // webrtcbin takes the limit from the host's own answer, which states none (so 65536, RFC
    // 8841), whatever the browser states for itself (Chromium: 262144). The answer leaves it so: a
    // larger size there would let the browser send the host messages that large, and webrtcbin's
    // SCTP receiving side hands any message above 64 KiB over in pieces.
    std::shared_ptr<const PeerMessageLimit> peerLimit_;
    std::vector<gulong> handlers_;
    mutable std::mutex mutex_;
    std::weak_ptr<rtc::DataChannelObserver> observer_;
    bool observerInstalled_ = false;
    bool draining_ = false;
    std::deque<Event> pending_;
    std::size_t pendingBytes_ = 0;
    std::uint64_t droppedEarly_ = 0;
};

}  // namespace zorv::gstsupport
