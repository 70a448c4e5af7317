#pragma once
// The daemon's one WebSocket to the backend's host relay: loads the device credential, opens the
// socket, registers, admits one relayed session at a time into a TunnelSession, pings every
// keepalive interval and reconnects with exponential back-off after every drop. While the session's
// queue toward the local server is full it reads nothing from the relay, so a viewer that sends
// faster than the local server reads is held back by the relay connection instead of filling memory.
// A pong cannot be read past that held-back data, so a missing pong counts against the relay only
// across a keepalive interval in which reading was never paused: a local server that stalls does
// not cost a healthy relay its connection, and a dead relay is still dropped once reading resumes.
//
// Owned by the daemon for the life of the process; every operation runs on the io thread. Timers
// and callbacks hold it weakly, so destroying it (tests) stops everything it started.

#include <memory>
#include <optional>
#include <string>

#include "zorvhostd/Clock.hpp"
#include "zorvhostd/DeviceCredential.hpp"
#include "zorvhostd/RelayConfig.hpp"

namespace boost::asio {
class io_context;
}

namespace zorv::hostd {

class RelaySocket;
class RelayConnector;
class TunnelSession;

class RelayClient : public std::enable_shared_from_this<RelayClient> {
public:
    enum class Phase { idle, connecting, connected };

    RelayClient(boost::asio::io_context& io, Clock& clock, RelayConfig config);
    ~RelayClient();

    // One connection attempt: loads the credential and opens the socket, or waits for a retry.
    void connect();
    // The network came back: try at once unless a socket is already connecting or up.
    void reconnectNow();
    // Start-up sets this once before the first `connect`; until then `reconnectNow` does nothing.
    void setRunning() { running_ = true; }
    bool running() const { return running_; }

    Phase phase() const { return phase_; }
    Millis backoff() const { return backoff_; }
    bool reconnectPending() const { return reconnectTimer_ != nullptr; }
    bool pongPending() const { return pongPending_; }
    std::optional<std::string> activeSessionId() const;
    // Bytes from the relay waiting for the local server (0 without a session), and whether reading
    // the relay waits for them to drain.
    std::size_t tunnelQueuedBytes() const;
    bool relayReadPaused() const { return receivePaused_; }

private:
    void scheduleReconnect(Millis delay);
    void openWebSocket(const DeviceCredential& credential);
    void sendRegister(const std::string& deviceId);
    void drop(const std::shared_ptr<RelaySocket>& socket, const std::string& reason);
    void startKeepalive();
    void scheduleKeepaliveTick();
    void keepaliveTick();
    void receiveLoop();
    void resumeReceive();
    void handleControl(const std::string& text);
    void startSession(const std::string& sessionId);
    void sendClose(const std::string& sessionId, const std::string& reason);

    boost::asio::io_context& io_;
    Clock& clock_;
    RelayConfig config_;
    std::unique_ptr<RelayConnector> connector_;
    Millis backoff_;
    std::shared_ptr<RelaySocket> ws_;
    std::shared_ptr<TunnelSession> activeSession_;
    Phase phase_ = Phase::idle;
    std::unique_ptr<Timer> reconnectTimer_;
    std::unique_ptr<Timer> keepaliveTimer_;
    bool pongPending_ = false;
    bool running_ = false;
    // The active session's queue toward the local server is full: no receive is outstanding.
    bool receivePaused_ = false;
    // Reading was paused at some time since the outstanding ping went out (or the last tick), so
    // its pong may still sit unread behind the relay's data.
    bool pausedSincePing_ = false;
};

}  // namespace zorv::hostd
