#include "ZorvAI/Chat/ZorvAIChatTunnelSocket.hpp"

#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ChatExecutorHop.hpp"

namespace zorv {

namespace asio = boost::asio;
using chat_detail::onExecutor;

// One suspended receive: parked on a timer that never expires by itself, woken by cancelling it.
struct ZorvAIChatTunnelSocket::Waiter {
    explicit Waiter(const Executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    std::optional<Outcome> outcome;

    void resolve(Outcome o) {
        if (outcome) return;
        outcome.emplace(std::move(o));
        timer.cancel();
    }
};

ZorvAIChatTunnelSocket::ZorvAIChatTunnelSocket(Executor executor, std::string socketId, std::string path,
                                               std::vector<std::string> subprotocols,
                                               std::weak_ptr<ZorvAIChatTunnelOutbound> outbound)
    : executor_(std::move(executor)),
      socketId_(std::move(socketId)),
      path_(std::move(path)),
      subprotocols_(std::move(subprotocols)),
      outbound_(std::move(outbound)) {}

ZorvAIChatTunnelSocket::~ZorvAIChatTunnelSocket() = default;

// Each operation keeps the socket alive in its own frame while the body runs on the executor.
Task<void> ZorvAIChatTunnelSocket::resume() {
    const auto self = shared_from_this();
    co_await onExecutor(executor_, [s = self.get()]() -> Task<void> {
        s->resumeHere();
        co_return;
    });
}

Task<Result<void, ZorvAIChatSocketError>> ZorvAIChatTunnelSocket::send(ZorvAIChatSocketMessage message) {
    using Sent = Result<void, ZorvAIChatSocketError>;
    const auto self = shared_from_this();
    auto sent = co_await onExecutor<Sent>(
        executor_, [s = self.get(), m = &message]() -> Task<Sent> { co_return s->sendHere(std::move(*m)); });
    co_return std::move(*sent);
}

Task<Result<ZorvAIChatSocketMessage, ZorvAIChatSocketError>> ZorvAIChatTunnelSocket::receive() {
    const auto self = shared_from_this();
    auto outcome = co_await onExecutor<Outcome>(executor_, [s = self.get()]() -> Task<Outcome> {
        if (!s->inbound_.empty()) {
            auto message = std::move(s->inbound_.front());
            s->inbound_.pop_front();
            co_return message;
        }
        if (s->closeCode_) co_return fail(ZorvAIChatSocketError{ZorvAIChatSocketClosed{*s->closeCode_}});
        auto waiter = std::make_shared<Waiter>(s->executor_);
        s->waiters_.push_back(waiter);
        while (!waiter->outcome) {
            boost::system::error_code ec;
            co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        co_return std::move(*waiter->outcome);
    });
    co_return std::move(*outcome);
}

Task<void> ZorvAIChatTunnelSocket::close(std::int64_t code, std::optional<std::string> reason) {
    const auto self = shared_from_this();
    co_await onExecutor(executor_, [s = self.get(), code, r = &reason]() -> Task<void> {
        s->closeHere(code, *r);
        co_return;
    });
}

void ZorvAIChatTunnelSocket::resumeHere() {
    if (didResume_ || didClose_) return;
    didResume_ = true;
    if (auto out = outbound_.lock()) out->openTunnelSocket(socketId_, path_, subprotocols_);
}

Result<void, ZorvAIChatSocketError> ZorvAIChatTunnelSocket::sendHere(ZorvAIChatSocketMessage message) {
    if (didClose_) return fail(ZorvAIChatSocketError{ZorvAIChatSocketClosed{closeCode_.value_or(1006)}});
    if (tunnelOpened_)
        forward(message);
    else
        pendingOutbound_.push_back(std::move(message));
    return {};
}

void ZorvAIChatTunnelSocket::forward(const ZorvAIChatSocketMessage& message) {
    auto out = outbound_.lock();
    if (!out) return;
    const auto opcode = message.kind == ZorvAIChatSocketMessage::Kind::data ? ZorvAIChatTunnelOpcode::binary
                                                                            : ZorvAIChatTunnelOpcode::text;
    out->sendTunnelFrame(socketId_, opcode, base64Encode(message.bytes));
}

void ZorvAIChatTunnelSocket::closeHere(std::int64_t code, const std::optional<std::string>& reason) {
    if (didClose_) return;
    didClose_ = true;
    closeCode_ = code;
    const std::string reasonText = reason && isValidUtf8(*reason) ? *reason : std::string();
    if (auto out = outbound_.lock()) out->closeTunnelSocket(socketId_, code, reasonText);
    failWaiters(code);
}

void ZorvAIChatTunnelSocket::deliverOpened(const std::optional<std::string>&) {
    if (tunnelOpened_) return;
    tunnelOpened_ = true;
    auto pending = std::exchange(pendingOutbound_, {});
    // Once the client has closed, the host has been told so: a frame sent after that would reach
    // an agent socket the client no longer owns.
    if (didClose_) return;
    for (const auto& message : pending) forward(message);
}

void ZorvAIChatTunnelSocket::deliverFrame(ZorvAIChatTunnelOpcode opcode, std::string_view base64) {
    if (didClose_) return;
    auto bytes = base64Decode(base64);
    if (!bytes) return;
    if (opcode == ZorvAIChatTunnelOpcode::binary)
        handOver(ZorvAIChatSocketMessage::data(std::move(*bytes)));
    else
        handOver(ZorvAIChatSocketMessage::text(repairUtf8(*bytes)));
}

void ZorvAIChatTunnelSocket::handOver(ZorvAIChatSocketMessage message) {
    if (!waiters_.empty()) {
        auto waiter = std::move(waiters_.front());
        waiters_.pop_front();
        waiter->resolve(std::move(message));
        return;
    }
    inbound_.push_back(std::move(message));
}

void ZorvAIChatTunnelSocket::deliverClose(std::int64_t code) {
    if (didClose_) return;
    didClose_ = true;
    closeCode_ = code;
    failWaiters(code);
}

void ZorvAIChatTunnelSocket::deliverError(const std::string&, std::optional<std::int64_t>) {}

void ZorvAIChatTunnelSocket::retryTunnelOpenIfNeeded() {
    if (!didResume_ || tunnelOpened_ || didClose_) return;
    if (auto out = outbound_.lock()) out->openTunnelSocket(socketId_, path_, subprotocols_);
}

void ZorvAIChatTunnelSocket::failWaiters(std::int64_t code) {
    auto waiters = std::exchange(waiters_, {});
    for (auto& waiter : waiters) waiter->resolve(fail(ZorvAIChatSocketError{ZorvAIChatSocketClosed{code}}));
}

}  // namespace zorv
