#pragma once
// OpenClawChatSession: one chat with an OpenClaw gateway over a chat socket (direct or tunnelled).
// It waits for the gateway's connect challenge, answers with a connect request that carries the
// token, the requested operator scopes and a device block signed with the chat's device identity,
// learns the granted scopes and the session key from the gateway's hello, then sends messages
// (chat.send; queued until the hello), aborts runs (chat.abort), asks for the recent history once
// (chat.history), and turns every gateway frame into chat events.
//
// Owned by shared_ptr (made with create()). Its operations may be awaited from any executor; they run
// one at a time on the session's own strand and interleave only where they wait (on the socket, or
// on the first load of the device identity). The last event is one transport event: connectRejected
// (the gateway refused the connect request), sendRequiresOperatorApproval (the socket ended with
// 1008), or disconnected; after close() the stream ends without one. The token never reaches a log
// line.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "ZorvAI/Chat/ZorvAIChatSession.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"
#include "ZorvAI/Chat/ZorvAIDeviceIdentityStore.hpp"

namespace zorv {

class OpenClawChatSession final : public ZorvAIChatSession {
public:
    static constexpr int protocolVersion = 4;
    static constexpr std::int64_t historyLimit = 50;
    static constexpr std::int64_t runTimeoutMs = 30000;
    static constexpr const char* thinkingLevel = "low";

    struct Options {
        std::shared_ptr<Clock> clock;  // the signing time; a SystemClock when empty
        // Loads (or makes) the chat's device identity, on a pool thread; the stored one when empty.
        std::function<ZorvAIDeviceIdentity()> loadIdentity;
    };

    // socket: not resumed yet; start() resumes it.
    static std::shared_ptr<OpenClawChatSession> create(Executor executor, std::shared_ptr<ZorvAIChatSocket> socket,
                                                       std::optional<std::string> token,
                                                       std::vector<std::string> requestedScopes,
                                                       ZorvAIChatWireFormat::OpenClawClientIdentity identity,
                                                       Options options = {});
    ~OpenClawChatSession() override;

    // Resumes the socket and starts the receive loop; sends nothing.
    Task<void> start();

    ZorvAIChatEventStream& events() override;
    Task<Result<void, ZorvAIChatError>> send(ZorvAIOutboundMessage message) override;
    Task<Result<void, ZorvAIChatError>> abort() override;
    Task<void> close() override;

    struct Impl;

private:
    explicit OpenClawChatSession(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv
