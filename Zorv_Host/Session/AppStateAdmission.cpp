// AppState: what arrives on the signaling channel, and who may open a session: the dispatcher,
// pair admission with the pending request and the user's decisions, the refusal, and the client's
// offer, candidates and end of session. Those three are taken only from the session's own client,
// as the signaling service names the sender: any device of the account can learn a session's id.
//
// In the coroutines an awaited value is named before it is tested (g++ 12 miscompiles some
// `if (co_await f())` conditions).

#include "Zorv_Host/Session/AppState.hpp"

#include <limits>
#include <sstream>

#include "Zorv_Host/Media/WebRTCPublisher.hpp"

namespace zorv {

namespace {
std::string trustWord(const std::optional<DeviceTrustStatus>& status) {
    if (!status) return "nil";
    switch (*status) {
        case DeviceTrustStatus::trusted: return "trusted";
        case DeviceTrustStatus::blocked: return "blocked";
        case DeviceTrustStatus::pending: return "pending";
    }
    return "nil";
}

std::string requesterForLog(const SignalingMessage::PairRequest& request) {
    return request.fromDeviceName ? *request.fromDeviceName : request.fromDeviceId;
}

std::string orNil(const std::optional<std::string>& value) { return value ? *value : "nil"; }
}  // namespace

void AppState::spawn(Task<void> task, std::string name) {
    spawnDetached(env_.executor, [](std::shared_ptr<AppState> self, Task<void> t) -> Task<void> {
        co_await std::move(t);
        (void)self;
    }(shared_from_this(), std::move(task)), std::move(name));
}

void AppState::handleIncoming(const SignalingMessage& message) {
    ++incomingMessageCount_;
    using Case = SignalingMessage::Case;
    switch (message.kind()) {
        case Case::pairRequest:
            spawn(handlePairRequest(*message.get<Case::pairRequest>()), "appstate.pair-request");
            break;
        case Case::iceOffer:
            spawn(handleRemoteOffer(*message.get<Case::iceOffer>()), "appstate.remote-offer");
            break;
        case Case::iceCandidate:
            spawn(handleRemoteCandidate(*message.get<Case::iceCandidate>()), "appstate.remote-candidate");
            break;
        case Case::endSession:
            spawn(handleEndSession(*message.get<Case::endSession>()), "appstate.end-session");
            break;
        case Case::pushSubscribers: {
            const bool wanted = message.get<Case::pushSubscribers>()->count > 0;
            if (wanted == notifications_.pushNotificationForwardingEnabled) break;
            set(Field::pushNotificationForwardingEnabled, notifications_.pushNotificationForwardingEnabled, wanted);
            reconcileNotificationForwarder();
            break;
        }
        default:
            log_.debug("signaling message type={}", pub(std::string(message.typeName())));
            break;
    }
}

Task<void> AppState::handlePairRequest(SignalingMessage::PairRequest request) {
    auto self = shared_from_this();
    log_.info("received pair request sid={} from={} trust={}", pub(request.sessionId), pub(requesterForLog(request)),
              pub(trustWord(request.fromDeviceTrustStatus)));
    // A repeat of the request whose session is already running changes nothing.
    if (session_.currentSessionId == request.sessionId && session_.currentPeerDeviceId == request.fromDeviceId) {
        log_.info("ignoring duplicate pair request for the session in progress sid={}", pub(request.sessionId));
        co_return;
    }
    co_await refreshKnownDevices();

    // Only the account's own list grants or refuses: a device missing from it (whatever its request
    // claims about itself) waits for the user's decision.
    std::optional<DeviceTrustStatus> status;
    for (const auto& device : account_.knownDevices) {
        if (device.id == request.fromDeviceId) {
            status = device.trustStatus;
            break;
        }
    }
    if (!status) {
        log_.info("pair request waiting for trust decision sid={} from={}", pub(request.sessionId),
                  pub(requesterForLog(request)));
        status = DeviceTrustStatus::pending;
    }
    switch (*status) {
        case DeviceTrustStatus::trusted:
            co_await acceptPair(std::move(request));
            break;
        case DeviceTrustStatus::blocked:
            co_await rejectPair(std::move(request), "blocked_device");
            break;
        case DeviceTrustStatus::pending:
            setPendingPairRequest(std::move(request));
            break;
    }
}

void AppState::approvePendingPairRequest() {
    if (!session_.pendingPairRequest) return;
    auto request = *session_.pendingPairRequest;
    setPendingPairRequest(std::nullopt);
    spawn([](std::shared_ptr<AppState> self, SignalingMessage::PairRequest r) -> Task<void> {
        if (!self->env_.backend) co_return;
        auto updated = co_await self->env_.backend->updateDeviceTrust(r.fromDeviceId, DeviceTrustStatus::trusted);
        if (updated.ok()) {
            co_await self->refreshKnownDevices();
            co_await self->acceptPair(std::move(r));
            co_return;
        }
        std::ostringstream why;
        why << updated.error();
        self->recordRecovery("host_trust_update_failed", "Could not trust " + self->deviceName(r.fromDeviceId) +
                                                             ". Reopen Devices, verify the requester, and retry. " + why.str());
        std::string reason = "trust_update_failed";
        co_await self->rejectPair(std::move(r), std::move(reason));
    }(shared_from_this(), std::move(request)), "appstate.trust-and-accept");
}

void AppState::rejectPendingPairRequest() {
    if (!session_.pendingPairRequest) return;
    auto request = *session_.pendingPairRequest;
    setPendingPairRequest(std::nullopt);
    spawn(rejectPair(std::move(request), "host_rejected_pairing"), "appstate.reject-pair");
}

void AppState::blockPairRequest(const SignalingMessage::PairRequest& request) {
    if (session_.pendingPairRequest && session_.pendingPairRequest->sessionId == request.sessionId)
        setPendingPairRequest(std::nullopt);
    spawn([](std::shared_ptr<AppState> self, SignalingMessage::PairRequest r) -> Task<void> {
        if (self->env_.backend) {
            // The refusal goes out whether or not the backend took the block.
            auto updated = co_await self->env_.backend->updateDeviceTrust(r.fromDeviceId, DeviceTrustStatus::blocked);
            (void)updated;
        }
        co_await self->refreshKnownDevices();
        std::string reason = "host_blocked_device";
        co_await self->rejectPair(std::move(r), std::move(reason));
    }(shared_from_this(), request), "appstate.block-pair");
}

Task<void> AppState::rejectPair(SignalingMessage::PairRequest request, std::string reason) {
    auto self = shared_from_this();
    log_.info("rejecting pair request sid={} reason={}", pub(request.sessionId), pub(reason));
    auto refusal = SignalingMessage::pairAck(SignalingMessage::PairAck::refusing(request, reason));
    auto sent = co_await signal_->send(std::move(refusal));
    (void)sent;  // a refusal that cannot be sent is dropped
}

bool AppState::isFromSessionPeer(const std::optional<std::string>& fromDeviceId) const {
    return fromDeviceId && session_.currentPeerDeviceId && *fromDeviceId == *session_.currentPeerDeviceId;
}

Task<void> AppState::handleRemoteOffer(SignalingMessage::SessionDescription offer) {
    auto self = shared_from_this();
    const Logger log("com.zorv.remote.host", "signaling");
    auto publisher = session_.publisher;
    const bool current = session_.currentSessionId == offer.sessionId;
    // The session id is no secret to the account's other devices: only its own client's offer counts.
    if (current && !isFromSessionPeer(offer.fromDeviceId)) {
        log.info("ignoring remote offer from a device that is not the session's peer (sid={} from={})",
                 pub(offer.sessionId), pub(orNil(offer.fromDeviceId)));
        co_return;
    }
    if (publisher && current) {
        log.info("accepting remote offer (sid={})", pub(offer.sessionId));
        const auto generation = sessionGeneration_;
        auto applied = co_await publisher->acceptRemoteOffer(offer.sdp);
        // The session may have ended or been replaced meanwhile: its teardown has dealt with it.
        if (applied.ok() || !isCurrentSession(generation) || session_.publisher != publisher) co_return;
        recordRecovery("host_webrtc_setup_failed",
                       "WebRTC setup failed while handling the client's offer. Ask the client to retry; if this repeats, "
                       "check firewall, VPN, and relay settings. " +
                           applied.error().description());
        log.error("the client's offer could not be applied (sid={}): {}", pub(offer.sessionId),
                  pub(applied.error().description()));
        co_await teardownCurrentSession(true, "host_ended");
    } else if (publisher) {
        log.info("ignoring remote offer: session mismatch (got={} want={})", pub(offer.sessionId),
                 pub(orNil(session_.currentSessionId)));
    } else if (current) {
        log.info("buffering remote offer until publisher is ready sid={}", pub(offer.sessionId));
        setAlways(Field::pendingRemoteOffer, session_.pendingRemoteOffer,
                  std::optional<SignalingMessage::SessionDescription>(std::move(offer)));
    } else {
        log.info("ignoring remote offer: no publisher (sid={})", pub(offer.sessionId));
    }
}

Task<void> AppState::handleRemoteCandidate(SignalingMessage::IceCandidate candidate) {
    auto self = shared_from_this();
    auto publisher = session_.publisher;
    if (!publisher || session_.currentSessionId != candidate.sessionId ||
        !isFromSessionPeer(candidate.fromDeviceId))
        co_return;
    // An index outside the 32-bit range names no m-line: the candidate is dropped.
    const auto index = candidate.sdpMLineIndex.value_or(0);
    if (index < 0 || index > std::numeric_limits<std::int32_t>::max()) co_return;
    auto added = co_await publisher->addRemoteCandidate(candidate.candidate, candidate.sdpMid, static_cast<std::int32_t>(index));
    (void)added;
}

Task<void> AppState::handleEndSession(SignalingMessage::EndSession end) {
    auto self = shared_from_this();
    if (session_.currentSessionId == end.sessionId) {
        if (!isFromSessionPeer(end.fromDeviceId)) {
            log_.info("ignoring endSession from a device that is not the session's peer (sid={} from={})",
                      pub(end.sessionId), pub(orNil(end.fromDeviceId)));
            co_return;
        }
        co_await teardownCurrentSession(false, "host_ended");
        co_return;
    }
    log_.info("ignoring stale endSession (got={} want={})", pub(end.sessionId), pub(orNil(session_.currentSessionId)));
}

}  // namespace zorv
