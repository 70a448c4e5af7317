#include <cstring>
#include <future>
#include <thread>

#include "Zorv_Host/Media/GstSupport.hpp"

namespace zorv::gstsupport {

namespace {

// Bytes waiting to go out beyond which a send is refused: the caller learns of the back-pressure
// instead of the channel buffering without bound.
constexpr std::uint64_t kDataChannelCeilingBytes = 16 * 1024 * 1024;

rtc::DataChannelState mapChannelState(GstWebRTCDataChannelState s) {
    switch (s) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return rtc::DataChannelState::open;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return rtc::DataChannelState::closing;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return rtc::DataChannelState::closed;
        default: return rtc::DataChannelState::connecting;
    }
}

}  // namespace

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<const PeerMessageLimit> peerLimit)
    : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))), peerLimit_(std::move(peerLimit)) {}

GstDataChannel::~GstDataChannel() {
    for (gulong id : handlers_) g_signal_handler_disconnect(channel_, id);
    gst_object_unref(channel_);
}

void GstDataChannel::connect() {
    auto self = shared_from_this();
    auto stateHandler = G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
        if (auto c = lockOwner<GstDataChannel>(d)) c->enqueue(Event{true, c->state(), {}, false});
    });
    handlers_.push_back(connectWeak(channel_, "on-open", stateHandler, self));
    handlers_.push_back(connectWeak(channel_, "on-close", stateHandler, self));
    handlers_.push_back(connectWeak(channel_, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* b, gpointer d) {
        auto c = lockOwner<GstDataChannel>(d);
        if (!c) return;
        gsize size = 0;
        const auto* data = b ? static_cast<const char*>(g_bytes_get_data(b, &size)) : nullptr;
        c->enqueue(Event{false, {}, data ? std::string(data, size) : std::string(), true});
    }), self));
    handlers_.push_back(connectWeak(channel_, "on-buffered-amount-low", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
        auto c = lockOwner<GstDataChannel>(d);
        if (!c) return;
        std::shared_ptr<rtc::DataChannelObserver> observer;
        {
            std::lock_guard lock(c->mutex_);
            observer = c->observer_.lock();
        }
        if (observer) observer->onBufferedAmountLow();
    }), self));
    handlers_.push_back(connectWeak(channel_, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, const gchar* s, gpointer d) {
        auto c = lockOwner<GstDataChannel>(d);
        if (!c) return;
        c->enqueue(Event{false, {}, s ? std::string(s) : std::string(), false});
    }), self));
}

std::string GstDataChannel::label() const {
    gchar* label = nullptr;
    g_object_get(channel_, "label", &label, nullptr);
    std::string out = label ? label : "";
    g_free(label);
    return out;
}

rtc::DataChannelState GstDataChannel::state() const {
    if (detached_) return rtc::DataChannelState::closed;
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_, "ready-state", &s, nullptr);
    return mapChannelState(s);
}

void GstDataChannel::setObserver(std::weak_ptr<rtc::DataChannelObserver> observer) {
    std::unique_lock lock(mutex_);
    observer_ = std::move(observer);
    observerInstalled_ = true;
    drain(lock);
}

std::uint64_t GstDataChannel::droppedEarlyMessages() const {
    std::lock_guard lock(mutex_);
    return droppedEarly_;
}

void GstDataChannel::enqueue(Event event) {
    std::unique_lock lock(mutex_);
    if (!observerInstalled_ && !event.isState && pendingBytes_ + event.bytes.size() > kEarlyMessageCeilingBytes) {
        ++droppedEarly_;
        return;
    }
    pendingBytes_ += event.bytes.size();
    pending_.push_back(std::move(event));
    if (observerInstalled_) drain(lock);
}

void GstDataChannel::drain(std::unique_lock<std::mutex>& lock) {
    if (draining_) return;  // the thread already handing events over picks this one up too
    draining_ = true;
    while (!pending_.empty()) {
        auto observer = observer_.lock();
        if (!observer) {  // the owner is gone: nobody is left to hand the events to
            pending_.clear();
            pendingBytes_ = 0;
            break;
        }
        Event event = std::move(pending_.front());
        pending_.pop_front();
        pendingBytes_ -= event.bytes.size();
        lock.unlock();
        if (event.isState) {
            observer->onStateChange(event.state);
        } else {
            observer->onMessage(std::span(reinterpret_cast<const std::uint8_t*>(event.bytes.data()), event.bytes.size()),
                                event.binary);
        }
        lock.lock();
    }
    draining_ = false;
}

void GstDataChannel::detach() {
    std::unique_lock lock(sendMutex_);
    detached_ = true;
    sendsReturned_.wait(lock, [this] { return sendsUnderWay_ == 0; });
}

bool GstDataChannel::send(std::span<const std::uint8_t> bytes, bool binary) {
    {
        std::lock_guard lock(sendMutex_);
        if (detached_) return false;
        ++sendsUnderWay_;
    }
    const bool sent = passOn(bytes, binary);
    std::lock_guard lock(sendMutex_);
    if (--sendsUnderWay_ == 0) sendsReturned_.notify_all();
    return sent;
}

bool GstDataChannel::passOn(std::span<const std::uint8_t> bytes, bool binary) {
    if (state() != rtc::DataChannelState::open || bytes.size() > maxMessageSize()) return false;
    if (bufferedAmount() + bytes.size() > kDataChannelCeilingBytes) return false;
    GError* error = nullptr;
    gboolean ok = FALSE;
    if (binary) {
        GBytes* b = g_bytes_new(bytes.data(), bytes.size());
        ok = gst_webrtc_data_channel_send_data_full(channel_, b, &error);
        g_bytes_unref(b);
    } else {
        std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ok = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &error);
    }
    if (error) g_error_free(error);
    return ok;
}

std::uint64_t GstDataChannel::bufferedAmount() const {
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
}

void GstDataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) {
    g_object_set(channel_, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
}

std::uint64_t GstDataChannel::maxMessageSize() const {
    const std::uint64_t known = peerLimit_ ? peerLimit_->load() : 0;
    return known ? known : kDefaultMaxMessageSize;
}

void flushDataChannelSends(GstElement* pipeline) {
    GstIterator* encoders = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "sctpenc");
    GValue item = G_VALUE_INIT;
    for (bool more = true; more;) {
        switch (gst_iterator_next(encoders, &item)) {
            case GST_ITERATOR_OK: {
                // A flush-start is not serialized: it reaches the encoder's pad beside the waiting send
                // (which it wakes) and leaves the pad refusing what comes next.
                GstIterator* pads = gst_element_iterate_sink_pads(GST_ELEMENT(g_value_get_object(&item)));
                GValue pad = G_VALUE_INIT;
                while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
                    gst_pad_send_event(GST_PAD(g_value_get_object(&pad)), gst_event_new_flush_start());
                    g_value_reset(&pad);
                }
                g_value_unset(&pad);
                gst_iterator_free(pads);
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(encoders);
                break;
            default:
                more = false;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(encoders);
}

PipelineErrorTriage::~PipelineErrorTriage() {
    if (GObject* transport = transport_.exchange(nullptr)) g_object_unref(transport);
}

void PipelineErrorTriage::watchTransport(GObject* sctpTransport) {
    GObject* none = nullptr;
    if (!transport_.compare_exchange_strong(none, sctpTransport)) g_object_unref(sctpTransport);
}

bool PipelineErrorTriage::sessionEnding(std::string_view details) {
    // The SCTP encoder reports the association's end (the client's abort, or a peer that stopped
    // answering) as an error of its own; every error after it is part of that end.
    if (details.find("association went into error state") != std::string_view::npos) associationEnded_ = true;
    if (closing_ || associationEnded_) return true;
    GObject* transport = transport_.load();
    if (!transport) return false;
    GstWebRTCSCTPTransportState state = GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW;
    GObject* dtls = nullptr;
    g_object_get(transport, "state", &state, "transport", &dtls, nullptr);
    // The client's close notice ends the secure transport beneath the association.
    GstWebRTCDTLSTransportState dtlsState = GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED;
    if (dtls) {
        g_object_get(dtls, "state", &dtlsState, nullptr);
        g_object_unref(dtls);
    }
    return state == GST_WEBRTC_SCTP_TRANSPORT_STATE_CLOSED || dtlsState == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED;
}

bool stopPipelineWithin(GstElement* pipeline, std::chrono::milliseconds limit, std::function<void()> before,
                        std::function<void()> after) {
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    std::thread([pipeline, stopped, before = std::move(before), after = std::move(after)] {
        if (before) before();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (after) after();
        stopped->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace zorv::gstsupport
