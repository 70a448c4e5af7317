#include "Zorv_Host/Media/WebRTCPublisher.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Media/DefaultVideoEncoderFactory.hpp"
#include "Zorv_Host/Media/EncoderTelemetry.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"

namespace zorv {

namespace {

// Waits on the executor for a completion that the media stack calls on its own thread. The
// completion is taken once; a second call is ignored. Not a coroutine itself, and its callers keep
// the start function in a named local: GCC 12 mishandles temporaries inside co_await expressions.
template <class T, class Start>
Task<T> awaitCompletion(Executor executor, Start start) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
        [executor, start = std::move(start)](auto handler) mutable {
            using Handler = decltype(handler);
            auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
            auto taken = std::make_shared<std::atomic<bool>>(false);
            start([executor, shared, taken](T value) {
                if (taken->exchange(true)) return;
                boost::asio::post(executor, [shared, value = std::move(value)]() mutable {
                    auto h = std::move(**shared);
                    shared->reset();
                    std::move(h)(std::move(value));
                });
            });
        },
        boost::asio::use_awaitable);
}

struct DescriptionResult {
    std::optional<rtc::SessionDescription> description;
    std::optional<rtc::Error> error;
};

const char* modeName(WebRTCPublisher::QualityModeValue mode) {
    switch (mode) {
        case WebRTCPublisher::QualityModeValue::high: return "high";
        case WebRTCPublisher::QualityModeValue::low: return "low";
        case WebRTCPublisher::QualityModeValue::adaptive: return "adaptive";
    }
    return "adaptive";
}

}  // namespace

// ---- Observers: the media stack's threads post to the executor, holding the publisher weakly ----

struct WebRTCPublisher::PcObserver final : rtc::PeerConnectionObserver {
    std::weak_ptr<WebRTCPublisher> publisher;
    Executor executor;
    Logger log{"com.zorv.remote.host", "webrtc.publisher"};

    template <class F>
    void post(F f) {
        boost::asio::post(executor, [weak = publisher, f = std::move(f)]() mutable {
            if (auto self = weak.lock()) f(*self);
        });
    }
    void onSignalingStateChange(rtc::SignalingState s) override { log.debug("signaling state: {}", pub(static_cast<int>(s))); }
    void onIceConnectionStateChange(rtc::IceConnectionState s) override {
        log.info("ice connection state: {}", pub(static_cast<int>(s)));
        if (s == rtc::IceConnectionState::connected || s == rtc::IceConnectionState::completed)
            post([](WebRTCPublisher& p) {
                if (!std::exchange(p.iceConnectedNoted_, true)) p.noteStartup("ICE connected");
            });
    }
    void onIceGatheringStateChange(rtc::IceGatheringState s) override { log.info("ice gathering state: {}", pub(static_cast<int>(s))); }
    void onConnectionStateChange(rtc::PeerConnectionState s) override {
        log.info("peer connection state: {}", pub(static_cast<int>(s)));
        post([s](WebRTCPublisher& p) {
            p.handleConnectionState(s);
            if (p.onConnectionStateChange) p.onConnectionStateChange(s);
        });
    }
    void onIceCandidate(const rtc::IceCandidate& c) override {
        post([c](WebRTCPublisher& p) { p.handleLocalCandidate(c); });
    }
    void onDataChannel(std::shared_ptr<rtc::DataChannel> channel) override {
        post([channel](WebRTCPublisher& p) { p.handleDataChannel(channel); });
    }
    void onKeyFrameRequest() override {
        post([](WebRTCPublisher& p) { p.handleKeyFrameRequest(); });
    }
};

struct WebRTCPublisher::ChannelSlot {
    std::shared_ptr<rtc::DataChannel> channel;
    std::shared_ptr<ChannelObserver> observer;
    bool announced = false;  // the opening messages went out on this channel
};

struct WebRTCPublisher::ChannelObserver final : rtc::DataChannelObserver {
    std::weak_ptr<WebRTCPublisher> publisher;
    std::weak_ptr<ChannelSlot> slot;
    Executor executor;

    void onStateChange(rtc::DataChannelState state) override {
        boost::asio::post(executor, [weak = publisher, s = slot, state] {
            auto self = weak.lock();
            auto slotRef = s.lock();
            if (self && slotRef) self->handleChannelState(slotRef, state);
        });
    }
    void onMessage(std::span<const std::uint8_t> bytes, bool) override {
        boost::asio::post(executor, [weak = publisher, data = std::string(bytes.begin(), bytes.end())] {
            if (auto self = weak.lock()) self->handleMessage(data);
        });
    }
    // On webrtcbin's own thread, inside one of its tasks (its lock held). The session may let go of
    // the publisher meanwhile, leaving this hold the last: the publisher must not end here, where
    // closing its connection would wait for this very thread and for sends that need that lock.
    // The hold goes back to the executor, where the publisher ends if it was the last.
    void onBufferedAmountLow() override {
        auto self = publisher.lock();
        if (!self) return;
        self->notifyBulkRoom();
        boost::asio::post(executor, [last = std::move(self)] {});
    }
};

// ---- Construction ---------------------------------------------------------------------------

WebRTCPublisher::Settings WebRTCPublisher::Settings::fromEnvironment() {
    Settings s;
    const char* flag = std::getenv("ZORV_DEBUG_SDP");
    if (flag && std::string(flag) == "1") s.debugSdpDirectory = paths::runtimeDir();
    return s;
}

WebRTCPublisher::WebRTCPublisher(Executor executor, bool relayOnly, Settings settings)
    : executor_(std::move(executor)), settings_(std::move(settings)), relayOnly_(relayOnly) {}

std::shared_ptr<WebRTCPublisher> WebRTCPublisher::create(Executor executor, std::vector<rtc::IceServer> iceServers, bool relayOnly,
                                                         std::optional<std::string> sessionId,
                                                         std::optional<std::string> reporterDeviceId,
                                                         std::function<void(const EncoderFallbackEvent&)> onEncoderFallback,
                                                         Settings settings) {
    auto publisher = std::shared_ptr<WebRTCPublisher>(new WebRTCPublisher(std::move(executor), relayOnly, std::move(settings)));
    if (!publisher->setUp(iceServers, std::move(sessionId), std::move(reporterDeviceId), std::move(onEncoderFallback)))
        return nullptr;
    return publisher;
}

bool WebRTCPublisher::setUp(const std::vector<rtc::IceServer>& iceServers, std::optional<std::string> sessionId,
                            std::optional<std::string> reporterDeviceId,
                            std::function<void(const EncoderFallbackEvent&)> onEncoderFallback) {
    auto defaults = settings_.encoderFactory ? settings_.encoderFactory : std::make_shared<DefaultVideoEncoderFactory>();
    // The telemetry wrapper needs both ids to say whose session and which device a switch concerns.
    if (sessionId && reporterDeviceId)
        encoderFactory_ = TelemetryVideoEncoderFactory::create(defaults, *sessionId, *reporterDeviceId, std::move(onEncoderFallback));
    else
        encoderFactory_ = defaults;
    factory_ = settings_.makeFactory ? settings_.makeFactory(encoderFactory_) : makeGstPeerConnectionFactory(encoderFactory_);
    if (!factory_) return false;

    rtc::Configuration config;
    config.iceServers = iceServers;
    config.iceTransportPolicy = relayOnly_ ? rtc::IceTransportPolicy::relay : rtc::IceTransportPolicy::all;
    config.bundlePolicy = rtc::BundlePolicy::maxBundle;
    config.rtcpMuxRequired = true;
    config.gatherContinually = true;
    config.presumeWritableWhenFullyRelayed = relayOnly_;
    config.localAddresses = settings_.localAddresses;
    config.hostNameLookup = settings_.hostNameLookup;

    videoSource_ = factory_->createVideoSource();
    videoTrack_ = factory_->createVideoTrack(videoSource_, "video0");
    audioTrack_ = factory_->createAudioTrack("audio0");
    audioTrack_->setEnabled(false);  // system audio travels as control messages

    pc_ = factory_->createPeerConnection(config);
    if (!pc_) return false;
    pcObserver_ = std::make_shared<PcObserver>();
    pcObserver_->publisher = weak_from_this();
    pcObserver_->executor = executor_;
    pc_->setObserver(pcObserver_);
    // The encoder is made now and opens on the first captured frame, while the client is still
    // being told of the session: opening it is the slowest step of the first picture.
    (void)pc_->prepareVideo(videoTrack_);
    if (relayOnly_) log_.info("configured relay-only ice transport");
    return true;
}

WebRTCPublisher::~WebRTCPublisher() {
    // Stops the media threads before the objects they call into go away.
    if (pc_) pc_->close();
}

// ---- Negotiation ----------------------------------------------------------------------------

std::string WebRTCPublisher::summariseMLines(const std::string& sdp) {
    static const char* const prefixes[] = {"m=", "a=mid:", "a=sendonly", "a=recvonly", "a=sendrecv", "a=inactive", "a=rtpmap:"};
    std::string out;
    std::size_t pos = 0;
    while (pos <= sdp.size()) {
        std::size_t end = sdp.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = sdp.size();
        std::string_view line(sdp.data() + pos, end - pos);
        for (const char* p : prefixes) {
            if (line.rfind(p, 0) == 0) {
                if (!out.empty()) out += " | ";
                out += line;
                break;
            }
        }
        pos = end + 1;
    }
    return out;
}

std::optional<std::string> WebRTCPublisher::candidateType(const std::string& line) {
    std::istringstream in(line);
    std::string piece;
    while (in >> piece) {
        if (piece != "typ") continue;
        std::string type;
        if (!(in >> type)) return std::nullopt;
        for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return type;
    }
    return std::nullopt;
}

void WebRTCPublisher::writeDebugSdp(const char* name, const std::string& text) const {
    if (!settings_.debugSdpDirectory) return;
    // SDP names the machine's addresses: write it only into a folder that is ours alone (or one we
    // create). A folder someone else owns or may write into is skipped.
    struct stat st{};
    if (::stat(settings_.debugSdpDirectory->c_str(), &st) == 0 &&
        (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0 || !S_ISDIR(st.st_mode)))
        return;
    (void)writeFileAtomically(*settings_.debugSdpDirectory / name, text, 0600);  // a failure changes nothing else
}

Task<std::optional<rtc::Error>> WebRTCPublisher::addCandidateNow(const rtc::IceCandidate& candidate) {
    auto pc = pc_;
    auto start = [pc, candidate](std::function<void(std::optional<rtc::Error>)> done) { pc->addIceCandidate(candidate, done); };
    auto result = co_await awaitCompletion<std::optional<rtc::Error>>(executor_, std::move(start));
    co_return result;
}

Task<Result<void, WebRTCPublisherError>> WebRTCPublisher::acceptRemoteOffer(std::string sdp) {
    auto self = shared_from_this();  // negotiation keeps the publisher alive until it finishes
    offerReceivedAt_ = std::chrono::steady_clock::now();
    noteStartup("offer received");
    log_.info("remote offer m-lines: {}", pub(summariseMLines(sdp)));
    writeDebugSdp("zorv-offer.sdp", sdp);

    auto pc = pc_;
    rtc::SessionDescription offer{rtc::SdpType::offer, sdp};
    auto applyOffer = [pc, offer](std::function<void(std::optional<rtc::Error>)> done) { pc->setRemoteDescription(offer, done); };
    auto applied = co_await awaitCompletion<std::optional<rtc::Error>>(executor_, std::move(applyOffer));
    if (applied) co_return fail(WebRTCPublisherError::platform(applied->description));
    noteStartup("offer applied");

    std::vector<rtc::IceCandidate> queued;
    {
        std::lock_guard lock(remoteCandidateLock_);
        remoteDescriptionApplied_ = true;
        queued.swap(pendingRemoteCandidates_);
    }
    long ok = 0, failed = 0;
    for (const auto& candidate : queued) {
        if (auto error = co_await addCandidateNow(candidate)) {
            ++failed;
            log_.error("failed to apply queued remote ice candidate: {}", pub(error->description));
        } else {
            ++ok;
        }
    }
    if (!queued.empty()) log_.info("applied {} queued remote ice candidates (failed={})", pub(ok), pub(failed));
    co_return co_await finishRemoteAnswer();
}

Task<Result<void, WebRTCPublisherError>> WebRTCPublisher::finishRemoteAnswer() {
    for (auto& transceiver : pc_->transceivers()) {
        if (transceiver->mediaType() == rtc::MediaType::audio) {
            transceiver->sender()->setTrack(audioTrack_);
            (void)transceiver->setDirection(rtc::TransceiverDirection::sendRecv);
        } else if (transceiver->mediaType() == rtc::MediaType::video) {
            transceiver->sender()->setTrack(videoTrack_);
            (void)transceiver->setDirection(rtc::TransceiverDirection::sendOnly);
        }
    }
    noteStartup("tracks attached");
    // The first picture the client gets is a key frame made now, on the latest picture, while the
    // connection forms: the stack holds it until the connection is up and sends it at once then,
    // rather than the client waiting at the connection for one to be encoded.
    if (settings_.stillFrameRepeat) sendLatestFrameAgain(true);
    auto pc = pc_;
    auto create = [pc](std::function<void(DescriptionResult)> done) {
        pc->createAnswer([done](std::optional<rtc::SessionDescription> d, std::optional<rtc::Error> e) { done({std::move(d), std::move(e)}); });
    };
    auto created = co_await awaitCompletion<DescriptionResult>(executor_, std::move(create));
    if (created.error) co_return fail(WebRTCPublisherError::platform(created.error->description));
    if (!created.description) co_return fail(WebRTCPublisherError::sdpGenerationFailed());
    auto answer = *created.description;
    noteStartup("answer created");
    auto setLocal = [pc, answer](std::function<void(std::optional<rtc::Error>)> done) { pc->setLocalDescription(answer, done); };
    auto set = co_await awaitCompletion<std::optional<rtc::Error>>(executor_, std::move(setLocal));
    if (set) co_return fail(WebRTCPublisherError::platform(set->description));

    writeDebugSdp("zorv-answer.sdp", answer.sdp);
    log_.info("local answer m-lines: {}", pub(summariseMLines(answer.sdp)));
    log_.info("local answer created ({} chars)", pub(answer.sdp.size()));
    if (onLocalAnswer) onLocalAnswer(answer.sdp);
    noteStartup("answer sent");
    applyQualityMode(qualityMode());
    co_return Result<void, WebRTCPublisherError>{};
}

Task<Result<void, WebRTCPublisherError>> WebRTCPublisher::addRemoteCandidate(std::string candidate, std::optional<std::string> sdpMid,
                                                                             std::int32_t sdpMLineIndex) {
    auto self = shared_from_this();
    if (relayOnly_) {
        auto type = candidateType(candidate);
        if (!type || *type != "relay") {
            log_.info("dropping remote non-relay ice candidate in relay-only mode (type={})", pub(type.value_or("unknown")));
            co_return Result<void, WebRTCPublisherError>{};
        }
    }
    rtc::IceCandidate c{std::move(candidate), sdpMLineIndex, std::move(sdpMid)};
    {
        std::lock_guard lock(remoteCandidateLock_);
        if (!remoteDescriptionApplied_) {
            pendingRemoteCandidates_.push_back(c);
            log_.info("queued remote ice candidate until offer is applied (pending={})", pub(pendingRemoteCandidates_.size()));
            co_return Result<void, WebRTCPublisherError>{};
        }
    }
    if (auto error = co_await addCandidateNow(c)) co_return fail(WebRTCPublisherError::platform(error->description));
    co_return Result<void, WebRTCPublisherError>{};
}

void WebRTCPublisher::handleLocalCandidate(const rtc::IceCandidate& candidate) {
    if (relayOnly_) {
        auto type = candidateType(candidate.sdp);
        if (!type || *type != "relay") {
            log_.info("suppressing local non-relay ice candidate in relay-only mode (type={})", pub(type.value_or("unknown")));
            return;
        }
    }
    if (onLocalCandidate) onLocalCandidate(candidate.sdp, candidate.sdpMid, candidate.sdpMLineIndex);
    if (!firstLocalCandidateNoted_) {
        firstLocalCandidateNoted_ = true;
        noteStartup("first local candidate sent");
    }
}

void WebRTCPublisher::noteStartup(std::string_view step) {
    if (!offerReceivedAt_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    // The monotonic time lets these lines be matched with the encoder's.
    log_.debug("startup: {} after {} ms (monotonic {} ms)", pub(std::string(step)), pub(ms(now - *offerReceivedAt_)),
               pub(ms(now.time_since_epoch())));
}

// ---- Control channel ------------------------------------------------------------------------

void WebRTCPublisher::handleDataChannel(std::shared_ptr<rtc::DataChannel> channel) {
    auto slot = std::make_shared<ChannelSlot>();
    slot->channel = channel;
    slot->observer = std::make_shared<ChannelObserver>();
    slot->observer->publisher = weak_from_this();
    slot->observer->slot = slot;
    slot->observer->executor = executor_;
    {
        std::lock_guard lock(channelLock_);
        controlChannel_ = slot;  // the earlier channel is not closed
    }
    std::uint64_t lowThreshold = 0;
    {
        // A new channel starts measuring afresh.
        std::lock_guard lock(bulkLock_);
        bulkWindow_ = BulkSendWindow();
        lowThreshold = bulkLowThreshold_ = bulkWindow_.bytes() / 2;
    }
    channel->setBufferedAmountLowThreshold(lowThreshold);
    channel->setObserver(slot->observer);
    // The state is read after the observer is in place, so an opening in between is not missed.
    // webrtcbin hands over a client's channel that is often already open, and may or may not
    // report the opening afterwards: the opening messages go out once either way.
    const auto state = channel->state();
    log_.info("data channel opened by client: {}, state={}", channel->label(), pub(static_cast<int>(state)));
    if (state == rtc::DataChannelState::open) announceOpen(slot);
}

void WebRTCPublisher::handleChannelState(const std::shared_ptr<ChannelSlot>& slot, rtc::DataChannelState state) {
    log_.info("data channel state: {}", pub(static_cast<int>(state)));
    if (state == rtc::DataChannelState::open) announceOpen(slot);
}

void WebRTCPublisher::announceOpen(const std::shared_ptr<ChannelSlot>& slot) {
    {
        std::lock_guard lock(channelLock_);
        if (slot->announced || controlChannel_ != slot) return;
        slot->announced = true;
    }
    ControlMessage::TransferCapabilities caps;
    caps.binaryFramingVersion = ControlWireCodec::binaryFramingVersion;
    caps.maxChunkBytes = ControlWireCodec::recommendedChunkBytes;
    caps.supportsBase64Fallback = true;
    (void)sendControl(ControlMessage(caps));
    if (onDataChannelOpen) onDataChannelOpen();
}

std::shared_ptr<rtc::DataChannel> WebRTCPublisher::currentChannel() const {
    std::lock_guard lock(channelLock_);
    return controlChannel_ ? controlChannel_->channel : nullptr;
}

bool WebRTCPublisher::sendBytes(const std::string& bytes) {
    auto channel = currentChannel();
    if (!channel || channel->state() != rtc::DataChannelState::open) return false;
    // JSON travels in binary buffers too: the host never sends text buffers.
    if (!channel->send(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), true))
        return false;
    std::lock_guard lock(bulkLock_);
    bulkWindow_.sent(bytes.size());
    return true;
}

bool WebRTCPublisher::sendControl(const ControlMessage& message) {
    auto channel = currentChannel();
    if (!channel || channel->state() != rtc::DataChannelState::open) return false;
    auto json = ControlWireCodec::encodeControl(message);
    if (!json) return false;
    return sendBytes(*json);
}

bool WebRTCPublisher::sendChunk(const std::optional<std::string>& binaryData, const ControlMessage& fallback) {
    return sendBuiltChunk([&] { return binaryData; }, [&] { return fallback; });
}

bool WebRTCPublisher::sendBuiltChunk(const BuildFrame& binaryData, const BuildFallback& fallback) {
    auto channel = currentChannel();
    if (!channel || channel->state() != rtc::DataChannelState::open) return false;
    bool binary = false;
    {
        std::lock_guard lock(wireStateLock_);
        binary = peerSupportsBinaryFraming_;
    }
    if (binary) {
        auto frame = binaryData();
        return frame ? sendBytes(*frame) : false;
    }
    auto json = ControlWireCodec::encodeControl(fallback());
    if (!json) return false;
    return sendBytes(*json);
}

std::uint64_t WebRTCPublisher::maxMessageSize() const {
    auto channel = currentChannel();
    return channel ? channel->maxMessageSize() : rtc::DataChannel::kDefaultMaxMessageSize;
}

bool WebRTCPublisher::observeBulk(rtc::DataChannel& channel) {
    const std::uint64_t buffered = channel.bufferedAmount();
    const Duration now = settings_.clock ? settings_.clock->monotonic()
                                         : std::chrono::duration_cast<Duration>(
                                               std::chrono::steady_clock::now().time_since_epoch());
    bulkWindow_.observe(buffered, now);
    // The channel announces each fall below half the window: a refused sender refills while half of
    // it is still on its way out.
    const std::uint64_t threshold = bulkWindow_.bytes() / 2;
    if (threshold != bulkLowThreshold_) {
        bulkLowThreshold_ = threshold;
        channel.setBufferedAmountLowThreshold(threshold);
    }
    // A mark moved up past what the channel holds is never crossed: a refused sender hears now.
    if (bulkRefused_ && buffered < threshold) {
        bulkRefused_ = false;
        return true;
    }
    return false;
}

bool WebRTCPublisher::bulkAdmitted(const std::shared_ptr<rtc::DataChannel>& channel) {
    if (!channel) return false;
    bool room = false;
    bool admitted = false;
    {
        std::lock_guard lock(bulkLock_);
        room = observeBulk(*channel);
        // Refused only at or above the window, never below it: the channel then announces its fall
        // below the low-water mark (half the window), so a refused sender always hears of room.
        admitted = bulkWindow_.admits(channel->bufferedAmount());
        if (!admitted) bulkRefused_ = true;
    }
    if (room && !admitted) notifyBulkRoom();
    return admitted;
}

bool WebRTCPublisher::sendBulkChunk(const BuildFrame& binaryData, const BuildFallback& fallback) {
    return bulkAdmitted(currentChannel()) && sendBuiltChunk(binaryData, fallback);
}

bool WebRTCPublisher::sendBulkControl(const ControlMessage& message) {
    return bulkAdmitted(currentChannel()) && sendControl(message);
}

std::uint64_t WebRTCPublisher::bulkWindowBytes() const {
    std::lock_guard lock(bulkLock_);
    return bulkWindow_.bytes();
}

std::size_t WebRTCPublisher::bulkChunkBytes() const {
    constexpr auto smallest = static_cast<std::size_t>(ControlWireCodec::recommendedChunkBytes);
    // Room in one message for a frame's magic, kind, length and JSON header around the bytes.
    constexpr std::size_t headerRoom = 1024;
    std::int64_t announced = 0;
    {
        std::lock_guard lock(wireStateLock_);
        if (!peerSupportsBinaryFraming_) return smallest;
        announced = peerMaxChunkBytes_;
    }
    const std::uint64_t largest = maxMessageSize();
    if (announced <= static_cast<std::int64_t>(smallest) || largest <= headerRoom + smallest) return smallest;
    return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(announced), largest - headerRoom));
}

std::uint64_t WebRTCPublisher::addBulkRoomListener(std::function<void()> listener) {
    std::lock_guard lock(bulkLock_);
    const std::uint64_t id = nextBulkRoomListener_++;
    bulkRoomListeners_.emplace_back(id, std::move(listener));
    return id;
}

void WebRTCPublisher::removeBulkRoomListener(std::uint64_t id) {
    std::lock_guard lock(bulkLock_);
    std::erase_if(bulkRoomListeners_, [id](const auto& entry) { return entry.first == id; });
}

void WebRTCPublisher::notifyBulkRoom() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners;
    {
        std::lock_guard lock(bulkLock_);
        // The fall below the mark is measured too: a channel that drains while nothing is sent
        // still shows its pace.
        if (auto channel = currentChannel()) (void)observeBulk(*channel);
        bulkRefused_ = false;
        listeners = bulkRoomListeners_;
    }
    for (const auto& [id, listener] : listeners)
        if (listener) listener();
}

void WebRTCPublisher::handleMessage(const std::string& bytes) {
    auto decoded = ControlWireCodec::decode(std::string_view(bytes));
    if (!decoded) {
        log_.error("failed to decode control message: {}", decoded.error().description());
        return;
    }
    auto& event = decoded.value();
    if (auto* message = event.as<ControlMessage>()) {
        if (auto* caps = message->as<ControlMessage::TransferCapabilities>()) {
            handleCapabilities(*caps);
        } else if (onControlMessage) {
            onControlMessage(*message);
        }
    } else if (auto* chunk = event.as<ControlWireEvent::FileChunk>()) {
        if (onBinaryFileChunk) onBinaryFileChunk(chunk->id, chunk->seq, chunk->data);
    } else if (auto* read = event.as<ControlWireEvent::FsReadChunk>()) {
        if (onBinaryFSReadChunk) onBinaryFSReadChunk(read->requestId, read->seq, read->data);
    } else if (auto* clip = event.as<ControlWireEvent::Clipboard>()) {
        if (onBinaryClipboard) onBinaryClipboard(clip->mime, clip->data);
    }
    // AI tunnel chunks from the client are not delivered anywhere.
}

void WebRTCPublisher::handleCapabilities(const ControlMessage::TransferCapabilities& capabilities) {
    bool binary = false;
    {
        std::lock_guard lock(wireStateLock_);
        peerSupportsBinaryFraming_ = capabilities.binaryFramingVersion == 1;
        peerMaxChunkBytes_ = capabilities.maxChunkBytes;
        binary = peerSupportsBinaryFraming_;
    }
    log_.info("peer transfer binary framing support: {}", pub(binary));
}

// ---- Video ------------------------------------------------------------------------------------

std::int64_t WebRTCPublisher::maxBitrate(QualityModeValue mode) {
    switch (mode) {
        case QualityModeValue::high: return 80'000'000;
        case QualityModeValue::low: return 2'500'000;
        case QualityModeValue::adaptive: return 50'000'000;
    }
    return 50'000'000;
}

rtc::DegradationPreference WebRTCPublisher::degradationPreference(QualityModeValue mode) {
    switch (mode) {
        case QualityModeValue::high: return rtc::DegradationPreference::maintainResolution;
        case QualityModeValue::low: return rtc::DegradationPreference::maintainFramerate;
        case QualityModeValue::adaptive: return rtc::DegradationPreference::balanced;
    }
    return rtc::DegradationPreference::balanced;
}

std::shared_ptr<const rtc::PixelBuffer> WebRTCPublisher::ingestPixelBuffer(std::shared_ptr<const rtc::PixelBuffer> buffer,
                                                                           double presentationSeconds) {
    if (!buffer) return nullptr;
    if (buffer->format == rtc::PixelFormat::bgra) {
        if (auto nv12 = converter_.convert(*buffer)) buffer = std::move(nv12);
    }
    // ARGB and other formats go out unconverted: the pipeline's converter reads their real layout.
    const int width = buffer->width;
    const int height = buffer->height;
    bool adapt = false;
    std::int64_t count = 0;
    // A picture sent again from the executor cannot overtake a newer one.
    std::lock_guard sending(sourceLock_);
    {
        std::lock_guard lock(frameLock_);
        count = ++publishedFrameCount_;
        latestFrame_ = buffer;
        latestFrameAt_ = std::chrono::steady_clock::now();
        latestFrameSentAgain_ = false;
        if (!adaptedVideoSize_ || adaptedVideoSize_ != std::pair(width, height)) {
            adaptedVideoSize_ = std::pair(width, height);
            adapt = true;
        }
    }
    if (adapt) {
        videoSource_->adaptOutputFormat(width, height, 60);
        log_.info("video source adapted to {}x{}@60", pub(width), pub(height));
    }
    // A capture time that is not a finite number of nanoseconds within range stamps the frame 0.
    const double ns = presentationSeconds * 1e9;
    std::int64_t timestamp = 0;
    if (std::isfinite(ns) && ns > static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
        ns < static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        timestamp = static_cast<std::int64_t>(ns);
    videoSource_->captureFrame(rtc::VideoFrame{buffer, 0, timestamp});
    if (count == 1 || count % 120 == 0) log_.info("published {} video frames into WebRTC", pub(count));
    return buffer;
}

void WebRTCPublisher::handleConnectionState(rtc::PeerConnectionState state) {
    if (state != rtc::PeerConnectionState::connected) {
        repeatingStillFrames_ = false;
        return;
    }
    noteStartup("connected (ICE and DTLS)");
    offerReceivedAt_.reset();
    if (!settings_.stillFrameRepeat || repeatingStillFrames_) return;
    repeatingStillFrames_ = true;
    boost::asio::co_spawn(executor_, repeatStillFrames(weak_from_this(), executor_, *settings_.stillFrameRepeat),
                          boost::asio::detached);
}

void WebRTCPublisher::sendLatestFrameAgain(bool keyFrame, std::optional<std::chrono::milliseconds> stillFor) {
    std::lock_guard sending(sourceLock_);
    std::shared_ptr<const rtc::PixelBuffer> latest;
    {
        std::lock_guard lock(frameLock_);
        if (!stillFor || std::chrono::steady_clock::now() - latestFrameAt_ >= *stillFor) latest = latestFrame_;
        if (latest) latestFrameSentAgain_ = true;
    }
    // The source stamps frames as they arrive: the same picture again is simply a later frame.
    if (latest && videoSource_) videoSource_->captureFrame(rtc::VideoFrame{latest, 0, 0, keyFrame});
}

void WebRTCPublisher::handleKeyFrameRequest() {
    // While the picture moves, the encoder makes the next captured frame a key frame. A still
    // picture has no next frame: without this the client would wait for the next repeat.
    if (!settings_.stillFrameRepeat || !repeatingStillFrames_) return;
    bool still = false;
    {
        std::lock_guard lock(frameLock_);
        still = latestFrameSentAgain_ || std::chrono::steady_clock::now() - latestFrameAt_ >= kStillPictureAfter;
    }
    if (!still) return;
    log_.debug("key frame asked for on a still picture: sent again as one");
    sendLatestFrameAgain(true);
}

Task<void> WebRTCPublisher::repeatStillFrames(std::weak_ptr<WebRTCPublisher> weak, Executor executor,
                                              std::chrono::milliseconds interval) {
    boost::asio::steady_timer timer(executor);
    for (;;) {
        timer.expires_after(interval);
        boost::system::error_code ec;
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        auto self = weak.lock();
        if (!self || !self->repeatingStillFrames_ || !self->videoSource_) co_return;
        self->sendLatestFrameAgain(false, interval);
    }
}

std::int64_t WebRTCPublisher::publishedFrameCount() const {
    std::lock_guard lock(frameLock_);
    return publishedFrameCount_;
}

void WebRTCPublisher::applyQualityMode(QualityModeValue mode) {
    if (!pc_) return;
    for (auto& sender : pc_->senders()) {
        auto track = sender->track();
        if (!track || track->kind() != "video") continue;
        auto parameters = sender->parameters();
        for (auto& encoding : parameters.encodings) encoding.maxBitrateBps = maxBitrate(mode);
        parameters.degradationPreference = degradationPreference(mode);
        (void)sender->setParameters(parameters);
        log_.info("video send tuned: mode={} maxBitrate={} degradation={}", pub(std::string(modeName(mode))),
                  pub(maxBitrate(mode)), pub(static_cast<int>(degradationPreference(mode))));
        return;
    }
}

}  // namespace zorv
