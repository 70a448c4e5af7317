#pragma once
// A scripted media stack under the WebRTC publisher: a peer connection that records what it was
// asked and answers at once (or with a scripted error), a data channel the test opens, closes and
// feeds, senders, transceivers, tracks and a factory that hands them out. Single-threaded: the test
// drives everything on its io_context.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv::rtcfake {

struct FakeChannel final : rtc::DataChannel {
    std::string name = "control";
    rtc::DataChannelState current = rtc::DataChannelState::connecting;
    std::weak_ptr<rtc::DataChannelObserver> observer;
    std::vector<std::pair<std::string, bool>> sent;
    bool accept = true;
    std::uint64_t buffered = 0;  // what bufferedAmount() says
    std::uint64_t lowThreshold = 0;
    std::uint64_t maxMessage = kDefaultMaxMessageSize;
    bool buffersWhatItSends = false;  // each send adds to bufferedAmount() until drainsTo()
    std::string label() const override { return name; }
    rtc::DataChannelState state() const override { return current; }
    void setObserver(std::weak_ptr<rtc::DataChannelObserver> o) override { observer = std::move(o); }
    bool send(std::span<const std::uint8_t> bytes, bool binary) override {
        if (!accept) return false;
        sent.emplace_back(std::string(bytes.begin(), bytes.end()), binary);
        if (buffersWhatItSends) buffered += bytes.size();
        return true;
    }
    std::uint64_t bufferedAmount() const override { return buffered; }
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override { lowThreshold = bytes; }
    std::uint64_t maxMessageSize() const override { return maxMessage; }
    // The channel drains to `amount`, telling the observer when it falls below the threshold.
    void drainsTo(std::uint64_t amount) {
        const bool crossed = buffered >= lowThreshold && amount < lowThreshold;
        buffered = amount;
        if (auto o = observer.lock(); o && crossed) o->onBufferedAmountLow();
    }
    void becomes(rtc::DataChannelState s) {
        current = s;
        if (auto o = observer.lock()) o->onStateChange(s);
    }
    void receive(const std::string& bytes, bool binary = true) {
        if (auto o = observer.lock()) o->onMessage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), binary);
    }
};

struct FakeSender final : rtc::RtpSender {
    std::shared_ptr<rtc::MediaTrack> current;
    rtc::RtpParameters params{{rtc::RtpEncodingParameters{}, rtc::RtpEncodingParameters{}}, rtc::DegradationPreference::balanced};
    int writes = 0;
    std::shared_ptr<rtc::MediaTrack> track() const override { return current; }
    void setTrack(std::shared_ptr<rtc::MediaTrack> t) override { current = std::move(t); }
    rtc::RtpParameters parameters() const override { return params; }
    bool setParameters(const rtc::RtpParameters& p) override {
        params = p;
        ++writes;
        return true;
    }
};

struct FakeTransceiver final : rtc::RtpTransceiver {
    rtc::MediaType type;
    std::shared_ptr<FakeSender> s = std::make_shared<FakeSender>();
    std::optional<rtc::TransceiverDirection> direction;
    explicit FakeTransceiver(rtc::MediaType t) : type(t) {}
    rtc::MediaType mediaType() const override { return type; }
    std::optional<std::string> mid() const override { return std::nullopt; }
    std::shared_ptr<rtc::RtpSender> sender() override { return s; }
    bool setDirection(rtc::TransceiverDirection d) override {
        direction = d;
        return true;
    }
};

struct FakePeerConnection final : rtc::PeerConnection {
    std::weak_ptr<rtc::PeerConnectionObserver> observer;
    std::vector<std::shared_ptr<FakeTransceiver>> list;
    std::vector<std::string> calls;  // in order: "remote", "candidate:<line>", "answer", "local"
    std::optional<rtc::Error> remoteError;
    enum class AnswerMode { answer, error, nothing } answerMode = AnswerMode::answer;
    bool closed = false;
    bool preparesVideo = false;  // makes the encoder ahead of the offer, as webrtcbin's does

    void setObserver(std::weak_ptr<rtc::PeerConnectionObserver> o) override { observer = std::move(o); }
    void setRemoteDescription(const rtc::SessionDescription& d, DoneCallback done) override {
        calls.push_back("remote");
        if (remoteError) return done(remoteError);
        list.clear();
        if (d.sdp.find("m=audio") != std::string::npos) list.push_back(std::make_shared<FakeTransceiver>(rtc::MediaType::audio));
        if (d.sdp.find("m=video") != std::string::npos) list.push_back(std::make_shared<FakeTransceiver>(rtc::MediaType::video));
        list.push_back(std::make_shared<FakeTransceiver>(rtc::MediaType::data));
        done(std::nullopt);
    }
    void createAnswer(DescriptionCallback done) override {
        calls.push_back("answer");
        if (answerMode == AnswerMode::error) return done(std::nullopt, rtc::Error{"no codecs in common"});
        if (answerMode == AnswerMode::nothing) return done(std::nullopt, std::nullopt);
        done(rtc::SessionDescription{rtc::SdpType::answer, "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=sendonly\r\n"}, std::nullopt);
    }
    void setLocalDescription(const rtc::SessionDescription&, DoneCallback done) override {
        calls.push_back("local");
        done(std::nullopt);
    }
    void addIceCandidate(const rtc::IceCandidate& c, DoneCallback done) override {
        calls.push_back("candidate:" + c.sdp);
        done(c.sdp.find("bad") != std::string::npos ? std::optional<rtc::Error>(rtc::Error{"refused"}) : std::nullopt);
    }
    std::vector<std::shared_ptr<rtc::RtpTransceiver>> transceivers() override { return {list.begin(), list.end()}; }
    std::vector<std::shared_ptr<rtc::RtpSender>> senders() override {
        std::vector<std::shared_ptr<rtc::RtpSender>> out;
        for (auto& t : list)
            if (t->type != rtc::MediaType::data) out.push_back(t->s);
        return out;
    }
    bool prepareVideo(std::shared_ptr<rtc::MediaTrack>) override { return preparesVideo; }
    // How long the peer has been silent, as the test says (nothing: the stack cannot tell).
    std::function<std::optional<std::chrono::milliseconds>()> silenceNow;
    std::optional<std::chrono::milliseconds> silence() const override {
        return silenceNow ? silenceNow() : std::nullopt;
    }
    void close() override { closed = true; }
};

struct FakeSource final : rtc::VideoSource {
    std::vector<std::tuple<int, int, int>> adapts;
    std::vector<rtc::VideoFrame> frames;
    void adaptOutputFormat(int w, int h, int fps) override { adapts.emplace_back(w, h, fps); }
    void captureFrame(const rtc::VideoFrame& f) override { frames.push_back(f); }
};

struct FakeTrack final : rtc::MediaTrack {
    std::string id, k;
    bool enabled = true;
    FakeTrack(std::string i, std::string kind) : id(std::move(i)), k(std::move(kind)) {}
    std::string trackId() const override { return id; }
    std::string kind() const override { return k; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool e) override { enabled = e; }
};

struct FakeFactory final : rtc::PeerConnectionFactory {
    std::shared_ptr<FakePeerConnection> pc = std::make_shared<FakePeerConnection>();
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::optional<rtc::Configuration> config;
    std::shared_ptr<rtc::VideoSource> createVideoSource() override { return source; }
    std::shared_ptr<rtc::MediaTrack> createVideoTrack(std::shared_ptr<rtc::VideoSource>, const std::string& id) override {
        return std::make_shared<FakeTrack>(id, "video");
    }
    std::shared_ptr<rtc::MediaTrack> createAudioTrack(const std::string& id) override { return std::make_shared<FakeTrack>(id, "audio"); }
    std::shared_ptr<rtc::PeerConnection> createPeerConnection(const rtc::Configuration& c) override {
        config = c;
        return pc;
    }
};

struct NoEncoders final : rtc::VideoEncoderFactory {
    std::optional<rtc::VideoEncoderSpec> createEncoder(const rtc::VideoCodecInfo&) override { return std::nullopt; }
    std::vector<rtc::VideoCodecInfo> supportedCodecs() override { return {}; }
    std::unique_ptr<rtc::VideoEncoderSelector> encoderSelector() override { return nullptr; }
    bool queryCodecSupport(const rtc::VideoCodecInfo&, const std::optional<std::string>&) override { return false; }
};

}  // namespace zorv::rtcfake
