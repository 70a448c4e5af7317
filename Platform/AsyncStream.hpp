#pragma once
// AsyncStream<T>: an unbounded stream of values with one reader, and the producer end
// (AsyncStream<T>::Continuation) that feeds it.
//
// The producer yields values and finishes the stream; values yielded before the reader starts are
// buffered, in order, without limit (a producer that can outrun its reader for long must bound
// itself). The reader awaits next() until it returns nothing: the stream has finished and every
// buffered value has been read. Destroying the stream, or cancel(), ends it from the reader's side;
// later yields are refused.
//
// The end handler runs exactly once, when the stream ends either way (finished by the producer, or
// ended by the reader), with the way it ended; set after the end, it runs at once.
//
// The reader and the stream belong to one executor (single-threaded): next() runs there. The
// producer end may be used from any thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Executor.hpp"

namespace zorv {

enum class AsyncStreamEnd { finished, cancelled };

namespace stream_detail {
// Wakes the reader parked in wait(); notify() may be called from any thread. Keeps no value: the
// caller checks its own state under its lock before and after waiting.
class Signal {
public:
    explicit Signal(const Executor& executor);
    ~Signal();
    void notify();
    Task<void> wait();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
}  // namespace stream_detail

template <class T>
class AsyncStream {
    struct State {
        explicit State(const Executor& executor) : signal(executor) {}
        std::mutex mutex;
        std::deque<T> buffer;
        std::optional<AsyncStreamEnd> end;
        bool handlerDue = false;  // ended before a handler was set
        std::function<void(AsyncStreamEnd)> onEnd;
        stream_detail::Signal signal;

        // Marks the end and returns the handler to run (outside the lock), if it is due now.
        std::function<void(AsyncStreamEnd)> endLocked(AsyncStreamEnd how) {
            if (end) return nullptr;
            end = how;
            if (!onEnd) {
                handlerDue = true;
                return nullptr;
            }
            return std::exchange(onEnd, nullptr);
        }
    };

public:
    class Continuation {
    public:
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}

        // Hands a value to the reader; false when the stream has ended.
        bool yield(T value) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->end) return false;
                state_->buffer.push_back(std::move(value));
            }
            state_->signal.notify();
            return true;
        }
        // Ends the stream; buffered values stay readable. A second call does nothing.
        void finish() {
            std::function<void(AsyncStreamEnd)> handler;
            {
                std::lock_guard lock(state_->mutex);
                handler = state_->endLocked(AsyncStreamEnd::finished);
            }
            state_->signal.notify();
            if (handler) handler(AsyncStreamEnd::finished);
        }
        bool isFinished() const {
            std::lock_guard lock(state_->mutex);
            return state_->end.has_value();
        }
        void setOnEnd(std::function<void(AsyncStreamEnd)> handler) {
            std::optional<AsyncStreamEnd> runNow;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->handlerDue) {
                    state_->handlerDue = false;
                    runNow = state_->end;
                } else if (!state_->end) {
                    state_->onEnd = std::move(handler);
                    return;
                } else {
                    return;  // the handler already ran
                }
            }
            if (handler && runNow) handler(*runNow);
        }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<AsyncStream, std::shared_ptr<Continuation>> make(const Executor& executor) {
        auto state = std::make_shared<State>(executor);
        return {AsyncStream(state), std::make_shared<Continuation>(state)};
    }

    AsyncStream(AsyncStream&& o) noexcept : state_(std::move(o.state_)) {}
    AsyncStream& operator=(AsyncStream&& o) noexcept {
        if (this != &o) {
            cancel();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { cancel(); }

    // The next value; nothing once the stream has ended and its buffer is empty.
    Task<std::optional<T>> next() {
        auto state = state_;
        if (!state) co_return std::nullopt;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->buffer.empty()) {
                    T value = std::move(state->buffer.front());
                    state->buffer.pop_front();
                    co_return value;
                }
                if (state->end) co_return std::nullopt;
            }
            co_await state->signal.wait();
        }
    }

    // Ends the stream from the reader's side: buffered values are dropped, the end handler runs.
    void cancel() {
        if (!state_) return;
        auto state = std::move(state_);
        std::function<void(AsyncStreamEnd)> handler;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state->mutex);
            handler = state->endLocked(AsyncStreamEnd::cancelled);
            dropped.swap(state->buffer);
        }
        state->signal.notify();
        if (handler) handler(AsyncStreamEnd::cancelled);
    }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace zorv
