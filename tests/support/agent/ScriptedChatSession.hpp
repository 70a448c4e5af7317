#pragma once
// A chat session and transport played by the test: events are yielded into the session's stream by
// hand, send and abort answer what the test scripted (at once, or when the test opens a gate), and
// every call is recorded. Opening can be held at a gate too, so a test can act while it waits.

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/AsyncLatch.hpp"
#include "ZorvAI/Chat/ZorvAIChatSession.hpp"

namespace zorv::testing {

class ScriptedChatSession final : public ZorvAIChatSession {
public:
    explicit ScriptedChatSession(const Executor& executor) : stream_(ZorvAIChatEventStream::make(executor)) {}

    ZorvAIChatEventStream& events() override { return stream_.first; }
    void push(ZorvAIChatEvent event) { stream_.second->yield(std::move(event)); }
    void finish() { stream_.second->finish(); }
    bool streamEnded() const { return stream_.second->isFinished(); }

    Task<Result<void, ZorvAIChatError>> send(ZorvAIOutboundMessage message) override {
        sent.push_back(std::move(message));
        if (sendGate) co_await sendGate->wait();
        if (sendError) co_return fail(*sendError);
        co_return Result<void, ZorvAIChatError>();
    }
    Task<Result<void, ZorvAIChatError>> abort() override {
        ++aborts;
        if (abortError) co_return fail(*abortError);
        co_return Result<void, ZorvAIChatError>();
    }
    Task<void> close() override {
        ++closes;
        finish();
        co_return;
    }

    std::vector<ZorvAIOutboundMessage> sent;
    std::shared_ptr<AsyncLatch> sendGate;  // send answers once it opens
    std::optional<ZorvAIChatError> sendError;
    std::optional<ZorvAIChatError> abortError;
    int aborts = 0;
    int closes = 0;

private:
    std::pair<ZorvAIChatEventStream, std::shared_ptr<ZorvAIChatEventStream::Continuation>> stream_;
};

class ScriptedChatTransport final : public ZorvAIChatTransport {
public:
    explicit ScriptedChatTransport(const Executor& executor) : executor_(executor) {}

    Task<Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>> openSession(
        ZorvAIProviderConnection) override {
        using Opened = Result<std::shared_ptr<ZorvAIChatSession>, ZorvAIChatError>;
        ++opens;
        if (openGate) co_await openGate->wait();
        if (openError) co_return fail(*openError);
        auto session = std::make_shared<ScriptedChatSession>(executor_);
        sessions.push_back(session);
        co_return Opened(std::shared_ptr<ZorvAIChatSession>(session));
    }

    ScriptedChatSession& last() { return *sessions.back(); }

    std::vector<std::shared_ptr<ScriptedChatSession>> sessions;
    std::shared_ptr<AsyncLatch> openGate;
    std::optional<ZorvAIChatError> openError;
    int opens = 0;

private:
    Executor executor_;
};

}  // namespace zorv::testing
