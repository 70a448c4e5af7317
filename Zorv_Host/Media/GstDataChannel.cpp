#include <cstring>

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

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel) : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))) {}

GstDataChannel::~GstDataChannel() {
    for (gulong id : handlers_) g_signal_handler_disconnect(channel_, id);
    gst_object_unref(channel_);
}

void GstDataChannel::connect() {
    auto self = shared_from_this();
    handlers_.push_back(connectWeak(channel_, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
        if (auto c = lockOwner<GstDataChannel>(d)) c->notifyState();
    }), self));
    handlers_.push_back(connectWeak(channel_, "on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
        if (auto c = lockOwner<GstDataChannel>(d)) c->notifyState();
    }), self));
    handlers_.push_back(connectWeak(channel_, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* b, gpointer d) {
        auto c = lockOwner<GstDataChannel>(d);
        if (!c) return;
        gsize size = 0;
        const auto* data = b ? static_cast<const std::uint8_t*>(g_bytes_get_data(b, &size)) : nullptr;
        c->deliver(std::span<const std::uint8_t>(data, data ? size : 0), true);
    }), self));
    handlers_.push_back(connectWeak(channel_, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, const gchar* s, gpointer d) {
        auto c = lockOwner<GstDataChannel>(d);
        if (!c) return;
        const auto* data = reinterpret_cast<const std::uint8_t*>(s ? s : "");
        c->deliver(std::span<const std::uint8_t>(data, s ? std::strlen(s) : 0), false);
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
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_, "ready-state", &s, nullptr);
    return mapChannelState(s);
}

void GstDataChannel::setObserver(std::weak_ptr<rtc::DataChannelObserver> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

bool GstDataChannel::send(std::span<const std::uint8_t> bytes, bool binary) {
    if (state() != rtc::DataChannelState::open) return false;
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

std::shared_ptr<rtc::DataChannelObserver> GstDataChannel::observer() {
    std::lock_guard lock(mutex_);
    return observer_.lock();
}

void GstDataChannel::notifyState() {
    if (auto o = observer()) o->onStateChange(state());
}

void GstDataChannel::deliver(std::span<const std::uint8_t> bytes, bool binary) {
    if (auto o = observer()) o->onMessage(bytes, binary);
}

}  // namespace zorv::gstsupport
