// AppState: the headless sessions. An AI-agent session ("zorvAI") and a file-browser session
// ("file") answer the client's peer connection as a screen session does, but capture nothing,
// inject nothing and need no permission: the peer connection exists for its control channel only.
// The AI-agent session hands the client's agent traffic to the tunnel host, in arrival order; the
// file-browser session lists and reads the home folder through the file service, receives uploads
// and starts file relays. Every other message is dropped without a reply.
//
// Also here: the start of a file relay, whichever session asked for it.
//
// As in the screen session, every wait of the accept flow may see the session end or be replaced;
// the flow then stops and sends nothing more.

#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"
#include "Zorv_Host/Session/AppState.hpp"
#include "Zorv_Host/Session/FileRelay.hpp"

namespace zorv {

namespace {

struct HeadlessTexts {
    const char* accepting;
    const char* sentAck;
    const char* offerFailed;
    const char* ackFailed;
};

constexpr HeadlessTexts kZorvAITexts{
    "accepting ZORV-AI pair (headless tunnel, no capture) sid={} from={}",
    "sent ZORV-AI pair ack sid={} to={}",
    "WebRTC setup failed while handling a buffered Zorv-AI offer. Ask the client to retry. ",
    "Failed to acknowledge the Zorv-AI pair request over Zorv signaling. Check the backend connection and retry. ",
};
constexpr HeadlessTexts kFileBrowserTexts{
    "accepting FILE-browser pair (headless, no capture) sid={} from={}",
    "sent FILE-browser pair ack sid={} to={}",
    "WebRTC setup failed while handling a buffered file-browser offer. Ask the client to retry. ",
    "Failed to acknowledge the file-browser pair request over Zorv signaling. Check the backend connection and retry. ",
};

}  // namespace

Task<void> AppState::acceptZorvAIPair(SignalingMessage::PairRequest request) {
    auto self = shared_from_this();
    co_await acceptHeadlessPair(std::move(request), HeadlessSessionKind::zorvAI);
}

Task<void> AppState::acceptFileBrowserPair(SignalingMessage::PairRequest request) {
    auto self = shared_from_this();
    co_await acceptHeadlessPair(std::move(request), HeadlessSessionKind::fileBrowser);
}

Task<void> AppState::acceptHeadlessPair(SignalingMessage::PairRequest request, HeadlessSessionKind kind) {
    auto self = shared_from_this();
    const HeadlessTexts& texts = kind == HeadlessSessionKind::zorvAI ? kZorvAITexts : kFileBrowserTexts;
    log_.info(texts.accepting, pub(request.sessionId),
              pub(request.fromDeviceName ? *request.fromDeviceName : request.fromDeviceId));

    const std::string sessionId = request.sessionId;
    const std::string peerId = request.fromDeviceId;
    const std::uint64_t generation = ++sessionGeneration_;
    set(Field::currentSessionId, session_.currentSessionId, std::optional<std::string>(sessionId));
    set(Field::currentPeerDeviceId, session_.currentPeerDeviceId, std::optional<std::string>(peerId));
    set(Field::streamingPeer, session_.streamingPeer, std::optional<std::string>(peerId));
    setAlways(Field::sessionStartedAt, session_.sessionStartedAt, std::optional<WallTime>(env_.clock->wall()));
    set(Field::webRTCConnected, session_.webRTCConnected, false);
    postSessionActivityChanged();

    // ICE servers: the STUN entry and the relays of the device the client addressed (this host).
    const std::string iceDeviceId = request.toDeviceId;
    auto publisher = co_await startAnsweringPeer(
        request, iceDeviceId, generation,
        [this, generation, kind](const std::shared_ptr<WebRTCPublisher>& p) { installHeadlessWiring(p, generation, kind); },
        texts.offerFailed);
    if (!publisher) co_return;

    // No display list: nothing is shown in a headless session.
    const bool acknowledged = co_await acknowledgePair(request, std::nullopt, generation, texts.ackFailed);
    if (acknowledged) log_.info(texts.sentAck, pub(sessionId), pub(peerId));
}

void AppState::installHeadlessWiring(const std::shared_ptr<WebRTCPublisher>& publisher, std::uint64_t generation,
                                     HeadlessSessionKind kind) {
    std::weak_ptr<AppState> weakSelf = weak_from_this();
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;
    const auto executor = env_.executor;

    installDataChannelOpenHandler(publisher, generation, false);

    if (kind == HeadlessSessionKind::zorvAI) {
        auto tunnelQueue = openTunnelQueue();
        publisher->onControlMessage = [weakSelf, weakPublisher, tunnelQueue](const ControlMessage& message) {
            if (!isTunnelRequest(message) || weakSelf.expired()) return;
            if (tunnelQueue)
                tunnelQueue->push(message);
            else if (auto reply = unavailableServiceReply(message); reply)
                if (auto p = weakPublisher.lock()) (void)p->sendControl(*reply);
        };
        attachTunnel(publisher);
        return;
    }

    auto fileReceiver = env_.services.fileReceiver;
    auto fsService = env_.services.fsService;
    auto reveal = env_.media.revealInFileViewer;
    publisher->onControlMessage = [weakSelf, weakPublisher, fileReceiver, fsService, reveal, generation,
                                   executor](const ControlMessage& message) {
        if (message.is<ControlMessage::FileStart>() || message.is<ControlMessage::FileChunk>()) {
            if (fileReceiver) receiveUpload(*fileReceiver, generation, message, weakPublisher);
        } else if (const auto* end = message.as<ControlMessage::FileEnd>()) {
            if (fileReceiver) finishUpload(*fileReceiver, generation, *end, weakPublisher, reveal, executor);
        } else if (message.is<ControlMessage::FsList>() || message.is<ControlMessage::FsRead>()) {
            if (weakSelf.expired()) return;
            if (fsService)
                fsService->handle(generation, message);
            else if (auto p = weakPublisher.lock())
                (void)p->sendControl(*unavailableServiceReply(message));
        } else if (const auto* relay = message.as<ControlMessage::FileRelayRequest>()) {
            startFileRelay(executor, weakSelf, *relay, weakPublisher);
        }
    };
    publisher->onBinaryFileChunk = [fileReceiver, generation](const std::string& id, std::int64_t seq, const std::string& bytes) {
        if (fileReceiver) fileReceiver->chunk(generation, id, seq, bytes);
    };
    attachFileService(publisher, generation);
}

// ---- file relay

void AppState::handleFileRelayRequest(const ControlMessage::FileRelayRequest& request,
                                      const std::shared_ptr<WebRTCPublisher>& publisher) {
    FileRelayJob job;
    job.request = request;
    job.clientDeviceId = session_.currentPeerDeviceId;
    if (const auto device = currentHostDevice()) job.hostDeviceId = device->id;
    job.backend = env_.backend;
    job.fsService = env_.services.fsService;
    job.clock = env_.clock;
    job.log = log_;
    std::weak_ptr<WebRTCPublisher> weakPublisher = publisher;
    spawnDetached(
        env_.executor,
        [](FileRelayJob j, std::weak_ptr<WebRTCPublisher> wp) -> Task<void> {
            auto ready = co_await runFileRelay(std::move(j));
            if (auto p = wp.lock()) (void)p->sendControl(ControlMessage(std::move(ready)));
        }(std::move(job), std::move(weakPublisher)),
        "appstate.file-relay");
}

}  // namespace zorv
