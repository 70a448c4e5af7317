#include "tools/devbackend/Signaling.hpp"


#include "tools/devbackend/Backend.hpp"
#include "tools/devbackend/Relay.hpp"

namespace zorv::devbackend {


namespace {

constexpr std::size_t kSignalMessageLimit = 1 << 20;
using Case = SignalingMessage::Case;

}  // namespace

struct SignalingHub::Conn {
    std::shared_ptr<WsPeer> peer;
    std::string userId;
    std::optional<std::string> tokenDeviceId;
    std::string deviceId;  // empty until "hello"
    bool revoked = false;  // accepted only to be closed with the revocation reason
};

SignalingHub::SignalingHub(Backend& backend) : backend_(backend) {}

SignalingHub::~SignalingHub() {
    for (auto& [raw, conn] : conns_) {
        conn->peer->onMessage = nullptr;
        conn->peer->onClosed = nullptr;
    }
}

bool SignalingHub::isOnline(const std::string& deviceId) const { return online_.count(deviceId) > 0; }

WsAccept SignalingHub::accept(const HttpRequest& request) {
    WsAccept accept;
    auto token = request.queryItem("token");
    std::variant<Caller, HttpResponse> authenticated =
        token ? backend_.authenticateToken(*token) : backend_.authenticate(request);
    bool revoked = false;
    Caller caller;
    if (auto* failure = std::get_if<HttpResponse>(&authenticated)) {
        // A revoked device is let in only to be told why it is shut out: the close reason is what
        // its signaling channel reads.
        if (failure->status != 403 || failure->body.find("device_auth_revoked") == std::string::npos) {
            accept.refusal = *failure;
            return accept;
        }
        revoked = true;
    } else {
        caller = std::get<Caller>(authenticated);
        if (auto refusal = backend_.refuseBlockedCaller(caller)) {
            accept.refusal = *refusal;
            return accept;
        }
    }
    accept.maxMessageBytes = kSignalMessageLimit;
    accept.attach = [this, caller, revoked](const std::shared_ptr<WsPeer>& peer) {
        peer->budget = backend_.sendBudget(caller.userId);
        auto conn = std::make_shared<Conn>();
        conn->peer = peer;
        conn->userId = caller.userId;
        conn->tokenDeviceId = caller.deviceId;
        conn->revoked = revoked;
        conns_[peer.get()] = conn;
        WsPeer* raw = peer.get();
        peer->onMessage = [this, raw](std::string&& data, bool) { onMessage(raw, data); };
        peer->onClosed = [this, raw]() { onClosed(raw); };
        if (revoked) peer->close(1008, "device_auth_revoked");
    };
    return accept;
}

void SignalingHub::send(WsPeer& peer, const SignalingMessage& message) {
    if (auto text = encodeSignalingMessage(message)) peer.sendBinary(std::move(*text));
}

void SignalingHub::sendError(const std::shared_ptr<Conn>& conn, const std::string& code, const std::string& message) {
    send(*conn->peer, SignalingMessage::make<Case::error>(signaling::ErrorPayload{code, message}));
}

void SignalingHub::onMessage(WsPeer* raw, const std::string& data) {
    auto it = conns_.find(raw);
    if (it == conns_.end()) return;
    auto conn = it->second;
    if (conn->revoked) return;
    auto decoded = decodeSignalingMessage(data);
    if (!decoded) return sendError(conn, "bad_message", decoded.error().message());
    SignalingMessage message = std::move(*decoded);
    if (auto* hello = message.get<Case::hello>()) return handleHello(conn, hello->deviceId);
    if (conn->deviceId.empty()) return sendError(conn, "hello_required", "Send hello first.");
    const auto kind = message.kind();
    const bool addressed = kind == Case::pairRequest || kind == Case::pairAck || kind == Case::iceOffer ||
                           kind == Case::iceAnswer || kind == Case::iceCandidate || kind == Case::endSession ||
                           kind == Case::aiMessage || kind == Case::directChatEndpoint;
    // Other kinds (approvals, push counts, errors) come from the service, not from devices.
    if (addressed) route(conn, std::move(message));
}

void SignalingHub::handleHello(const std::shared_ptr<Conn>& conn, const std::string& deviceId) {
    auto& devices = backend_.store().devices;
    auto device = devices.find(deviceId);
    if (device == devices.end() || device->second.userId != conn->userId ||
        (conn->tokenDeviceId && *conn->tokenDeviceId != deviceId)) {
        sendError(conn, "device_not_allowed", "This token cannot speak for that device.");
        conn->peer->close(1008, "device_not_allowed");
        return;
    }
    if (device->second.authRevokedAt) {
        conn->peer->close(1008, "device_auth_revoked");
        return;
    }
    if (device->second.trustStatus == DeviceTrustStatus::blocked) {
        sendError(conn, "device_blocked", "This device is blocked.");
        conn->peer->close(1008, "device_blocked");
        return;
    }
    if (!conn->deviceId.empty() && conn->deviceId != deviceId) {
        sendError(conn, "device_not_allowed", "A socket speaks for one device.");
        return;
    }
    const bool firstHello = conn->deviceId.empty();
    if (firstHello) {
        if (auto older = online_.find(deviceId); older != online_.end() && older->second != conn) {
            auto old = older->second;
            online_.erase(older);
            old->deviceId.clear();
            old->peer->close(1000, "replaced by a newer connection");
        }
        conn->deviceId = deviceId;
        online_[deviceId] = conn;
        device->second.lastSeenAt = backend_.now();
        backend_.store().touchDevice(deviceId);
        backend_.store().save();
    }

    signaling::HelloAck ack;
    ack.relayReachableDeviceIds.emplace();
    for (const DeviceRow* d : backend_.store().devicesOf(conn->userId)) {
        if (isOnline(d->id)) ack.onlineDeviceIds.push_back(d->id);
        else if (backend_.relay().isReachable(d->id)) ack.relayReachableDeviceIds->push_back(d->id);
    }
    send(*conn->peer, SignalingMessage::make<Case::helloAck>(std::move(ack)));
    if (firstHello) {
        broadcastToAccount(conn->userId, deviceId,
                           SignalingMessage::make<Case::presence>(signaling::Presence{deviceId, true, std::nullopt}));
        std::int64_t subscribers = 0;
        for (const auto& [subscriber, host] : backend_.store().pushSubscriptions)
            if (host == deviceId) ++subscribers;
        if (subscribers > 0)
            send(*conn->peer, SignalingMessage::make<Case::pushSubscribers>(signaling::PushSubscribers{subscribers}));
    }
}

void SignalingHub::route(const std::shared_ptr<Conn>& conn, SignalingMessage message) {
    // Blocked while connected (the close on blocking may still be on its way): nothing more goes out.
    if (backend_.isBlocked(conn->deviceId)) {
        conn->peer->close(1008, "device_blocked");
        return;
    }
    auto target = message.routingTarget();
    if (!target) return;  // a direct-chat endpoint for nobody in particular: nothing to route
    auto& devices = backend_.store().devices;
    auto targetDevice = devices.find(*target);
    // A device of another account is reported exactly like one that does not exist.
    if (targetDevice == devices.end() || targetDevice->second.userId != conn->userId)
        return sendError(conn, "device_not_found", "No such device on this account.");
    if (auto* request = std::get_if<static_cast<std::size_t>(Case::pairRequest)>(&message.value)) {
        if (request->fromDeviceId != conn->deviceId)
            return sendError(conn, "sender_mismatch", "fromDeviceId must name the sending device.");
        // The host decides on the requester's trust, so the backend states it, not the requester.
        const auto& sender = devices.at(conn->deviceId);
        request->fromDeviceTrustStatus = sender.trustStatus;
        if (!request->fromDeviceName) request->fromDeviceName = sender.name;
        if (!isValidSessionId(request->sessionId))
            return sendError(conn, "bad_request", "sessionId must hold 1 to 128 printable characters.");
        if (!backend_.store().sessions.count(request->sessionId)) {
            SessionRow& row = backend_.store().addSession(request->sessionId, conn->userId, backend_.now());
            row.clientDeviceId = conn->deviceId;
            row.hostDeviceId = *target;
            backend_.store().save();
        }
    }
    // The receiver learns who sent a session's offer, answer, candidate or end from the service,
    // never from the sender: a device cannot speak for another one in a session.
    if (auto* d = std::get_if<static_cast<std::size_t>(Case::iceOffer)>(&message.value))
        d->fromDeviceId = conn->deviceId;
    if (auto* d = std::get_if<static_cast<std::size_t>(Case::iceAnswer)>(&message.value))
        d->fromDeviceId = conn->deviceId;
    if (auto* c = std::get_if<static_cast<std::size_t>(Case::iceCandidate)>(&message.value))
        c->fromDeviceId = conn->deviceId;
    if (auto* e = std::get_if<static_cast<std::size_t>(Case::endSession)>(&message.value))
        e->fromDeviceId = conn->deviceId;
    auto online = online_.find(*target);
    if (online == online_.end()) return sendError(conn, "device_offline", "The device is not online.");
    send(*online->second->peer, message);
}

void SignalingHub::broadcastToAccount(const std::string& userId, const std::string& exceptDevice,
                                      const SignalingMessage& message) {
    auto text = encodeSignalingMessage(message);
    if (!text) return;
    for (const auto& [deviceId, conn] : online_)
        if (conn->userId == userId && deviceId != exceptDevice) conn->peer->sendBinary(*text);
}

void SignalingHub::onClosed(WsPeer* raw) {
    auto it = conns_.find(raw);
    if (it == conns_.end()) return;
    auto conn = it->second;
    conns_.erase(it);
    if (conn->deviceId.empty()) return;
    auto online = online_.find(conn->deviceId);
    if (online == online_.end() || online->second != conn) return;
    online_.erase(online);
    auto device = backend_.store().devices.find(conn->deviceId);
    if (device != backend_.store().devices.end()) {
        device->second.lastSeenAt = backend_.now();
        backend_.store().touchDevice(conn->deviceId);
        backend_.store().save();
    }
    broadcastToAccount(conn->userId, conn->deviceId,
                       SignalingMessage::make<Case::presence>(
                           signaling::Presence{conn->deviceId, false, backend_.relay().isReachable(conn->deviceId)}));
}

bool SignalingHub::closeDevice(const std::string& deviceId, const std::string& reason) {
    auto online = online_.find(deviceId);
    if (online == online_.end()) return false;
    online->second->peer->close(1008, reason);
    return true;
}

void SignalingHub::relayReachabilityChanged(const std::string& deviceId, bool reachable) {
    auto device = backend_.store().devices.find(deviceId);
    if (device == backend_.store().devices.end()) return;
    broadcastToAccount(device->second.userId, deviceId,
                       SignalingMessage::make<Case::presence>(signaling::Presence{deviceId, isOnline(deviceId), reachable}));
}

void SignalingHub::pushSubscribersChanged(const std::string& hostDeviceId, std::int64_t count) {
    auto online = online_.find(hostDeviceId);
    if (online != online_.end())
        send(*online->second->peer, SignalingMessage::make<Case::pushSubscribers>(signaling::PushSubscribers{count}));
}

}  // namespace zorv::devbackend
