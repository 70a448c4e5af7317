#pragma once
// RelayHub: the host relay ("/v1/host-relay", one socket per host daemon) and the client relay
// ("/v1/client-relay", one socket per viewer). A viewer asks for a host device of its own account;
// the hub sends the daemon a "connect" frame with a fresh session id, tells the viewer "ready", and
// from then on passes binary frames both ways until either side sends "close" or goes away.
// A daemon carries one session at a time.
//
// Owned by Backend; runs on the backend's io_context thread.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/devbackend/Http.hpp"

namespace zorv::devbackend {

class Backend;

class RelayHub {
public:
    explicit RelayHub(Backend& backend);
    ~RelayHub();

    WsAccept acceptHost(const HttpRequest& request);
    WsAccept acceptClient(const HttpRequest& request);
    // Whether a daemon has registered this device on the host relay.
    bool isReachable(const std::string& deviceId) const;
    // Closes the device's relay sockets (daemon and viewers) with the reason. True when one was open.
    bool closeDevice(const std::string& deviceId, const std::string& reason);

private:
    struct HostConn;
    struct ClientConn;

    void onHostMessage(WsPeer* peer, const std::string& data, bool binary);
    void onHostClosed(WsPeer* peer);
    void onClientMessage(WsPeer* peer, const std::string& data, bool binary);
    void onClientClosed(WsPeer* peer);
    void attachClient(const std::shared_ptr<WsPeer>& peer, std::string userId, std::optional<std::string> callerDevice,
                      std::string hostDeviceId);
    void endSession(const std::string& sessionId, const std::string& reason, bool tellHost, bool tellClient);

    Backend& backend_;
    std::map<WsPeer*, std::shared_ptr<HostConn>> hosts_;
    std::map<std::string, std::shared_ptr<HostConn>> hostByDevice_;
    std::map<WsPeer*, std::shared_ptr<ClientConn>> clients_;
    std::map<std::string, std::shared_ptr<ClientConn>> sessions_;
};

}  // namespace zorv::devbackend
