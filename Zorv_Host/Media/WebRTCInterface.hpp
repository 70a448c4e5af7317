#pragma once
// The small WebRTC interface the publisher is written against: a peer connection that answers,
// the data channel the client opens, a video source fed with NV12 frames, and the encoder factory
// with its selector. One implementation runs on GStreamer's webrtcbin (GstWebRTC.hpp); nothing in
// this header names GStreamer, so the publisher and its tests compile without it.
//
// Threads: every observer method and completion below is called on the implementation's own
// threads (GStreamer streaming and signalling threads), never on the caller's executor. Receivers
// must hop to their own executor. Completions run exactly once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorv::rtc {

// ---- Configuration -------------------------------------------------------------------------

struct IceServer {
    std::vector<std::string> urls;  // "stun:host:port", "turn:host:port?transport=udp", "turns:..."
    std::string username;
    std::string credential;
};

enum class IceTransportPolicy { all, relay };
enum class BundlePolicy { balanced, maxCompat, maxBundle };

struct Configuration {
    std::vector<IceServer> iceServers;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::all;
    BundlePolicy bundlePolicy = BundlePolicy::maxBundle;
    bool rtcpMuxRequired = true;
    bool gatherContinually = true;
    bool presumeWritableWhenFullyRelayed = false;
    // When not empty, ICE gathers only on these local addresses ("127.0.0.1"). Tests use it to keep
    // every candidate on loopback; production leaves it empty.
    std::vector<std::string> localAddresses;
    // Looks up the ".local" host name a peer's candidate carries in place of its address (browsers
    // hide their addresses so): the numeric address, or nothing. It may block; empty: the system's
    // resolver. Tests give their own, so that no name query leaves them.
    std::function<std::optional<std::string>(const std::string& name)> hostNameLookup;
};

// ---- Values --------------------------------------------------------------------------------

enum class SdpType { offer, prAnswer, answer };

struct SessionDescription {
    SdpType type = SdpType::offer;
    std::string sdp;
};

struct IceCandidate {
    std::string sdp;  // "candidate:..." line
    std::int32_t sdpMLineIndex = 0;
    std::optional<std::string> sdpMid;
};

struct Error {
    std::string description;
};

// Raw values follow the common WebRTC numbering, which the session logic and its logs use.
enum class PeerConnectionState : int { fresh = 0, connecting = 1, connected = 2, disconnected = 3, failed = 4, closed = 5 };
enum class IceConnectionState : int { fresh = 0, checking = 1, connected = 2, completed = 3, failed = 4, disconnected = 5, closed = 6 };
enum class IceGatheringState : int { fresh = 0, gathering = 1, complete = 2 };
enum class SignalingState : int { stable = 0, haveLocalOffer = 1, haveLocalPrAnswer = 2, haveRemoteOffer = 3, haveRemotePrAnswer = 4, closed = 5 };
enum class DataChannelState : int { connecting = 0, open = 1, closing = 2, closed = 3 };
enum class DegradationPreference : int { disabled = 0, maintainFramerate = 1, maintainResolution = 2, balanced = 3 };
enum class MediaType { audio, video, data, other };
enum class TransceiverDirection { sendRecv, sendOnly, recvOnly, inactive };

// ---- Data channel --------------------------------------------------------------------------

class DataChannelObserver {
public:
    virtual ~DataChannelObserver() = default;
    virtual void onStateChange(DataChannelState state) = 0;
    // Text and binary buffers both arrive here; binary tells which one it was.
    virtual void onMessage(std::span<const std::uint8_t> bytes, bool binary) = 0;
    // The bytes waiting to go out fell below the channel's low threshold. Called on the media
    // stack's thread, outside the order of the other calls: post work elsewhere, never block.
    virtual void onBufferedAmountLow() {}
};

class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual std::string label() const = 0;
    virtual DataChannelState state() const = 0;
    // The observer is held weakly: a dropped observer stops receiving.
    virtual void setObserver(std::weak_ptr<DataChannelObserver> observer) = 0;
    // Any thread. False when the channel is not open, when the buffer would take the amount waiting
    // to be sent past the channel's ceiling (back-pressure), or when the transport refuses it.
    virtual bool send(std::span<const std::uint8_t> bytes, bool binary) = 0;
    virtual std::uint64_t bufferedAmount() const = 0;
    // The observer hears onBufferedAmountLow() each time bufferedAmount() falls below this.
    virtual void setBufferedAmountLowThreshold(std::uint64_t bytes) { (void)bytes; }
    // The largest message the peer takes: the max-message-size of its description, 65536 when it
    // states none. A larger one is refused by send().
    virtual std::uint64_t maxMessageSize() const { return kDefaultMaxMessageSize; }
    static constexpr std::uint64_t kDefaultMaxMessageSize = 65536;
};

// ---- Video ---------------------------------------------------------------------------------

enum class PixelFormat { bgra, argb, nv12, other };

// Leaves the bytes it makes room for as they are: a frame's memory is written whole by whoever
// fills it (a capture, a conversion), so clearing it first would only cost time (8 MB for a 4K
// frame) and touch every page twice. Values given explicitly (resize(n, 0)) are still written.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using FrameBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// A frame in memory: BGRA (one plane) or NV12 (luma plane, then the interleaved CbCr plane).
struct PixelBuffer {
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    FrameBytes bytes;
    int stride0 = 0;        // bytes per row of the first plane
    int stride1 = 0;        // bytes per row of the CbCr plane (NV12)
    std::size_t offset1 = 0;  // where the CbCr plane starts (NV12)
};

struct VideoFrame {
    std::shared_ptr<const PixelBuffer> buffer;
    int rotation = 0;
    std::int64_t timestampNs = 0;
    bool keyFrame = false;  // the encoder makes this frame a key frame
};

// Takes frames from one thread at a time and scales them to the size last announced.
class VideoSource {
public:
    virtual ~VideoSource() = default;
    virtual void adaptOutputFormat(int width, int height, int fps) = 0;
    virtual void captureFrame(const VideoFrame& frame) = 0;
};

class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    virtual std::string trackId() const = 0;
    virtual std::string kind() const = 0;  // "video" or "audio"
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

// ---- Encoders ------------------------------------------------------------------------------

struct VideoCodecInfo {
    std::string name;                              // "H264"
    std::map<std::string, std::string> parameters; // "implementation" names the encoder element
    bool operator==(const VideoCodecInfo&) const = default;
};

// What an encoder factory hands the pipeline: the element to make and how to drive it.
struct VideoEncoderSpec {
    VideoCodecInfo codec;
    std::string element;                                         // "x264enc"
    std::vector<std::pair<std::string, std::string>> properties; // set with their string forms
    std::string bitrateProperty;                                 // "bitrate"
    std::int64_t bitsPerBitrateUnit = 1;                         // x264enc counts kbit/s: 1000
};

class VideoEncoderSelector {
public:
    virtual ~VideoEncoderSelector() = default;
    virtual void registerCurrentEncoderInfo(const VideoCodecInfo& info) = 0;
    virtual std::optional<VideoCodecInfo> encoderForBitrate(std::int64_t bitsPerSecond) = 0;
    virtual std::optional<VideoCodecInfo> encoderForBrokenEncoder() = 0;
    // Not every selector answers resolution changes.
    virtual bool answersResolutionChange() const { return false; }
    virtual std::optional<VideoCodecInfo> encoderForResolutionChange(int width, int height) {
        (void)width;
        (void)height;
        return std::nullopt;
    }
};

class VideoEncoderFactory {
public:
    virtual ~VideoEncoderFactory() = default;
    virtual std::optional<VideoEncoderSpec> createEncoder(const VideoCodecInfo& info) = 0;
    virtual std::vector<VideoCodecInfo> supportedCodecs() = 0;
    virtual std::unique_ptr<VideoEncoderSelector> encoderSelector() = 0;
    virtual bool queryCodecSupport(const VideoCodecInfo& info, const std::optional<std::string>& scalabilityMode) = 0;
};

// ---- Peer connection -----------------------------------------------------------------------

struct RtpEncodingParameters {
    std::optional<std::int64_t> maxBitrateBps;
};

struct RtpParameters {
    std::vector<RtpEncodingParameters> encodings;
    DegradationPreference degradationPreference = DegradationPreference::balanced;
};

class RtpSender {
public:
    virtual ~RtpSender() = default;
    virtual std::shared_ptr<MediaTrack> track() const = 0;
    virtual void setTrack(std::shared_ptr<MediaTrack> track) = 0;
    virtual RtpParameters parameters() const = 0;
    virtual bool setParameters(const RtpParameters& parameters) = 0;
};

class RtpTransceiver {
public:
    virtual ~RtpTransceiver() = default;
    virtual MediaType mediaType() const = 0;
    virtual std::optional<std::string> mid() const = 0;
    virtual std::shared_ptr<RtpSender> sender() = 0;
    virtual bool setDirection(TransceiverDirection direction) = 0;
};

class PeerConnectionObserver {
public:
    virtual ~PeerConnectionObserver() = default;
    virtual void onSignalingStateChange(SignalingState state) = 0;
    virtual void onIceConnectionStateChange(IceConnectionState state) = 0;
    virtual void onIceGatheringStateChange(IceGatheringState state) = 0;
    virtual void onConnectionStateChange(PeerConnectionState state) = 0;
    virtual void onIceCandidate(const IceCandidate& candidate) = 0;
    virtual void onDataChannel(std::shared_ptr<DataChannel> channel) = 0;
    // The peer asked for a key frame of the video sent to it (it lost the picture or joined late).
    virtual void onKeyFrameRequest() {}
};

// Video frames given to a sending track's source before the connection is up are not lost: the
// first key frame made from them is held and sent the moment the connection is up.
class PeerConnection {
public:
    using DoneCallback = std::function<void(std::optional<Error>)>;
    using DescriptionCallback = std::function<void(std::optional<SessionDescription>, std::optional<Error>)>;

    virtual ~PeerConnection() = default;
    virtual void setObserver(std::weak_ptr<PeerConnectionObserver> observer) = 0;
    virtual void setRemoteDescription(const SessionDescription& description, DoneCallback done) = 0;
    virtual void createAnswer(DescriptionCallback done) = 0;
    virtual void setLocalDescription(const SessionDescription& description, DoneCallback done) = 0;
    virtual void addIceCandidate(const IceCandidate& candidate, DoneCallback done) = 0;
    // The transceivers of the applied remote offer, in m-line order.
    virtual std::vector<std::shared_ptr<RtpTransceiver>> transceivers() = 0;
    virtual std::vector<std::shared_ptr<RtpSender>> senders() = 0;
    // Makes the video track's encoder before any offer, so that it opens on the track's first
    // frame instead of while the peer waits for its first picture; the answer that sends the track
    // uses it, one that does not lets it go. Optional: a stack may make the encoder at the answer.
    // True when the encoder was made.
    virtual bool prepareVideo(std::shared_ptr<MediaTrack> track) {
        (void)track;
        return false;
    }
    // How long nothing at all has come in on the connection's path: no media report, no data and
    // no connectivity check or answer, which a live peer exchanges every few seconds even when idle.
    // Nothing when the stack cannot tell (no path chosen yet, or a path it does not watch). Any thread.
    virtual std::optional<std::chrono::milliseconds> silence() const { return std::nullopt; }
    virtual void close() = 0;
};

class PeerConnectionFactory {
public:
    virtual ~PeerConnectionFactory() = default;
    virtual std::shared_ptr<VideoSource> createVideoSource() = 0;
    virtual std::shared_ptr<MediaTrack> createVideoTrack(std::shared_ptr<VideoSource> source, const std::string& trackId) = 0;
    virtual std::shared_ptr<MediaTrack> createAudioTrack(const std::string& trackId) = 0;
    // Null when the implementation cannot build one (a missing plugin): the caller reports it.
    virtual std::shared_ptr<PeerConnection> createPeerConnection(const Configuration& configuration) = 0;
};

}  // namespace zorv::rtc
