#pragma once
// ZorvAIChatTunnelSocket: a chat WebSocket that a host opens on the client's behalf through its AI
// tunnel. The socket only keeps state: every request leaves through the outbound side (the app's
// control channel, held weakly: once it has gone, outgoing calls are skipped), and everything the
// host reports comes in through the deliver...() operations.
//
// Lives on the executor given at construction (the app's UI executor). Its socket operations hop
// there before touching state, so they may be awaited from any executor; the deliveries and
// retryTunnelOpenIfNeeded() must be called there. Owned by shared_ptr (the session that reads it,
// and the app's routing table). Destroying it sends nothing to the host: a session closes it first.
//
// Messages sent before the host confirms the open wait in a queue and go out, in order, when it
// does, unless the socket has been closed meanwhile: nothing follows a close. Received messages
// nobody asked for yet wait in another queue and stay readable after the socket ends.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Executor.hpp"
#include "ZorvAI/Chat/ZorvAIChatSocket.hpp"

namespace zorv {

class ZorvAIChatTunnelSocket final : public ZorvAIChatSocket,
                                     public std::enable_shared_from_this<ZorvAIChatTunnelSocket> {
public:
    ZorvAIChatTunnelSocket(Executor executor, std::string socketId, std::string path,
                           std::vector<std::string> subprotocols,
                           std::weak_ptr<ZorvAIChatTunnelOutbound> outbound);
    ~ZorvAIChatTunnelSocket() override;

    const std::string& socketId() const { return socketId_; }
    const std::string& path() const { return path_; }
    const std::vector<std::string>& subprotocols() const { return subprotocols_; }

    Task<void> resume() override;
    Task<Result<void, ZorvAIChatSocketError>> send(ZorvAIChatSocketMessage message) override;
    Task<Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>> receive() override;
    Task<void> close(std::int64_t code, std::optional<std::string> reason) override;
    using ZorvAIChatSocket::close;

    // From the control channel, on the socket's executor.
    void deliverOpened(const std::optional<std::string>& subprotocol);
    void deliverFrame(ZorvAIChatTunnelOpcode opcode, std::string_view base64);
    void deliverClose(std::int64_t code);
    // The end is learned from deliverClose alone.
    void deliverError(const std::string& message, std::optional<std::int64_t> code);
    void retryTunnelOpenIfNeeded();

    // State, for the control channel and tests.
    bool didResume() const { return didResume_; }
    bool didClose() const { return didClose_; }
    bool tunnelOpened() const { return tunnelOpened_; }
    std::optional<std::int64_t> closeCode() const { return closeCode_; }

private:
    struct Waiter;
    using Outcome = Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>;

    void resumeHere();
    Result<void, ZorvAIChatSocketError> sendHere(ZorvAIChatSocketMessage message);
    void closeHere(std::int64_t code, const std::optional<std::string>& reason);
    void forward(const ZorvAIChatSocketMessage& message);
    void handOver(ZorvAIChatSocketMessage message);
    void failWaiters(std::int64_t code);

    Executor executor_;
    std::string socketId_;
    std::string path_;
    std::vector<std::string> subprotocols_;
    std::weak_ptr<ZorvAIChatTunnelOutbound> outbound_;
    std::deque<ZorvAIChatSocketMessage> inbound_;
    std::deque<std::shared_ptr<Waiter>> waiters_;  // one in the contract; more are answered in turn
    std::optional<std::int64_t> closeCode_;
    bool didResume_ = false;
    bool didClose_ = false;
    bool tunnelOpened_ = false;
    std::vector<ZorvAIChatSocketMessage> pendingOutbound_;
};

}  // namespace zorv
