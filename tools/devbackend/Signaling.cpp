#include "tools/devbackend/Signaling.hpp"

#include <set>

#include "tools/devbackend/Backend.hpp"
#include "tools/devbackend/Relay.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr std::size_t kSignalMessageLimit = 1 << 20;

const std::set<std::string>& routedTypes() {
    static const std::set<std::string> types = {"pairRequest", "pairAck",    "iceOffer",  "iceAnswer",
                                                "iceCandidate", "endSession", "aiMessage", "directChatEndpoint"};
    return types;
}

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
    }
    accept.maxMessageBytes = kSignalMessageLimit;
    accept.attach = [this, caller, revoked](const std::shared_ptr<WsPeer>& peer) {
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

void SignalingHub::sendError(const std::shared_ptr<Conn>& conn, const std::string& code, const std::string& message) {
    conn->peer->sendBinary(json{{"type", "error"}, {"code", code}, {"message", message}}.dump());
}

void SignalingHub::onMessage(WsPeer* raw, const std::string& data) {
    auto it = conns_.find(raw);
    if (it == conns_.end()) return;
    auto conn = it->second;
    if (conn->revoked) return;
    auto message = parseJsonObject(data);
    auto type = message ? stringMember(*message, "type") : std::nullopt;
    if (!type) return sendError(conn, "bad_message", "A message must be a JSON object with a type.");
    if (*type == "hello") return handleHello(conn, *message);
    if (conn->deviceId.empty()) return sendError(conn, "hello_required", "Send hello first.");
    if (routedTypes().count(*type)) return route(conn, std::move(*message), *type);
    // Other kinds (approvals, push counts, errors) are not for the hub to pass on.
}

void SignalingHub::handleHello(const std::shared_ptr<Conn>& conn, const json& message) {
    auto deviceId = stringMember(message, "deviceId");
    auto version = message.find("protocolVersion");
    if (!deviceId || version == message.end() || !version->is_number_integer())
        return sendError(conn, "bad_message", "hello needs deviceId and protocolVersion.");
    auto& devices = backend_.store().devices;
    auto device = devices.find(*deviceId);
    if (device == devices.end() || device->second.userId != conn->userId ||
        (conn->tokenDeviceId && conn->tokenDeviceId != deviceId)) {
        sendError(conn, "device_not_allowed", "This token cannot speak for that device.");
        conn->peer->close(1008, "device_not_allowed");
        return;
    }
    if (device->second.authRevokedAt) {
        conn->peer->close(1008, "device_auth_revoked");
        return;
    }
    if (!conn->deviceId.empty() && conn->deviceId != *deviceId) {
        sendError(conn, "device_not_allowed", "A socket speaks for one device.");
        return;
    }
    const bool firstHello = conn->deviceId.empty();
    if (firstHello) {
        if (auto older = online_.find(*deviceId); older != online_.end() && older->second != conn) {
            auto old = older->second;
            online_.erase(older);
            old->deviceId.clear();
            old->peer->close(1000, "replaced by a newer connection");
        }
        conn->deviceId = *deviceId;
        online_[*deviceId] = conn;
        device->second.lastSeenAt = backend_.now();
    }

    json online = json::array(), relayOnly = json::array();
    for (const DeviceRow* d : backend_.store().devicesOf(conn->userId)) {
        if (isOnline(d->id)) online.push_back(d->id);
        else if (backend_.relay().isReachable(d->id)) relayOnly.push_back(d->id);
    }
    conn->peer->sendBinary(
        json{{"type", "helloAck"}, {"onlineDeviceIds", online}, {"relayReachableDeviceIds", relayOnly}}.dump());
    if (firstHello) {
        broadcastToAccount(conn->userId, *deviceId,
                           json{{"type", "presence"}, {"deviceId", *deviceId}, {"online", true}}.dump());
        std::int64_t subscribers = 0;
        for (const auto& [subscriber, host] : backend_.store().pushSubscriptions)
            if (host == *deviceId) ++subscribers;
        if (subscribers > 0)
            conn->peer->sendBinary(json{{"type", "pushSubscribers"}, {"count", subscribers}}.dump());
    }
}

void SignalingHub::route(const std::shared_ptr<Conn>& conn, json message, const std::string& type) {
    auto target = stringMember(message, "toDeviceId");
    if (!target) {
        if (type == "directChatEndpoint") return;  // not addressed: nothing to route
        return sendError(conn, "bad_message", type + " needs toDeviceId.");
    }
    auto& devices = backend_.store().devices;
    auto targetDevice = devices.find(*target);
    // A device of another account is reported exactly like one that does not exist.
    if (targetDevice == devices.end() || targetDevice->second.userId != conn->userId)
        return sendError(conn, "device_not_found", "No such device on this account.");
    if (type == "pairRequest") {
        if (stringMember(message, "fromDeviceId") != conn->deviceId)
            return sendError(conn, "sender_mismatch", "fromDeviceId must name the sending device.");
        // The host decides on the requester's trust, so the backend states it, not the requester.
        const auto& sender = devices.at(conn->deviceId);
        message["fromDeviceTrustStatus"] = sender.trustStatus;
        if (!message.contains("fromDeviceName")) message["fromDeviceName"] = sender.name;
        if (auto sessionId = stringMember(message, "sessionId"); sessionId && !backend_.store().sessions.count(*sessionId)) {
            SessionRow row;
            row.id = *sessionId;
            row.userId = conn->userId;
            row.startedAt = backend_.now();
            row.clientDeviceId = conn->deviceId;
            row.hostDeviceId = *target;
            backend_.store().sessions[row.id] = row;
            backend_.store().save();
        }
    }
    auto online = online_.find(*target);
    if (online == online_.end()) return sendError(conn, "device_offline", "The device is not online.");
    online->second->peer->sendBinary(message.dump());
}

void SignalingHub::broadcastToAccount(const std::string& userId, const std::string& exceptDevice,
                                      const std::string& text) {
    for (const auto& [deviceId, conn] : online_)
        if (conn->userId == userId && deviceId != exceptDevice) conn->peer->sendBinary(text);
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
    if (device != backend_.store().devices.end()) device->second.lastSeenAt = backend_.now();
    broadcastToAccount(conn->userId, conn->deviceId,
                       json{{"type", "presence"},
                            {"deviceId", conn->deviceId},
                            {"online", false},
                            {"relayReachable", backend_.relay().isReachable(conn->deviceId)}}
                           .dump());
}

bool SignalingHub::closeDevice(const std::string& deviceId, const std::string& reason) {
    auto online = online_.find(deviceId);
    if (online == online_.end()) return false;
    online->second->peer->close(1008, reason);
    return true;
}

void SignalingHub::sendToDevice(const std::string& deviceId, const std::string& text) {
    auto online = online_.find(deviceId);
    if (online != online_.end()) online->second->peer->sendBinary(text);
}

void SignalingHub::relayReachabilityChanged(const std::string& deviceId, bool reachable) {
    auto device = backend_.store().devices.find(deviceId);
    if (device == backend_.store().devices.end()) return;
    broadcastToAccount(device->second.userId, deviceId,
                       json{{"type", "presence"},
                            {"deviceId", deviceId},
                            {"online", isOnline(deviceId)},
                            {"relayReachable", reachable}}
                           .dump());
}

}  // namespace zorv::devbackend
