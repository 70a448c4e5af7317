#pragma once
// ZorvAITunnelHost: the host's end of the AI tunnel. A client in a screen or AI-agent session uses
// an AI agent on this computer through it: it learns which agent is in use and how to address it,
// switches agents, has the Hermes dashboard started, relays HTTP requests (the answer streamed back
// in 16000-byte pieces) and WebSockets to the agent, fetches media files by path and stages
// attachments here. It never talks to the peer connection itself: it sends through the two paths
// the session installs (setSendPaths).
//
// Safety rules that the protocol leaves open:
// - A relayed request reaches only the agent in use: a path that names another scheme, host or
//   port is refused, so the tunnel is no proxy into this machine's network.
// - A fetched file's path is resolved (symbolic links included) before it is checked against the
//   home, "/tmp" and temporary folders, each compared with a trailing separator, and it is opened
//   without following a link.
// - Staging buffers are bounded per request (pieces and text) and per session, and expire when a
//   request stops sending pieces.
// - Nothing the tunnel sends is dropped because the session's channel is full for a moment: body
//   pieces, agent messages, fetched pieces and the heads, ends, errors and closes that follow them
//   wait for room (an agent socket is not read meanwhile). What the channel still refuses after the
//   wait ends its request, socket or fetch with an error the client sees, never a silent hole.
// - An agent message too large for one message of the channel closes its socket with an error.
// - A session holds a bounded number of agent sockets and of fetches (those open take turns, one
//   piece each, so a small file is not held up behind large ones; a bounded line waits beyond
//   them); the excess is refused with an error. A fetch streams the file piece by piece as bulk
//   data, below the channel's window when the session gives a bulk path (setBulkPath), and ends
//   with the session.
// - The debug log is opt-in, created 0600 without following a link, and capped in size.
//
// One per host runtime, owned by shared_ptr (the runtime holds it; its tasks hold it weakly). Every
// member is used on the executor given to create(); the work it starts runs there too. Only
// setSendPaths() and shutdown() may be called from another executor (the session's): they hand their
// work to the tunnel's, where it runs in order with everything else. shutdown() ends one session's
// work and files; the same instance then serves the next session.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "Platform/PlatformWords.hpp"
#include "ZorvAI/Agents/ZorvAIService.hpp"
#include "ZorvShared/Signaling/SignalSocket.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "Zorv_Host/AI/ZorvAIProviderLauncher.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHttpTransport.hpp"
#include "Zorv_Host/Session/SessionServices.hpp"

namespace zorv {

// What a client is told when it asks for an agent and none is selected on this host.
inline const std::string kNoProvider =
    platformText({"Host has no Zorv AI provider selected. Open Zorv AI on the ", kPlatformWords.computer,
                  " and pick a provider."});

class ZorvAITunnelHost final : public AITunnelHostService,
                               public std::enable_shared_from_this<ZorvAITunnelHost> {
public:
    static constexpr std::size_t kBodyChunkBytes = 16000;
    static constexpr std::uintmax_t kMaxFetchBytes = 52428800;  // 50 MiB
    static constexpr std::size_t kMaxStagedBytes = 26214400;    // 25 MiB, decoded
    // The Base64 text of the largest attachment: what one request may buffer.
    static constexpr std::size_t kMaxStagedTextChars = (kMaxStagedBytes + 2) / 3 * 4;
    static constexpr std::size_t kFetchPieceChars = 60000;

    struct Options {
        std::filesystem::path homeDirectory;       // the user's home when empty
        std::filesystem::path temporaryDirectory;  // std::filesystem::temp_directory_path() when empty
        std::filesystem::path sharedTemporaryFolder = "/tmp";  // files there may be fetched too
        // The debug log of fetches, staging and chat sockets; none when absent (it is opt-in).
        std::optional<std::filesystem::path> debugLogFile;
        std::uintmax_t maxDebugLogBytes = 1u << 20;  // the log starts over when a line would pass this
        // Staging limits: pieces one attachment may announce, attachments buffered at once, text
        // buffered by one session, and how long a buffer waits for its next piece.
        std::size_t maxStagePieces = 65536;
        std::size_t maxStageBuffers = 16;
        std::size_t maxStagedTextPerSession = 2 * kMaxStagedTextChars;
        Duration stageBufferLifetime = std::chrono::minutes(5);
        // How long a body piece may wait for the session's channel, in steps.
        std::vector<Duration> channelWaitSteps = {
            std::chrono::milliseconds(50),  std::chrono::milliseconds(100), std::chrono::milliseconds(200),
            std::chrono::milliseconds(400), std::chrono::milliseconds(800), std::chrono::milliseconds(1500)};
        std::size_t maxIncomingWebSocketMessageBytes = 16u << 20;
        // Client frames queued for one agent socket; more fails the socket.
        std::size_t maxQueuedWebSocketBytes = 32u << 20;
        // The largest message the session's channel carries: what webrtcbin lets the host send to a
        // browser. An agent message whose frame would be larger closes its socket.
        std::size_t maxChannelMessageBytes = 65536;
        // Agent sockets one session may hold open; more are refused.
        std::size_t maxSockets = 64;
        // How often an open agent socket is pinged: an agent whose connection died without a word
        // reaching the host (no close, no reset) is found so, and reported, instead of read forever.
        // One ping at a time: an agent that has not answered by the next turn is taken for dead.
        Duration agentPingInterval = std::chrono::seconds(15);
        // Fetches open at once, taking turns a piece each, and how many more may wait to be opened;
        // more are refused.
        std::size_t maxRunningFetches = 64;
        std::size_t maxWaitingFetches = 64;
        std::shared_ptr<Clock> clock;                      // a SystemClock when empty
        std::shared_ptr<ZorvAITunnelHttpTransport> http;   // Beast when empty
        SignalSocketFactory webSockets;                    // Beast when empty
        std::shared_ptr<ZorvAIProviderLauncher> launcher;  // one with default options when empty
    };

    // The debug log's place when a user turns it on: the user's runtime folder.
    static std::filesystem::path defaultDebugLogFile();
    // The provider service the host uses by default: discovery of the agents on this computer.
    static std::shared_ptr<ZorvAIService> makeDefaultService(Executor executor);

    static std::shared_ptr<ZorvAITunnelHost> create(Executor executor, std::shared_ptr<ZorvAIService> service,
                                                    Options options);
    ~ZorvAITunnelHost() override;
    ZorvAITunnelHost(const ZorvAITunnelHost&) = delete;
    ZorvAITunnelHost& operator=(const ZorvAITunnelHost&) = delete;

    Executor executor() const override { return executor_; }
    Task<void> handle(ControlMessage message) override;
    void setSendPaths(SendControl sendControl, SendChunk sendChunk) override;
    void setBulkPath(BulkPath path) override;
    Task<void> shutdown() override;

    // What the current session holds (for the runtime's status and for tests).
    std::size_t requestsInFlight() const { return inFlight_.size(); }
    std::size_t openSockets() const { return sockets_.size(); }
    std::size_t stageBuffers() const { return stageBuffers_.size(); }
    const std::vector<std::filesystem::path>& stagedDirectories() const { return stagedDirs_; }

    // The URLs of the relays, from the client's path and the agent's web URL.
    // HTTP: a path beginning with "/" replaces the web URL's path and query (both percent-encoded as
    // plain text, "%" included) and drops its fragment; other text is resolved as a reference and
    // refused when it leaves the agent's scheme, host or port.
    static std::optional<http::Url> httpURL(std::string_view path, const ZorvAIURL& webURL);
    // WebSocket: ws (wss for https) with the path as for HTTP, or "/" + the whole text (as plain text)
    // keeping the web URL's query and fragment.
    static std::optional<ZorvAIURL> webSocketURL(std::string_view path, const ZorvAIURL& webURL);
    // The Origin a non-chat socket presents: scheme://host, with the port unless it is the scheme's own.
    static std::string controlUiOrigin(const ZorvAIURL& webURL);
    static control::ZorvAIProviderInfo providerInfo(const ZorvAIService& service);

private:
    struct Request {
        std::uint64_t id = 0;
        CancelSource cancel;
    };
    struct Socket {
        std::uint64_t id = 0;
        std::shared_ptr<SignalSocket> socket;
        CancelSource receiveLoop;
        std::deque<SignalSocketMessage> outbox;  // client frames not yet handed to the socket
        std::size_t outboxBytes = 0;
        bool writing = false;

        // Stops the receive loop and closes the agent's socket.
        void end(int code, std::optional<std::string> reason = std::nullopt) {
            receiveLoop.cancel();
            socket->cancel(code, std::move(reason));
        }
    };
    struct StageBuffer {
        std::string fileName;
        std::string mimeType;
        std::size_t slots = 1;
        std::map<std::size_t, std::string> pieces;
        std::size_t textChars = 0;
        Duration lastPieceAt{};
    };

    ZorvAITunnelHost(Executor executor, std::shared_ptr<ZorvAIService> service, Options options);

    // Hands a message to the session's channel once; what it refuses is lost.
    void send(const ControlMessage& message) const;
    // Ends the session's work and files (shutdown() has it done on the tunnel's executor).
    void endSession();
    // Sends the messages in order; from the first the channel refuses on, a task waits for room and
    // sends the rest (until the session ends).
    void sendWaitingForRoom(std::vector<ControlMessage> messages);
    static Task<void> deliverInOrder(std::weak_ptr<ZorvAITunnelHost> weak,
                                     std::vector<ControlMessage> messages, CancelToken token);
    enum class Flush { sent, cancelled, refused };
    // Tries a send, then again after each of the channel wait steps while the session is attached;
    // while other sends of the tunnel get through, the waiting starts over at the first step.
    static Task<Flush> flushWithWaits(std::weak_ptr<ZorvAITunnelHost> weak,
                                      std::function<bool(const ZorvAITunnelHost&)> attempt,
                                      const CancelToken& token);
    static Task<Flush> deliver(std::weak_ptr<ZorvAITunnelHost> weak, const ControlMessage& message,
                               const CancelToken& token);
    Task<void> replyWithProviderInfo(std::optional<std::string> preferredProvider);
    // A discovery, the client's choice (a provider this host does not know is skipped), then the
    // provider information, which discovers once more: the answer shows the agents as they are now.
    Task<void> selectProvider(std::string provider);
    Task<void> launchDashboard(std::string provider);

    // HTTP relay (ZorvAITunnelHostHttp.cpp).
    void startRequest(control::ZorvAIHttpRequest request);
    void cancelRequest(const std::string& requestId);
    static Task<void> perform(std::weak_ptr<ZorvAITunnelHost> weak, control::ZorvAIHttpRequest request,
                              std::uint64_t id, CancelToken token);
    static Task<Flush> flushChunk(std::weak_ptr<ZorvAITunnelHost> weak, const std::string& requestId,
                                  std::int64_t seq, const std::string& bytes, const CancelToken& token);
    bool trySendChunk(const std::string& requestId, std::int64_t seq, const std::string& bytes) const;
    void finishRequest(const std::string& requestId, std::uint64_t id);

    // WebSocket relay (ZorvAITunnelHostWebSocket.cpp).
    void startWebSocket(control::ZorvAIWsOpen open);
    static Task<void> performWebSocketOpen(std::weak_ptr<ZorvAITunnelHost> weak, control::ZorvAIWsOpen open);
    // Reads the agent's messages one at a time: the next only once the last is on the channel.
    // largestMessage: the most bytes whose frame fits one message of the channel.
    static Task<void> receiveLoop(std::weak_ptr<ZorvAITunnelHost> weak, std::string socketId,
                                  std::uint64_t id, std::shared_ptr<SignalSocket> socket,
                                  std::size_t largestMessage, CancelToken token);
    static Task<void> pingAgent(std::weak_ptr<ZorvAITunnelHost> weak, std::string socketId, std::uint64_t id,
                                std::shared_ptr<SignalSocket> socket, CancelToken token);
    static Task<void> announceRetry(std::weak_ptr<ZorvAITunnelHost> weak, std::string socketId,
                                    std::uint64_t id, std::shared_ptr<Clock> clock);
    static Task<void> writeLoop(std::weak_ptr<ZorvAITunnelHost> weak, std::string socketId, std::uint64_t id);
    void handleReceiveLoopExit(const std::string& socketId, std::uint64_t id,
                               std::optional<SignalSocketError> error);
    void forwardClientFrame(const control::ZorvAIWsFrame& frame);
    void closeWebSocket(const std::string& socketId, std::int64_t code, const std::string& reason);
    // Takes the socket of that id out of the table and ends it; false when there is none.
    bool dropSocket(const std::string& socketId, int code, std::optional<std::string> reason = std::nullopt);
    // Reports the failure, and when the socket is open, closes it (the agent's side with
    // agentCloseCode) and reports the close.
    void emitWsError(const std::string& socketId, const std::string& message,
                     std::optional<std::int64_t> code, int agentCloseCode = 1001);
    bool isCurrentSocket(const std::string& socketId, std::uint64_t id) const;

    // File fetch, staging and the debug log (ZorvAITunnelHostFiles.cpp).
    struct Fetch;
    // Opens the fetch (its file joins the turns), queues it while the most fetches are open, or
    // refuses it when the line is full.
    void startFetch(control::ZorvAIFetchFile request);
    // Checks and opens the file; refuses the fetch or hands it to the turns.
    static Task<void> openFetch(std::weak_ptr<ZorvAITunnelHost> weak, control::ZorvAIFetchFile request,
                                CancelToken session);
    // Sends a piece of each open fetch in turn until none is left.
    static Task<void> pumpFetches(std::weak_ptr<ZorvAITunnelHost> weak, CancelToken session);
    // A piece by the bulk path (sendControl without one), waiting for room as flushWithWaits does but
    // woken early by the channel's word of room.
    static Task<Flush> sendFetchPiece(std::weak_ptr<ZorvAITunnelHost> weak, const ControlMessage& piece,
                                      const CancelToken& token);
    // A fetch is over: the next in line is opened.
    void fetchEnded();
    void handleStageFile(control::ZorvAIStageFile piece);
    void finishStage(const std::string& requestId, const std::string& fileName, const std::string& text);
    void failStage(const std::string& requestId, const std::string& message);
    void dropExpiredStageBuffers();
    std::size_t stagedTextChars() const;
    void dbg(std::string_view line) const;

    Executor executor_;
    std::shared_ptr<ZorvAIService> service_;
    Options options_;
    Logger log_{"com.zorv.remote.host", "zorvai.tunnel"};
    SendControl sendControl_;
    SendChunk sendChunk_;
    std::uint64_t nextId_ = 1;
    CancelSource session_;         // cancelled when the session ends: its fetches and reports stop
    std::uint64_t delivered_ = 0;  // messages the channel took after a wait or at once: its progress
    std::size_t runningFetches_ = 0;  // opening or open
    std::deque<control::ZorvAIFetchFile> waitingFetches_;
    std::deque<std::shared_ptr<Fetch>> fetchTurns_;  // open fetches, the next to send first
    bool fetchPumpRunning_ = false;
    BulkPath bulk_;
    CancelSource roomWake_;  // cancelled when the channel has room for bulk data again
    std::map<std::string, Request> inFlight_;
    std::map<std::string, Socket> sockets_;
    std::map<std::string, StageBuffer> stageBuffers_;
    std::vector<std::filesystem::path> stagedDirs_;
};

}  // namespace zorv
