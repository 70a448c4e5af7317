#pragma once
// ZorvAIChatSocket: the message socket every chat session reads and writes, whatever carries it (a
// direct WebSocket to the agent, or a host's AI tunnel). Also the two seams the embedding app fills
// for tunnelled chats: ZorvAIChatTunnelOutbound (where a tunnel socket's requests leave) and
// ZorvAIChatSocketOpening (the factory the tunnel transport asks for sockets).
//
// Contract for every socket: one receive() at a time (a session reads from one loop); receive()
// fails with ZorvAIChatSocketClosed once the socket has ended; close() is final.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Executor.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/Signaling/SignalSocket.hpp"

namespace zorv {

struct ZorvAIChatSocketMessage {
    enum class Kind { text, data };
    Kind kind = Kind::text;
    std::string bytes;  // the text's UTF-8 bytes, or the binary content

    static ZorvAIChatSocketMessage text(std::string t) { return {Kind::text, std::move(t)}; }
    static ZorvAIChatSocketMessage data(std::string b) { return {Kind::data, std::move(b)}; }
    bool operator==(const ZorvAIChatSocketMessage&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ZorvAIChatSocketMessage& m);

// The socket has ended, with this WebSocket close code (1000 for our own normal close, 1006 when
// no code is known).
struct ZorvAIChatSocketClosed {
    std::int64_t code = 1006;
    bool operator==(const ZorvAIChatSocketClosed&) const = default;
};

// What a socket operation fails with: the socket's end, or (direct socket's send only) the
// WebSocket client's own failure, passed on unchanged.
using ZorvAIChatSocketError = std::variant<ZorvAIChatSocketClosed, SignalSocketError>;
std::string describe(const ZorvAIChatSocketError& error);
std::ostream& operator<<(std::ostream& os, const ZorvAIChatSocketError& error);

enum class ZorvAIChatTunnelOpcode { text, binary };

class ZorvAIChatSocket {
public:
    virtual ~ZorvAIChatSocket() = default;
    virtual Task<void> resume() = 0;
    virtual Task<Result<void, ZorvAIChatSocketError>> send(ZorvAIChatSocketMessage message) = 0;
    virtual Task<Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>> receive() = 0;
    // reason: bytes, may be absent.
    virtual Task<void> close(std::int64_t code, std::optional<std::string> reason) = 0;
    // The normal close: 1000, no reason.
    Task<void> close() { return close(1000, std::nullopt); }
};

// The control-channel side of tunnel sockets, implemented by the embedding app and held weakly by
// each socket. Called on the socket's executor (the app's UI executor).
class ZorvAIChatTunnelOutbound {
public:
    virtual ~ZorvAIChatTunnelOutbound() = default;
    virtual void openTunnelSocket(const std::string& socketId, const std::string& path,
                                  const std::vector<std::string>& subprotocols) = 0;
    virtual void sendTunnelFrame(const std::string& socketId, ZorvAIChatTunnelOpcode opcode,
                                 const std::string& base64) = 0;
    virtual void closeTunnelSocket(const std::string& socketId, std::int64_t code,
                                   const std::string& reason) = 0;
};

// The factory of tunnel sockets, implemented by the embedding app: a socket with a fresh id that
// begins with "zorvai-chat-", the app's control channel as its outbound side, not yet resumed.
class ZorvAIChatSocketOpening {
public:
    virtual ~ZorvAIChatSocketOpening() = default;
    virtual Task<std::shared_ptr<ZorvAIChatSocket>> openChatSocket(std::string path,
                                                                   std::vector<std::string> subprotocols) = 0;
};

}  // namespace zorv

template <>
struct std::hash<zorv::ZorvAIChatSocketMessage> {
    std::size_t operator()(const zorv::ZorvAIChatSocketMessage& m) const {
        return zorv::hashValues(m.kind, m.bytes);
    }
};
