// The publisher's own rules against a scripted media stack: candidate queueing and the relay-only
// policy, the answer's tracks and directions, the control channel's framing choices and routing,
// frame counting and size announcements, and the quality modes.

#include "Zorv_Host/Media/WebRTCPublisher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cmath>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Platform/Clock.hpp"
#include "Zorv_Host/Media/BulkSendWindow.hpp"
#include "Zorv_Host/Media/EncoderTelemetry.hpp"
#include "support/webrtc/FakeRtc.hpp"

namespace zorv {
namespace {

using namespace rtcfake;

const std::string kOffer = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=recvonly\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
                           "a=mid:1\r\na=rtpmap:102 H264/90000\r\n";

class Publisher : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setSinkForTesting([this](const LogRecord& r) { logs.push_back(r.message); });
    }
    void TearDown() override { Logger::setSinkForTesting({}); }

    std::shared_ptr<WebRTCPublisher> make(bool relayOnly = false, std::optional<std::string> session = "S",
                                          std::optional<std::string> reporter = "D", WebRTCPublisher::Settings settings = {}) {
        settings.encoderFactory = std::make_shared<NoEncoders>();
        settings.makeFactory = [this](std::shared_ptr<rtc::VideoEncoderFactory> encoders) {
            usedEncoders = encoders;
            return factory;
        };
        auto p = WebRTCPublisher::create(io.get_executor(), {}, relayOnly, session, reporter, nullptr, settings);
        p->onLocalAnswer = [this](const std::string& sdp) { answers.push_back(sdp); };
        p->onLocalCandidate = [this](const std::string& c, const std::optional<std::string>&, std::optional<std::int32_t>) {
            localCandidates.push_back(c);
        };
        p->onControlMessage = [this](const ControlMessage& m) { controls.push_back(m); };
        p->onBinaryClipboard = [this](const std::string& mime, const std::string&) { clipboards.push_back(mime); };
        p->onDataChannelOpen = [this] { ++opens; };
        return p;
    }
    Result<void, WebRTCPublisherError> accept(WebRTCPublisher& p, std::string sdp = kOffer) {
        std::optional<Result<void, WebRTCPublisherError>> r;
        boost::asio::co_spawn(io, [&]() -> Task<void> { r = co_await p.acceptRemoteOffer(sdp); }, boost::asio::detached);
        io.restart();
        io.run();
        return *r;
    }
    Result<void, WebRTCPublisherError> candidate(WebRTCPublisher& p, std::string line) {
        std::optional<Result<void, WebRTCPublisherError>> r;
        boost::asio::co_spawn(io, [&]() -> Task<void> { r = co_await p.addRemoteCandidate(line, "0", 0); }, boost::asio::detached);
        io.restart();
        io.run();
        return *r;
    }
    // Each case on a fixture of its own: the still-picture repeat it starts waits an hour on `io`.
    void firstKeyFrameAtTheAnswer(bool preparedAhead) {
        factory->pc->preparesVideo = preparedAhead;
        WebRTCPublisher::Settings settings;
        settings.stillFrameRepeat = std::chrono::hours(1);
        auto p = make(false, "S", "D", settings);
        auto& source = *factory->source;
        p->ingestPixelBuffer(std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(64, 32, 0, 0, 0)), 0);
        ASSERT_TRUE(accept(*p).ok());
        ASSERT_EQ(source.frames.size(), 2u);
        EXPECT_TRUE(source.frames[1].keyFrame);
        EXPECT_EQ(source.frames[1].buffer, source.frames[0].buffer);
        factory->pc->observer.lock()->onConnectionStateChange(rtc::PeerConnectionState::connected);
        io.restart();
        io.poll();
        EXPECT_EQ(source.frames.size(), 2u) << "a frame encoded at the connection";
    }
    void settle() {
        io.restart();
        io.run();
    }
    std::shared_ptr<FakeChannel> openChannel(WebRTCPublisher&, rtc::DataChannelState state = rtc::DataChannelState::open) {
        auto ch = std::make_shared<FakeChannel>();
        ch->current = state;
        factory->pc->observer.lock()->onDataChannel(ch);
        settle();
        return ch;
    }
    bool logged(const std::string& text) const {
        for (auto& l : logs)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    static std::string json(const ControlMessage& m) { return *ControlWireCodec::encodeControl(m); }
    static ControlMessage caps(std::int64_t version) {
        ControlMessage::TransferCapabilities c;
        c.binaryFramingVersion = version;
        c.maxChunkBytes = 16000;
        c.supportsBase64Fallback = true;
        return ControlMessage(c);
    }
    static ControlMessage clipboard() {
        ControlMessage::Clipboard c;
        c.mime = "text/plain";
        c.base64 = "aGk=";
        return ControlMessage(c);
    }

    // A fresh publisher on virtual time whose open channel, to a peer that takes binary frames,
    // buffers what it is sent; `room` turns true at each word of room (and is true at first).
    struct BulkSender {
        std::shared_ptr<VirtualClock> clock;
        std::shared_ptr<WebRTCPublisher> p;
        std::shared_ptr<FakeChannel> ch;
        std::shared_ptr<bool> room;
    };
    BulkSender bulkSender() {
        factory = std::make_shared<FakeFactory>();
        BulkSender s{std::make_shared<VirtualClock>(), nullptr, nullptr, std::make_shared<bool>(true)};
        WebRTCPublisher::Settings settings;
        settings.clock = s.clock;
        s.p = make(false, "S", "D", settings);
        s.ch = openChannel(*s.p);
        s.ch->receive(json(caps(1)));
        settle();
        s.ch->buffersWhatItSends = true;
        s.p->addBulkRoomListener([room = s.room] { *room = true; });
        return s;
    }
    // Bulk chunks of 64000 bytes until the window refuses one.
    static void fillBulk(WebRTCPublisher& p) {
        const std::string chunk(64000, 'x');
        while (p.sendBulkChunk([&] { return std::optional<std::string>(chunk); }, clipboard)) {
        }
    }

    boost::asio::io_context io;
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<rtc::VideoEncoderFactory> usedEncoders;
    std::vector<std::string> logs, answers, localCandidates, clipboards;
    std::vector<ControlMessage> controls;
    int opens = 0;
};

TEST_F(Publisher, ConfiguresThePeerConnection) {
    auto p = make(true);
    ASSERT_TRUE(factory->config);
    EXPECT_EQ(factory->config->iceTransportPolicy, rtc::IceTransportPolicy::relay);
    EXPECT_EQ(factory->config->bundlePolicy, rtc::BundlePolicy::maxBundle);
    EXPECT_TRUE(factory->config->presumeWritableWhenFullyRelayed);
    EXPECT_TRUE(logged("configured relay-only ice transport"));
    EXPECT_TRUE(std::dynamic_pointer_cast<TelemetryVideoEncoderFactory>(usedEncoders));
    for (auto ids : {std::pair<std::optional<std::string>, std::optional<std::string>>{"S", std::nullopt}, {std::nullopt, "D"}}) {
        make(false, ids.first, ids.second);
        EXPECT_FALSE(std::dynamic_pointer_cast<TelemetryVideoEncoderFactory>(usedEncoders));
    }
}

TEST_F(Publisher, QueuedCandidatesGoInBeforeTheAnswer) {
    auto p = make();
    EXPECT_TRUE(candidate(*p, "candidate:1 1 udp 1 127.0.0.1 5000 typ host").ok());
    EXPECT_TRUE(candidate(*p, "candidate:2 1 udp 1 127.0.0.1 5001 typ host bad").ok());
    EXPECT_TRUE(logged("queued remote ice candidate until offer is applied (pending=2)"));
    EXPECT_TRUE(factory->pc->calls.empty());

    ASSERT_TRUE(accept(*p).ok());
    ASSERT_GE(factory->pc->calls.size(), 5u);
    EXPECT_EQ(factory->pc->calls[0], "remote");
    EXPECT_EQ(factory->pc->calls[1].rfind("candidate:candidate:1", 0), 0u);
    EXPECT_EQ(factory->pc->calls[2].rfind("candidate:candidate:2", 0), 0u);
    EXPECT_EQ(factory->pc->calls[3], "answer");
    EXPECT_EQ(factory->pc->calls[4], "local");
    EXPECT_TRUE(logged("failed to apply queued remote ice candidate: refused"));
    EXPECT_TRUE(logged("applied 1 queued remote ice candidates (failed=1)"));
    ASSERT_EQ(answers.size(), 1u);

    // Later candidates go straight in, and a refusal is the call's failure.
    EXPECT_TRUE(candidate(*p, "candidate:3 1 udp 1 127.0.0.1 5002 typ host").ok());
    EXPECT_EQ(factory->pc->calls.back().rfind("candidate:candidate:3", 0), 0u);
    EXPECT_FALSE(candidate(*p, "candidate:4 bad typ host").ok());
}

TEST_F(Publisher, AnswerAttachesTracksAndAppliesTheQualityMode) {
    auto p = make();
    ASSERT_TRUE(accept(*p).ok());
    auto& list = factory->pc->list;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->s->current->trackId(), "audio0");
    EXPECT_FALSE(list[0]->s->current->isEnabled());
    EXPECT_EQ(list[0]->direction, rtc::TransceiverDirection::sendRecv);
    EXPECT_EQ(list[1]->s->current->trackId(), "video0");
    EXPECT_EQ(list[1]->direction, rtc::TransceiverDirection::sendOnly);
    EXPECT_FALSE(list[2]->direction);
    for (auto& e : list[1]->s->params.encodings) EXPECT_EQ(e.maxBitrateBps, 50'000'000);
    EXPECT_EQ(list[1]->s->params.degradationPreference, rtc::DegradationPreference::balanced);
    EXPECT_TRUE(logged("local answer m-lines: m=video 9 UDP/TLS/RTP/SAVPF 102 | a=sendonly"));

    // The client's choice, re-applied by a renegotiated answer.
    p->setQualityMode(ControlMessage::QualityMode::Mode::low);
    p->applyQualityMode(p->qualityMode());
    p->setQualityMode(ControlMessage::QualityMode::Mode::high);
    p->applyQualityMode(p->qualityMode());
    EXPECT_EQ(list[1]->s->params.encodings[0].maxBitrateBps, 80'000'000);
    EXPECT_EQ(list[1]->s->params.degradationPreference, rtc::DegradationPreference::maintainResolution);
    ASSERT_TRUE(accept(*p).ok());
    EXPECT_EQ(factory->pc->list[1]->s->params.encodings[1].maxBitrateBps, 80'000'000);
    EXPECT_TRUE(logged("video send tuned: mode=high maxBitrate=80000000 degradation=2"));
}

TEST_F(Publisher, QualityModeTable) {
    using Mode = ControlMessage::QualityMode::Mode;
    struct Row { Mode mode; std::int64_t bps; rtc::DegradationPreference pref; int raw; };
    for (auto row : {Row{Mode::high, 80'000'000, rtc::DegradationPreference::maintainResolution, 2},
                     Row{Mode::low, 2'500'000, rtc::DegradationPreference::maintainFramerate, 1},
                     Row{Mode::adaptive, 50'000'000, rtc::DegradationPreference::balanced, 3}}) {
        EXPECT_EQ(WebRTCPublisher::maxBitrate(row.mode), row.bps);
        EXPECT_EQ(WebRTCPublisher::degradationPreference(row.mode), row.pref);
        EXPECT_EQ(static_cast<int>(row.pref), row.raw);
    }
    auto p = make();
    p->applyQualityMode(Mode::high);  // no answer yet: nothing happens, nothing is logged
    EXPECT_FALSE(logged("video send tuned"));
}

TEST_F(Publisher, NegotiationFailures) {
    auto p = make();
    factory->pc->remoteError = rtc::Error{"bad offer"};
    auto r = accept(*p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description(), "bad offer");
    EXPECT_TRUE(candidate(*p, "candidate:1 typ host").ok());  // still queued
    EXPECT_TRUE(logged("pending=1"));

    factory->pc->remoteError.reset();
    factory->pc->answerMode = FakePeerConnection::AnswerMode::nothing;
    r = accept(*p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), WebRTCPublisherError::sdpGenerationFailed());
    EXPECT_EQ(r.error().description(), "Failed to generate SDP");
    factory->pc->answerMode = FakePeerConnection::AnswerMode::error;
    EXPECT_EQ(accept(*p).error().description(), "no codecs in common");
    EXPECT_TRUE(answers.empty());
}

TEST_F(Publisher, RelayOnlyDropsOtherCandidatesBothWays) {
    auto p = make(true);
    ASSERT_TRUE(accept(*p).ok());
    const auto before = factory->pc->calls.size();
    struct Row { const char* line; bool passes; const char* type; };
    for (auto row : {Row{"candidate:1 1 udp 1 10.0.0.2 5000 typ host", false, "host"},
                     Row{"candidate:2 1 udp 1 1.2.3.4 5000 typ srflx raddr 0.0.0.0 rport 0", false, "srflx"},
                     Row{"candidate:3 1 udp 1 1.2.3.4 5000", false, "unknown"},
                     Row{"candidate:4 1 udp 1 1.2.3.4 5000 typ", false, "unknown"},
                     Row{"candidate:5 1 udp 1 1.2.3.4 5000 typ RELAY", true, nullptr}}) {
        SCOPED_TRACE(row.line);
        logs.clear();
        EXPECT_TRUE(candidate(*p, row.line).ok());
        if (row.type) {
            EXPECT_TRUE(logged(std::string("dropping remote non-relay ice candidate in relay-only mode (type=") + row.type + ")"));
        }
    }
    EXPECT_EQ(factory->pc->calls.size(), before + 1);

    auto observer = factory->pc->observer.lock();
    observer->onIceCandidate({"candidate:1 1 udp 1 10.0.0.2 5000 typ host", 0, "0"});
    observer->onIceCandidate({"candidate:2 1 udp 1 5.6.7.8 5000 typ relay", 0, "0"});
    settle();
    ASSERT_EQ(localCandidates.size(), 1u);
    EXPECT_NE(localCandidates[0].find("typ relay"), std::string::npos);
    EXPECT_TRUE(logged("suppressing local non-relay ice candidate in relay-only mode (type=host)"));

    auto open = make(false);
    factory->pc->observer.lock()->onIceCandidate({"candidate:1 1 udp 1 10.0.0.2 5000 typ host", 0, "0"});
    settle();
    EXPECT_EQ(localCandidates.size(), 2u);
}

TEST_F(Publisher, ChannelAnnouncesOnceAndChoosesFraming) {
    auto p = make();
    EXPECT_FALSE(p->sendControl(clipboard()));
    auto ch = openChannel(*p, rtc::DataChannelState::connecting);
    EXPECT_FALSE(p->sendControl(clipboard()));
    EXPECT_EQ(opens, 0);
    ch->becomes(rtc::DataChannelState::open);
    settle();
    ch->becomes(rtc::DataChannelState::open);  // webrtcbin may report the opening again
    settle();
    EXPECT_EQ(opens, 1);
    ASSERT_EQ(ch->sent.size(), 1u);
    EXPECT_EQ(ch->sent[0], std::pair(json(caps(1)), true));

    const std::string frame = *ControlWireCodec::encodeClipboard("text/plain", "hi");
    EXPECT_TRUE(p->sendChunk(frame, clipboard()));  // before the client's capabilities: JSON
    EXPECT_EQ(ch->sent.back().first, json(clipboard()));
    // Only the form sent is built.
    int framesBuilt = 0, twinsBuilt = 0;
    auto buildFrame = [&]() -> std::optional<std::string> {
        ++framesBuilt;
        return frame;
    };
    auto buildTwin = [&] {
        ++twinsBuilt;
        return clipboard();
    };
    EXPECT_TRUE(p->sendBuiltChunk(buildFrame, buildTwin));
    EXPECT_EQ(ch->sent.back().first, json(clipboard()));
    EXPECT_EQ(std::pair(framesBuilt, twinsBuilt), std::pair(0, 1));
    for (std::int64_t version : {2, 0}) {
        ch->receive(json(caps(version)));
        settle();
        EXPECT_TRUE(p->sendChunk(frame, clipboard()));
        EXPECT_EQ(ch->sent.back().first, json(clipboard())) << version;
    }
    ch->receive(json(caps(1)), false);  // a text buffer decodes the same way
    settle();
    EXPECT_TRUE(p->sendChunk(frame, clipboard()));
    EXPECT_EQ(ch->sent.back(), std::pair(frame, true));
    EXPECT_TRUE(p->sendBuiltChunk(buildFrame, buildTwin));
    EXPECT_EQ(ch->sent.back(), std::pair(frame, true));
    EXPECT_EQ(std::pair(framesBuilt, twinsBuilt), std::pair(1, 1));
    const auto count = ch->sent.size();
    EXPECT_FALSE(p->sendChunk(std::nullopt, clipboard()));
    EXPECT_EQ(ch->sent.size(), count);
    EXPECT_TRUE(controls.empty());  // capabilities are the publisher's own business
    EXPECT_TRUE(logged("peer transfer binary framing support: true"));

    ch->accept = false;  // back-pressure or a refused buffer
    EXPECT_FALSE(p->sendControl(clipboard()));
    ch->becomes(rtc::DataChannelState::closed);
    settle();
    EXPECT_FALSE(p->sendControl(clipboard()));
}

// Bulk data waits below the window so that control messages pass it; the channel's fall below
// the low-water mark is passed on to a refused sender.
TEST_F(Publisher, BulkChunksWaitBelowTheWindowAndHearOfRoom) {
    auto p = make();
    EXPECT_FALSE(
        p->sendBulkChunk([] { return std::optional<std::string>("x"); }, [] { return clipboard(); }));
    EXPECT_EQ(p->maxMessageSize(), rtc::DataChannel::kDefaultMaxMessageSize);
    auto ch = openChannel(*p);
    const auto window = p->bulkWindowBytes();
    EXPECT_EQ(ch->lowThreshold, window / 2);
    ch->maxMessage = 262144;
    EXPECT_EQ(p->maxMessageSize(), 262144u);
    int rooms = 0, otherRooms = 0;
    const auto id = p->addBulkRoomListener([&] { ++rooms; });
    p->addBulkRoomListener([&] { ++otherRooms; });

    auto frame = [] { return std::optional<std::string>("chunk"); };
    ch->buffered = window - 1;
    EXPECT_TRUE(p->sendBulkChunk(frame, clipboard));
    EXPECT_TRUE(p->sendBulkControl(clipboard()));
    ch->buffered = window;
    const auto count = ch->sent.size();
    EXPECT_FALSE(p->sendBulkChunk(frame, clipboard));
    EXPECT_FALSE(p->sendBulkControl(clipboard()));
    EXPECT_EQ(ch->sent.size(), count);
    EXPECT_TRUE(p->sendControl(clipboard()));  // control messages are not held by the window
    ch->drainsTo(1000);
    EXPECT_EQ(std::pair(rooms, otherRooms), std::pair(1, 1));
    EXPECT_TRUE(p->sendBulkChunk(frame, clipboard));
    p->removeBulkRoomListener(id);
    ch->buffered = window;
    ch->drainsTo(0);
    EXPECT_EQ(std::pair(rooms, otherRooms), std::pair(1, 2));
}

// Bulk data against channels that drain at a fixed pace, on virtual time, refilled only when the
// channel says it has room: the window grows with the pace up to about 100 ms of data less what the
// transport holds beneath (and no further than its cap), the channel never runs dry, and a control
// message sent at any moment waits behind no more than about 100 ms of data.
TEST_F(Publisher, BulkWindowFollowsTheDrainRate) {
    const BulkSendWindow::Limits limits;
    for (const double rate : {2e6, 40e6, 400e6}) {
        SCOPED_TRACE(rate);
        auto [clock, p, ch, room] = bulkSender();

        double drainedLastSecond = 0, longestWait = 0, carry = 0;
        for (int ms = 0; ms < 3000; ++ms) {
            if (std::exchange(*room, false)) fillBulk(*p);
            if (ms >= 1000) longestWait = std::max(longestWait, static_cast<double>(ch->buffered) / rate);
            clock->advance(std::chrono::milliseconds(1), io);
            carry += rate / 1000;
            const auto drained = std::min<std::uint64_t>(ch->buffered, static_cast<std::uint64_t>(carry));
            carry -= static_cast<double>(drained);
            if (ch->buffered == drained) carry = 0;  // an idle channel saves up no pace
            if (ms >= 2000) drainedLastSecond += static_cast<double>(drained);
            ch->drainsTo(ch->buffered - drained);
        }
        EXPECT_GE(drainedLastSecond, 0.97 * rate) << "the channel ran dry";
        const double window = static_cast<double>(p->bulkWindowBytes());
        const double wanted = std::clamp(rate / 10 - static_cast<double>(limits.transportBytes),
                                         static_cast<double>(limits.minBytes), static_cast<double>(limits.maxBytes));
        EXPECT_GE(window, 0.7 * wanted);
        EXPECT_LE(window, 1.3 * wanted);
        EXPECT_LE(longestWait, 0.13) << "a control message waits behind this much";
    }
}

// Beneath the channel's own buffer the transport holds more that a control message waits behind:
// the SCTP stack keeps what it was handed in a send buffer of its own (256 KiB) until the peer
// has it. Here the channel hands its bytes on into such a buffer, which drains at a fixed pace: the
// window keeps that buffer from running dry, and counts it against the same ~100 ms, so that a
// control message waits behind about 100 ms of data in all, or behind the transport's buffer and
// the smallest window where the transport alone holds more than that.
TEST_F(Publisher, BulkWindowCountsWhatTheTransportHoldsBeneath) {
    const BulkSendWindow::Limits limits;
    constexpr double transportBytes = 256 * 1024;
    for (const double rate : {1e6, 3e6, 8e6, 40e6}) {
        SCOPED_TRACE(rate);
        auto [clock, p, ch, room] = bulkSender();

        double inTransport = 0, drainedLastSecond = 0, longestWait = 0, carry = 0;
        for (int ms = 0; ms < 3000; ++ms) {
            if (std::exchange(*room, false)) fillBulk(*p);
            // The transport takes what its buffer has room for at once.
            const auto taken = std::min<std::uint64_t>(
                ch->buffered, static_cast<std::uint64_t>(transportBytes - inTransport));
            inTransport += static_cast<double>(taken);
            ch->drainsTo(ch->buffered - taken);
            if (ms >= 1000)
                longestWait = std::max(longestWait, (static_cast<double>(ch->buffered) + inTransport) / rate);
            clock->advance(std::chrono::milliseconds(1), io);
            carry += rate / 1000;
            const double drained = std::min(inTransport, std::floor(carry));
            carry -= drained;
            if (inTransport == drained) carry = 0;
            inTransport -= drained;
            if (ms >= 2000) drainedLastSecond += drained;
        }
        EXPECT_GE(drainedLastSecond, 0.97 * rate) << "the transport ran dry";
        const double least = (transportBytes + static_cast<double>(limits.minBytes) + 64000) / rate;
        EXPECT_LE(longestWait, std::max(0.13, least)) << "a control message waits behind this much";
    }
}

TEST_F(Publisher, RoutesIncomingMessages) {
    auto p = make();
    auto ch = openChannel(*p);
    ControlMessage::QualityMode q;
    q.mode = ControlMessage::QualityMode::Mode::low;
    ch->receive(json(ControlMessage(q)), false);
    ch->receive(*ControlWireCodec::encodeClipboard("image/png", "x"));
    ch->receive(*ControlWireCodec::encodeZorvAITunnelChunk("r", 1, "x"));  // not delivered anywhere
    std::string unknownKind = *ControlWireCodec::encodeClipboard("a", "b");
    unknownKind[4] = 9;
    ch->receive(unknownKind);
    ch->receive("{not json");
    settle();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_TRUE(controls[0].as<ControlMessage::QualityMode>());
    EXPECT_EQ(clipboards, std::vector<std::string>{"image/png"});
    int failures = 0;
    for (auto& l : logs)
        if (l.find("failed to decode control message:") != std::string::npos) ++failures;
    EXPECT_EQ(failures, 2);

    // A second channel becomes the one used for sending; the first stays open but unused.
    auto second = openChannel(*p);
    EXPECT_EQ(opens, 2);
    EXPECT_TRUE(p->sendControl(clipboard()));
    EXPECT_EQ(second->sent.back().first, json(clipboard()));
    EXPECT_EQ(ch->sent.size(), 1u);
}

TEST_F(Publisher, IngestCountsConvertsAndAnnouncesSizes) {
    auto p = make();
    auto& source = *factory->source;
    p->ingestPixelBuffer(std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(65, 33, 255, 255, 255)), 1.5);
    ASSERT_EQ(source.frames.size(), 1u);
    EXPECT_EQ(source.frames[0].buffer->format, rtc::PixelFormat::nv12);
    EXPECT_EQ(source.frames[0].buffer->width, 64);
    EXPECT_EQ(source.frames[0].timestampNs, 1'500'000'000);
    EXPECT_EQ(source.adapts, (std::vector<std::tuple<int, int, int>>{{64, 32, 60}}));
    EXPECT_TRUE(logged("published 1 video frames into WebRTC"));
    EXPECT_TRUE(logged("video source adapted to 64x32@60"));

    auto nv12 = std::make_shared<rtc::PixelBuffer>();
    nv12->format = rtc::PixelFormat::nv12;
    nv12->width = 64;
    nv12->height = 32;
    for (int i = 2; i <= 240; ++i) p->ingestPixelBuffer(i == 2 ? nv12 : std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(64, 32, 0, 0, 0)), std::nan(""));
    EXPECT_EQ(source.frames[1].buffer, nv12);  // passes through untouched
    EXPECT_EQ(source.frames[1].timestampNs, 0);
    EXPECT_EQ(source.adapts.size(), 1u);  // same size: no new announcement
    EXPECT_EQ(p->publishedFrameCount(), 240);
    EXPECT_TRUE(logged("published 120 video frames"));
    EXPECT_TRUE(logged("published 240 video frames"));
    EXPECT_FALSE(logged("published 121 video frames"));
    p->ingestPixelBuffer(std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(128, 64, 0, 0, 0)), 0);
    EXPECT_EQ(source.adapts.back(), std::make_tuple(128, 64, 60));
}

// The client's first picture is a key frame made at the answer, on the latest picture, while the
// connection forms (the stack holds it until the connection is up), whether or not the encoder
// was made ahead of the offer: the connection itself waits for no encoding.
TEST_F(Publisher, TheFirstKeyFrameIsMadeAtTheAnswerNotAtTheConnection) { firstKeyFrameAtTheAnswer(false); }
TEST_F(Publisher, TheFirstKeyFrameIsMadeAtTheAnswerAlsoWhenTheEncoderWasMadeAhead) { firstKeyFrameAtTheAnswer(true); }

// A still screen gives the capture nothing new to send: once connected, the latest picture goes
// out again while the picture stays still, until the connection is gone.
TEST_F(Publisher, StillPictureGoesOutAgainWhileConnected) {
    WebRTCPublisher::Settings settings;
    settings.stillFrameRepeat = std::chrono::milliseconds(10);
    auto p = make(false, "S", "D", settings);
    auto& source = *factory->source;
    auto observer = factory->pc->observer.lock();
    p->ingestPixelBuffer(std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(64, 32, 0, 0, 0)), 0);
    ASSERT_EQ(source.frames.size(), 1u);
    ASSERT_TRUE(accept(*p).ok());
    ASSERT_EQ(source.frames.size(), 2u);  // the client's first key frame

    observer->onConnectionStateChange(rtc::PeerConnectionState::connecting);
    settle();
    EXPECT_EQ(source.frames.size(), 2u);  // no repeats before the connection
    observer->onConnectionStateChange(rtc::PeerConnectionState::connected);
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
    ASSERT_GE(source.frames.size(), 4u);  // repeats
    for (const auto& f : source.frames) EXPECT_EQ(f.buffer, source.frames[0].buffer);
    // Only the first picture is a key frame; the repeats are not.
    for (std::size_t i = 0; i < source.frames.size(); ++i) EXPECT_EQ(source.frames[i].keyFrame, i == 1) << i;
    EXPECT_EQ(p->publishedFrameCount(), 1);  // repeats are not captured frames

    observer->onConnectionStateChange(rtc::PeerConnectionState::disconnected);
    io.restart();
    io.run_for(std::chrono::milliseconds(30));
    const auto afterDisconnect = source.frames.size();
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.frames.size(), afterDisconnect);
}

// The client's request for a key frame on a still picture is answered at once by the picture
// sent again as a key frame, not by the next repeat (an hour away here); not before the connection.
TEST_F(Publisher, KeyFrameRequestOnAStillPictureSendsItAgainAtOnce) {
    WebRTCPublisher::Settings settings;
    settings.stillFrameRepeat = std::chrono::hours(1);
    auto p = make(false, "S", "D", settings);
    auto& source = *factory->source;
    auto observer = factory->pc->observer.lock();
    p->ingestPixelBuffer(std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(64, 32, 0, 0, 0)), 0);
    ASSERT_TRUE(accept(*p).ok());
    observer->onKeyFrameRequest();
    io.restart();
    io.poll();
    ASSERT_EQ(source.frames.size(), 2u);  // the captured frame and the one made at the answer

    observer->onConnectionStateChange(rtc::PeerConnectionState::connected);
    io.restart();
    io.poll();
    ASSERT_EQ(source.frames.size(), 2u);
    for (int request = 1; request <= 2; ++request) {
        observer->onKeyFrameRequest();
        io.restart();
        io.poll();
        ASSERT_EQ(source.frames.size(), 2u + request);
        EXPECT_TRUE(source.frames.back().keyFrame);
        EXPECT_EQ(source.frames.back().buffer, source.frames[0].buffer);
    }
    EXPECT_EQ(p->publishedFrameCount(), 1);
}

TEST_F(Publisher, NoRepeatsUnlessAskedFor) {
    auto p = make();
    auto& source = *factory->source;
    p->ingestPixelBuffer(std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(64, 32, 0, 0, 0)), 0);
    ASSERT_TRUE(accept(*p).ok());
    factory->pc->observer.lock()->onConnectionStateChange(rtc::PeerConnectionState::connected);
    factory->pc->observer.lock()->onKeyFrameRequest();
    settle();  // returns: no timer is left running
    EXPECT_EQ(source.frames.size(), 1u);
}

TEST_F(Publisher, DebugSdpFilesOnlyWhenAskedFor) {
    const auto dir = std::filesystem::temp_directory_path() / ("zorv-sdp-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto quiet = make();
    ASSERT_TRUE(accept(*quiet).ok());
    EXPECT_FALSE(std::filesystem::exists(dir));
    WebRTCPublisher::Settings settings;
    settings.debugSdpDirectory = dir;
    auto p = make(false, "S", "D", settings);
    ASSERT_TRUE(accept(*p).ok());
    for (const char* name : {"zorv-offer.sdp", "zorv-answer.sdp"}) {
        struct stat st{};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    std::filesystem::remove_all(dir);

    // A folder others may write into is not used.
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
    auto shared = make(false, "S", "D", settings);
    ASSERT_TRUE(accept(*shared).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "zorv-offer.sdp"));
    std::filesystem::remove_all(dir);
}

TEST(PublisherHelpers, SummaryAndCandidateType) {
    const std::string lf = "v=0\nm=video 9 X 96\na=mid:0\na=sendonly\na=rtpmap:96 H264/90000\nb=AS:1\na=inactive\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(WebRTCPublisher::summariseMLines(lf), "m=video 9 X 96 | a=mid:0 | a=sendonly | a=rtpmap:96 H264/90000 | a=inactive");
    EXPECT_EQ(WebRTCPublisher::summariseMLines(crlf), WebRTCPublisher::summariseMLines(lf));
    EXPECT_EQ(WebRTCPublisher::summariseMLines("v=0\r\n"), "");

    struct Row { const char* line; std::optional<std::string> type; };
    for (const auto& row : {Row{"candidate:1 1 udp 1 1.2.3.4 5 typ host", "host"}, Row{"a  typ   RELAY  x", "relay"},
                            Row{"candidate:1 typ", std::nullopt}, Row{"candidate:1 TYP host", std::nullopt}, Row{"", std::nullopt}})
        EXPECT_EQ(WebRTCPublisher::candidateType(row.line), row.type) << row.line;
}

}  // namespace
}  // namespace zorv
