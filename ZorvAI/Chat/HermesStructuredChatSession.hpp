#pragma once
// HermesStructuredChatSession: a chat with a Hermes agent over its structured chat endpoint
// (JSON-RPC 2.0 over a chat socket, direct or tunnelled). On the agent's "gateway.ready" it creates an
// agent session; messages sent before the session exists wait and go out when its id arrives. A
// prompt's attachments are first handed to the stager, which puts the bytes where the agent can read
// them, and attached by path ("image.attach") before the prompt itself ("prompt.submit"). Abort
// interrupts the running turn; the turn ends with the agent's "message.complete".
//
// Run ids are "<session id>:<turn>", counted per prompt. Request ids are "w1", "w2", ... in the order
// built. Replies are read by content alone.
//
// Owned by shared_ptr (made with create()). Operations may be awaited from any executor; they run one
// at a time on the session's strand and interleave only where they wait (on the socket or the
// stager). The last event is one transport event chosen by the socket's close code (4401
// authRequired, 4403 embeddedChatDisabled, anything else disconnected); after close() the stream
// ends without one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ZorvAI/Chat/ZorvAIChatSession.hpp"

namespace zorv {

// Puts one attachment (file name, media type, bytes) where the agent can read it and gives its path,
// or nothing when it could not. Called on the session's strand; may finish on any executor.
using ZorvAIAttachmentStager =
    std::function<Task<std::optional<std::string>>(std::string fileName, std::string mediaType, std::string bytes)>;

class HermesStructuredChatSession final : public ZorvAIChatSession {
public:
    // socket: not resumed yet; start() resumes it. stageAttachment may be empty: attachments are dropped.
    static std::shared_ptr<HermesStructuredChatSession> create(Executor executor,
                                                               std::shared_ptr<ZorvAIChatSocket> socket,
                                                               ZorvAIAttachmentStager stageAttachment);
    ~HermesStructuredChatSession() override;

    Task<void> start();

    ZorvAIChatEventStream& events() override;
    Task<Result<void, ZorvAIChatError>> send(ZorvAIOutboundMessage message) override;
    Task<Result<void, ZorvAIChatError>> abort() override;
    Task<void> close() override;

    struct Impl;

private:
    explicit HermesStructuredChatSession(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv
