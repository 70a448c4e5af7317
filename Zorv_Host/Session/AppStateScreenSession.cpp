// AppState: a screen session from the admitted pair request to the answer: the one-client rule,
// routing, permissions, the session record, capture, ICE servers and the relay-only rule, the
// publisher and its wiring to signaling and to the per-session services, the pairAck, and what
// happens when the client's data channel opens.
//
// Every wait of the accept flow may see the session end or be replaced (an endSession, a reconnect,
// a timer, sign-out). The flow then stops: what it built and already stored in the session's fields
// was taken down by that teardown; what it holds only locally it undoes itself, and it sends nothing.
//
// In the coroutines an awaited value is named before it is tested (g++ 12 miscompiles some
// `if (co_await f())` conditions).

#include <cmath>

#include "Platform/Encoding.hpp"
#include "Platform/PlatformWords.hpp"
#include "ZorvShared/HostServices/ClipboardBridge.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Media/CaptureSizeLimits.hpp"
#include "Zorv_Host/Media/CursorBroadcaster.hpp"
#include "Zorv_Host/Media/DisplayEnumerator.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Services/FileSender.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

namespace {
const char* const kCaptureFailedText =
    "Failed to start host capture. Recheck the Needs setup checklist, confirm the display is awake, and retry. ";

std::string sessionOrNil(const std::optional<std::string>& value) { return value ? *value : "nil"; }

// A chunk out through the publisher: the binary frame when the peer reads them (absent when it
// cannot be built), else the JSON twin; only the form sent is built.
template <class Encode, class Fallback>
bool sendNumberedChunk(const std::weak_ptr<WebRTCPublisher>& weak, Encode encode, Fallback fallback) {
    auto publisher = weak.lock();
    if (!publisher) return false;
    return publisher->sendBuiltChunk(
        [&]() -> std::optional<std::string> {
            auto frame = encode();
            if (!frame) return std::nullopt;
            return std::move(*frame);
        },
        fallback);
}
}  // namespace

bool AppState::hasRelayServer(const std::vector<IceServerSpec>& servers) {
    for (const auto& server : servers)
        for (const auto& url : server.urls)
            if (url.starts_with("turn:") || url.starts_with("turns:")) return true;
    return false;
}

Task<std::vector<IceServerSpec>> AppState::resolveIceServers(std::string deviceId) {
    auto self = shared_from_this();
    std::vector<IceServerSpec> servers{env_.media.stun};
    if (!env_.backend) co_return servers;
    // Arguments are named before the wait: g++ 12 destroys some temporaries of a co_await operand
    // twice (a captured shared_ptr lost a reference that way).
    auto backend = env_.backend;
    const IceServerResolver::FetchTurnCredentials fetch = [backend](std::string id) {
        return backend->turnCredentials(std::move(id));
    };
    const IceServerSpec stun = env_.media.stun;
    auto resolved = co_await IceServerResolver::resolve(fetch, deviceId, stun);
    co_return resolved;
}

std::function<void(const EncoderFallbackEvent&)> AppState::encoderFallbackReporter() {
    return [weakSelf = weak_from_this(), executor = env_.executor](const EncoderFallbackEvent& event) {
        spawnDetached(executor, [](std::weak_ptr<AppState> weak, EncoderFallbackEvent e) -> Task<void> {
            auto s = weak.lock();
            if (!s || !s->env_.backend) co_return;
            auto backend = s->env_.backend;
            s.reset();
            auto reported = co_await backend->reportEncoderFallback(e.sessionId, e);
            (void)reported;
        }(weakSelf, event), "appstate.encoder-fallback");
    };
}

std::string AppState::reporterDeviceId() const {
    const auto device = currentHostDevice();
    return device ? device->id : "unknown";
}

void AppState::recordRecovery(std::string reason, std::string text) {
    set(Field::lastRecoveryReason, session_.lastRecoveryReason, std::optional<std::string>(std::move(reason)));
    set(Field::pipelineError, session_.pipelineError, std::optional<std::string>(std::move(text)));
}

void AppState::postSessionActivityChanged() {
    ++sessionActivityChanges_;
    notify(Field::sessionActivityChanged);
}

std::uint32_t AppState::activeDisplayId() const {
    return session_.currentTarget.kind == Target::Kind::virtualDisplay ? 0 : session_.currentTarget.displayID;
}

ControlMessage::HostDisplays AppState::hostDisplays() {
    const auto& layout = env_.media.displayLayout;
    if (!layout) return ControlMessage::HostDisplays{{}, activeDisplayId()};
    if (auto whole = DisplayEnumerator(layout).answeredSnapshot(activeDisplayId())) {
        if (displayList_.incompleteFor == sessionGeneration_) displayList_.incompleteFor.reset();
        return *whole;
    }
    // The desktop's window system stands still: the session runs on the virtual display for now, and
    // its client gets the desktop's displays as soon as the window system answers the read that waits
    // on it. Nothing else watches the displays.
    displayList_.incompleteFor = sessionGeneration_;
    if (!displayList_.answerAwaited) {
        displayList_.answerAwaited = true;
        // Told on the layout's own thread, maybe as the program ends: the executor is reached only
        // while the runtime (which goes before its event loop) is there.
        layout->whenAnswering([back = runtimeReturn()] {
            back->post([](AppState& self) { self.announceWholeDisplayList(); });
        });
    }
    return DisplayEnumerator::snapshot({}, activeDisplayId());
}

void AppState::announceWholeDisplayList() {
    displayList_.answerAwaited = false;
    if (!displayList_.incompleteFor || !isCurrentSession(*displayList_.incompleteFor)) return;
    // Before its channel opens the client gets nothing here: the opening announcement reads the list.
    const auto publisher = session_.publisher;
    if (!publisher || !session_.webRTCConnected) return;
    const auto displays = hostDisplays();
    if (displayList_.incompleteFor) return;  // standing still again: told once it answers
    log_.info("display list answered again; sent the session's client {} displays",
              pub(displays.entries.size()));
    (void)publisher->sendControl(displays);
}

Task<bool> AppState::sessionPeerFellSilent() {
    auto self = shared_from_this();
    const std::uint64_t generation = sessionGeneration_;
    std::optional<Duration> firstHeardAt;  // the last arrival the first look saw, on the monotonic clock
    for (;;) {
        const auto publisher = session_.publisher;
        if (!publisher || !isCurrentSession(generation)) co_return false;
        const auto silence = publisher->peerSilence();
        if (!silence) co_return false;
        const Duration heardAt = env_.clock->monotonic() - Duration(*silence);
        if (!firstHeardAt)
            firstHeardAt = heardAt;
        else if (heardAt > *firstHeardAt + kSilenceJitter)
            co_return false;  // heard since the first look: alive
        if (Duration(*silence) >= kSilentPeerLimit) {
            log_.info("the peer of session={} has sent nothing for {} ms",
                      pub(sessionOrNil(session_.currentSessionId)), pub(silence->count()));
            co_return true;
        }
        co_await env_.clock->sleep(kSilentPeerWatchStep);
    }
}

Task<void> AppState::acceptPair(SignalingMessage::PairRequest request) {
    auto self = shared_from_this();

    // One client at a time; the device that holds the session may replace it (a reconnect). Its own
    // request repeated (a resent message) changes nothing; another device that names the running
    // session's id is asking for a busy host like any other.
    if (session_.currentSessionId == request.sessionId && session_.currentPeerDeviceId == request.fromDeviceId) {
        log_.info("ignoring duplicate pair request for the session in progress sid={}", pub(request.sessionId));
        co_return;
    }
    if (session_.currentSessionId || session_.streamingPeer || session_.publisher) {
        if (session_.currentPeerDeviceId != request.fromDeviceId) {
            // A client that vanished (its process killed) says no goodbye, and its peer connection
            // takes many seconds to fail; but it left signaling at once. One that froze (stopped,
            // asleep) stays on signaling, but its side of the connection falls silent. Either
            // session holds the host for nobody, so the device asking now gets it.
            const bool peerLeftSignaling =
                signal_ && signal_->state().kind == SignalChannel::State::Kind::connected &&
                session_.currentPeerDeviceId && !signal_->onlineDeviceIds().contains(*session_.currentPeerDeviceId);
            bool peerFellSilent = false;
            if (!peerLeftSignaling) {
                const bool silent = co_await sessionPeerFellSilent();
                peerFellSilent = silent;
            }
            if (!peerLeftSignaling && !peerFellSilent) {
                // The session may have ended while its peer was watched: then the host is free.
                if (session_.currentSessionId || session_.streamingPeer || session_.publisher) {
                    std::string reason = "host_busy";
                    co_await rejectPair(std::move(request), std::move(reason));
                    co_return;
                }
            } else {
                log_.info("ending session of device={} that {}, for device={} old-sid={} new-sid={}",
                          pub(sessionOrNil(session_.currentPeerDeviceId)),
                          pub(std::string(peerLeftSignaling ? "left signaling" : "fell silent")),
                          pub(request.fromDeviceId), pub(sessionOrNil(session_.currentSessionId)),
                          pub(request.sessionId));
                co_await teardownCurrentSession(true, "host_ended");
            }
        } else {
            log_.info("superseding stale session for reconnecting device={} old-sid={} new-sid={}",
                      pub(request.fromDeviceId), pub(sessionOrNil(session_.currentSessionId)),
                      pub(request.sessionId));
            co_await teardownCurrentSession(false, "host_ended");
        }
        // Another request may have taken the host while the old session was ending.
        if (session_.currentSessionId || session_.streamingPeer || session_.publisher) {
            std::string reason = "host_busy";
            co_await rejectPair(std::move(request), std::move(reason));
            co_return;
        }
    }

    // The headless sessions need neither screen capture nor input.
    if (request.isZorvAI()) {
        co_await acceptZorvAIPair(std::move(request));
        co_return;
    }
    if (request.isFileBrowser()) {
        co_await acceptFileBrowserPair(std::move(request));
        co_return;
    }

    log_.info("accepting pair request sid={} from={}", pub(request.sessionId),
              pub(request.fromDeviceName ? *request.fromDeviceName : request.fromDeviceId));
    const Duration acceptStartedAt = env_.clock->monotonic();
    const auto noteStartup = [this, acceptStartedAt](const char* step) {
        const auto now = env_.clock->monotonic();
        const auto ms = [](Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        log_.debug("startup: {} after {} ms (monotonic {} ms)", pub(std::string(step)), pub(ms(now - acceptStartedAt)),
                   pub(ms(now)));
    };

    const auto& permissions = env_.media.permissions;
    const std::string appName = "Zorv Host";
    if (!permissions || !permissions->screenCaptureGranted()) {
        recordRecovery(
            "host_missing_screen_recording",
            platformText({kPlatformWords.screenCapture, " permission is required. Grant ", appName, " in ",
                          kPlatformWords.systemSettings, ", quit and reopen the signed app, then retry."}));
        std::string reason = "host_missing_screen_recording";
        co_await rejectPair(std::move(request), std::move(reason));
        co_return;
    }
    if (!permissions->accessibilityGranted()) {
        recordRecovery(
            "host_missing_accessibility",
            platformText({kPlatformWords.inputControl, " permission is required for remote input. Grant ",
                          appName, " in ", kPlatformWords.systemSettings,
                          ", quit and reopen the signed app, then retry."}));
        std::string reason = "host_missing_accessibility";
        co_await rejectPair(std::move(request), std::move(reason));
        co_return;
    }

    // The size, checked once here for every path that follows (the first capture, a later switch
    // to the virtual display): a size past the largest capture is refused as a capture that could
    // not start, before anything is made for it.
    if (!CaptureSizeLimits::withinMaximum(request.requestedWidth, request.requestedHeight)) {
        const bool existing = request.preferredDisplayId && *request.preferredDisplayId != 0;
        std::string reason = startupFailureReason(existing ? "host_existing_display_fallback_error"
                                                           : "host_privacy_capture_unavailable");
        const std::string why = "the requested size " + std::to_string(request.requestedWidth) + "x" +
                                std::to_string(request.requestedHeight) + " is larger than " +
                                std::to_string(CaptureSizeLimits::maxPixels) + " pixels a side";
        recordRecovery(reason, kCaptureFailedText + why);
        log_.error("capture startup failed reason={}: {}", pub(reason), pub(why));
        co_await rejectPair(std::move(request), std::move(reason));
        co_return;
    }

    // The session record.
    const double scale = std::isnan(request.requestedScale) ? 1.0 : std::max(request.requestedScale, 1.0);
    const auto pointWidth = static_cast<std::int64_t>(static_cast<double>(request.requestedWidth) / scale);
    const auto pointHeight = static_cast<std::int64_t>(static_cast<double>(request.requestedHeight) / scale);
    const std::string sessionId = request.sessionId;
    const std::string peerId = request.fromDeviceId;
    const std::uint64_t generation = ++sessionGeneration_;
    set(Field::currentClientDisplayRequest, session_.currentClientDisplayRequest,
        std::optional<ClientDisplayRequest>(ClientDisplayRequest{pointWidth, pointHeight, scale}));
    set(Field::currentSessionId, session_.currentSessionId, std::optional<std::string>(sessionId));
    set(Field::currentPeerDeviceId, session_.currentPeerDeviceId, std::optional<std::string>(peerId));
    set(Field::streamingPeer, session_.streamingPeer, std::optional<std::string>(peerId));
    setAlways(Field::sessionStartedAt, session_.sessionStartedAt, std::optional<WallTime>(env_.clock->wall()));
    set(Field::webRTCConnected, session_.webRTCConnected, false);
    acquireDisplayWakeAssertion("Zorv remote session active");
    postSessionActivityChanged();

    // Capture.
    auto captured = co_await startInitialCapturePipeline(sessionId, pointWidth, pointHeight, scale, request.preferredDisplayId);
    if (!isCurrentSession(generation)) {
        // Ended or replaced while capture started: nothing of this session may stay running.
        if (captured.ok()) co_await captured.value()->stop();
        co_return;
    }
    if (!captured.ok()) {
        const auto& error = captured.error();
        recordRecovery(error.pairAckReason, kCaptureFailedText + error.description());
        log_.error("capture startup failed reason={}: {}", pub(error.pairAckReason), pub(error.description()));
        std::string reason = error.pairAckReason;
        co_await refuseStartedSession(std::move(request), std::move(reason), generation);
        co_return;
    }
    auto pipeline = std::move(captured).value();
    noteStartup("capture pipeline running");
    setAlways(Field::pipeline, session_.pipeline, pipeline);
    endSessionOnCaptureLoss(pipeline);
    set(Field::lastRecoveryReason, session_.lastRecoveryReason, std::optional<std::string>());
    set(Field::pipelineError, session_.pipelineError, std::optional<std::string>());
    set(Field::webRTCConnected, session_.webRTCConnected, false);
    setInteractionTarget(pipeline, session_.currentTarget);
    refreshHostPrivacyCurtain("initial pipeline ready");
    installAudioSinkForCurrentPipeline();
    set(Field::lastRecordingURL, session_.lastRecordingURL, pipeline->outputURL());

    // ICE servers: the STUN entry and the relays of the host's own device.
    auto publisher = co_await startAnsweringPeer(
        request, reporterDeviceId(), generation, nullptr,
        "WebRTC setup failed while handling a buffered client offer. Ask the client to retry; if this repeats, check "
        "firewall, VPN, and relay settings. ");
    if (!publisher) co_return;
    installSessionWiring(publisher, generation);

    const bool acknowledged = co_await acknowledgePair(
        request, hostDisplays(), generation,
        "Failed to acknowledge the pair request over Zorv signaling. Check the backend connection and retry. ");
    if (acknowledged) log_.info("sent pair ack sid={} to={}", pub(sessionId), pub(peerId));
    if (acknowledged) noteStartup("pair ack sent");
}

Task<std::shared_ptr<WebRTCPublisher>> AppState::startAnsweringPeer(
    SignalingMessage::PairRequest& request, std::string iceDeviceId, std::uint64_t generation,
    std::function<void(const std::shared_ptr<WebRTCPublisher>&)> wire, std::string offerFailedText) {
    auto self = shared_from_this();
    const bool relayOnly = request.relayOnlyICE.value_or(false);
    auto servers = co_await resolveIceServers(std::move(iceDeviceId));
    if (!isCurrentSession(generation)) co_return nullptr;
    if (relayOnly && !hasRelayServer(servers)) {
        recordRecovery("host_relay_required_but_unavailable",
                       "Relay-only ICE was requested, but no TURN relay credentials were available from the Zorv server. "
                       "Configure TURN relay credentials or retry without relay-only mode.");
        std::string reason = "host_relay_required_but_unavailable";
        co_await refuseStartedSession(std::move(request), std::move(reason), generation);
        co_return nullptr;
    }

    const std::string sessionId = request.sessionId;
    std::shared_ptr<WebRTCPublisher> publisher;
    if (env_.media.makePublisher)
        publisher = env_.media.makePublisher(servers, relayOnly, sessionId, reporterDeviceId(), encoderFallbackReporter());
    if (!publisher) {
        recordRecovery("host_webrtc_setup_failed",
                       "WebRTC setup failed while preparing the session. Check that the host's media components are "
                       "installed, then retry.");
        co_await refuseStartedSession(std::move(request), "host_pipeline_error", generation);
        co_return nullptr;
    }
    setAlways(Field::publisher, session_.publisher, publisher);
    wireSignaling(publisher, request.fromDeviceId, sessionId);
    if (wire) wire(publisher);

    if (session_.pendingRemoteOffer && session_.pendingRemoteOffer->sessionId == sessionId) {
        auto offer = std::move(*session_.pendingRemoteOffer);
        setAlways(Field::pendingRemoteOffer, session_.pendingRemoteOffer, std::optional<SignalingMessage::SessionDescription>());
        auto applied = co_await publisher->acceptRemoteOffer(offer.sdp);
        if (!isCurrentSession(generation)) co_return nullptr;
        if (!applied.ok()) {
            recordRecovery("host_webrtc_setup_failed", offerFailedText + applied.error().description());
            co_await teardownCurrentSession(true, "host_ended");
            co_return nullptr;
        }
    }
    co_return publisher;
}

Task<bool> AppState::acknowledgePair(SignalingMessage::PairRequest request,
                                     std::optional<ControlMessage::HostDisplays> displays, std::uint64_t generation,
                                     std::string ackFailedText) {
    auto self = shared_from_this();
    auto answer = SignalingMessage::pairAck(SignalingMessage::PairAck::accepting(request, std::move(displays)));
    auto sent = co_await signal_->send(std::move(answer));
    if (!isCurrentSession(generation)) co_return false;
    if (!sent.ok()) {
        recordRecovery("host_pair_ack_failed", ackFailedText + sent.error().description);
        co_await teardownCurrentSession(true, "host_ended");
        co_return false;
    }
    scheduleSessionStartupTeardown(request.sessionId);
    postSessionActivityChanged();
    co_return true;
}

Task<void> AppState::refuseStartedSession(SignalingMessage::PairRequest request, std::string reason,
                                          std::uint64_t generation) {
    auto self = shared_from_this();
    co_await rejectPair(std::move(request), std::move(reason));
    // The refusal's wait may have seen the session end already.
    if (isCurrentSession(generation)) co_await teardownCurrentSession(true, "host_ended");
}

StreamingPipeline::SecondarySink AppState::sessionFrameSink(
    const std::shared_ptr<WebRTCPublisher>& publisher) const {
    // The uploader of now keeps the frame: until a newer one comes, its uploads show the session's
    // last picture rather than a still of the display.
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;
    std::weak_ptr<HostSnapshotUploader> weakUploader = signaling_.snapshotUploader;
    return [weakPublisher, weakUploader](std::shared_ptr<const rtc::PixelBuffer> buffer, double pts) {
        std::shared_ptr<const rtc::PixelBuffer> encoded;
        if (auto p = weakPublisher.lock()) encoded = p->ingestPixelBuffer(buffer, pts);
        if (auto uploader = weakUploader.lock()) uploader->setLastPixelBuffer(std::move(buffer));
        return encoded;
    };
}

void AppState::installSessionWiring(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation) {
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;

    session_.pipeline->setSecondarySink(sessionFrameSink(publisher));

    auto sendControl = [weakPublisher](const ControlMessage& message) {
        auto p = weakPublisher.lock();
        return p && p->sendControl(message);
    };
    auto sendControlDropped = [sendControl](const ControlMessage& message) { (void)sendControl(message); };

    if (env_.media.pasteboard) {
        auto clipboard = std::make_shared<ClipboardBridge>(env_.media.pasteboard, env_.clock, env_.executor,
                                                           env_.media.clipboardLane);
        clipboard->onChange = [weakPublisher](const ControlMessage::Clipboard& message) {
            auto bytes = base64Decode(message.base64);
            if (!bytes) {
                if (auto p = weakPublisher.lock()) (void)p->sendControl(message);
                return;
            }
            (void)sendNumberedChunk(
                weakPublisher, [&] { return ControlWireCodec::encodeClipboard(message.mime, *bytes); },
                [&] {
                    return ControlMessage(ControlMessage::Clipboard{message.mime, base64Encode(*bytes)});
                });
        };
        clipboard->start();
        setAlways(Field::clipboard, session_.clipboard, clipboard);
    }

    auto sendFileChunk = [weakPublisher](const std::string& id, std::uint32_t seq, std::span<const std::uint8_t> data) {
        const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
        return sendNumberedChunk(
            weakPublisher, [&] { return ControlWireCodec::encodeFileChunk(id, seq, bytes); },
            [&] { return ControlMessage(ControlMessage::FileChunk{id, seq, base64Encode(bytes)}); });
    };
    setAlways(Field::fileSender, session_.fileSender, std::make_shared<FileSender>(sendControl, sendFileChunk));

    installDataChannelOpenHandler(publisher, generation, true);

    const auto& services = env_.services;
    if (services.cursorBroadcaster) services.cursorBroadcaster->start(env_.executor, sendControlDropped);
    attachFileService(publisher, generation);
    attachTunnel(publisher);
    installControlDispatcher(publisher, generation);
}

void AppState::attachFileService(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation) {
    const auto& fsService = env_.services.fsService;
    if (!fsService) return;
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;
    auto send = [weakPublisher](const ControlMessage& message) {
        auto p = weakPublisher.lock();
        return p && p->sendControl(message);
    };
    // Downloads are bulk data: they wait for room below the publisher's window, so that every
    // other message of the session passes them quickly.
    auto sendChunk = [weakPublisher](const FSService::BuildFrame& binary,
                                     const FSService::BuildFallback& fallback) {
        auto p = weakPublisher.lock();
        return p && p->sendBulkChunk(binary, fallback);
    };
    auto watchRoom = [weakPublisher](std::function<void()> onRoom) {
        if (auto p = weakPublisher.lock()) (void)p->addBulkRoomListener(std::move(onRoom));
    };
    auto maxMessageBytes = [weakPublisher]() -> std::size_t {
        auto p = weakPublisher.lock();
        return p ? p->maxMessageSize() : FSService::defaultPeerMessageBytes;
    };
    auto readChunkBytes = [weakPublisher]() -> std::size_t {
        auto p = weakPublisher.lock();
        return p ? p->bulkChunkBytes() : 0;
    };
    fsService->attachSession(
        generation, FSService::Replies{send, FSService::framedChunkSender(sendChunk), watchRoom, maxMessageBytes},
        readChunkBytes);
}

void AppState::attachTunnel(const std::shared_ptr<WebRTCPublisher>& publisher) {
    const auto& tunnel = env_.services.zorvAITunnelHost;
    if (!tunnel) return;
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;
    auto sendControl = [weakPublisher](const ControlMessage& message) {
        auto p = weakPublisher.lock();
        return p && p->sendControl(message);
    };
    auto sendTunnelChunk = [weakPublisher](const std::string& requestId, std::int64_t seq, const std::string& bytes) {
        return sendNumberedChunk(
            weakPublisher, [&] { return ControlWireCodec::encodeZorvAITunnelChunk(requestId, seq, bytes); },
            [&] { return ControlMessage(ControlMessage::ZorvAIHttpResponseChunk{requestId, seq, base64Encode(bytes)}); });
    };
    tunnel->setSendPaths(sendControl, sendTunnelChunk);
    // Fetched files are bulk data: they wait for room below the publisher's window like downloads.
    AITunnelHostService::BulkPath bulk;
    bulk.send = [weakPublisher](const ControlMessage& message) {
        auto p = weakPublisher.lock();
        return p && p->sendBulkControl(message);
    };
    bulk.watchRoom = [weakPublisher](std::function<void()> onRoom) {
        if (auto p = weakPublisher.lock()) (void)p->addBulkRoomListener(std::move(onRoom));
    };
    tunnel->setBulkPath(std::move(bulk));
}

std::shared_ptr<TunnelMessageQueue> AppState::openTunnelQueue() {
    if (session_.tunnelQueue) session_.tunnelQueue->close();
    session_.tunnelQueue.reset();
    if (env_.services.zorvAITunnelHost)
        session_.tunnelQueue = std::make_shared<TunnelMessageQueue>(env_.services.zorvAITunnelHost);
    return session_.tunnelQueue;
}

void AppState::installDataChannelOpenHandler(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation,
                                             bool announce) {
    std::weak_ptr<AppState> weakSelf = weak_from_this();
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;
    publisher->onDataChannelOpen = [weakSelf, weakPublisher, generation, announce, executor = env_.executor] {
        spawnDetached(executor, [](std::weak_ptr<AppState> weak, std::weak_ptr<WebRTCPublisher> wp, std::uint64_t gen,
                                   bool tell) -> Task<void> {
            auto s = weak.lock();
            auto p = wp.lock();
            if (s && p) s->handleDataChannelOpen(p, gen, tell);
            co_return;
        }(weakSelf, weakPublisher, generation, announce), "appstate.data-channel-open");
    };
}

void AppState::handleDataChannelOpen(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation,
                                     bool announce) {
    // A late report of a session that has ended or been replaced changes nothing.
    if (!isCurrentSession(generation) || session_.publisher != publisher) return;
    set(Field::webRTCConnected, session_.webRTCConnected, true);
    set(Field::lastRecoveryReason, session_.lastRecoveryReason, std::optional<std::string>());
    set(Field::pipelineError, session_.pipelineError, std::optional<std::string>());
    clear(Field::sessionStartupTeardownTask, session_.sessionStartupTeardownTask);
    postSessionActivityChanged();
    // A headless session announces nothing.
    if (!announce) return;
    // The client learns what it may ask for, the mode it is in and the displays it may pick.
    (void)publisher->sendControl(capabilitiesForCurrentSession());
    (void)publisher->sendControl(ControlMessage::SessionModeState{session_.currentSessionMode,
                                                                  ControlMessage::ControlPolicy::trustedAutoGrant, std::nullopt});
    (void)publisher->sendControl(hostDisplays());
    // The pointer's shape and place sent before the channel opened were lost: the next tick sends
    // them again.
    if (const auto& cursor = env_.services.cursorBroadcaster) cursor->resendCurrentState();
}

// ---- peer wiring and connection states

void AppState::wireSignaling(const std::shared_ptr<WebRTCPublisher>& publisher, const std::string& peerDeviceId,
                             const std::string& sessionId) {
    std::weak_ptr<AppState> weakSelf = weak_from_this();
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;
    const auto generation = sessionGeneration_;
    const auto executor = env_.executor;

    // Each report hops to the runtime's executor and acts only while its publisher is still the
    // session's publisher and its session is still the current one.
    auto onCurrent = [weakSelf, weakPublisher, generation, executor](std::function<Task<void>(std::shared_ptr<AppState>)> act,
                                                                    const char* name) {
        spawnDetached(executor, [](std::weak_ptr<AppState> weak, std::weak_ptr<WebRTCPublisher> wp, std::uint64_t gen,
                                   std::function<Task<void>(std::shared_ptr<AppState>)> body) -> Task<void> {
            auto s = weak.lock();
            auto p = wp.lock();
            if (!s || !p || s->session_.publisher != p || !s->isCurrentSession(gen)) co_return;
            co_await body(std::move(s));
        }(weakSelf, weakPublisher, generation, std::move(act)), name);
    };

    publisher->onLocalAnswer = [onCurrent, sessionId, peerDeviceId](const std::string& sdp) {
        onCurrent([message = SignalingMessage::iceAnswer(SignalingMessage::SessionDescription::answer(sessionId, peerDeviceId, sdp))](
                      std::shared_ptr<AppState> s) -> Task<void> {
            auto sent = co_await s->signal_->send(message);
            (void)sent;  // a lost answer ends in the start-up limit
        }, "appstate.local-answer");
    };
    publisher->onLocalCandidate = [onCurrent, sessionId, peerDeviceId](
                                      const std::string& candidate, const std::optional<std::string>& sdpMid,
                                      std::optional<std::int32_t> sdpMLineIndex) {
        SignalingMessage::IceCandidate payload{
            sessionId,
            peerDeviceId,
            candidate,
            sdpMid,
            sdpMLineIndex ? std::optional<std::int64_t>(*sdpMLineIndex) : std::nullopt,
            std::nullopt};
        onCurrent([message = SignalingMessage::iceCandidate(std::move(payload))](std::shared_ptr<AppState> s) -> Task<void> {
            auto sent = co_await s->signal_->send(message);
            (void)sent;
        }, "appstate.local-candidate");
    };
    publisher->onConnectionStateChange = [onCurrent, sessionId](rtc::PeerConnectionState state) {
        onCurrent(
            [state, sessionId](std::shared_ptr<AppState> s) -> Task<void> {
                static constexpr const char* kNames[] = {"new",          "connecting", "connected",
                                                         "disconnected", "failed",     "closed"};
                const auto index = static_cast<std::size_t>(state);
                s->log_.info("peer connection state {} session={}",
                             pub(std::string(index < 6 ? kNames[index] : "?")), pub(sessionId));
                s->handleConnectionState(state, sessionId);
                if (state == rtc::PeerConnectionState::failed || state == rtc::PeerConnectionState::closed)
                    co_await s->teardownCurrentSession(true, "host_ended");
            },
            "appstate.connection-state");
    };
}

void AppState::handleConnectionState(rtc::PeerConnectionState state, const std::string& sessionId) {
    using State = rtc::PeerConnectionState;
    switch (state) {
        case State::fresh:
        case State::connecting:
            set(Field::webRTCConnected, session_.webRTCConnected, false);
            clear(Field::sessionDisconnectTeardownTask, session_.sessionDisconnectTeardownTask);
            postSessionActivityChanged();
            break;
        case State::connected:
            set(Field::webRTCConnected, session_.webRTCConnected, true);
            set(Field::lastRecoveryReason, session_.lastRecoveryReason, std::optional<std::string>());
            set(Field::pipelineError, session_.pipelineError, std::optional<std::string>());
            clear(Field::sessionStartupTeardownTask, session_.sessionStartupTeardownTask);
            clear(Field::sessionDisconnectTeardownTask, session_.sessionDisconnectTeardownTask);
            postSessionActivityChanged();
            break;
        case State::disconnected:
            scheduleSessionDisconnectTeardown(sessionId);
            break;
        case State::failed:
        case State::closed:
            set(Field::webRTCConnected, session_.webRTCConnected, false);
            recordRecovery("host_webrtc_failed",
                           "The secure media connection failed. Ask the client to retry; if this repeats, check firewall, "
                           "VPN, local network isolation, and TURN relay reachability.");
            clear(Field::sessionStartupTeardownTask, session_.sessionStartupTeardownTask);
            clear(Field::sessionDisconnectTeardownTask, session_.sessionDisconnectTeardownTask);
            break;
    }
}

}  // namespace zorv
