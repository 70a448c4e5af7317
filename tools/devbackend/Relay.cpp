#include "tools/devbackend/Relay.hpp"

#include "Platform/Crypto.hpp"
#include "tools/devbackend/Backend.hpp"
#include "tools/devbackend/Signaling.hpp"

namespace zorv::devbackend {

using nlohmann::json;

namespace {

constexpr std::size_t kRelayFrameLimit = 1 << 20;

std::string frame(const json& j) { return j.dump(); }

}  // namespace

struct RelayHub::HostConn {
    std::shared_ptr<WsPeer> peer;
    std::string userId;
    std::optional<std::string> tokenDeviceId;
    std::string deviceId;  // empty until "register"
    std::string activeSession;
};

struct RelayHub::ClientConn {
    std::shared_ptr<WsPeer> peer;
    std::string userId;
    std::optional<std::string> callerDeviceId;
    std::string hostDeviceId;
    std::string sessionId;  // empty until the session is set up
};

RelayHub::RelayHub(Backend& backend) : backend_(backend) {}

RelayHub::~RelayHub() {
    for (auto& [raw, conn] : hosts_) {
        conn->peer->onMessage = nullptr;
        conn->peer->onClosed = nullptr;
    }
    for (auto& [raw, conn] : clients_) {
        conn->peer->onMessage = nullptr;
        conn->peer->onClosed = nullptr;
    }
}

bool RelayHub::isReachable(const std::string& deviceId) const { return hostByDevice_.count(deviceId) > 0; }

WsAccept RelayHub::acceptHost(const HttpRequest& request) {
    WsAccept accept;
    auto authenticated = backend_.authenticate(request);
    if (auto* failure = std::get_if<HttpResponse>(&authenticated)) {
        accept.refusal = *failure;
        return accept;
    }
    Caller caller = std::get<Caller>(authenticated);
    accept.maxMessageBytes = kRelayFrameLimit;
    accept.attach = [this, caller](const std::shared_ptr<WsPeer>& peer) {
        peer->budget = backend_.sendBudget(caller.userId);
        auto conn = std::make_shared<HostConn>();
        conn->peer = peer;
        conn->userId = caller.userId;
        conn->tokenDeviceId = caller.deviceId;
        hosts_[peer.get()] = conn;
        WsPeer* raw = peer.get();
        peer->onMessage = [this, raw](std::string&& data, bool binary) { onHostMessage(raw, data, binary); };
        peer->onClosed = [this, raw]() { onHostClosed(raw); };
    };
    return accept;
}

void RelayHub::onHostMessage(WsPeer* raw, const std::string& data, bool binary) {
    auto it = hosts_.find(raw);
    if (it == hosts_.end()) return;
    auto conn = it->second;
    if (binary) {
        if (conn->activeSession.empty()) return;
        auto session = sessions_.find(conn->activeSession);
        if (session != sessions_.end()) session->second->peer->sendBinary(data);
        return;
    }
    auto message = parseJsonObject(data);
    if (!message) return;
    auto type = stringMember(*message, "type");
    if (type == "register") {
        auto deviceId = stringMember(*message, "deviceId");
        const DeviceRow* device = nullptr;
        if (deviceId) {
            auto found = backend_.store().devices.find(*deviceId);
            if (found != backend_.store().devices.end()) device = &found->second;
        }
        std::string refusal;
        if (!device || device->userId != conn->userId || (conn->tokenDeviceId && conn->tokenDeviceId != deviceId))
            refusal = "device_not_allowed";
        else if (device->authRevokedAt)
            refusal = "device_auth_revoked";
        else if (device->trustStatus == DeviceTrustStatus::blocked)
            refusal = "device_not_trusted";
        if (!refusal.empty()) {
            conn->peer->sendText(frame({{"type", "error"}, {"reason", refusal}}));
            conn->peer->close(1008, refusal);
            return;
        }
        if (conn->deviceId == *deviceId) return;  // a repeated register changes nothing
        if (auto older = hostByDevice_.find(*deviceId); older != hostByDevice_.end() && older->second != conn) {
            // A new daemon for the same device replaces the old socket.
            auto old = older->second;
            if (!old->activeSession.empty()) endSession(old->activeSession, "host replaced", false, true);
            old->deviceId.clear();
            hostByDevice_.erase(older);
            old->peer->close(1000, "replaced");
        }
        conn->deviceId = *deviceId;
        hostByDevice_[*deviceId] = conn;
        backend_.signaling().relayReachabilityChanged(*deviceId, true);
        return;
    }
    if (type == "close") {
        auto sessionId = stringMember(*message, "sessionId");
        if (sessionId && *sessionId == conn->activeSession) {
            endSession(*sessionId, stringMember(*message, "reason").value_or("host ended"), false, true);
        }
        return;
    }
    // Other frames from a daemon carry nothing the relay acts on.
}

void RelayHub::onHostClosed(WsPeer* raw) {
    auto it = hosts_.find(raw);
    if (it == hosts_.end()) return;
    auto conn = it->second;
    hosts_.erase(it);
    if (!conn->activeSession.empty()) endSession(conn->activeSession, "host disconnected", false, true);
    if (!conn->deviceId.empty()) {
        auto registered = hostByDevice_.find(conn->deviceId);
        if (registered != hostByDevice_.end() && registered->second == conn) {
            hostByDevice_.erase(registered);
            backend_.signaling().relayReachabilityChanged(conn->deviceId, false);
        }
    }
}

WsAccept RelayHub::acceptClient(const HttpRequest& request) {
    WsAccept accept;
    std::variant<Caller, HttpResponse> authenticated =
        request.header("authorization") ? backend_.authenticate(request)
                                        : backend_.authenticateToken(request.queryItem("token").value_or(""));
    if (auto* failure = std::get_if<HttpResponse>(&authenticated)) {
        accept.refusal = *failure;
        return accept;
    }
    auto hostDeviceId = request.queryItem("deviceId");
    if (!hostDeviceId || hostDeviceId->empty()) {
        accept.refusal = errorResponse(400, "bad_request", "The query item deviceId is required.");
        return accept;
    }
    Caller caller = std::get<Caller>(authenticated);
    accept.maxMessageBytes = kRelayFrameLimit;
    accept.attach = [this, caller, host = *hostDeviceId](const std::shared_ptr<WsPeer>& peer) {
        attachClient(peer, caller.userId, caller.deviceId, host);
    };
    return accept;
}

void RelayHub::attachClient(const std::shared_ptr<WsPeer>& peer, std::string userId,
                            std::optional<std::string> callerDevice, std::string hostDeviceId) {
    peer->budget = backend_.sendBudget(userId);
    auto conn = std::make_shared<ClientConn>();
    conn->peer = peer;
    conn->userId = std::move(userId);
    conn->callerDeviceId = std::move(callerDevice);
    conn->hostDeviceId = std::move(hostDeviceId);
    clients_[peer.get()] = conn;
    WsPeer* raw = peer.get();
    peer->onMessage = [this, raw](std::string&& data, bool binary) { onClientMessage(raw, data, binary); };
    peer->onClosed = [this, raw]() { onClientClosed(raw); };

    auto refuse = [&](const std::string& reason) {
        peer->sendText(frame({{"type", "error"}, {"reason", reason}}));
        peer->close(1000, reason);
    };
    auto host = hostByDevice_.find(conn->hostDeviceId);
    // Another account's host is reported exactly like an absent one.
    if (host == hostByDevice_.end() || host->second->userId != conn->userId) return refuse("host_unavailable");
    if (conn->callerDeviceId) {
        auto device = backend_.store().devices.find(*conn->callerDeviceId);
        if (device == backend_.store().devices.end() || device->second.trustStatus != DeviceTrustStatus::trusted)
            return refuse("device_not_trusted");
    }
    if (!host->second->activeSession.empty()) return refuse("host_busy");

    conn->sessionId = makeUuidString();
    host->second->activeSession = conn->sessionId;
    sessions_[conn->sessionId] = conn;
    host->second->peer->sendText(frame({{"type", "connect"}, {"sessionId", conn->sessionId}}));
    peer->sendText(frame({{"type", "ready"}, {"sessionId", conn->sessionId}}));
}

void RelayHub::onClientMessage(WsPeer* raw, const std::string& data, bool binary) {
    auto it = clients_.find(raw);
    if (it == clients_.end()) return;
    auto conn = it->second;
    if (conn->sessionId.empty()) return;
    if (binary) {
        auto host = hostByDevice_.find(conn->hostDeviceId);
        if (host != hostByDevice_.end() && host->second->activeSession == conn->sessionId)
            host->second->peer->sendBinary(data);
        return;
    }
    auto message = parseJsonObject(data);
    if (message && stringMember(*message, "type") == "close") {
        endSession(conn->sessionId, stringMember(*message, "reason").value_or("client ended"), true, true);
    }
}

void RelayHub::onClientClosed(WsPeer* raw) {
    auto it = clients_.find(raw);
    if (it == clients_.end()) return;
    auto conn = it->second;
    clients_.erase(it);
    if (!conn->sessionId.empty() && sessions_.count(conn->sessionId))
        endSession(conn->sessionId, "client disconnected", true, false);
}

void RelayHub::endSession(const std::string& sessionId, const std::string& reason, bool tellHost, bool tellClient) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    auto client = it->second;
    sessions_.erase(it);
    auto host = hostByDevice_.find(client->hostDeviceId);
    if (host != hostByDevice_.end() && host->second->activeSession == sessionId) {
        host->second->activeSession.clear();
        if (tellHost)
            host->second->peer->sendText(frame({{"type", "close"}, {"sessionId", sessionId}, {"reason", reason}}));
    }
    if (tellClient) {
        client->peer->sendText(frame({{"type", "close"}, {"reason", reason}}));
        client->peer->close(1000, "session closed");
    }
}

bool RelayHub::closeDevice(const std::string& deviceId, const std::string& reason) {
    bool closed = false;
    if (auto host = hostByDevice_.find(deviceId); host != hostByDevice_.end()) {
        auto conn = host->second;
        if (!conn->activeSession.empty()) endSession(conn->activeSession, reason, false, true);
        conn->peer->close(1008, reason);
        closed = true;
    }
    for (auto& [raw, conn] : clients_) {
        if (conn->callerDeviceId == deviceId) {
            if (!conn->sessionId.empty()) endSession(conn->sessionId, reason, true, false);
            conn->peer->sendText(frame({{"type", "close"}, {"reason", reason}}));
            conn->peer->close(1008, reason);
            closed = true;
        }
    }
    return closed;
}

}  // namespace zorv::devbackend
