#pragma once
// RelayRFBTransport: carries a VNC connection through the backend's client relay when the viewer has
// no direct path to the host. start() opens the WebSocket "/v1/client-relay" with the host's device
// id and the access token, and waits for the backend's "ready"; from then on RFB bytes travel as
// binary messages both ways. Before "ready" failures are `tunnelUnavailable` with a message; after it
// every end of the stream is `transportClosed`. close() sends {"type":"close","reason":"client ended"}
// and closes the socket with 1001; with a send in flight (a peer that stopped reading holds it for
// good) it drops the socket at once instead (1006), failing that send and every queued one, as a
// TCP transport's close does, and it gives up a goodbye that has not gone out after goodbyeLimit.
//
// The socket request is made with the backend's rule for all its WebSockets: "wss" for "https" or
// "wss" (any case), "ws" only for "http" or "ws"; any other scheme refuses to start. The request holds
// the token: it is never logged. Bytes that arrive before "ready" are kept (capped at maxUnreadBytes).
//
// Owned by shared_ptr (the viewer, or the RFB client it is handed to); used on its executor only. One
// pending recv() beside any number of send()s, which go out one at a time in call order.

#include <deque>
#include <memory>
#include <string>

#include "ZorvShared/Signaling/SignalSocket.hpp"
#include "ZorvShared/Viewers/RFBTransport.hpp"

namespace zorv {

class RelayRFBTransport final : public RFBTransport {
public:
    static constexpr std::size_t maxUnreadBytes = 16u << 20;
    // Reads served from bytes already held yield the executor after this many reads or bytes.
    static constexpr std::size_t yieldAfterReads = 256;
    static constexpr std::size_t yieldAfterBytes = 256u << 10;
    static constexpr const char* closeMessage = R"({"type":"close","reason":"client ended"})";
    // How long close() waits for its goodbye to go out before it drops the socket without one.
    static constexpr Duration goodbyeLimit = std::chrono::seconds(2);

    RelayRFBTransport(Executor executor, SignalSocketFactory sockets, std::string deviceId, std::string token,
                      std::string baseURL);
    ~RelayRFBTransport() override;

    RFBTask<void> start() override;
    RFBTask<std::string> recv(std::size_t count) override;
    RFBTask<void> send(std::string data) override;
    Task<void> close() override;

    // The relay socket's request for a base URL, or nothing when no safe one can be made.
    static std::optional<SignalSocketRequest> relayRequest(std::string_view baseURL,
                                                           const std::string& deviceId,
                                                           const std::string& token);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv
