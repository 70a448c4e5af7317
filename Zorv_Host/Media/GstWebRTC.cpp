#include "Zorv_Host/Media/GstWebRTC.hpp"

#include <dlfcn.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <random>

#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "Zorv_Host/Media/CaptureSizeLimits.hpp"
#include "Zorv_Host/Media/GstSupport.hpp"
#include "Zorv_Host/Media/GstVideoSource.hpp"
#include "Zorv_Host/Media/IceLocalNameResolver.hpp"

namespace zorv {

using gstsupport::blockSignalHandlers;
using gstsupport::connectWeak;
using gstsupport::flushDataChannelSends;
using gstsupport::GstDataChannel;
using gstsupport::GstPtr;
using gstsupport::GstTrack;
using gstsupport::GstVideoSource;
using gstsupport::lockOwner;
using gstsupport::PeerMessageLimit;
using gstsupport::PipelineErrorTriage;
using gstsupport::stopPipelineWithin;

namespace {

std::atomic<std::size_t> liveWebRTCPipelineCount{0};

Logger& gstLog() {
    static Logger log("com.zorv.remote.host", "webrtc.gst");
    return log;
}

// Owning pointers for the GLib and GStreamer handles used here.
struct SdpMessageFree {
    void operator()(GstSDPMessage* m) const { gst_sdp_message_free(m); }
};
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;
struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

GstSDPMessage* copySdp(const GstSDPMessage* msg) {
    GstSDPMessage* copy = nullptr;
    return gst_sdp_message_copy(msg, &copy) == GST_SDP_OK ? copy : nullptr;
}

SdpPtr parseSdp(const std::string& text) {
    GstSDPMessage* msg = nullptr;
    if (gst_sdp_message_new_from_text(text.c_str(), &msg) != GST_SDP_OK) return nullptr;
    SdpPtr owned(msg);
    if (gst_sdp_message_medias_len(msg) == 0 && gst_sdp_message_get_version(msg) == nullptr) return nullptr;
    return owned;
}

std::string sdpText(const GstSDPMessage* msg) {
    GCharPtr text(gst_sdp_message_as_text(msg));
    return text ? std::string(text.get()) : std::string();
}

// A promise whose reply is handed to a function exactly once (also when it is interrupted or
// expires: then with a null structure).
GstPromise* makePromise(std::function<void(GstPromise*)> onReply) {
    auto* fn = new std::function<void(GstPromise*)>(std::move(onReply));
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* f = static_cast<std::function<void(GstPromise*)>*>(data);
            (*f)(promise);
        },
        fn, [](gpointer data) { delete static_cast<std::function<void(GstPromise*)>*>(data); });
}

std::optional<rtc::Error> promiseError(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return rtc::Error{"the operation was interrupted"};
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* err = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return rtc::Error{text};
    }
    return std::nullopt;
}

// ---- libnice, reached through webrtcbin's ICE agent ------------------------------------------

using NiceAddressNew = void* (*)();
using NiceAddressSetFromString = gboolean (*)(void*, const char*);
using NiceAddressFree = void (*)(void*);
using NiceAgentAddLocalAddress = gboolean (*)(void*, const void*);
using NiceAgentGetSelectedSocket = GObject* (*)(void*, guint, guint);

}  // namespace

std::size_t liveWebRTCPipelines() {
    return liveWebRTCPipelineCount.load();
}

void initializeGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

namespace {
std::once_flag warmUpOnce;
std::atomic<bool> warmUpStarted{false};
}  // namespace

void warmUpWebRTC() {
    // Once per process; a second caller waits for the first to finish.
    warmUpStarted = true;
    std::call_once(warmUpOnce, [] {
        initializeGStreamer();
        // The first DTLS element generates the process's certificate, which takes a noticeable moment.
        if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
        // The plugins a session's transport and video branch are built from are loaded now, not while
        // the first client waits for its answer.
        for (const char* name :
             {"webrtcbin", "rtpbin", "nicesrc", "nicesink", "dtlssrtpenc", "dtlssrtpdec", "sctpenc",
              "sctpdec", "appsrc", "videoconvert", "x264enc", "rtph264pay", "fakesink"})
            if (GstElement* element = gst_element_factory_make(name, nullptr))
                gst_object_unref(gst_object_ref_sink(element));
    });
}

void finishWebRTCWarmUp() {
    if (warmUpStarted) warmUpWebRTC();
}

namespace {

// webrtcbin's libnice agent (a reference of the caller's), or null where its ICE has none.
GObject* niceAgentOf(GstElement* webrtcbin) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
    if (!ice) return nullptr;
    GstPtr<GstWebRTCICE> iceOwner(ice);
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) return nullptr;
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    return agent;
}

}  // namespace

void gstsupport::blockSignalHandlers(GObject* object) {
    // g_signal_handlers_block_matched blocks nothing unless a closure, a function or data is named
    // (matching by signal alone gives 0): each handler is found and blocked by itself.
    for (GType type = G_OBJECT_TYPE(object); type != 0; type = g_type_parent(type)) {
        guint count = 0;
        guint* ids = g_signal_list_ids(type, &count);
        for (guint i = 0; i < count; ++i)
            while (const gulong handler = g_signal_handler_find(
                       object, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), ids[i], 0,
                       nullptr, nullptr, nullptr))
                g_signal_handler_block(object, handler);
        g_free(ids);
    }
}

namespace {

// ---- The ICE agent at the end of a peer connection --------------------------------------------
//
// libnice's agent runs on a thread that webrtcbin's ICE object owns (the agent's own main context).
// Its signals reach webrtcbin's ICE streams and transports and, through them, webrtcbin itself:
// the handlers hold those by plain pointers (a stream even lists its transports unowned). The agent
// keeps gathering and checking while the pipeline stops and is freed (on a real interface a server
// reflexive discovery that nobody answers ends about when a short session does): its "gathering
// done" was seen to arrive in the middle of that, after the ICE object's disposal had begun, and
// a signal that comes then reaches objects being freed.
// So before the pipeline stops, every handler of the agent's signals is blocked from the agent's
// own thread, between two of its dispatches (no handler runs then), and the ICE object that owns
// the thread is held until the pipeline is freed: the thread then ends, joined by the closing
// thread, with nothing of webrtcbin left that it could reach.

// How long the closing thread waits for the agent's thread to block its handlers.
constexpr std::chrono::milliseconds kIceAgentQuietLimit{500};

// Blocks the handlers of webrtcbin's ICE agent on the agent's thread and gives a reference to the
// ICE object that owns that thread (the caller lets go of it once the pipeline is freed), or null
// where webrtcbin has none.
GstWebRTCICE* quietIceAgent(GstElement* webrtcbin) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
    if (!ice) return nullptr;
    GObject* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (!agent) return ice;
    // The agent's context lives as long as the thread that runs it, which the reference to the
    // ICE object keeps.
    GMainContext* context = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "main-context"))
        g_object_get(agent, "main-context", &context, nullptr);
    bool quiet = false;
    if (context) {
        struct Job {
            GObject* agent;
            std::promise<void> done;
        };
        auto* job = new std::shared_ptr<Job>(std::make_shared<Job>(Job{G_OBJECT(g_object_ref(agent)), {}}));
        auto finished = (*job)->done.get_future();
        g_main_context_invoke_full(
            context, G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
                auto& j = *static_cast<std::shared_ptr<Job>*>(data);
                blockSignalHandlers(j->agent);
                j->done.set_value();
                return G_SOURCE_REMOVE;
            },
            job,
            [](gpointer data) {
                auto* j = static_cast<std::shared_ptr<Job>*>(data);
                g_object_unref((*j)->agent);
                delete j;
            });
        quiet = finished.wait_for(kIceAgentQuietLimit) == std::future_status::ready;
    }
    // A thread that does not come round in time (or none to ask) is asked from here: a handler it
    // runs now still finishes, every later one stays out.
    if (!quiet) {
        gstLog().error(
            "the ICE agent's thread did not answer within {} ms: its handlers are blocked from here",
            pub(kIceAgentQuietLimit.count()));
        blockSignalHandlers(agent);
    }
    g_object_unref(agent);
    return ice;
}

}  // namespace

bool addLocalIceAddress(GstElement* webrtcbin, const std::string& address) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
    if (!ice) return false;
    GstPtr<GstWebRTCICE> iceOwner(ice);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
    GObject* agent = niceAgentOf(webrtcbin);
    if (!agent) return false;
    // libnice is loaded with webrtcbin's ICE library; its functions are found at run time so the
    // build does not need libnice's development files.
    // GStreamer loads plugins with local binding, so the library is looked up by name.
    void* nice = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
    if (!nice) {
        g_object_unref(agent);
        return false;
    }
    auto addressNew = reinterpret_cast<NiceAddressNew>(dlsym(nice, "nice_address_new"));
    auto setFromString =
        reinterpret_cast<NiceAddressSetFromString>(dlsym(nice, "nice_address_set_from_string"));
    auto addressFree = reinterpret_cast<NiceAddressFree>(dlsym(nice, "nice_address_free"));
    auto addLocal = reinterpret_cast<NiceAgentAddLocalAddress>(dlsym(nice, "nice_agent_add_local_address"));
    bool ok = false;
    if (addressNew && setFromString && addressFree && addLocal) {
        void* addr = addressNew();
        if (addr && setFromString(addr, address.c_str())) ok = addLocal(agent, addr);
        if (addr) addressFree(addr);
    }
    g_object_unref(agent);
    dlclose(nice);
    return ok;
}

// Sets a boolean property of webrtcbin's libnice agent; false when the agent or the property (an
// older libnice) is not there.
bool setAgentFlag(GstElement* webrtcbin, const char* property, gboolean value) {
    GObject* agent = niceAgentOf(webrtcbin);
    if (!agent) return false;
    const bool known = g_object_class_find_property(G_OBJECT_GET_CLASS(agent), property);
    if (known) g_object_set(agent, property, value, nullptr);
    g_object_unref(agent);
    return known;
}

bool requireAnsweredKeepalives(GstElement* webrtcbin) {
    return setAgentFlag(webrtcbin, "keepalive-conncheck", TRUE);
}

std::optional<std::chrono::milliseconds> sinceLastDatagram(GstElement* webrtcbin) {
    GObject* agent = niceAgentOf(webrtcbin);
    if (!agent) return std::nullopt;
    void* nice = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
    if (!nice) {
        g_object_unref(agent);
        return std::nullopt;
    }
    auto selectedSocket =
        reinterpret_cast<NiceAgentGetSelectedSocket>(dlsym(nice, "nice_agent_get_selected_socket"));
    std::optional<std::chrono::milliseconds> shortest;
    // webrtcbin numbers its ICE streams from 1, one per transport (one when bundled); with
    // rtcp-mux each has the one component.
    constexpr guint kStreamsLookedAt = 8;
    for (guint stream = 1; selectedSocket && stream <= kStreamsLookedAt; ++stream) {
        GObject* socket = selectedSocket(agent, stream, 1);
        if (!socket) continue;
        int fd = -1;
        g_object_get(socket, "fd", &fd, nullptr);
        // The kernel stamps each datagram as it arrives once a socket has been asked for the stamp
        // (the first question starts it); libnice reads them all, connectivity checks included.
        timeval stamp{};
        if (fd >= 0 && ioctl(fd, SIOCGSTAMP, &stamp) == 0) {
            timeval now{};
            gettimeofday(&now, nullptr);
            const auto age = std::chrono::seconds(now.tv_sec - stamp.tv_sec) +
                             std::chrono::microseconds(now.tv_usec - stamp.tv_usec);
            const auto ms = std::max(std::chrono::milliseconds(0),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(age));
            shortest = shortest ? std::min(*shortest, ms) : ms;
        }
        g_object_unref(socket);
    }
    g_object_unref(agent);
    dlclose(nice);
    return shortest;
}

GstIceServers toGstIceServers(const std::vector<rtc::IceServer>& servers) {
    GstIceServers out;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            auto colon = url.find(':');
            if (colon == std::string::npos) continue;
            const std::string scheme = url.substr(0, colon);
            std::string rest = url.substr(colon + 1);
            if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
            if (rest.empty()) continue;
            if (scheme == "stun" || scheme == "stuns") {
                if (!out.stunServer) out.stunServer = "stun://" + rest;
            } else if (scheme == "turn" || scheme == "turns") {
                out.turnServers.push_back(scheme + "://" + percentEncodeQueryComponent(server.username) +
                                          ":" + percentEncodeQueryComponent(server.credential) + "@" + rest);
            }
        }
    }
    return out;
}

namespace {

// ---- Offer parsing -------------------------------------------------------------------------

struct OfferedMedia {
    rtc::MediaType type = rtc::MediaType::other;
    std::optional<std::string> mid;
    bool operator==(const OfferedMedia&) const = default;
};

struct H264Choice {
    int payloadType = -1;
    std::string profileLevelId;  // as answered
    bool packetizationMode1 = false;
};

std::optional<std::string> fmtpValue(const std::string& fmtp, const std::string& key) {
    std::size_t pos = 0;
    while (pos < fmtp.size()) {
        auto end = fmtp.find(';', pos);
        std::string item = fmtp.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        item.erase(0, item.find_first_not_of(' '));
        auto eq = item.find('=');
        if (eq != std::string::npos && item.substr(0, eq) == key) return item.substr(eq + 1);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::nullopt;
}

// Picks the offer's H.264 format the encoders can serve: packetization mode 1, constrained
// baseline preferred. The answered level covers every size the host streams (5.1: the pipeline
// captures nothing larger, CaptureSizeLimits) when the offer allows the levels to differ.
std::optional<H264Choice> chooseH264(const GstSDPMedia* media) {
    std::optional<H264Choice> best;
    int bestScore = -1;
    for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
        const char* fmt = gst_sdp_media_get_format(media, i);
        if (!fmt) continue;
        const int pt = std::atoi(fmt);
        std::string rtpmap, fmtp;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
            if (!attr->key || !attr->value) continue;
            std::string value = attr->value;
            std::string prefix = std::string(fmt) + " ";
            if (value.rfind(prefix, 0) != 0) continue;
            if (std::strcmp(attr->key, "rtpmap") == 0) rtpmap = value.substr(prefix.size());
            if (std::strcmp(attr->key, "fmtp") == 0) fmtp = value.substr(prefix.size());
        }
        std::string upper = rtpmap;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        if (upper.rfind("H264/90000", 0) != 0) continue;
        auto mode = fmtpValue(fmtp, "packetization-mode");
        auto profile = fmtpValue(fmtp, "profile-level-id");
        const bool mode1 = mode && *mode == "1";
        if (mode && !mode1) continue;  // mode 0 cannot carry large frames well
        int score = mode1 ? 2 : 1;
        std::string prof = profile ? *profile : "42e01f";
        std::transform(prof.begin(), prof.end(), prof.begin(), ::tolower);
        if (prof.size() == 6 && prof.rfind("42e0", 0) == 0)
            score += 4;
        else if (prof.size() == 6 && prof.rfind("4200", 0) == 0)
            score += 2;
        else if (profile)
            continue;  // main or high profile: the encoders here send constrained baseline
        if (score <= bestScore) continue;
        bestScore = score;
        H264Choice c;
        c.payloadType = pt;
        c.packetizationMode1 = mode1;
        auto asym = fmtpValue(fmtp, "level-asymmetry-allowed");
        const bool levelFree = !profile || (asym && *asym == "1");
        char level[3];
        std::snprintf(level, sizeof level, "%02x", CaptureSizeLimits::streamLevelIdc);
        c.profileLevelId = levelFree ? prof.substr(0, 4) + level : prof;
        best = c;
    }
    return best;
}

// The offer's audio format the answer names: Opus when offered, else the first format with an
// rtpmap. Only what the answer needs: nothing is sent on it (system audio travels as control messages).
struct AudioChoice {
    int payloadType = -1;
    std::string encodingName;  // upper case, "OPUS"
    int clockRate = 0;
};

std::optional<AudioChoice> chooseAudio(const GstSDPMedia* media) {
    std::optional<AudioChoice> first;
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
        const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
        if (!attr->key || !attr->value || std::strcmp(attr->key, "rtpmap") != 0) continue;
        // "<pt> <name>/<rate>[/<channels>]"
        const std::string value = attr->value;
        const auto space = value.find(' ');
        const auto slash = value.find('/', space == std::string::npos ? 0 : space);
        if (space == std::string::npos || slash == std::string::npos) continue;
        AudioChoice c;
        c.payloadType = std::atoi(value.substr(0, space).c_str());
        c.encodingName = value.substr(space + 1, slash - space - 1);
        std::transform(c.encodingName.begin(), c.encodingName.end(), c.encodingName.begin(), ::toupper);
        c.clockRate = std::atoi(value.c_str() + slash + 1);
        if (c.payloadType < 0 || c.payloadType > 127 || c.clockRate <= 0 || c.encodingName.empty()) continue;
        if (c.encodingName == "OPUS") return c;
        if (!first) first = c;
    }
    return first;
}

// ---- Peer connection -----------------------------------------------------------------------

// How long closing a peer connection waits for its pipeline to stop before it moves on.
constexpr std::chrono::milliseconds kPeerConnectionStopLimit{1000};

class GstPeerConnection;

class GstSender final : public rtc::RtpSender {
public:
    GstSender(std::weak_ptr<GstPeerConnection> pc, guint mline) : pc_(std::move(pc)), mline_(mline) {}
    std::shared_ptr<rtc::MediaTrack> track() const override {
        std::lock_guard lock(mutex_);
        return track_;
    }
    void setTrack(std::shared_ptr<rtc::MediaTrack> track) override;
    rtc::RtpParameters parameters() const override {
        std::lock_guard lock(mutex_);
        return parameters_;
    }
    bool setParameters(const rtc::RtpParameters& parameters) override;

private:
    std::weak_ptr<GstPeerConnection> pc_;
    guint mline_;
    mutable std::mutex mutex_;
    std::shared_ptr<rtc::MediaTrack> track_;
    rtc::RtpParameters parameters_{{rtc::RtpEncodingParameters{}}, rtc::DegradationPreference::balanced};
};

class GstTransceiver final : public rtc::RtpTransceiver {
public:
    GstTransceiver(std::weak_ptr<GstPeerConnection> pc, guint mline, OfferedMedia media)
        : pc_(pc), mline_(mline), media_(std::move(media)), sender_(std::make_shared<GstSender>(pc, mline)) {}
    rtc::MediaType mediaType() const override { return media_.type; }
    std::optional<std::string> mid() const override { return media_.mid; }
    std::shared_ptr<rtc::RtpSender> sender() override { return sender_; }
    bool setDirection(rtc::TransceiverDirection direction) override;

private:
    std::weak_ptr<GstPeerConnection> pc_;
    guint mline_;
    OfferedMedia media_;
    std::shared_ptr<GstSender> sender_;
};

class GstPeerConnection final : public rtc::PeerConnection,
                                public std::enable_shared_from_this<GstPeerConnection> {
public:
    GstPeerConnection(std::shared_ptr<rtc::VideoEncoderFactory> encoders, IceLocalNameResolver::Lookup lookup)
        : encoders_(std::move(encoders)),
          // close() stops the deliveries before anything they use goes away, and the destructor
          // closes: the resolver's worker never reaches a connection that is gone.
          localNames_([this](unsigned mline, const std::string& line) { addResolvedCandidate(mline, line); },
                      lookup ? std::move(lookup) : IceLocalNameResolver::Lookup(IceLocalNameResolver::systemLookup)) {}

    ~GstPeerConnection() override { close(); }

    bool build(const rtc::Configuration& config) {
        pipeline_ = gst_pipeline_new(nullptr);
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        if (!pipeline_ || !webrtc_) return false;
        gst_object_ref_sink(pipeline_);
        ++liveWebRTCPipelineCount;
        g_object_weak_ref(
            G_OBJECT(pipeline_), [](gpointer, GObject*) { --liveWebRTCPipelineCount; }, nullptr);
        gst_bin_add(GST_BIN(pipeline_), webrtc_);  // the bin takes webrtcbin's floating reference
        g_object_set(webrtc_, "bundle-policy",
                     config.bundlePolicy == rtc::BundlePolicy::maxBundle ? GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE
                     : config.bundlePolicy == rtc::BundlePolicy::maxCompat
                         ? GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT
                         : GST_WEBRTC_BUNDLE_POLICY_BALANCED,
                     "ice-transport-policy",
                     config.iceTransportPolicy == rtc::IceTransportPolicy::relay
                         ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                         : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                     nullptr);
        auto servers = toGstIceServers(config.iceServers);
        if (servers.stunServer) g_object_set(webrtc_, "stun-server", servers.stunServer->c_str(), nullptr);
        for (const auto& turn : servers.turnServers) {
            gboolean added = FALSE;
            g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
            if (!added) gstLog().error("webrtcbin refused a TURN server");
        }
        for (const auto& address : config.localAddresses)
            if (!addLocalIceAddress(webrtc_, address))
                gstLog().error("could not restrict ICE to {}", pub(address));
        // A client that vanishes (its process killed, its network gone) says no goodbye, and ICE's
        // default keepalives expect no answer: the connection would look alive for ever and hold the
        // host. Keepalives that must be answered make ICE fail instead, and the session's disconnect
        // grace ends it.
        if (!requireAnsweredKeepalives(webrtc_))
            gstLog().error("ICE keepalives cannot be checked: a vanished client is not noticed");
        // libnice asks the network's router to map a port (UPnP) for every session: a host that
        // opens ports on the user's router by itself is not what a remote-access host may do, and
        // the discovery's sockets stay as long as the agent. Peers reach the host by ICE alone.
        if (!setAgentFlag(webrtc_, "upnp", FALSE)) gstLog().info("the ICE agent has no port mapping to turn off");

        auto self = shared_from_this();
        connectWeak(webrtc_, "on-ice-candidate",
                    G_CALLBACK(+[](GstElement*, guint mline, gchar* cand, gpointer d) {
                        if (auto pc = lockOwner<GstPeerConnection>(d))
                            pc->localCandidate(mline, cand ? cand : "");
                    }),
                    self);
        connectWeak(webrtc_, "on-data-channel",
                    G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* ch, gpointer d) {
                        if (auto pc = lockOwner<GstPeerConnection>(d)) pc->dataChannel(ch);
                    }),
                    self);
        connectWeak(webrtc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer d) {
                        if (auto pc = lockOwner<GstPeerConnection>(d)) pc->incomingStream(pad);
                    }),
                    self);
        for (const char* prop : {"notify::connection-state", "notify::ice-connection-state",
                                 "notify::ice-gathering-state", "notify::signaling-state"}) {
            connectWeak(webrtc_, prop, G_CALLBACK(+[](GstElement*, GParamSpec* spec, gpointer d) {
                            if (auto pc = lockOwner<GstPeerConnection>(d))
                                pc->stateChanged(g_param_spec_get_name(spec));
                        }),
                        self);
        }
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* msg, gpointer data) -> GstBusSyncReply {
                if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
                    GError* err = nullptr;
                    gchar* details = nullptr;
                    gst_message_parse_error(msg, &err, &details);
                    const bool ending = (*static_cast<std::shared_ptr<PipelineErrorTriage>*>(data))
                                            ->sessionEnding(details ? details : "");
                    g_free(details);
                    gstLog().log(ending ? LogLevel::info : LogLevel::error, "pipeline error from {}: {}{}",
                                 pub(std::string(GST_OBJECT_NAME(msg->src))),
                                 pub(std::string(err ? err->message : "?")),
                                 pub(std::string(ending ? " (the session was ending)" : "")));
                    if (err) g_error_free(err);
                }
                // A sync handler that drops a message owns it. Each message holds its source element,
                // so one left alive keeps that element, and with it the whole pipeline, from being freed.
                gst_message_unref(msg);
                return GST_BUS_DROP;
            },
            new std::shared_ptr<PipelineErrorTriage>(errorTriage_),
            [](gpointer data) { delete static_cast<std::shared_ptr<PipelineErrorTriage>*>(data); });
        gst_object_unref(bus);
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
        return true;
    }

    void setObserver(std::weak_ptr<rtc::PeerConnectionObserver> observer) override {
        {
            std::lock_guard lock(keyFrameObserver_->mutex);
            keyFrameObserver_->observer = observer;
        }
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }

    void setRemoteDescription(const rtc::SessionDescription& description, DoneCallback done) override {
        SdpPtr sdp = parseSdp(withoutLocalNameCandidates(description.sdp));
        if (!sdp) return done(rtc::Error{"the session description could not be parsed"});
        if (isClosed()) return done(rtc::Error{"the peer connection is closed"});
        SdpPtr offer;
        if (description.type == rtc::SdpType::offer) offer.reset(copySdp(sdp.get()));
        GstWebRTCSessionDescription* desc =
            gst_webrtc_session_description_new(sdpType(description.type), sdp.release());
        std::weak_ptr<GstPeerConnection> weak = weak_from_this();
        auto applied = std::make_shared<SdpPtr>(std::move(offer));
        GstPromise* promise = makePromise([done, weak, applied](GstPromise* p) {
            auto error = promiseError(p);
            // The offer's sections are taken once webrtcbin has accepted it, so that a refused
            // renegotiation leaves the sections of the one in force.
            if (!error && *applied)
                if (auto self = weak.lock()) self->rememberOffer(applied->get());
            done(error);
        });
        g_signal_emit_by_name(webrtc_, "set-remote-description", desc, promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(desc);
    }

    void createAnswer(DescriptionCallback done) override {
        if (isClosed()) return done(std::nullopt, rtc::Error{"the peer connection is closed"});
        discardPreparedVideo();  // no section of this answer sends it
        GstPromise* promise = makePromise([done](GstPromise* p) {
            if (auto err = promiseError(p)) return done(std::nullopt, err);
            const GstStructure* reply = gst_promise_get_reply(p);
            GstWebRTCSessionDescription* answer = nullptr;
            if (reply)
                gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
            if (!answer) return done(std::nullopt, std::nullopt);
            rtc::SessionDescription out{rtc::SdpType::answer, sdpText(answer->sdp)};
            gst_webrtc_session_description_free(answer);
            done(out, std::nullopt);
        });
        g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
        gst_promise_unref(promise);
    }

    void setLocalDescription(const rtc::SessionDescription& description, DoneCallback done) override {
        SdpPtr sdp = parseSdp(description.sdp);
        if (!sdp) return done(rtc::Error{"the session description could not be parsed"});
        if (isClosed()) return done(rtc::Error{"the peer connection is closed"});
        GstWebRTCSessionDescription* desc =
            gst_webrtc_session_description_new(sdpType(description.type), sdp.release());
        GstPromise* promise = makePromise([done](GstPromise* p) { done(promiseError(p)); });
        g_signal_emit_by_name(webrtc_, "set-local-description", desc, promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(desc);
    }

    void addIceCandidate(const rtc::IceCandidate& candidate, DoneCallback done) override {
        if (isClosed()) return done(rtc::Error{"the peer connection is closed"});
        std::string line = candidate.sdp;
        if (line.rfind("a=", 0) == 0) line = line.substr(2);
        if (line.empty()) return done(std::nullopt);  // end of candidates
        if (line.rfind("candidate:", 0) != 0) return done(rtc::Error{"not an ICE candidate line"});
        guint mline = static_cast<guint>(std::max(0, candidate.sdpMLineIndex));
        if (candidate.sdpMid) {
            std::lock_guard lock(mutex_);
            for (guint i = 0; i < media_.size(); ++i)
                if (media_[i].mid == candidate.sdpMid) mline = i;
        }
        if (IceLocalNameResolver::localName(line)) {
            resolveLocalName(mline, std::move(line));
            return done(std::nullopt);
        }
        // webrtcbin 1.22 gives no completion: handing the candidate over is the success.
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, line.c_str());
        done(std::nullopt);
    }

    std::vector<std::shared_ptr<rtc::RtpTransceiver>> transceivers() override {
        std::lock_guard lock(mutex_);
        return {transceivers_.begin(), transceivers_.end()};
    }

    std::vector<std::shared_ptr<rtc::RtpSender>> senders() override {
        std::vector<std::shared_ptr<rtc::RtpSender>> out;
        for (auto& t : transceivers())
            if (t->mediaType() == rtc::MediaType::audio || t->mediaType() == rtc::MediaType::video)
                out.push_back(t->sender());
        return out;
    }

    std::optional<std::chrono::milliseconds> silence() const override {
        GstElement* webrtc = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !webrtc_) return std::nullopt;
            webrtc = GST_ELEMENT(gst_object_ref(webrtc_));
        }
        auto since = sinceLastDatagram(webrtc);
        gst_object_unref(webrtc);
        return since;
    }

    void close() override {
        localNames_.close();
        GstElement* pipeline = nullptr;
        std::shared_ptr<GstVideoSource> source;
        std::vector<std::weak_ptr<GstDataChannel>> channels;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            errorTriage_->closing();
            pipeline = pipeline_;
            source = std::move(videoSource_);
            channels.swap(channels_);
        }
        if (source) source->detach();
        // The session's threads may still be sending (a file read, a fetch): from here on no send
        // passes into webrtcbin's channel objects, neither while the pipeline stops nor after.
        for (const auto& weak : channels)
            if (auto channel = weak.lock()) channel->detach();
        if (pipeline) {
            // A send waiting for room in a full association would hold the stop for as long as the
            // peer takes nothing; and whatever else holds it must not hold the session's teardown.
            // The ICE agent is silenced first, on the stopping thread (see quietIceAgent).
            flushDataChannelSends(pipeline);
            GstElement* webrtc = nullptr;
            {
                std::lock_guard lock(mutex_);
                webrtc = webrtc_ ? GST_ELEMENT(gst_object_ref(webrtc_)) : nullptr;
            }
            auto ice = std::make_shared<GstWebRTCICE*>(nullptr);
            const auto quiet = [webrtc, ice] {
                if (!webrtc) return;
                *ice = quietIceAgent(webrtc);
                gst_object_unref(webrtc);
            };
            const auto release = [ice] {
                if (*ice) gst_object_unref(*ice);
            };
            if (!stopPipelineWithin(pipeline, kPeerConnectionStopLimit, quiet, release))
                gstLog().error(
                    "the peer connection did not stop within {} ms; it goes on stopping on its own",
                    pub(kPeerConnectionStopLimit.count()));
        }
        std::lock_guard lock(mutex_);
        if (encoder_) gst_object_unref(encoder_);
        encoder_ = nullptr;
        for (GstElement* e : branch_) gst_object_unref(e);
        branch_.clear();
        if (branchOutput_) gst_object_unref(branchOutput_);
        branchOutput_ = nullptr;
        holdProbe_ = 0;
        if (videoTransceiver_) gst_object_unref(videoTransceiver_);
        videoTransceiver_ = nullptr;
        for (auto& [mline, t] : audioTransceivers_) gst_object_unref(t);
        audioTransceivers_.clear();
        pipeline_ = nullptr;
        webrtc_ = nullptr;
    }

    // Makes the encoding half of the video branch now, before any offer: x264 opens on its first
    // frame, which takes long enough to be felt when it is done while the peer waits for its first
    // picture. The branch holds back its output until an answer links it to webrtcbin.
    bool prepareVideo(std::shared_ptr<rtc::MediaTrack> track) override {
        auto gstTrack = std::dynamic_pointer_cast<GstTrack>(track);
        if (!gstTrack || gstTrack->kind() != "video" || !gstTrack->source()) return false;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || videoAttached_ || videoSource_) return false;
        }
        if (buildEncoderBranch(gstTrack->source())) return true;
        gstLog().error("the video encoder could not be made ahead of the offer");
        return false;
    }

    // Links the video branch to the offer's video m-line, making its encoding half first when it
    // was not made ahead. Runs before the answer is created, so the answer carries the chosen
    // payload type and the SSRC. What the offer decides (payload type, packetization, the level
    // answered) lives in the payloader and the transceiver, made here; the encoder always sends
    // constrained baseline, which every format chooseH264 picks can carry, so an encoder made
    // before the offer fits whichever one the offer brings.
    bool attachVideo(guint mline, const std::shared_ptr<GstTrack>& track) {
        std::optional<H264Choice> choice;
        bool prepared = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || videoAttached_ || mline >= h264_.size() || !h264_[mline]) return false;
            choice = h264_[mline];
            prepared = videoSource_ == track->source();
        }
        if (!prepared) {
            discardPreparedVideo();  // made for another track
            if (!buildEncoderBranch(track->source())) return false;
        }
        GstElement* output = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !branchOutput_) return false;
            output = GST_ELEMENT(gst_object_ref(branchOutput_));
        }

        const guint ssrc = std::random_device{}() | 1u;
        GstElement* pay = gst_element_factory_make("rtph264pay", nullptr);
        if (!pay) {
            gst_object_unref(output);
            return false;
        }
        g_object_set(pay, "pt", static_cast<guint>(choice->payloadType), "ssrc", ssrc, "config-interval", -1,
                     "aggregate-mode", 1 /* zero latency */, nullptr);

        GstWebRTCRTPTransceiver* transceiver = nullptr;
        GstPad* sinkpad = nullptr;
        {
            std::string padName = "sink_" + std::to_string(mline);
            sinkpad = gst_element_request_pad_simple(webrtc_, padName.c_str());
        }
        if (!sinkpad) {
            gst_object_unref(gst_object_ref_sink(pay));
            gst_object_unref(output);
            return false;
        }
        g_object_get(sinkpad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            std::string caps = "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
                               std::to_string(choice->payloadType) +
                               ",profile-level-id=" + choice->profileLevelId + ",ssrc=(uint)" +
                               std::to_string(ssrc);
            if (choice->packetizationMode1) caps += ",packetization-mode=(string)1";
            GstCaps* prefs = gst_caps_from_string(caps.c_str());
            g_object_set(transceiver, "codec-preferences", prefs, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_caps_unref(prefs);
        }
        gst_bin_add(GST_BIN(pipeline_), pay);
        GstPad* srcpad = gst_element_get_static_pad(pay, "src");
        keepMarkersOnPictures(srcpad);
        bool linked = gst_pad_link(srcpad, sinkpad) == GST_PAD_LINK_OK;
        gst_object_unref(srcpad);
        gst_object_unref(sinkpad);
        linked = linked && gst_element_link(output, pay);
        gst_element_sync_state_with_parent(pay);
        gst_object_unref(output);
        if (!linked) {
            gstLog().error("the video branch could not be linked");
            if (transceiver) gst_object_unref(transceiver);
            return false;
        }
        std::shared_ptr<GstVideoSource> source;
        {
            std::lock_guard lock(mutex_);
            videoAttached_ = true;
            videoTransceiver_ = transceiver;  // takes the reference from the pad
            videoMLine_ = mline;
            source = videoSource_;
            if (GstPad* out = branchOutput_ ? gst_element_get_static_pad(branchOutput_, "src") : nullptr) {
                const gulong dropping = std::exchange(holdProbe_, connected_ ? 0 : holdFirstKeyFrame(out));
                if (dropping) gst_pad_remove_probe(out, dropping);
                gst_object_unref(out);
            }
        }
        if (source) source->release();
        return true;
    }

    // The marker bit ends an access unit, and a browser takes the packets up to it as one frame.
    // The payloader, asked for the parameter sets again with a key frame, bundles them ahead of
    // the frame's delimiter and then sends that bundle as the end of an access unit: the browser
    // gets a frame of parameter sets alone, fails to decode it and asks for a key frame, whose
    // parameter sets fail the same way, a key frame on every frame. A packet that carries no
    // picture never ends an access unit here; its marker is cleared, so the parameter sets join
    // the key frame that follows them (same timestamp).
    static void keepMarkersOnPictures(GstPad* payloaderOutput) {
        gst_pad_add_probe(
            payloaderOutput,
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer) {
                auto needsClearing = [](GstBuffer* buffer) {
                    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
                    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return false;
                    const bool clear = gst_rtp_buffer_get_marker(&rtp) &&
                                       !gstsupport::rtpH264CarriesPicture(
                                           static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp)),
                                           gst_rtp_buffer_get_payload_len(&rtp));
                    gst_rtp_buffer_unmap(&rtp);
                    return clear;
                };
                auto clearMarker = [](GstBuffer* buffer) {
                    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
                    if (!gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp)) return;
                    gst_rtp_buffer_set_marker(&rtp, FALSE);
                    gst_rtp_buffer_unmap(&rtp);
                    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_MARKER);
                };
                if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
                    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
                    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
                        if (!needsClearing(gst_buffer_list_get(list, i))) continue;
                        list = gst_buffer_list_make_writable(list);
                        GST_PAD_PROBE_INFO_DATA(info) = list;
                        clearMarker(gst_buffer_list_get_writable(list, i));
                    }
                } else if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                           buffer && needsClearing(buffer)) {
                    buffer = gst_buffer_make_writable(buffer);
                    GST_PAD_PROBE_INFO_DATA(info) = buffer;
                    clearMarker(buffer);
                }
                return GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
    }

    // Until the connection is up, what webrtcbin is given is lost (it sends nothing before DTLS),
    // and making a key frame only once the connection is up keeps the client waiting for one
    // encoding at the worst moment. So the branch's first key frame is made while the connection
    // forms and waits here, holding the branch's thread, until it is up (releaseConnectionHold);
    // what comes before that key frame could not be decoded and is dropped. Returns the probe.
    static gulong holdFirstKeyFrame(GstPad* out) {
        return gst_pad_add_probe(
            out,
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer) {
                GstBuffer* buffer = (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                                        ? gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0)
                                        : GST_PAD_PROBE_INFO_BUFFER(info);
                if (!buffer || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) return GST_PAD_PROBE_DROP;
                return GST_PAD_PROBE_OK;  // a key frame: held until the probe goes
            },
            nullptr, nullptr);
    }

    // The connection is up: the key frame held for it goes at once, and what follows it.
    void releaseConnectionHold() {
        std::lock_guard lock(mutex_);
        connected_ = true;
        if (!videoAttached_ || !holdProbe_ || !branchOutput_) return;
        if (GstPad* out = gst_element_get_static_pad(branchOutput_, "src")) {
            gst_pad_remove_probe(out, holdProbe_);
            gst_object_unref(out);
        }
        holdProbe_ = 0;
    }

    // appsrc ! videoconvert ! encoder ! capsfilter in the pipeline, the source feeding it (held
    // back) and the capsfilter's output dropped until attachVideo links it to a payloader.
    bool buildEncoderBranch(const std::shared_ptr<GstVideoSource>& source) {
        auto selector = encoders_->encoderSelector();
        std::optional<rtc::VideoEncoderSpec> spec;
        GstElement* encoder = nullptr;
        for (const auto& info : encoders_->supportedCodecs()) {
            if (info.name != "H264") continue;
            spec = encoders_->createEncoder(info);
            break;
        }
        if (spec) encoder = makeEncoder(*spec);
        if (!encoder && selector) {
            if (auto next = selector->encoderForBrokenEncoder()) {
                spec = encoders_->createEncoder(*next);
                if (spec) encoder = makeEncoder(*spec);
            }
        }
        if (!encoder) {
            gstLog().error("no H.264 encoder could be made");
            return false;
        }
        if (selector) selector->registerCurrentEncoderInfo(spec->codec);

        GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement* profile = gst_element_factory_make("capsfilter", nullptr);
        GstElement* pipeline = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!closed_ && pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
        }
        if (!appsrc || !convert || !profile || !pipeline) {
            for (GstElement* e : {appsrc, convert, profile, encoder})
                if (e) gst_object_unref(gst_object_ref_sink(e));
            if (pipeline) gst_object_unref(pipeline);
            return false;
        }
        g_object_set(appsrc, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "max-buffers",
                     guint64(2), nullptr);
        // Drop the oldest frame when the encoder falls behind instead of queueing without bound.
        gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
        GstCaps* h264caps =
            gst_caps_from_string("video/x-h264,profile=constrained-baseline,stream-format=byte-stream");
        g_object_set(profile, "caps", h264caps, nullptr);
        gst_caps_unref(h264caps);

        // Until the answer links it, what the encoder makes goes nowhere: dropped here, it never
        // reaches an unlinked pad (which would stop the branch).
        GstPad* out = gst_element_get_static_pad(profile, "src");
        const gulong probe = gst_pad_add_probe(
            out, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
        gst_object_unref(out);

        gst_bin_add_many(GST_BIN(pipeline), appsrc, convert, encoder, profile, nullptr);
        const bool linked = gst_element_link_many(appsrc, convert, encoder, profile, nullptr);
        for (GstElement* e : {appsrc, convert, encoder, profile}) gst_element_sync_state_with_parent(e);
        if (!linked) {
            gstLog().error("the video encoder could not be linked");
            for (GstElement* e : {appsrc, convert, encoder, profile}) {
                gst_element_set_state(e, GST_STATE_NULL);
                gst_bin_remove(GST_BIN(pipeline), e);
            }
            gst_object_unref(pipeline);
            return false;
        }
        gst_object_unref(pipeline);
        watchEncoderOutput(encoder, keyFrameObserver_);
        auto sharedSelector = std::shared_ptr<rtc::VideoEncoderSelector>(std::move(selector));
        source->attach(
            appsrc,
            [sharedSelector](int w, int h) {
                if (sharedSelector && sharedSelector->answersResolutionChange())
                    sharedSelector->encoderForResolutionChange(w, h);
            },
            true);
        std::lock_guard lock(mutex_);
        videoSource_ = source;
        encoder_ = GST_ELEMENT(gst_object_ref(encoder));
        encoderSpec_ = *spec;
        selector_ = sharedSelector;
        for (GstElement* e : {appsrc, convert, encoder, profile}) branch_.push_back(GST_ELEMENT(gst_object_ref(e)));
        branchOutput_ = GST_ELEMENT(gst_object_ref(profile));
        holdProbe_ = probe;
        return true;
    }

    // The answer is made once the tracks are attached: an encoder made ahead that no section
    // sends is let go rather than kept encoding for nothing.
    void discardPreparedVideo() {
        std::shared_ptr<GstVideoSource> source;
        std::vector<GstElement*> elements;
        GstElement* encoder = nullptr;
        GstElement* pipeline = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (videoAttached_ || !videoSource_) return;
            source = std::move(videoSource_);
            elements = std::exchange(branch_, {});
            encoder = std::exchange(encoder_, nullptr);
            if (branchOutput_) gst_object_unref(branchOutput_);
            branchOutput_ = nullptr;
            holdProbe_ = 0;
            selector_.reset();
            if (pipeline_) pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
        }
        source->detach();
        for (GstElement* e : elements) {
            gst_element_set_state(e, GST_STATE_NULL);
            if (pipeline) gst_bin_remove(GST_BIN(pipeline), e);
            gst_object_unref(e);
        }
        if (encoder) gst_object_unref(encoder);
        if (pipeline) gst_object_unref(pipeline);
    }

    bool setDirection(guint mline, rtc::MediaType type, rtc::TransceiverDirection direction) {
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        if (type == rtc::MediaType::video) {
            std::lock_guard lock(mutex_);
            if (closed_ || !videoTransceiver_ || videoMLine_ != mline) return false;
            transceiver = GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(videoTransceiver_));
        } else if (type == rtc::MediaType::audio) {
            transceiver = audioTransceiver(mline);
        }
        if (!transceiver) return false;
        GstWebRTCRTPTransceiverDirection d =
            direction == rtc::TransceiverDirection::sendOnly   ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY
            : direction == rtc::TransceiverDirection::recvOnly ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY
            : direction == rtc::TransceiverDirection::inactive
                ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE
                : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
        g_object_set(transceiver, "direction", d, nullptr);
        gst_object_unref(transceiver);
        return true;
    }

    // The webrtcbin transceiver of an offered audio section (a new reference), bound on first use:
    // applying an offer makes none, and one webrtcbin makes on its own while answering only receives.
    // Requesting the section's sink pad binds one; the codec preference names the offer's format,
    // so the answer can send and receive. Nothing is linked to the pad: no audio is sent as RTP.
    GstWebRTCRTPTransceiver* audioTransceiver(guint mline) {
        std::optional<AudioChoice> choice;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || mline >= audio_.size() || !audio_[mline]) return nullptr;
            if (auto it = audioTransceivers_.find(mline); it != audioTransceivers_.end())
                return GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(it->second));
            choice = audio_[mline];
        }
        const std::string padName = "sink_" + std::to_string(mline);
        GstPad* sinkpad = gst_element_request_pad_simple(webrtc_, padName.c_str());
        if (!sinkpad) return nullptr;
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sinkpad, "transceiver", &transceiver, nullptr);
        gst_object_unref(sinkpad);
        if (!transceiver) return nullptr;
        const std::string caps = "application/x-rtp,media=audio,encoding-name=" + choice->encodingName +
                                 ",clock-rate=" + std::to_string(choice->clockRate) +
                                 ",payload=" + std::to_string(choice->payloadType);
        GstCaps* prefs = gst_caps_from_string(caps.c_str());
        g_object_set(transceiver, "codec-preferences", prefs, nullptr);
        gst_caps_unref(prefs);
        std::lock_guard lock(mutex_);
        if (closed_) {
            gst_object_unref(transceiver);
            return nullptr;
        }
        audioTransceivers_[mline] = transceiver;  // takes the reference from the pad
        return GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver));
    }

    // Applies a maximum bitrate to the encoder; the selector hears about it first.
    void setMaxBitrate(std::int64_t bps) {
        GstElement* encoder = nullptr;
        rtc::VideoEncoderSpec spec;
        std::shared_ptr<rtc::VideoEncoderSelector> selector;
        {
            std::lock_guard lock(mutex_);
            if (!encoder_ || closed_) return;
            encoder = GST_ELEMENT(gst_object_ref(encoder_));
            spec = encoderSpec_;
            selector = selector_;
        }
        if (selector) selector->encoderForBitrate(bps);
        GParamSpec* p =
            g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), spec.bitrateProperty.c_str());
        if (p && G_IS_PARAM_SPEC_UINT(p)) {
            auto* up = G_PARAM_SPEC_UINT(p);
            const auto value = std::clamp<std::int64_t>(
                bps / std::max<std::int64_t>(1, spec.bitsPerBitrateUnit), up->minimum, up->maximum);
            g_object_set(encoder, spec.bitrateProperty.c_str(), static_cast<guint>(value), nullptr);
        }
        gst_object_unref(encoder);
    }

private:
    static GstWebRTCSDPType sdpType(rtc::SdpType t) {
        switch (t) {
            case rtc::SdpType::offer:
                return GST_WEBRTC_SDP_TYPE_OFFER;
            case rtc::SdpType::prAnswer:
                return GST_WEBRTC_SDP_TYPE_PRANSWER;
            case rtc::SdpType::answer:
                return GST_WEBRTC_SDP_TYPE_ANSWER;
        }
        return GST_WEBRTC_SDP_TYPE_OFFER;
    }

    // The observer as the encoder's streaming thread reaches it: through this slot that thread
    // never holds the peer connection, so it can never be the one to close it.
    struct ObserverSlot {
        std::mutex mutex;
        std::weak_ptr<rtc::PeerConnectionObserver> observer;
        std::shared_ptr<rtc::PeerConnectionObserver> get() {
            std::lock_guard lock(mutex);
            return observer.lock();
        }
    };

    // The peer's requests for a key frame go to the observer; debug lines for the start of a
    // stream: the encoder's first frame, each key frame and each key frame the peer asks for, with
    // the monotonic time the publisher's startup lines carry.
    struct EncoderWatch {
        std::atomic<std::uint64_t> frames{0};
        std::shared_ptr<ObserverSlot> observer;
    };
    static void watchEncoderOutput(GstElement* encoder, std::shared_ptr<ObserverSlot> observer) {
        GstPad* pad = gst_element_get_static_pad(encoder, "src");
        if (!pad) return;
        auto* watch = new EncoderWatch;
        watch->observer = std::move(observer);
        gst_pad_add_probe(
            pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_UPSTREAM),
            [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                auto* state = static_cast<EncoderWatch*>(data);
                const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
                if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
                    event && (info->type & GST_PAD_PROBE_TYPE_EVENT_UPSTREAM)) {
                    if (gst_video_event_is_force_key_unit(event)) {
                        gstLog().debug("encoder: key frame asked for (monotonic {} ms)", pub(now));
                        if (auto o = state->observer->get()) o->onKeyFrameRequest();
                    }
                    return GST_PAD_PROBE_OK;
                }
                GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                if (!buffer) return GST_PAD_PROBE_OK;
                const auto n = ++state->frames;
                const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
                if (n == 1 || key)
                    gstLog().debug("encoder: frame {} out{} (monotonic {} ms)", pub(n),
                                   pub(std::string(key ? ", key frame" : "")), pub(now));
                return GST_PAD_PROBE_OK;
            },
            watch, [](gpointer data) { delete static_cast<EncoderWatch*>(data); });
        gst_object_unref(pad);
    }

    static GstElement* makeEncoder(const rtc::VideoEncoderSpec& spec) { return gstsupport::makeElement(spec.element, spec.properties); }

    bool isClosed() {
        std::lock_guard lock(mutex_);
        return closed_ || !webrtc_;
    }

    // webrtcbin resolves a candidate's ".local" name itself, through GLib's resolver, whose answer
    // is delivered to a main context that nothing here runs: the lookup, and with it webrtcbin's
    // ICE agent, its thread and its sockets, would stay for the rest of the process. So no such
    // candidate reaches webrtcbin: the name is looked up here (see IceLocalNameResolver) and the
    // candidate handed over with its address. Where the name does not resolve, the peer's
    // connectivity checks still show its address to ICE.
    void resolveLocalName(guint mline, std::string line) {
        switch (localNames_.resolve(mline, std::move(line))) {
            case IceLocalNameResolver::Outcome::queued:
                if (!lookingUpLocalNames_.exchange(true))
                    gstLog().info("the peer names its candidates by .local names: they are looked up");
                break;
            case IceLocalNameResolver::Outcome::closed:
                break;
            case IceLocalNameResolver::Outcome::badName:
                gstLog().info("a candidate's .local name is not a host name; the candidate is left out");
                break;
            case IceLocalNameResolver::Outcome::tooMany:
                gstLog().info("the peer sent more .local candidates than are looked up; the candidate is left out");
                break;
        }
    }

    void addResolvedCandidate(unsigned mline, const std::string& line) {
        GstElement* webrtc = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !webrtc_) return;
            webrtc = GST_ELEMENT(gst_object_ref(webrtc_));
        }
        g_signal_emit_by_name(webrtc, "add-ice-candidate", static_cast<guint>(mline), line.c_str());
        gst_object_unref(webrtc);
    }

    // The description without its candidate lines that carry a ".local" name, which are resolved
    // here instead (m-line by m-line, in the order of the description).
    std::string withoutLocalNameCandidates(const std::string& sdp) {
        std::string out;
        out.reserve(sdp.size());
        int mline = -1;
        for (std::size_t at = 0; at < sdp.size();) {
            auto end = sdp.find('\n', at);
            end = end == std::string::npos ? sdp.size() : end + 1;
            const std::string_view line(sdp.data() + at, end - at);
            at = end;
            if (line.rfind("m=", 0) == 0) ++mline;
            if (mline >= 0 && line.rfind("a=candidate:", 0) == 0) {
                std::string candidate(line.substr(2));
                while (!candidate.empty() && (candidate.back() == '\n' || candidate.back() == '\r')) candidate.pop_back();
                if (IceLocalNameResolver::localName(candidate)) {
                    resolveLocalName(static_cast<guint>(mline), std::move(candidate));
                    continue;
                }
            }
            out.append(line);
        }
        return out;
    }

    // Reads the sections of every applied offer afresh: a renegotiation may add sections or change
    // their formats. A section that was there before (same kind and mid at the same index) keeps
    // its transceiver, and with it the track its sender holds.
    void rememberOffer(const GstSDPMessage* sdp) {
        std::lock_guard lock(mutex_);
        std::vector<OfferedMedia> media;
        std::vector<std::optional<H264Choice>> h264;
        std::vector<std::optional<AudioChoice>> audio;
        std::vector<std::shared_ptr<GstTransceiver>> transceivers;
        for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
            const GstSDPMedia* m = gst_sdp_message_get_media(sdp, i);
            OfferedMedia offered;
            const std::string kind = gst_sdp_media_get_media(m) ? gst_sdp_media_get_media(m) : "";
            offered.type = kind == "audio"         ? rtc::MediaType::audio
                           : kind == "video"       ? rtc::MediaType::video
                           : kind == "application" ? rtc::MediaType::data
                                                   : rtc::MediaType::other;
            if (const char* mid = gst_sdp_media_get_attribute_val(m, "mid")) offered.mid = mid;
            h264.push_back(offered.type == rtc::MediaType::video ? chooseH264(m) : std::nullopt);
            audio.push_back(offered.type == rtc::MediaType::audio ? chooseAudio(m) : std::nullopt);
            if (i < media_.size() && media_[i] == offered)
                transceivers.push_back(transceivers_[i]);
            else
                transceivers.push_back(std::make_shared<GstTransceiver>(weak_from_this(), i, offered));
            media.push_back(std::move(offered));
        }
        media_ = std::move(media);
        h264_ = std::move(h264);
        audio_ = std::move(audio);
        transceivers_ = std::move(transceivers);
    }

    std::shared_ptr<rtc::PeerConnectionObserver> observer() {
        std::lock_guard lock(mutex_);
        return observer_.lock();
    }

    void localCandidate(guint mline, const std::string& line) {
        rtc::IceCandidate c;
        c.sdp = line;
        c.sdpMLineIndex = static_cast<std::int32_t>(mline);
        {
            std::lock_guard lock(mutex_);
            if (mline < media_.size()) c.sdpMid = media_[mline].mid;
        }
        if (auto o = observer()) o->onIceCandidate(c);
    }

    // What the client sends on a send-and-receive section (its microphone, say) is not played: a
    // sink that drops it takes each incoming stream, so an unlinked pad never stalls the session.
    void incomingStream(GstPad* pad) {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        GstElement* pipeline = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !pipeline_) return;
            pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
        }
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (sink) {
            g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
            gst_bin_add(GST_BIN(pipeline), sink);
            GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
            if (gst_pad_link(pad, sinkpad) != GST_PAD_LINK_OK)
                gstLog().error("an incoming stream could not be linked");
            gst_object_unref(sinkpad);
            gst_element_sync_state_with_parent(sink);
        }
        gst_object_unref(pipeline);
    }

    void dataChannel(GstWebRTCDataChannel* channel) {
        std::shared_ptr<GstDataChannel> wrapped;
        {
            std::lock_guard lock(mutex_);
            // A channel handed over while the connection closes goes no further: close() detaches
            // only the channels it finds here.
            if (closed_) return;
            wrapped = std::make_shared<GstDataChannel>(channel, peerLimit_);
            channels_.push_back(wrapped);
        }
        wrapped->connect();
        if (auto o = observer()) o->onDataChannel(wrapped);
    }

    void stateChanged(const std::string& property) {
        auto o = observer();
        GstElement* webrtc = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!webrtc_) return;
            webrtc = GST_ELEMENT(gst_object_ref(webrtc_));
        }
        gint value = 0;
        if (property == "connection-state") {
            GstWebRTCPeerConnectionState s;
            g_object_get(webrtc, "connection-state", &s, nullptr);
            // Here, on webrtcbin's thread, not after the observer's hop to its executor.
            if (s == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
                releaseConnectionHold();
                // The data channels' transports are made by now: their states say, when the pipeline
                // reports an error, whether the client has closed them.
                GObject* sctp = nullptr;
                g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
                if (sctp) {
                    // Read here, where webrtcbin's lock is free, and never by a send.
                    guint64 largest = 0;
                    g_object_get(sctp, "max-message-size", &largest, nullptr);
                    peerLimit_->store(largest);
                    errorTriage_->watchTransport(sctp);
                }
                // The path's arrivals are stamped from now on: silence() then counts from the
                // last one, not from its own first question.
                (void)sinceLastDatagram(webrtc);
            }
            if (o) o->onConnectionStateChange(static_cast<rtc::PeerConnectionState>(s));
        } else if (o) {
            if (property == "ice-connection-state") {
                GstWebRTCICEConnectionState s;
                g_object_get(webrtc, "ice-connection-state", &s, nullptr);
                o->onIceConnectionStateChange(static_cast<rtc::IceConnectionState>(s));
            } else if (property == "ice-gathering-state") {
                GstWebRTCICEGatheringState s;
                g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
                o->onIceGatheringStateChange(static_cast<rtc::IceGatheringState>(s));
            } else if (property == "signaling-state") {
                GstWebRTCSignalingState s;
                g_object_get(webrtc, "signaling-state", &s, nullptr);
                switch (s) {
                    case GST_WEBRTC_SIGNALING_STATE_STABLE:
                        value = 0;
                        break;
                    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
                        value = 1;
                        break;
                    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
                        value = 2;
                        break;
                    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
                        value = 3;
                        break;
                    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
                        value = 4;
                        break;
                    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
                        value = 5;
                        break;
                }
                o->onSignalingStateChange(static_cast<rtc::SignalingState>(value));
            }
        }
        gst_object_unref(webrtc);
    }

    std::shared_ptr<rtc::VideoEncoderFactory> encoders_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::shared_ptr<PipelineErrorTriage> errorTriage_ = std::make_shared<PipelineErrorTriage>();
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;  // owned by pipeline_
    std::weak_ptr<rtc::PeerConnectionObserver> observer_;
    std::shared_ptr<ObserverSlot> keyFrameObserver_ = std::make_shared<ObserverSlot>();  // the observer, for the encoder's thread
    std::vector<OfferedMedia> media_;
    std::vector<std::optional<H264Choice>> h264_;
    std::vector<std::optional<AudioChoice>> audio_;
    std::vector<std::shared_ptr<GstTransceiver>> transceivers_;
    std::map<guint, GstWebRTCRTPTransceiver*> audioTransceivers_;  // by m-line, one reference each
    bool videoAttached_ = false;
    std::shared_ptr<GstVideoSource> videoSource_;
    std::vector<std::weak_ptr<GstDataChannel>> channels_;  // the client's, detached by close()
    std::shared_ptr<PeerMessageLimit> peerLimit_ = std::make_shared<PeerMessageLimit>(0);  // shared with them
    GstElement* encoder_ = nullptr;
    std::vector<GstElement*> branch_;     // the encoding half of the video branch, one reference each
    GstElement* branchOutput_ = nullptr;  // its last element, where the payloader is linked
    gulong holdProbe_ = 0;  // until the answer drops its output, then holds its first key frame until connected_
    bool connected_ = false;  // the peer connection has been up
    rtc::VideoEncoderSpec encoderSpec_;
    std::shared_ptr<rtc::VideoEncoderSelector> selector_;
    GstWebRTCRTPTransceiver* videoTransceiver_ = nullptr;
    guint videoMLine_ = 0;
    std::atomic<bool> lookingUpLocalNames_{false};
    IceLocalNameResolver localNames_;  // last: its deliveries stop (close()) before the rest goes
};

void GstSender::setTrack(std::shared_ptr<rtc::MediaTrack> track) {
    {
        std::lock_guard lock(mutex_);
        track_ = track;
    }
    auto gstTrack = std::dynamic_pointer_cast<GstTrack>(track);
    if (!gstTrack || gstTrack->kind() != "video" || !gstTrack->source()) return;
    if (auto pc = pc_.lock()) pc->attachVideo(mline_, gstTrack);
}

bool GstSender::setParameters(const rtc::RtpParameters& parameters) {
    {
        std::lock_guard lock(mutex_);
        parameters_ = parameters;
        if (parameters_.encodings.empty()) parameters_.encodings.emplace_back();
    }
    std::optional<std::int64_t> bitrate;
    for (const auto& e : parameters.encodings)
        if (e.maxBitrateBps) bitrate = *e.maxBitrateBps;
    auto t = track();
    if (bitrate && t && t->kind() == "video")
        if (auto pc = pc_.lock()) pc->setMaxBitrate(*bitrate);
    return true;
}

bool GstTransceiver::setDirection(rtc::TransceiverDirection direction) {
    auto pc = pc_.lock();
    return pc && pc->setDirection(mline_, media_.type, direction);
}

class GstFactory final : public rtc::PeerConnectionFactory {
public:
    explicit GstFactory(std::shared_ptr<rtc::VideoEncoderFactory> encoders)
        : encoders_(std::move(encoders)) {}

    std::shared_ptr<rtc::VideoSource> createVideoSource() override {
        return std::make_shared<GstVideoSource>();
    }
    std::shared_ptr<rtc::MediaTrack> createVideoTrack(std::shared_ptr<rtc::VideoSource> source,
                                                      const std::string& id) override {
        return std::make_shared<GstTrack>(id, "video", std::dynamic_pointer_cast<GstVideoSource>(source));
    }
    std::shared_ptr<rtc::MediaTrack> createAudioTrack(const std::string& id) override {
        return std::make_shared<GstTrack>(id, "audio", nullptr);
    }
    std::shared_ptr<rtc::PeerConnection> createPeerConnection(
        const rtc::Configuration& configuration) override {
        auto pc = std::make_shared<GstPeerConnection>(encoders_, configuration.hostNameLookup);
        if (!pc->build(configuration)) {
            gstLog().error("webrtcbin could not be started (missing GStreamer plugins?)");
            return nullptr;
        }
        return pc;
    }

private:
    std::shared_ptr<rtc::VideoEncoderFactory> encoders_;
};

}  // namespace

std::shared_ptr<rtc::PeerConnectionFactory> makeGstPeerConnectionFactory(
    std::shared_ptr<rtc::VideoEncoderFactory> encoders) {
    initializeGStreamer();
    return std::make_shared<GstFactory>(std::move(encoders));
}

}  // namespace zorv
