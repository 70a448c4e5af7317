#pragma once
// HermesChatSession: a chat typed into a Hermes agent's terminal ("/api/pty") over a chat socket
// (direct or tunnelled). A prompt is its text and a carriage return, abort is the byte 0x03, resize
// the terminal's escape sequence; every frame the terminal sends is streamed back as a delta exactly
// as printed (echo, colour codes and prompts included), without a run id. The first frame of any
// kind reports the session connected.
//
// Owned by shared_ptr (made with create()). Operations may be awaited from any executor; they run one
// at a time on the session's strand. The last event is one transport event chosen by the socket's
// close code (4401 authRequired, 4403 embeddedChatDisabled, anything else disconnected); after
// close() the stream ends without one.

#include <cstdint>
#include <memory>

#include "ZorvAI/Chat/ZorvAIChatSession.hpp"

namespace zorv {

class HermesChatSession final : public ZorvAIChatSession {
public:
    // socket: not resumed yet; start() resumes it.
    static std::shared_ptr<HermesChatSession> create(Executor executor, std::shared_ptr<ZorvAIChatSocket> socket);
    ~HermesChatSession() override;

    Task<void> start();

    ZorvAIChatEventStream& events() override;
    Task<Result<void, ZorvAIChatError>> send(ZorvAIOutboundMessage message) override;
    Task<Result<void, ZorvAIChatError>> abort() override;
    // Tells the terminal its size (no bounds are checked: the terminal owns that).
    Task<Result<void, ZorvAIChatError>> resize(std::int64_t cols, std::int64_t rows);
    Task<void> close() override;

    struct Impl;

private:
    explicit HermesChatSession(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorv
