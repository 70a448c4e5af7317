// The publisher against a second webrtcbin acting as the client, in one process over loopback ICE
// with no STUN server: offer and answer, trickled candidates both ways, the client's data channel
// carrying JSON control messages and ZMF1 frames both ways, and H.264 access units of the fed size
// counted at the client (the browser test decodes them).

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Media/GstSupport.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/webrtc/RunUntil.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

// The client: webrtcbin offering to receive H.264 and opening the control channel, parsing the
// access units that arrive. Its GStreamer callbacks record into guarded fields and post work to the test's loop.
class WebRTCBinClient {
public:
    // askForKeyFrames: the video section offers picture-loss requests, as a browser's does.
    explicit WebRTCBinClient(boost::asio::io_context& io, bool askForKeyFrames = false) : io_(io) {
        pipeline_ = gst_pipeline_new("client");
        webrtc_ = gst_element_factory_make("webrtcbin", "client-webrtc");
        gst_bin_add(GST_BIN(pipeline_), webrtc_);
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        EXPECT_TRUE(addLocalIceAddress(webrtc_, "127.0.0.1"));
        GstCaps* caps = gst_caps_from_string(
            askForKeyFrames ? "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,rtcp-fb-nack-pli=(boolean)true"
                            : "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000");
        GstWebRTCRTPTransceiver* t = nullptr;
        g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
        gst_caps_unref(caps);
        if (t) gst_object_unref(t);
        g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* c, gpointer self) {
            static_cast<WebRTCBinClient*>(self)->localCandidate(mline, c);
        }), this);
        g_signal_connect(webrtc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
            static_cast<WebRTCBinClient*>(self)->padAdded(pad);
        }), this);
        gst_element_set_state(pipeline_, GST_STATE_READY);
        g_signal_emit_by_name(webrtc_, "create-data-channel", "control", nullptr, &channel_);
        EXPECT_TRUE(channel_);
        g_signal_connect(channel_, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer self) {
            static_cast<WebRTCBinClient*>(self)->opened_ = true;
        }), this);
        g_signal_connect(channel_, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* b, gpointer self) {
            gsize n = 0;
            auto* d = static_cast<const char*>(g_bytes_get_data(b, &n));
            static_cast<WebRTCBinClient*>(self)->received(std::string(d, n), true);
        }), this);
        g_signal_connect(channel_, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* s, gpointer self) {
            static_cast<WebRTCBinClient*>(self)->received(s, false);
        }), this);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }

    ~WebRTCBinClient() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (videoPad_) gst_object_unref(videoPad_);
        if (channel_) gst_object_unref(channel_);
        gst_object_unref(pipeline_);
    }

    std::string createOffer() {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
        gst_promise_wait(promise);
        GstWebRTCSessionDescription* offer = nullptr;
        gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        gst_promise_unref(promise);
        promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-local-description", offer, promise);
        gst_promise_wait(promise);
        gst_promise_unref(promise);
        gchar* text = gst_sdp_message_as_text(offer->sdp);
        std::string out = text;
        g_free(text);
        gst_webrtc_session_description_free(offer);
        return out;
    }

    void setAnswer(const std::string& sdp) {
        GstSDPMessage* msg = nullptr;
        ASSERT_EQ(gst_sdp_message_new_from_text(sdp.c_str(), &msg), GST_SDP_OK);
        auto* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-remote-description", answer, promise);
        gst_promise_wait(promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(answer);
    }

    // A send-and-receive Opus section, as a client with a microphone offers it.
    void addAudioTransceiver() {
        GstCaps* caps = gst_caps_from_string(
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=109,clock-rate=48000,encoding-params=(string)2");
        GstWebRTCRTPTransceiver* t = nullptr;
        g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, caps, &t);
        gst_caps_unref(caps);
        EXPECT_TRUE(t);
        if (t) gst_object_unref(t);
    }

    void addCandidate(guint mline, const std::string& candidate) {
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
    }

    void send(const std::string& bytes) {
        GBytes* b = g_bytes_new(bytes.data(), bytes.size());
        GError* error = nullptr;
        EXPECT_TRUE(gst_webrtc_data_channel_send_data_full(channel_, b, &error));
        if (error) g_error_free(error);
        g_bytes_unref(b);
    }

    // Asks the host for a key frame the way a decoder that lost the picture does (a picture-loss
    // indication over RTCP). False before the video arrived.
    bool askForKeyFrame() {
        GstPad* pad = nullptr;
        {
            std::lock_guard lock(mutex);
            if (videoPad_) pad = GST_PAD(gst_object_ref(videoPad_));
        }
        if (!pad) return false;
        const bool sent = gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
        return sent;
    }

    GstWebRTCDataChannel* channel() const { return channel_; }

    std::function<void(guint, std::string)> onCandidate;  // runs on the test's loop

    std::atomic<bool> opened_{false};
    std::mutex mutex;
    std::vector<std::string> messages;
    bool sawText = false;
    std::atomic<int> decodedFrames{0};
    std::atomic<int> keyFrames{0};
    std::atomic<int> frameWidth{0}, frameHeight{0};
    // Access units as the RTP packets mark them (a set marker bit ends one), and those of them
    // that carry no slice of a picture: a receiver that frames by the marker bit (a browser does)
    // gets those as frames of their own that cannot be decoded.
    std::atomic<int> accessUnits{0}, accessUnitsWithoutPicture{0};

private:
    void countPacket(GstBuffer* buffer) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
        if (gstsupport::rtpH264CarriesPicture(static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp)),
                                              gst_rtp_buffer_get_payload_len(&rtp)))
            unitHasPicture_ = true;
        if (gst_rtp_buffer_get_marker(&rtp)) {
            ++accessUnits;
            if (!std::exchange(unitHasPicture_, false)) ++accessUnitsWithoutPicture;
        }
        gst_rtp_buffer_unmap(&rtp);
    }
    void localCandidate(guint mline, const char* c) {
        boost::asio::post(io_, [this, mline, c = std::string(c)] {
            if (onCandidate) onCandidate(mline, c);
        });
    }
    void received(std::string bytes, bool binary) {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(bytes));
        if (!binary) sawText = true;
    }
    void padAdded(GstPad* pad) {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        GstElement* bin = gst_parse_bin_from_description(
            "rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! "
            "appsink name=frames emit-signals=true sync=false", TRUE, nullptr);
        gst_bin_add(GST_BIN(pipeline_), bin);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
        g_signal_connect(sink, "new-sample", G_CALLBACK(+[](GstAppSink* s, gpointer self) -> GstFlowReturn {
            GstSample* sample = gst_app_sink_pull_sample(s);
            auto* client = static_cast<WebRTCBinClient*>(self);
            if (sample) {
                const GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
                int w = 0;
                int h = 0;
                gst_structure_get_int(st, "width", &w);
                gst_structure_get_int(st, "height", &h);
                // Access units before the first parameter sets carry no size yet. A key frame
                // carries the parameter sets with it, which marks it as a header too.
                GstBuffer* buffer = gst_sample_get_buffer(sample);
                const bool header = buffer && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER);
                const bool key = buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
                if (w > 0 && h > 0 && (key || !header)) {
                    client->frameWidth = w;
                    client->frameHeight = h;
                    if (!header) ++client->decodedFrames;
                    if (key) ++client->keyFrames;
                }
                gst_sample_unref(sample);
            }
            return GST_FLOW_OK;
        }), this);
        gst_object_unref(sink);
        gst_element_sync_state_with_parent(bin);
        gst_pad_add_probe(
            pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            +[](GstPad*, GstPadProbeInfo* info, gpointer self) {
                auto* client = static_cast<WebRTCBinClient*>(self);
                if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
                    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
                    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                        client->countPacket(gst_buffer_list_get(list, i));
                } else {
                    client->countPacket(GST_PAD_PROBE_INFO_BUFFER(info));
                }
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        GstPad* sinkpad = gst_element_get_static_pad(bin, "sink");
        gst_pad_link(pad, sinkpad);
        gst_object_unref(sinkpad);
        std::lock_guard lock(mutex);
        if (!videoPad_) videoPad_ = GST_PAD(gst_object_ref(pad));
    }

    boost::asio::io_context& io_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    GstWebRTCDataChannel* channel_ = nullptr;
    GstPad* videoPad_ = nullptr;  // webrtcbin's pad of the received video
    bool unitHasPicture_ = false;  // on the video's streaming thread only
};

using zorv::testing::runUntil;

class WebRTCLoopback : public ::testing::Test {
protected:
    static void SetUpTestSuite() { warmUpWebRTC(); }

    void feedFrames(int width, int height) {
        frameTimer_ = std::make_unique<boost::asio::steady_timer>(io);
        feedWidth_ = width;
        feedHeight_ = height;
        scheduleFrame();
    }
    void scheduleFrame() {
        frameTimer_->expires_after(33ms);
        frameTimer_->async_wait([this](boost::system::error_code ec) {
            if (ec || !publisher) return;
            auto frame = std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(feedWidth_, feedHeight_, 40, 90, static_cast<std::uint8_t>(frameIndex_ * 7)));
            publisher->ingestPixelBuffer(frame, frameIndex_++ / 30.0);
            scheduleFrame();
        });
    }
    void TearDown() override {
        if (frameTimer_) frameTimer_->cancel();
        io.restart();
        io.poll();
    }

    // A publisher gathering on loopback only, wired to the client: its answers go to the client,
    // candidates travel both ways, and what it reports lands in the fields below.
    void connect(WebRTCBinClient& client, WebRTCPublisher::Settings settings = {}) {
        settings.localAddresses = {"127.0.0.1"};
        publisher = WebRTCPublisher::create(io.get_executor(), {}, false, "S1", "D1", nullptr, settings);
        ASSERT_TRUE(publisher);
        publisher->onLocalAnswer = [&](const std::string& sdp) {
            answer = sdp;
            client.setAnswer(sdp);
        };
        publisher->onLocalCandidate = [&](const std::string& c, const std::optional<std::string>& mid,
                                          std::optional<std::int32_t> index) {
            ++hostCandidates;
            EXPECT_TRUE(mid.has_value());
            client.addCandidate(static_cast<guint>(index.value_or(0)), c);
        };
        publisher->onConnectionStateChange = [&](rtc::PeerConnectionState s) { states.push_back(s); };
        publisher->onDataChannelOpen = [&] { channelOpen = true; };
        publisher->onControlMessage = [&](const ControlMessage& m) { controls.push_back(m); };
        client.onCandidate = [&](guint mline, std::string c) {
            ++clientCandidates;
            boost::asio::co_spawn(io, [&, mline, c]() -> Task<void> {
                auto r = co_await publisher->addRemoteCandidate(c, std::nullopt, static_cast<std::int32_t>(mline));
                EXPECT_TRUE(r.ok());
            }, boost::asio::detached);
        };
    }

    // The client offers and the publisher answers.
    Result<void, WebRTCPublisherError> negotiate(WebRTCBinClient& client) {
        const std::string offer = client.createOffer();
        std::optional<Result<void, WebRTCPublisherError>> accepted;
        boost::asio::co_spawn(io, [&]() -> Task<void> { accepted = co_await publisher->acceptRemoteOffer(offer); },
                              boost::asio::detached);
        if (!runUntil(io, [&] { return accepted.has_value(); }))
            return fail(WebRTCPublisherError::platform("no answer in time"));
        return std::move(*accepted);
    }

    // Closing lets go of the whole pipeline: it is freed, and the ICE and signalling threads of the
    // host's webrtcbin (named after it; the client's is "client-webrtc") end with it.
    void closeAndExpectPipelineFreed() {
        publisher->pc()->close();
        publisher.reset();
        EXPECT_TRUE(runUntil(io, [] { return liveWebRTCPipelines() == 0; }, std::chrono::seconds(10)))
            << liveWebRTCPipelines() << " pipeline(s) still alive";
        EXPECT_TRUE(runUntil(io, [] { return threadsNamed("webrtcbin") == 0; }, std::chrono::seconds(10)))
            << threadsNamed("webrtcbin") << " webrtcbin thread(s) still running";
    }

    static int threadsNamed(const std::string& prefix) {
        int count = 0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) ++count;
        }
        return count;
    }

    boost::asio::io_context io;
    std::shared_ptr<WebRTCPublisher> publisher;
    std::string answer;
    int hostCandidates = 0, clientCandidates = 0;
    std::vector<rtc::PeerConnectionState> states;
    std::vector<ControlMessage> controls;
    bool channelOpen = false;
    std::unique_ptr<boost::asio::steady_timer> frameTimer_;
    int feedWidth_ = 0, feedHeight_ = 0, frameIndex_ = 0;
};

std::vector<ControlWireEvent> decodeAll(WebRTCBinClient& client) {
    std::lock_guard lock(client.mutex);
    std::vector<ControlWireEvent> out;
    for (const auto& m : client.messages) {
        auto e = ControlWireCodec::decode(std::string_view(m));
        EXPECT_TRUE(e) << m;
        if (e) out.push_back(*e);
    }
    return out;
}

TEST_F(WebRTCLoopback, HandshakeDataChannelBothWaysAndVideo) {
    WebRTCBinClient client(io);
    connect(client);
    std::vector<std::pair<std::string, std::string>> clipboards;
    publisher->onBinaryClipboard = [&](const std::string& mime, const std::string& data) { clipboards.emplace_back(mime, data); };
    auto accepted = negotiate(client);
    ASSERT_TRUE(accepted.ok()) << accepted.error().description();
    EXPECT_FALSE(answer.empty());
    // The answer keeps the offer's payload type and carries our SSRC on a send-only video section.
    EXPECT_NE(answer.find("a=rtpmap:102 H264/90000"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=sendonly"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=ssrc:"), std::string::npos) << answer;

    ASSERT_TRUE(runUntil(io, [&] { return channelOpen; })) << "host candidates " << hostCandidates << ", client " << clientCandidates;
    EXPECT_GT(hostCandidates, 0);
    EXPECT_GT(clientCandidates, 0);
    ASSERT_TRUE(runUntil(io, [&] { std::lock_guard l(client.mutex); return !client.messages.empty(); }));
    {
        auto events = decodeAll(client);
        ASSERT_FALSE(events.empty());
        auto* first = events[0].as<ControlMessage>();
        ASSERT_TRUE(first);
        auto* caps = first->as<ControlMessage::TransferCapabilities>();
        ASSERT_TRUE(caps) << "first message: " << first->caseName();
        EXPECT_EQ(caps->binaryFramingVersion, 1);
        EXPECT_EQ(caps->maxChunkBytes, 16000);
        EXPECT_TRUE(caps->supportsBase64Fallback);
    }

    // Before the client announces binary framing, chunks travel as their JSON twin.
    ControlMessage::Clipboard fallbackClip;
    fallbackClip.mime = "text/plain";
    fallbackClip.base64 = "aGk=";
    auto frame = ControlWireCodec::encodeClipboard("text/plain", "hi");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(publisher->sendChunk(*frame, ControlMessage(fallbackClip)));

    // The client announces binary framing, then sends a JSON message and a ZMF1 frame.
    ControlMessage::TransferCapabilities clientCaps;
    clientCaps.binaryFramingVersion = 1;
    clientCaps.maxChunkBytes = 16000;
    clientCaps.supportsBase64Fallback = true;
    client.send(*ControlWireCodec::encodeControl(ControlMessage(clientCaps)));
    ControlMessage::QualityMode quality;
    quality.mode = ControlMessage::QualityMode::Mode::high;
    client.send(*ControlWireCodec::encodeControl(ControlMessage(quality)));
    client.send(*ControlWireCodec::encodeClipboard("image/png", std::string("\x89PNG\0\x01", 6)));
    ASSERT_TRUE(runUntil(io, [&] { return !controls.empty() && !clipboards.empty(); }));
    ASSERT_EQ(controls.size(), 1u);  // transferCapabilities is the publisher's own business
    ASSERT_TRUE(controls[0].as<ControlMessage::QualityMode>());
    EXPECT_EQ(controls[0].as<ControlMessage::QualityMode>()->mode, ControlMessage::QualityMode::Mode::high);
    EXPECT_EQ(clipboards[0], std::pair(std::string("image/png"), std::string("\x89PNG\0\x01", 6)));
    publisher->setQualityMode(ControlMessage::QualityMode::Mode::high);
    publisher->applyQualityMode(publisher->qualityMode());

    // Now chunks travel as ZMF1 frames; control messages stay JSON.
    ControlMessage::CursorHint hint;
    hint.x = 0.25;
    hint.y = 0.75;
    hint.visible = true;
    EXPECT_TRUE(publisher->sendControl(ControlMessage(hint)));
    EXPECT_TRUE(publisher->sendChunk(*frame, ControlMessage(fallbackClip)));
    ASSERT_TRUE(runUntil(io, [&] { std::lock_guard l(client.mutex); return client.messages.size() >= 4; }));
    {
        auto events = decodeAll(client);
        ASSERT_EQ(events.size(), 4u);
        ASSERT_TRUE(events[1].as<ControlMessage>() && events[1].as<ControlMessage>()->as<ControlMessage::Clipboard>());
        EXPECT_EQ(events[1].as<ControlMessage>()->as<ControlMessage::Clipboard>()->base64, "aGk=");
        ASSERT_TRUE(events[2].as<ControlMessage>() && events[2].as<ControlMessage>()->as<ControlMessage::CursorHint>());
        auto* clip = events[3].as<ControlWireEvent::Clipboard>();
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->data, "hi");
        std::lock_guard l(client.mutex);
        EXPECT_FALSE(client.sawText);
    }

    // Video: BGRA frames in, H.264 decoded at the client at the fed size.
    feedFrames(640, 360);
    ASSERT_TRUE(runUntil(io, [&] { return client.decodedFrames >= 10; })) << "decoded " << client.decodedFrames;
    EXPECT_EQ(client.frameWidth, 640);
    EXPECT_EQ(client.frameHeight, 360);
    EXPECT_LE(client.decodedFrames, publisher->publishedFrameCount());
    EXPECT_NE(std::find(states.begin(), states.end(), rtc::PeerConnectionState::connected), states.end());

    // A size change goes through without renegotiation.
    frameTimer_->cancel();
    const int before = client.decodedFrames;
    feedFrames(1280, 720);
    ASSERT_TRUE(runUntil(io, [&] { return client.decodedFrames >= before + 10 && client.frameWidth == 1280; }))
        << "decoded " << client.decodedFrames << " at " << client.frameWidth << "x" << client.frameHeight;
    EXPECT_EQ(client.frameHeight, 720);
    frameTimer_->cancel();
    closeAndExpectPipelineFreed();
}

// A browser hides its addresses behind ".local" names. The host looks them up outside the ICE
// agent: a name that resolves gives ICE its candidate, and a lookup that does not answer (where no
// mDNS responder knows the name, the system resolver answers only after its time-out) holds
// nothing of the session once it is closed: its pipeline and the ICE agent's thread go at once.
struct NameLookupStand {
    std::mutex mutex;
    std::condition_variable released;
    bool answer = true;
    std::vector<std::string> asked;
    std::map<std::string, std::string> addresses;  // name -> the address it hides

    static std::function<std::optional<std::string>(const std::string&)> lookup(std::shared_ptr<NameLookupStand> stand) {
        return [stand](const std::string& name) -> std::optional<std::string> {
            std::unique_lock lock(stand->mutex);
            stand->asked.push_back(name);
            stand->released.wait(lock, [&] { return stand->answer; });
            auto it = stand->addresses.find(name);
            if (it == stand->addresses.end()) return std::nullopt;
            return it->second;
        };
    }
    // A name of its own for an address, as a browser makes one.
    std::string nameFor(const std::string& address) {
        std::lock_guard lock(mutex);
        const std::string name = "0b0f8a0c-1d2e-4f3a-8b4c-" + std::to_string(100000000000 + addresses.size()) + ".local";
        addresses[name] = address;
        return name;
    }
    // The client's candidate with such a name in place of its address (the fifth field).
    std::string hide(const std::string& candidate) {
        std::istringstream in(candidate);
        std::vector<std::string> fields;
        for (std::string f; in >> f;) fields.push_back(f);
        if (fields.size() < 8) return candidate;
        fields[4] = nameFor(fields[4]);
        std::string out;
        for (const auto& f : fields) out += (out.empty() ? "" : " ") + f;
        return out;
    }
    std::size_t askedCount() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    void release() {
        std::lock_guard lock(mutex);
        answer = true;
        released.notify_all();
    }
};

TEST_F(WebRTCLoopback, BrowserNamesInPlaceOfAddressesAreResolvedAndAnUnansweredLookupHoldsNothing) {
    {
        SCOPED_TRACE("the names resolve");
        auto stand = std::make_shared<NameLookupStand>();
        WebRTCPublisher::Settings settings;
        settings.hostNameLookup = NameLookupStand::lookup(stand);
        WebRTCBinClient client(io);
        connect(client, settings);
        client.onCandidate = [&](guint mline, std::string c) {
            ++clientCandidates;
            boost::asio::co_spawn(io, [&, mline, c = stand->hide(c)]() -> Task<void> {
                auto r = co_await publisher->addRemoteCandidate(c, std::nullopt, static_cast<std::int32_t>(mline));
                EXPECT_TRUE(r.ok());
            }, boost::asio::detached);
        };
        ASSERT_TRUE(negotiate(client).ok());
        ASSERT_TRUE(runUntil(io, [&] { return channelOpen; }));
        EXPECT_GT(stand->askedCount(), 0u);
        closeAndExpectPipelineFreed();
    }
    {
        SCOPED_TRACE("no lookup answers");
        auto stand = std::make_shared<NameLookupStand>();
        stand->answer = false;
        WebRTCPublisher::Settings settings;
        settings.hostNameLookup = NameLookupStand::lookup(stand);
        WebRTCBinClient client(io);
        connect(client, settings);
        client.onCandidate = [&](guint mline, std::string c) {
            boost::asio::co_spawn(io, [&, mline, c = stand->hide(c)]() -> Task<void> {
                (void)co_await publisher->addRemoteCandidate(c, std::nullopt, static_cast<std::int32_t>(mline));
            }, boost::asio::detached);
        };
        // A name in the offer itself waits for its lookup in the same way.
        std::string offer = client.createOffer();
        const auto section = offer.find("a=mid:");
        ASSERT_NE(section, std::string::npos);
        offer.insert(section, "a=candidate:1 1 UDP 2122260223 " + stand->nameFor("127.0.0.1") + " 9 typ host\r\n");
        std::optional<Result<void, WebRTCPublisherError>> accepted;
        boost::asio::co_spawn(io, [&]() -> Task<void> { accepted = co_await publisher->acceptRemoteOffer(offer); },
                              boost::asio::detached);
        ASSERT_TRUE(runUntil(io, [&] { return accepted.has_value(); }));
        ASSERT_TRUE(accepted->ok()) << accepted->error().description();
        ASSERT_TRUE(runUntil(io, [&] { return stand->askedCount() > 0; }));
        // The client's checks still show its address to ICE.
        EXPECT_TRUE(runUntil(io, [&] { return channelOpen; }));
        closeAndExpectPipelineFreed();
        stand->release();
    }
}

// Counts GLib's criticals (a check in GStreamer or GLib that failed) while it lives.
struct GLibComplaints {
    static inline std::atomic<int> count{0};
    static inline std::mutex mutex;
    static inline std::string first;
    GLibComplaints() {
        count = 0;
        first.clear();
        previous_ = g_log_set_default_handler(
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
                if (!(level & G_LOG_LEVEL_CRITICAL)) return;
                std::lock_guard lock(mutex);
                if (count++ == 0) first = std::string(domain ? domain : "") + ": " + (message ? message : "");
            },
            nullptr);
    }
    ~GLibComplaints() { g_log_set_default_handler(previous_, nullptr); }
    GLogFunc previous_;
};

// Holds the answering side's webrtcbin thread, once, from the moment it hands a message of the
// client's to its data channel (any channel object but `spare`'s) until that webrtcbin has marked
// itself closed (it says so when a task reaches it afterwards), or at most `limit`: as a loaded
// machine may keep the thread from running. The hold is a source of its own on that thread's main
// context, outside webrtcbin's tasks, so it does not keep webrtcbin's lock and the stop goes on
// meanwhile. Also counts what GStreamer's channel objects other than `spare`'s log while counting.
class WebrtcbinThreadBusy {
public:
    WebrtcbinThreadBusy(GstWebRTCDataChannel* spare, std::chrono::milliseconds limit)
        : state_(std::make_shared<State>()) {
        state_->spare = spare;
        state_->limit = limit;
        gst_debug_set_active(TRUE);
        gst_debug_set_threshold_for_name("webrtcdatachannel", GST_LEVEL_LOG);
        gst_debug_set_threshold_for_name("webrtcbin", GST_LEVEL_DEBUG);
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(&WebrtcbinThreadBusy::log, state_.get(), nullptr);
    }
    ~WebrtcbinThreadBusy() {
        gst_debug_remove_log_function(&WebrtcbinThreadBusy::log);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
        gst_debug_unset_threshold_for_name("webrtcdatachannel");
        gst_debug_unset_threshold_for_name("webrtcbin");
    }
    void arm() { state_->armed = true; }
    bool held() const { return state_->held; }
    bool sawClosed() const { return state_->closedSeen; }
    // What the host's channel objects log from now on (a send that reached them logs).
    void countChannelLogs() { state_->counting = true; }
    int channelLogs() const { return state_->channelLogs; }

private:
    struct State : std::enable_shared_from_this<State> {
        GstWebRTCDataChannel* spare = nullptr;
        std::chrono::milliseconds limit{0};
        std::atomic<bool> armed{false}, held{false}, closedSeen{false}, counting{false};
        std::atomic<int> channelLogs{0};
    };
    static void log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                    GObject* object, GstDebugMessage* message, gpointer data) {
        auto* state = static_cast<State*>(data);
        const std::string_view name = gst_debug_category_get_name(category);
        const gchar* text = gst_debug_message_get(message);
        if (!text) return;
        if (name == "webrtcbin") {
            if (object && GST_IS_OBJECT(object) &&
                std::string_view(GST_OBJECT_NAME(object)) != "client-webrtc" &&
                std::string_view(text).find("Peerconnection is closed") != std::string_view::npos)
                state->closedSeen = true;
            return;
        }
        if (name != "webrtcdatachannel" || object == G_OBJECT(state->spare)) return;
        if (state->counting) ++state->channelLogs;
        if (std::string_view(text).rfind("Have data", 0) != 0 || !state->armed.exchange(false)) return;
        // Here webrtcbin's thread runs one of webrtcbin's tasks: the hold goes after it, first.
        GSource* current = g_main_current_source();
        if (!current) return;
        GSource* hold = g_idle_source_new();
        g_source_set_priority(hold, G_PRIORITY_HIGH);
        g_source_set_callback(hold, &WebrtcbinThreadBusy::holdThread,
                              new std::shared_ptr<State>(state->shared_from_this()),
                              [](gpointer kept) { delete static_cast<std::shared_ptr<State>*>(kept); });
        g_source_attach(hold, g_source_get_context(current));
        g_source_unref(hold);
    }
    static gboolean holdThread(gpointer data) {
        auto& state = *static_cast<std::shared_ptr<State>*>(data);
        state->held = true;
        const auto until = std::chrono::steady_clock::now() + state->limit;
        while (!state->closedSeen && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return G_SOURCE_REMOVE;
    }
    // Shared with the hold, which ends within `limit`.
    std::shared_ptr<State> state_;
};

// A session's bulk data is sent from threads of its own (the file reads, the AI fetches), which go
// on sending while the session ends. Stopping the pipeline resets the channel's stream, and the
// channel object hands its closing to webrtcbin's own thread; when that thread is busy meanwhile
// (a loaded machine), webrtcbin closes first and drops the task, and the channel object, which the
// wrapper holds beyond its webrtcbin, reads "open" for ever. Every send through it then fails in
// GStreamer, which hands the channel's closing to its webrtcbin through a plain pointer: memory
// the heap has given back (GLib's check of the instance fails, where the heap has not handed the
// block on already). The connection's close refuses every send from its start (a send under way is
// waited for), so nothing reaches webrtcbin through the channel once the pipeline stops.
TEST_F(WebRTCLoopback, SendsRacingTheCloseNeverReachTheFreedWebrtcbin) {
    WebRTCBinClient client(io);
    connect(client);
    ASSERT_TRUE(negotiate(client).ok());
    ASSERT_TRUE(runUntil(io, [&] { return channelOpen; }));
    GLibComplaints complaints;
    WebrtcbinThreadBusy webrtcbinThread(client.channel(), std::chrono::seconds(3));
    ControlMessage::CursorHint hint;
    hint.x = 0.5;
    hint.y = 0.5;
    hint.visible = true;
    const ControlMessage message(hint);
    auto sender = publisher;  // as the session's read loop holds it
    std::atomic<bool> closing{false}, stop{false};
    std::atomic<long> sent{0}, tries{0};
    std::thread reads([&] {
        while (!stop) {
            // While the connection is open, no further ahead of the client than a few messages:
            // what waits in the channel stays small.
            if (!closing) {
                std::size_t arrived = 0;
                {
                    std::lock_guard lock(client.mutex);
                    arrived = client.messages.size();
                }
                if (sent > static_cast<long>(arrived) + 8) {
                    std::this_thread::yield();
                    continue;
                }
            }
            if (sender->sendControl(message)) ++sent;
            ++tries;
        }
    });
    ASSERT_TRUE(runUntil(io, [&] { return sent > 50; }));
    webrtcbinThread.arm();
    // The host's webrtcbin thread hands the client's message over, and is held after that.
    client.send(*ControlWireCodec::encodeControl(message));
    ASSERT_TRUE(runUntil(
        io, [&] { return webrtcbinThread.held(); }, std::chrono::seconds(10)));
    closing = true;
    publisher->pc()->close();
    const bool gone = runUntil(
        io, [] { return liveWebRTCPipelines() == 0; }, std::chrono::seconds(15));
    // Sends onto the closed connection for a moment, as a read loop that has not heard of the end.
    webrtcbinThread.countChannelLogs();
    const long sentBefore = sent, triedBefore = tries;
    (void)runUntil(
        io, [&] { return tries > triedBefore + 1000; }, std::chrono::seconds(5));
    const long triedAfter = tries - triedBefore;
    stop = true;
    reads.join();
    ASSERT_TRUE(gone) << liveWebRTCPipelines() << " pipeline(s) still alive";
    EXPECT_GT(triedAfter, 1000);
    SCOPED_TRACE(webrtcbinThread.sawClosed() ? "webrtcbin closed while its thread was held"
                                             : "the hold ended before webrtcbin closed");
    EXPECT_EQ(sent, sentBefore) << "sends went through after the connection was freed";
    EXPECT_EQ(webrtcbinThread.channelLogs(), 0)
        << "sends after the connection was freed reached GStreamer's channel object";
    EXPECT_EQ(GLibComplaints::count, 0) << GLibComplaints::first;
}

// The channel's low-water notice runs on webrtcbin's own thread, inside one of webrtcbin's tasks
// (its lock held), and holds the publisher for the call. When the session lets go of the publisher
// meanwhile, that hold is the last: ending the publisher there would close its connection on the
// very thread whose end the close's stop waits for, under the lock a send on another thread may
// need. However it is let go, the publisher ends on its executor, and a sender that goes on sending
// until the publisher is gone (as a session's file reads do) is not held by its end.
TEST_F(WebRTCLoopback, APublisherLetGoDuringTheLowWaterNoticeEndsOnItsExecutor) {
    WebRTCBinClient client(io);
    connect(client);
    ASSERT_TRUE(negotiate(client).ok());
    ASSERT_TRUE(runUntil(io, [&] { return channelOpen; }));

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool noticed = false;       // the listener runs, on webrtcbin's thread
        std::thread::id noticedOn;
        bool letGo = false;         // the test's thread has let go of the publisher
        bool senderPaused = false;  // the sender holds no reference, between two sends
        bool senderGoesOn = false;  // the publisher is gone: the sender tries again
        bool heldTooLong = false;   // the listener's wait for them ran out
        bool ended = false;         // the publisher's last member has gone
        std::thread::id endedOn;
        std::string endedOnName;
    };
    auto shared = std::make_shared<Shared>();
    // Lives as long as the publisher's listeners do: says on which thread the publisher ended.
    struct EndWitness {
        explicit EndWitness(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
        EndWitness(const EndWitness&) = delete;
        EndWitness& operator=(const EndWitness&) = delete;
        std::shared_ptr<Shared> shared;
        ~EndWitness() {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(shared->mutex);
            shared->ended = true;
            shared->endedOn = std::this_thread::get_id();
            shared->endedOnName = name;
            shared->changed.notify_all();
        }
    };
    // The first notice holds webrtcbin's thread until the test and the sender have let go of the
    // publisher and the executor has finished what it held it for (or a bound passes), so that the
    // notice's own hold is the last.
    std::weak_ptr<WebRTCPublisher> weak = publisher;
    publisher->addBulkRoomListener([shared, weak, witness = std::make_shared<EndWitness>(shared)] {
        std::unique_lock lock(shared->mutex);
        if (std::exchange(shared->noticed, true)) return;
        shared->noticedOn = std::this_thread::get_id();
        shared->changed.notify_all();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(shared->letGo && shared->senderPaused && weak.use_count() == 1))
            if (shared->changed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 1ms)) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= until) {
                shared->heldTooLong = true;
                break;
            }
    });

    ControlMessage::CursorHint hint;
    hint.x = 0.5;
    hint.y = 0.5;
    hint.visible = true;
    const ControlMessage small(hint);
    std::atomic<long> sent{0};
    std::atomic<bool> senderEnded{false};
    std::thread sender([&, shared] {
        for (;;) {
            {
                std::unique_lock lock(shared->mutex);
                if (shared->letGo && !shared->senderGoesOn) {
                    shared->senderPaused = true;
                    shared->changed.notify_all();
                    shared->changed.wait(lock, [&] { return shared->senderGoesOn; });
                }
            }
            if (weak.expired()) break;
            std::size_t arrived = 0;
            {
                std::lock_guard lock(client.mutex);
                arrived = client.messages.size();
            }
            if (sent > static_cast<long>(arrived) + 8) {  // no further ahead of the client than that
                std::this_thread::yield();
                continue;
            }
            auto p = weak.lock();
            if (!p) break;
            if (p->sendControl(small)) ++sent;
        }
        senderEnded = true;
    });

    ASSERT_TRUE(runUntil(io, [&] { return sent > 0; }));
    // A burst well above the low-water mark: the channel drains below it and says so.
    ControlMessage::Clipboard clip;
    clip.mime = "text/plain";
    clip.base64 = std::string(32 * 1024, 'A');
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(publisher->sendControl(ControlMessage(clip)));
    const bool noticed = runUntil(io, [&] {
        std::lock_guard lock(shared->mutex);
        return shared->noticed;
    });
    EXPECT_TRUE(noticed) << "the channel never said it drained";

    publisher.reset();
    {
        std::lock_guard lock(shared->mutex);
        shared->letGo = true;
        shared->changed.notify_all();
    }
    const bool ended = runUntil(
        io,
        [&] {
            std::lock_guard lock(shared->mutex);
            return shared->ended;
        },
        std::chrono::seconds(20));
    {
        std::lock_guard lock(shared->mutex);
        shared->senderGoesOn = true;
        shared->changed.notify_all();
    }
    sender.join();
    ASSERT_TRUE(ended) << "the publisher never ended";
    EXPECT_TRUE(senderEnded);
    {
        std::lock_guard lock(shared->mutex);
        // A send that asks webrtcbin for anything waits for the lock its thread holds here.
        EXPECT_FALSE(shared->heldTooLong) << "the sender's send did not return while webrtcbin's thread was in the notice";
        EXPECT_EQ(shared->endedOn, std::this_thread::get_id())
            << "the publisher ended on thread '" << shared->endedOnName << "', not on its executor";
    }
    EXPECT_TRUE(runUntil(io, [] { return liveWebRTCPipelines() == 0; }, std::chrono::seconds(10)))
        << liveWebRTCPipelines() << " pipeline(s) still alive";
}

// The direction attribute of each m-section of an SDP, in order ("" when it has none).
std::vector<std::pair<std::string, std::string>> sectionDirections(const std::string& sdp) {
    GstSDPMessage* msg = nullptr;
    EXPECT_EQ(gst_sdp_message_new_from_text(sdp.c_str(), &msg), GST_SDP_OK);
    std::vector<std::pair<std::string, std::string>> out;
    for (guint i = 0; msg && i < gst_sdp_message_medias_len(msg); ++i) {
        const GstSDPMedia* m = gst_sdp_message_get_media(msg, i);
        std::string direction;
        for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"})
            if (gst_sdp_media_get_attribute_val(m, d)) direction = d;
        out.emplace_back(gst_sdp_media_get_media(m), direction);
    }
    if (msg) gst_sdp_message_free(msg);
    return out;
}

TEST_F(WebRTCLoopback, AudioIsAnsweredBothWaysAndASecondOfferIsNegotiatedAfresh) {
    WebRTCBinClient client(io);
    connect(client);

    // First offer: video and the control channel.
    auto first = negotiate(client);
    ASSERT_TRUE(first.ok()) << first.error().description();
    using Sections = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sectionDirections(answer), (Sections{{"video", "sendonly"}, {"application", ""}})) << answer;
    ASSERT_TRUE(runUntil(io, [&] { return channelOpen; }));

    // The client adds its microphone and offers again: the answer follows the new offer, with the
    // audio section sending and receiving, on the same connection.
    client.addAudioTransceiver();
    answer.clear();
    auto second = negotiate(client);
    ASSERT_TRUE(second.ok()) << second.error().description();
    EXPECT_EQ(sectionDirections(answer),
              (Sections{{"video", "sendonly"}, {"application", ""}, {"audio", "sendrecv"}})) << answer;
    EXPECT_NE(answer.find("a=rtpmap:109 OPUS/48000"), std::string::npos) << answer;
    std::vector<rtc::MediaType> kinds;
    for (auto& t : publisher->pc()->transceivers()) kinds.push_back(t->mediaType());
    EXPECT_EQ(kinds, (std::vector{rtc::MediaType::video, rtc::MediaType::data, rtc::MediaType::audio}));

    ControlMessage::QualityMode quality;
    quality.mode = ControlMessage::QualityMode::Mode::low;
    client.send(*ControlWireCodec::encodeControl(ControlMessage(quality)));
    ASSERT_TRUE(runUntil(io, [&] { return !controls.empty(); }));
    EXPECT_TRUE(controls[0].as<ControlMessage::QualityMode>());
    closeAndExpectPipelineFreed();
}

// The encoder is made with the publisher and opens on the first captured frame, before any offer;
// the answer links it. On a still picture (one captured frame, repeats far off), the client's
// request for a key frame is answered at once by the picture sent again as a key frame, and each
// of those key frames arrives as one access unit that holds the picture.
TEST_F(WebRTCLoopback, AStillPictureIsSentAgainAsAKeyFrameWhenTheClientAsksForOne) {
    std::mutex logMutex;  // GStreamer's threads log too
    std::vector<std::string> logs;
    Logger::setSinkForTesting([&](const LogRecord& r) {
        std::lock_guard lock(logMutex);
        logs.push_back(r.message);
    });
    struct SinkReset {
        ~SinkReset() { Logger::setSinkForTesting({}); }
    } sinkReset;  // also when an assertion ends the test early
    WebRTCBinClient client(io, true);
    WebRTCPublisher::Settings settings;
    settings.stillFrameRepeat = std::chrono::hours(1);
    connect(client, settings);
    auto encoderMade = [&] {
        std::lock_guard lock(logMutex);
        return std::any_of(logs.begin(), logs.end(), [](const std::string& l) { return l.find("encoder created:") != std::string::npos; });
    };
    EXPECT_TRUE(encoderMade()) << "the encoder is made with the publisher";
    publisher->ingestPixelBuffer(std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(320, 240, 200, 40, 40)), 0);

    auto accepted = negotiate(client);
    ASSERT_TRUE(accepted.ok()) << accepted.error().description();
    // The picture sent again at the connection is a key frame.
    ASSERT_TRUE(runUntil(io, [&] { return client.keyFrames >= 1; })) << "decoded " << client.decodedFrames;
    EXPECT_EQ(client.frameWidth, 320);

    for (int request = 1; request <= 2; ++request) {
        const int keyFramesBefore = client.keyFrames;
        ASSERT_TRUE(client.askForKeyFrame());
        ASSERT_TRUE(runUntil(io, [&] { return client.keyFrames > keyFramesBefore; }))
            << "request " << request << ": no key frame; " << client.decodedFrames << " frames decoded";
    }
    EXPECT_EQ(publisher->publishedFrameCount(), 1);  // nothing new was captured
    EXPECT_EQ(client.accessUnitsWithoutPicture, 0) << "of " << client.accessUnits << " access units";
    closeAndExpectPipelineFreed();
}

}  // namespace
}  // namespace zorv
