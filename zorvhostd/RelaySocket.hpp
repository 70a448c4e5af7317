#pragma once
// One WebSocket to the relay, over TLS (wss) or plain TCP (ws, for loopback tests).
//
// Modelled on a task that starts at once: sends and receives may be requested before the upgrade
// has finished; they wait for it and fail with its error when it fails. Every outbound frame
// (text, binary, ping, the closing frame) goes through one queue, one write at a time, so frames
// never interleave. At most one receive is outstanding.
//
// Owned by the relay client (and, while a tunnel runs, shared with it); used only on the io thread.
// Completion handlers run on the io thread, never inside the call that requested or cancelled the
// operation. After `cancel()` the socket sends a close frame with code 1001 and tears down; requests
// still queued fail with "cancelled". A closing handshake, ours or one the WebSocket layer starts
// after a protocol violation by the relay, gets the configured close timeout; then the transport
// is shut down.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorvhostd/RelayConfig.hpp"

namespace boost::asio {
class io_context;
}

namespace zorv::hostd {

class RelaySocket {
public:
    struct Message {
        bool binary = false;
        std::string data;
    };
    // Empty optional on success, else the error's description.
    using SendHandler = std::function<void(const std::optional<std::string>& error)>;
    // A message, or the error's description.
    using ReceiveHandler = std::function<void(std::optional<Message> message, const std::string& error)>;

    virtual ~RelaySocket() = default;
    virtual void start() = 0;
    virtual void sendText(std::string text, SendHandler done) = 0;
    virtual void sendBinary(std::string bytes, SendHandler done) = 0;
    // Completes when the ping has been written; the pong arrives through the pong handler.
    virtual void sendPing(SendHandler done) = 0;
    virtual void receive(ReceiveHandler handler) = 0;
    virtual void setPongHandler(std::function<void()> onPong) = 0;
    virtual void cancel() = 0;
};

// Makes relay sockets for one endpoint, with one TLS context (peer verification against the
// configured roots or the system store, host-name verification, SNI).
class RelayConnector {
public:
    // `clock` times the closing handshakes of the sockets it makes.
    RelayConnector(boost::asio::io_context& io, Clock& clock, const RelayConfig& config);
    ~RelayConnector();
    RelayConnector(const RelayConnector&) = delete;
    RelayConnector& operator=(const RelayConnector&) = delete;

    // A socket that is not started yet; `headers` go on the upgrade request.
    std::shared_ptr<RelaySocket> make(std::vector<std::pair<std::string, std::string>> headers);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::hostd
