#pragma once
// The host runtime with screen sessions on virtual time: scripted capture pipelines, the real
// publisher over a scripted media stack, permissions, a display-wake fake and a display layout.
// The runtime is online as device "D1" on a connected signaling channel; the account lists the
// clients "C1" and "C2" as trusted.

#include "AppStateFixture.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "support/session/FakeSessionMedia.hpp"
#include "support/webrtc/FakeRtc.hpp"

namespace zorv::testing {

inline const std::string kOfferSdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:0\r\na=rtpmap:102 H264/90000\r\n";

class SessionTest : public AppStateTest {
protected:
    void SetUp() override {
        AppStateTest::SetUp();
        // The offer handler and the audio sink log under their own categories.
        Logger::setSinkForTesting([this](const LogRecord& r) {
            std::lock_guard lock(logMutex);
            logs.push_back(r.message);
        });
        media.permissions = permissions;
        media.displayWake = wake;
        media.displayLayout = layout;
        media.stun = IceServerSpec::stun("stun:127.0.0.1:3478");
        media.capturableDisplayIDs = [this](DisplayId) { return capturable; };
        media.makePipeline = [this](const std::filesystem::path& dir) {
            FakeCapturePipeline::Script script;
            if (!scripts.empty()) {
                script = scripts.front();
                scripts.erase(scripts.begin());
            }
            auto p = std::make_shared<FakeCapturePipeline>(script, clock, dir);
            pipelines.push_back(p);
            return p;
        };
        media.makePublisher = [this](std::vector<IceServerSpec> servers, bool relayOnly, std::string sid, std::string reporter,
                                     std::function<void(const EncoderFallbackEvent&)> onFallback) {
            iceServers = servers;
            publisherRelayOnly = relayOnly;
            publisherReporter = reporter;
            auto factory = std::make_shared<rtcfake::FakeFactory>();
            if (offerFails) factory->pc->remoteError = rtc::Error{"bad offer"};
            factories.push_back(factory);
            WebRTCPublisher::Settings settings;
            settings.encoderFactory = std::make_shared<rtcfake::NoEncoders>();
            settings.makeFactory = [factory](std::shared_ptr<rtc::VideoEncoderFactory>) { return factory; };
            return WebRTCPublisher::create(io.get_executor(), {}, relayOnly, sid, reporter, std::move(onFallback), settings);
        };
        services.zorvAITunnelHost = tunnel;
        backend->devices = std::vector<Device>{makeTestDevice("D1", "Host"), makeTestDevice("C1", "Phone"),
                                               makeTestDevice("C2", "Tablet")};
        backend->turn = TurnCredentials{{"turn:127.0.0.1:3478"}, "u", "p", {}};
    }

    // Online and connected as D1.
    void start() {
        makeOnline();
        connect();
    }

    static SignalingMessage::PairRequest pairRequest(std::string sid, std::string from = "C1") {
        SignalingMessage::PairRequest r;
        r.sessionId = std::move(sid);
        r.fromDeviceId = std::move(from);
        r.toDeviceId = "D1";
        r.requestedWidth = 2560;
        r.requestedHeight = 1600;
        r.requestedScale = 2;
        r.clientNonce = "n";
        return r;
    }
    void deliver(const SignalingMessage& message) {
        sockets.back()->deliver(SignalSocketMessage::data(*encodeSignalingMessage(message)));
        run();
    }
    void request(std::string sid, std::string from = "C1") {
        requesters[sid] = from;
        deliver(SignalingMessage::pairRequest(pairRequest(std::move(sid), std::move(from))));
    }
    // The device that asked for the session (C1 when unknown): the sender the service names.
    std::string requesterOf(const std::string& sid) const {
        auto it = requesters.find(sid);
        return it == requesters.end() ? "C1" : it->second;
    }
    void endSession(std::string sid, std::optional<std::string> from = std::nullopt) {
        if (!from) from = requesterOf(sid);
        deliver(SignalingMessage::endSession({std::move(sid), "D1", std::nullopt, from}));
    }
    void offer(std::string sid, std::optional<std::string> from = std::nullopt) {
        if (!from) from = requesterOf(sid);
        deliver(SignalingMessage::iceOffer({std::move(sid), "D1", kOfferSdp, "offer", from}));
    }
    void candidate(std::string sid, std::string line, std::optional<std::string> from = std::nullopt) {
        if (!from) from = requesterOf(sid);
        deliver(
            SignalingMessage::iceCandidate({std::move(sid), "D1", std::move(line), "0", std::nullopt, from}));
    }

    // Everything the host sent on signaling since the channel connected (hello excluded).
    std::vector<SignalingMessage> sent() const {
        std::vector<SignalingMessage> out;
        for (const auto& m : sockets.back()->sent) {
            auto decoded = decodeSignalingMessage(std::string_view(m.bytes));
            if (decoded && decoded->kind() != SignalingMessage::Case::hello) out.push_back(*decoded);
        }
        return out;
    }
    std::vector<SignalingMessage::PairAck> pairAcks() const {
        std::vector<SignalingMessage::PairAck> out;
        for (const auto& m : sent())
            if (auto a = m.get<SignalingMessage::Case::pairAck>()) out.push_back(*a);
        return out;
    }
    std::vector<SignalingMessage::EndSession> endSessions() const {
        std::vector<SignalingMessage::EndSession> out;
        for (const auto& m : sent())
            if (auto e = m.get<SignalingMessage::Case::endSession>()) out.push_back(*e);
        return out;
    }
    std::size_t countSent(SignalingMessage::Case kind) const {
        std::size_t n = 0;
        for (const auto& m : sent()) n += m.kind() == kind;
        return n;
    }
    rtcfake::FakePeerConnection& pc() { return *factories.back()->pc; }
    void connectionState(rtc::PeerConnectionState s) {
        pc().observer.lock()->onConnectionStateChange(s);
        run();
    }
    std::shared_ptr<rtcfake::FakeChannel> openChannel() {
        auto ch = std::make_shared<rtcfake::FakeChannel>();
        ch->current = rtc::DataChannelState::open;
        pc().observer.lock()->onDataChannel(ch);
        run();
        return ch;
    }
    // A session of this request with its offer answered and the client's data channel open.
    void liveSession(const SignalingMessage::PairRequest& request) {
        if (!state) start();
        requesters[request.sessionId] = request.fromDeviceId;
        deliver(SignalingMessage::pairRequest(request));
        offer(request.sessionId);
        channel = openChannel();
        mark = channel->sent.size();
    }
    // One message from the client on the open channel.
    void send(const ControlMessage& message) {
        channel->receive(*ControlWireCodec::encodeControl(message));
        run();
    }
    // What the host sent on the channel since the last call, decoded.
    std::vector<ControlWireEvent> events() {
        std::vector<ControlWireEvent> out;
        for (; mark < channel->sent.size(); ++mark) {
            auto decoded = ControlWireCodec::decode(std::string_view(channel->sent[mark].first));
            if (decoded.ok()) out.push_back(decoded.value());
        }
        return out;
    }

    // The host is idle: nothing of a session is left in it.
    void expectIdle() {
        EXPECT_FALSE(state->currentSessionId());
        EXPECT_FALSE(state->currentPeerDeviceId());
        EXPECT_FALSE(state->streamingPeer());
        EXPECT_FALSE(state->publisher());
        EXPECT_FALSE(state->pipeline());
        EXPECT_FALSE(state->hasClipboardBridge());
        EXPECT_FALSE(state->hasFileSender());
        EXPECT_FALSE(state->hasSessionStartupTeardownTask());
        EXPECT_FALSE(state->hasSessionDisconnectTeardownTask());
        EXPECT_EQ(state->displayWakeAssertion(), 0u);
        EXPECT_EQ(wake->held(), 0u);
        for (auto& p : pipelines) EXPECT_GE(p->stops, 1) << "a pipeline was left running";
    }

    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeDisplayWake> wake = std::make_shared<FakeDisplayWake>();
    std::shared_ptr<FakeLayout> layout = std::make_shared<FakeLayout>();
    std::shared_ptr<FakeTunnel> tunnel = std::make_shared<FakeTunnel>(io.get_executor());
    std::vector<FakeCapturePipeline::Script> scripts;  // one per pipeline made, in order; then the default
    std::vector<std::shared_ptr<FakeCapturePipeline>> pipelines;
    std::map<std::string, std::string> requesters;  // session id to the device that asked for it
    std::vector<std::shared_ptr<rtcfake::FakeFactory>> factories;
    std::vector<DisplayId> capturable;
    std::vector<IceServerSpec> iceServers;
    bool publisherRelayOnly = false;
    bool offerFails = false;
    std::string publisherReporter;
    std::shared_ptr<rtcfake::FakeChannel> channel;
    std::size_t mark = 0;
};

}  // namespace zorv::testing
