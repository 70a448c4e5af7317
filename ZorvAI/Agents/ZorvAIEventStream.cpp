#include "ZorvAI/Agents/ZorvAIEventStream.hpp"

#include <deque>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv {

std::string_view kindName(ZorvAIEventStreamEnd::Kind kind) {
    using K = ZorvAIEventStreamEnd::Kind;
    switch (kind) {
        case K::noFeed:
            return "noFeed";
        case K::closedByAgent:
            return "closedByAgent";
        case K::connectionFailed:
            return "connectionFailed";
        case K::cancelled:
            return "cancelled";
        case K::protocolError:
            return "protocolError";
        case K::backlogFull:
            return "backlogFull";
        case K::garbage:
            return "garbage";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& os, const ZorvAIEventStreamEnd& e) {
    os << kindName(e.kind);
    if (!e.detail.empty()) os << " (" << e.detail << ")";
    return os;
}

struct ZorvAIEventStream::State {
    State(const Executor& ex, ZorvAIEventStreamLimits l)
        : executor(ex), limits(l), wake(ex, boost::asio::steady_timer::time_point::max()) {}

    Executor executor;
    ZorvAIEventStreamLimits limits;
    boost::asio::steady_timer wake;
    std::deque<ZorvAIProviderEvent> queue;
    std::size_t queuedBytes = 0;
    std::optional<ZorvAIEventStreamEnd> end;
    bool terminated = false;  // the termination handler has run (or was due before it was set)
    std::function<void()> onTermination;

    void finish(ZorvAIEventStreamEnd why) {
        if (end) return;
        end = std::move(why);
        wake.cancel();
    }
    void terminate() {
        if (terminated) return;
        terminated = true;
        auto handler = std::move(onTermination);
        onTermination = nullptr;
        if (handler) handler();
    }
};

ZorvAIEventStream::ZorvAIEventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
ZorvAIEventStream::ZorvAIEventStream(ZorvAIEventStream&&) noexcept = default;
ZorvAIEventStream& ZorvAIEventStream::operator=(ZorvAIEventStream&& o) noexcept {
    if (this != &o) {
        end();
        state_ = std::move(o.state_);
    }
    return *this;
}
ZorvAIEventStream::~ZorvAIEventStream() {
    end();
}

std::pair<ZorvAIEventStream, std::shared_ptr<ZorvAIEventStreamProducer>> ZorvAIEventStream::make(
    const Executor& executor, ZorvAIEventStreamLimits limits) {
    auto state = std::make_shared<State>(executor, limits);
    return {ZorvAIEventStream(state), std::make_shared<ZorvAIEventStreamProducer>(state)};
}

ZorvAIEventStream ZorvAIEventStream::finished(const Executor& executor, ZorvAIEventStreamEnd why) {
    auto state = std::make_shared<State>(executor, ZorvAIEventStreamLimits{});
    state->finish(std::move(why));
    state->terminated = true;
    return ZorvAIEventStream(state);
}

void ZorvAIEventStream::end() {
    if (!state_) return;
    auto state = std::move(state_);
    state->finish({ZorvAIEventStreamEnd::Kind::cancelled, {}});
    state->queue.clear();
    state->queuedBytes = 0;
    state->terminate();
}

std::optional<ZorvAIEventStreamEnd> ZorvAIEventStream::endReason() const {
    if (!state_) return ZorvAIEventStreamEnd{ZorvAIEventStreamEnd::Kind::cancelled, {}};
    return state_->end;
}

Task<std::optional<ZorvAIProviderEvent>> ZorvAIEventStream::next(CancelToken token) {
    auto state = state_;
    if (!state) co_return std::nullopt;
    std::weak_ptr<State> weak = state;
    auto registration = token.onCancel([weak] {
        if (auto s = weak.lock())
            boost::asio::post(s->executor, [weak] {
                if (auto s2 = weak.lock()) s2->wake.cancel();
            });
    });
    for (;;) {
        if (!state->queue.empty()) {
            ZorvAIProviderEvent event = std::move(state->queue.front());
            state->queue.pop_front();
            state->queuedBytes -= event.raw.size();
            co_return event;
        }
        if (state->end || token.cancelled()) co_return std::nullopt;
        boost::system::error_code ec;
        co_await state->wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        // A wake-up cancels the timer; put it back to "never" for the next wait.
        state->wake.expires_at(boost::asio::steady_timer::time_point::max());
    }
}

ZorvAIEventStreamProducer::ZorvAIEventStreamProducer(std::shared_ptr<ZorvAIEventStream::State> state)
    : state_(std::move(state)) {}

bool ZorvAIEventStreamProducer::yield(ZorvAIProviderEvent event) {
    auto& s = *state_;
    if (s.end) return false;
    if (s.queue.size() + 1 > s.limits.maxBacklogEvents ||
        s.queuedBytes + event.raw.size() > s.limits.maxBacklogBytes) {
        s.finish({ZorvAIEventStreamEnd::Kind::backlogFull,
                  "more than " + std::to_string(s.limits.maxBacklogEvents) + " events or " +
                      std::to_string(s.limits.maxBacklogBytes) + " bytes waiting to be read"});
        s.terminate();
        return false;
    }
    s.queuedBytes += event.raw.size();
    s.queue.push_back(std::move(event));
    s.wake.cancel();
    return true;
}

void ZorvAIEventStreamProducer::finish(ZorvAIEventStreamEnd why) {
    state_->finish(std::move(why));
}

bool ZorvAIEventStreamProducer::isFinished() const {
    return state_->end.has_value();
}

void ZorvAIEventStreamProducer::setOnTermination(std::function<void()> handler) {
    if (state_->terminated) {
        if (handler) handler();
        return;
    }
    state_->onTermination = std::move(handler);
}

}  // namespace zorv
