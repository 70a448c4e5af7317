#pragma once
// HermesChatTransport: opens a Hermes terminal chat on a direct WebSocket to the dashboard's
// "/api/pty", with the token as the "token" query item. A plain value; openSession may be awaited from
// any executor.
//
// ptyURL keeps the web URL's host, port, user part and fragment and takes its scheme without regard to
// letter case: a dashboard served over TLS (https, in any spelling, or wss) is reached with wss, so its
// token never crosses a cleartext socket; anything else with ws.

#include <optional>

#include "ZorvAI/Chat/HermesChatSession.hpp"

namespace zorv {

class HermesChatTransport final : public ZorvAIChatTransport {
public:
    // executor: the one the sockets made by `session` belong to (and the sessions' readers).
    HermesChatTransport(Executor executor, SignalSocketFactory session);

    // The terminal's address for a connection; nothing when the web URL cannot be taken apart.
    static std::optional<ZorvAIURL> ptyURL(const ZorvAIProviderConnection& connection);

    Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> openSession(
        ZorvAIProviderConnection connection) override;

private:
    Executor executor_;
    SignalSocketFactory session_;
};

}  // namespace zorv
