#pragma once
// SignalingHub: the "/v1/signal" WebSocket. A device proves its token at the upgrade, announces
// itself with "hello" and gets "helloAck" with its account's online devices; the hub tells the
// account's other devices about presence changes and routes device-addressed messages by
// "toDeviceId", only between devices of the same account. A revoked device's socket is closed with
// the reason "device_auth_revoked".
//
// Owned by Backend; runs on the backend's io_context thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/SignalingMessage.hpp"
#include "tools/devbackend/Http.hpp"

namespace zorv::devbackend {

class Backend;

class SignalingHub {
public:
    explicit SignalingHub(Backend& backend);
    ~SignalingHub();

    WsAccept accept(const HttpRequest& request);
    bool isOnline(const std::string& deviceId) const;
    // Closes the device's signaling socket with the reason. True when one was open.
    bool closeDevice(const std::string& deviceId, const std::string& reason);
    // The host relay tells the hub when a daemon (un)registers, so account devices learn it.
    void relayReachabilityChanged(const std::string& deviceId, bool reachable);
    // Tells a host how many devices subscribe to its pushed notifications.
    void pushSubscribersChanged(const std::string& hostDeviceId, std::int64_t count);

private:
    struct Conn;
    void onMessage(WsPeer* peer, const std::string& data);
    void onClosed(WsPeer* peer);
    void handleHello(const std::shared_ptr<Conn>& conn, const std::string& deviceId);
    void route(const std::shared_ptr<Conn>& conn, SignalingMessage message);
    static void send(WsPeer& peer, const SignalingMessage& message);
    void sendError(const std::shared_ptr<Conn>& conn, const std::string& code, const std::string& message);
    void broadcastToAccount(const std::string& userId, const std::string& exceptDevice, const SignalingMessage& message);

    Backend& backend_;
    std::map<WsPeer*, std::shared_ptr<Conn>> conns_;
    std::map<std::string, std::shared_ptr<Conn>> online_;
};

}  // namespace zorv::devbackend
