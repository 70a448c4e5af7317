#pragma once
// One admitted relay session joined byte for byte to the local VNC server over TCP.
//
// Created and owned by the relay client; runs on the io thread. Reads from TCP are at most 64 KiB,
// each becomes one binary frame, and the next read starts only once that frame has been sent, so a
// slow relay slows the reads instead of filling memory. Frames from the relay are written to TCP
// in order through one queue, which is bounded the other way round: once it holds
// `maxQueuedInboundBytes` the session reports itself full, the relay client stops reading the relay,
// and the drained callback tells it to read again once the local server has taken the queue down to
// `resumeInboundBytes`. `close` runs once: it cancels the TCP side, frees the queue and reports its
// reason through the end callback; after it the session ignores everything.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zorvhostd/RelaySocket.hpp"

namespace boost::asio {
class io_context;
}

namespace zorv::hostd {

class TunnelSession : public std::enable_shared_from_this<TunnelSession> {
public:
    static constexpr std::size_t maxReadBytes = 65536;
    static constexpr std::size_t maxQueuedInboundBytes = 4 * 1024 * 1024;
    static constexpr std::size_t resumeInboundBytes = maxQueuedInboundBytes / 2;
    using OnClose = std::function<void(const std::string& sessionId, const std::string& reason)>;

    // `onDrained` is called (never from inside `forwardInbound`) when a full queue has drained to
    // `resumeInboundBytes`.
    TunnelSession(boost::asio::io_context& io, std::string sessionId, std::shared_ptr<RelaySocket> ws,
                  std::string host, std::uint16_t port, OnClose onClose, std::function<void()> onDrained);
    ~TunnelSession();

    void start();
    void forwardInbound(std::string bytes);
    void close(const std::string& reason);

    const std::string& sessionId() const { return sessionId_; }
    bool finished() const { return finished_; }
    // Bytes from the relay not yet written to the local server, the write in progress included.
    std::size_t queuedInboundBytes() const;
    bool inboundFull() const { return queuedInboundBytes() >= maxQueuedInboundBytes; }

private:
    struct Tcp;
    void onConnected(const std::string& error, bool waiting);
    void pumpTCPToWS();
    void pumpWrites();

    boost::asio::io_context& io_;
    std::string sessionId_;
    std::shared_ptr<RelaySocket> ws_;
    std::string host_;
    std::uint16_t port_;
    OnClose onClose_;
    std::function<void()> onDrained_;
    std::unique_ptr<Tcp> tcp_;
    bool finished_ = false;
};

}  // namespace zorv::hostd
