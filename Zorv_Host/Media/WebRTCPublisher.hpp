#pragma once
// WebRTCPublisher: the host's end of one WebRTC session. The host always answers: the client's
// offer is applied, the answer handed back through onLocalAnswer, candidates trickle both ways, the
// client opens the control data channel (the host announces its transfer capabilities first), and
// captured frames go out as H.264 after a BGRA → NV12 (BT.709, video range) conversion. The client
// picks a quality mode, which sets the video sender's bitrate ceiling.
//
// Ownership: created by the session core (one per session) through create(); it owns its peer
// connection, tracks and encoder factory. The session core installs the callbacks, feeds the offer
// and candidates, and at teardown clears the callbacks and closes pc(); dropping the publisher also
// closes it.
//
// Threads: the publisher belongs to the executor given at creation. Callbacks, negotiation and
// the channel's routing run there: the media stack's threads only post to it, holding the
// publisher weakly. sendControl(), sendChunk() and ingestPixelBuffer() may be called from any
// thread; ingestPixelBuffer() one frame at a time.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/Wire/EncoderFallbackEvent.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "Zorv_Host/Media/BulkSendWindow.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

struct WebRTCPublisherError {
    enum class Kind { sdpGenerationFailed, platform };
    Kind kind = Kind::platform;
    std::string platformDescription;  // the media stack's own words, for platform errors

    static WebRTCPublisherError sdpGenerationFailed() { return {Kind::sdpGenerationFailed, {}}; }
    static WebRTCPublisherError platform(std::string text) { return {Kind::platform, std::move(text)}; }
    std::string description() const { return kind == Kind::sdpGenerationFailed ? "Failed to generate SDP" : platformDescription; }
    bool operator==(const WebRTCPublisherError&) const = default;
};

class WebRTCPublisher : public std::enable_shared_from_this<WebRTCPublisher> {
public:
    using QualityModeValue = ControlMessage::QualityMode::Mode;

    // What this Linux host adds to the session's inputs.
    struct Settings {
        // ICE gathers only on these addresses when set ("127.0.0.1" in tests).
        std::vector<std::string> localAddresses;
        // Looks up the ".local" names of the peer's candidates; the system's resolver when empty.
        std::function<std::optional<std::string>(const std::string& name)> hostNameLookup;
        // When set, the last offer and answer are written there as zorv-offer.sdp and
        // zorv-answer.sdp (mode 0600) for debugging. Off unless asked for.
        std::optional<std::filesystem::path> debugSdpDirectory;
        // Injected stacks (tests); the defaults are webrtcbin and the H.264 encoders found.
        std::shared_ptr<rtc::VideoEncoderFactory> encoderFactory;
        std::function<std::shared_ptr<rtc::PeerConnectionFactory>(std::shared_ptr<rtc::VideoEncoderFactory>)> makeFactory;

        // While the picture stands still, the latest frame goes out again this often once the
        // peer is connected: an encoder fed nothing new cannot answer the client's request for a
        // key frame, so a still screen would stay black. When set, the latest frame also goes to
        // the encoder as a key frame as soon as the answer is made (the stack holds it until the
        // connection is up and sends it then: the client's first picture), and again, as a key
        // frame, whenever the peer asks for one while the picture stands still. None: only new
        // frames are sent.
        std::optional<std::chrono::milliseconds> stillFrameRepeat;

        // What paces bulk data (tests run it on virtual time); the system's monotonic clock when empty.
        std::shared_ptr<Clock> clock;

        // debugSdpDirectory = $XDG_RUNTIME_DIR when ZORV_DEBUG_SDP=1.
        static Settings fromEnvironment();
    };

    // Null only when the media stack cannot build a peer connection (GStreamer plugins missing).
    static std::shared_ptr<WebRTCPublisher> create(Executor executor, std::vector<rtc::IceServer> iceServers, bool relayOnly,
                                                   std::optional<std::string> sessionId,
                                                   std::optional<std::string> reporterDeviceId,
                                                   std::function<void(const EncoderFallbackEvent&)> onEncoderFallback,
                                                   Settings settings = {});
    ~WebRTCPublisher();
    WebRTCPublisher(const WebRTCPublisher&) = delete;
    WebRTCPublisher& operator=(const WebRTCPublisher&) = delete;

    // ---- Negotiation ----
    // Applies the client's offer (then any queued candidates), creates and sets the answer, hands it
    // to onLocalAnswer and applies the quality mode.
    Task<Result<void, WebRTCPublisherError>> acceptRemoteOffer(std::string sdp);
    // Dropped silently in relay-only mode unless a relay candidate; queued until the offer is applied.
    Task<Result<void, WebRTCPublisherError>> addRemoteCandidate(std::string candidate, std::optional<std::string> sdpMid,
                                                                std::int32_t sdpMLineIndex);
    const std::shared_ptr<rtc::PeerConnection>& pc() const { return pc_; }
    // How long nothing has come from the peer, not even the checks a live peer keeps exchanging
    // when idle (rtc::PeerConnection::silence); nothing when it cannot be told. Any thread.
    std::optional<std::chrono::milliseconds> peerSilence() const {
        return pc_ ? pc_->silence() : std::nullopt;
    }

    // ---- Control channel ----
    bool sendControl(const ControlMessage& message);
    bool sendChunk(const std::optional<std::string>& binaryData, const ControlMessage& fallback);
    // The same with each form built on demand: only the one the peer reads is made (a file chunk's
    // base64 JSON twin costs more than reading it, and a binary-framing peer never reads it).
    using BuildFrame = std::function<std::optional<std::string>()>;
    using BuildFallback = std::function<ControlMessage()>;
    bool sendBuiltChunk(const BuildFrame& binaryData, const BuildFallback& fallback);
    // The largest message the peer takes (its SCTP max-message-size); the default of a description
    // that states none while no channel is open.
    std::uint64_t maxMessageSize() const;

    // ---- Bulk data ----
    // Bulk data (file downloads, fetched files) is put in the channel only while less than the
    // window waits there to go out: about 100 ms of data at the rate the channel drains
    // (BulkSendWindow), so that a control message sent meanwhile waits about that long, not behind
    // megabytes, while the bulk data still keeps the path full.
    // sendBuiltChunk() for bulk data: refused too while the window is full.
    bool sendBulkChunk(const BuildFrame& binaryData, const BuildFallback& fallback);
    // A control message that is bulk data (a piece of a fetched file): held by the window likewise.
    bool sendBulkControl(const ControlMessage& message);
    // Listeners called each time the channel drains below the low-water mark after a bulk send was
    // refused, on the media stack's thread, outside the publisher's locks: they should only post
    // work. Each sender of bulk data (file service, AI tunnel) has its own; the id removes it.
    std::uint64_t addBulkRoomListener(std::function<void()> listener);
    void removeBulkRoomListener(std::uint64_t id);
    // The window now, in bytes (diagnostics and tests).
    std::uint64_t bulkWindowBytes() const;
    // The largest chunk of a bulk stream the peer reads: what it announced in its transfer
    // capabilities (16000 when it announced less or nothing) as long as one binary frame of it fits
    // the channel's largest message; 16000 for a peer without binary framing.
    std::size_t bulkChunkBytes() const;

    // ---- Video ----
    // presentationSeconds: the capture time of the frame. Returns the frame as it went to the
    // encoder (NV12 when converted), null when there was none.
    std::shared_ptr<const rtc::PixelBuffer> ingestPixelBuffer(std::shared_ptr<const rtc::PixelBuffer> buffer,
                                                              double presentationSeconds);
    void applyQualityMode(QualityModeValue mode);
    QualityModeValue qualityMode() const { return qualityMode_.load(); }
    void setQualityMode(QualityModeValue mode) { qualityMode_.store(mode); }
    std::int64_t publishedFrameCount() const;

    // ---- Callbacks (set and cleared on the executor; called there) ----
    std::function<void(const std::string&)> onLocalAnswer;
    std::function<void(const std::string&, const std::optional<std::string>&, std::optional<std::int32_t>)> onLocalCandidate;
    std::function<void(rtc::PeerConnectionState)> onConnectionStateChange;
    std::function<void(const ControlMessage&)> onControlMessage;
    std::function<void(const std::string&, std::int64_t, const std::string&)> onBinaryFileChunk;
    std::function<void(const std::string&, std::int64_t, const std::string&)> onBinaryFSReadChunk;
    std::function<void(const std::string&, const std::string&)> onBinaryClipboard;
    std::function<void()> onDataChannelOpen;
    std::function<void()> onClose;

    // ---- Helpers with their own rules ----
    // The m=, a=mid:, direction and a=rtpmap: lines of an SDP, joined with " | ".
    static std::string summariseMLines(const std::string& sdp);
    // The lower-cased word after "typ" in a candidate line, if any.
    static std::optional<std::string> candidateType(const std::string& candidateLine);
    // Maximum bitrate and degradation preference of each quality mode.
    static std::int64_t maxBitrate(QualityModeValue mode);
    static rtc::DegradationPreference degradationPreference(QualityModeValue mode);

private:
    struct PcObserver;
    struct ChannelObserver;
    struct ChannelSlot;

    WebRTCPublisher(Executor executor, bool relayOnly, Settings settings);
    bool setUp(const std::vector<rtc::IceServer>& iceServers, std::optional<std::string> sessionId,
               std::optional<std::string> reporterDeviceId, std::function<void(const EncoderFallbackEvent&)> onEncoderFallback);

    Task<Result<void, WebRTCPublisherError>> finishRemoteAnswer();
    Task<std::optional<rtc::Error>> addCandidateNow(const rtc::IceCandidate& candidate);
    void writeDebugSdp(const char* name, const std::string& text) const;

    // Posted from the media stack's threads.
    void handleLocalCandidate(const rtc::IceCandidate& candidate);
    void handleDataChannel(std::shared_ptr<rtc::DataChannel> channel);
    void handleChannelState(const std::shared_ptr<ChannelSlot>& slot, rtc::DataChannelState state);
    void handleMessage(const std::string& bytes);
    void handleCapabilities(const ControlMessage::TransferCapabilities& capabilities);
    void announceOpen(const std::shared_ptr<ChannelSlot>& slot);
    void notifyBulkRoom();
    // Whether bulk data may go in now; notes a refusal so that the next room is announced.
    bool bulkAdmitted(const std::shared_ptr<rtc::DataChannel>& channel);
    // Measures the channel and moves its low-water mark with the window; true when a refused bulk
    // sender should hear of room now. Under bulkLock_.
    bool observeBulk(rtc::DataChannel& channel);
    bool sendBytes(const std::string& bytes);
    void handleConnectionState(rtc::PeerConnectionState state);
    // stillFor: only when no frame came for that long (the picture stands still).
    void sendLatestFrameAgain(bool keyFrame, std::optional<std::chrono::milliseconds> stillFor = std::nullopt);
    // The peer asked for a key frame: a still picture is sent again at once as one. The picture
    // counts as still once its latest frame was sent again (at the answer, by a repeat) or no
    // newer one came for longer than the gap between two frames of a moving picture.
    void handleKeyFrameRequest();
    static constexpr std::chrono::milliseconds kStillPictureAfter{50};
    static Task<void> repeatStillFrames(std::weak_ptr<WebRTCPublisher> weak, Executor executor, std::chrono::milliseconds interval);
    // A debug line timing one step of the session's start from the client's offer (until the
    // connection is up), where the time to the first picture goes.
    void noteStartup(std::string_view step);
    std::shared_ptr<rtc::DataChannel> currentChannel() const;

    Logger log_{"com.zorv.remote.host", "webrtc.publisher"};
    Executor executor_;
    Settings settings_;
    std::shared_ptr<rtc::VideoEncoderFactory> encoderFactory_;
    std::shared_ptr<rtc::PeerConnectionFactory> factory_;
    std::shared_ptr<rtc::PeerConnection> pc_;
    std::shared_ptr<rtc::VideoSource> videoSource_;
    std::shared_ptr<rtc::MediaTrack> videoTrack_;
    std::shared_ptr<rtc::MediaTrack> audioTrack_;
    std::shared_ptr<PcObserver> pcObserver_;
    bool relayOnly_ = false;

    mutable std::mutex channelLock_;
    std::shared_ptr<ChannelSlot> controlChannel_;

    std::mutex remoteCandidateLock_;
    bool remoteDescriptionApplied_ = false;
    std::vector<rtc::IceCandidate> pendingRemoteCandidates_;

    std::mutex sourceLock_;  // held while a frame goes into the video source, taken before frameLock_
    mutable std::mutex frameLock_;
    std::int64_t publishedFrameCount_ = 0;
    std::optional<std::pair<int, int>> adaptedVideoSize_;
    std::shared_ptr<const rtc::PixelBuffer> latestFrame_;
    std::chrono::steady_clock::time_point latestFrameAt_;
    bool latestFrameSentAgain_ = false;
    bool repeatingStillFrames_ = false;  // executor only
    std::optional<std::chrono::steady_clock::time_point> offerReceivedAt_;  // executor only; none once connected
    bool firstLocalCandidateNoted_ = false;                                 // executor only
    bool iceConnectedNoted_ = false;                                        // executor only
    NV12Converter converter_;

    mutable std::mutex wireStateLock_;
    bool peerSupportsBinaryFraming_ = false;

    mutable std::mutex bulkLock_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> bulkRoomListeners_;
    std::uint64_t nextBulkRoomListener_ = 1;
    BulkSendWindow bulkWindow_;
    std::uint64_t bulkLowThreshold_ = 0;
    bool bulkRefused_ = false;  // a bulk send was refused and has not heard of room since
    std::int64_t peerMaxChunkBytes_ = 0;  // under wireStateLock_

    std::atomic<QualityModeValue> qualityMode_{QualityModeValue::adaptive};
};

}  // namespace zorv
