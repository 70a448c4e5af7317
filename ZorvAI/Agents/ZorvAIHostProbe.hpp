#pragma once
// ZorvAIHostProbe: asks an AI host's OpenClaw gateway for "/healthz" and words the answer as a
// ZorvAIHostStatus. Never fails: every error becomes a status. Owned by a client screen's model and
// used on the executor of its HTTP client; several probes may be in flight at once.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ZorvAI/Agents/ZorvAIEndpoint.hpp"
#include "ZorvAI/Agents/ZorvAIHostStatus.hpp"

namespace zorv {

class ZorvAIHostProbing {
public:
    virtual ~ZorvAIHostProbing() = default;
    virtual Task<ZorvAIHostStatus> probe(ZorvAIEndpoint endpoint, std::optional<std::string> token) = 0;
};

class ZorvAIHostProbe final : public ZorvAIHostProbing {
public:
    static constexpr auto probeTimeout = std::chrono::seconds(5);

    // Without a session, one of its own: 5 s per step and in all, never waiting for connectivity.
    ZorvAIHostProbe(Executor executor, std::shared_ptr<http::HttpClient> session = nullptr);

    // GET scheme://host:clawPort/healthz with "Authorization: Bearer <token>" when a token is given.
    Task<ZorvAIHostStatus> probe(ZorvAIEndpoint endpoint, std::optional<std::string> token) override;

private:
    std::shared_ptr<http::HttpClient> session_;
};

}  // namespace zorv
