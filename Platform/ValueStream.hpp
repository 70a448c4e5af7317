#pragma once
// ValueStream<T>: a stream of values from one producer to one consumer coroutine on one executor.
// push() never blocks; next() waits for the next value and gives nothing once the stream has been
// finished and drained. Buffering is either unbounded (nothing is ever dropped) or keeps only the
// newest `limit` values (the oldest are dropped when a push would exceed it). A producer that must
// not run ahead of its consumer waits in drained() until the consumer has taken everything.
//
// Shared by shared_ptr between producer and consumer; push(), finish() and next() are called on the
// executor the stream was made for. Destroying the last reference while the consumer waits is not
// allowed: the consumer holds one.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/CancelToken.hpp"
#include "Platform/Executor.hpp"

namespace zorv {

template <class T>
class ValueStream {
public:
    // limit 0: unbounded.
    static std::shared_ptr<ValueStream> make(const Executor& executor, std::size_t limit = 0) {
        return std::shared_ptr<ValueStream>(new ValueStream(executor, limit));
    }

    void push(T value) {
        if (finished_) return;
        values_.push_back(std::move(value));
        if (limit_ > 0 && values_.size() > limit_) values_.pop_front();
        timer_.cancel();
    }
    void finish() {
        finished_ = true;
        timer_.cancel();
        drainTimer_.cancel();
    }
    bool isFinished() const { return finished_; }
    std::size_t buffered() const { return values_.size(); }

    // The next value, or nothing once finished and empty, or once `token` fires (the callback
    // must come on the stream's executor).
    Task<std::optional<T>> next(CancelToken token = {}) {
        auto registration = token.onCancel([this] { timer_.cancel(); });
        while (values_.empty() && !finished_) {
            if (token.cancelled()) co_return std::nullopt;
            boost::system::error_code ec;
            timer_.expires_at(boost::asio::steady_timer::time_point::max());
            co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
        if (values_.empty() || token.cancelled()) co_return std::nullopt;
        T value = std::move(values_.front());
        values_.pop_front();
        if (values_.empty()) drainTimer_.cancel();
        co_return value;
    }

    // Returns once every value pushed so far has been taken, the stream is finished, or `token`
    // fires (the callback must come on the stream's executor). One producer waits at a time.
    Task<void> drained(CancelToken token = {}) {
        auto registration = token.onCancel([this] { drainTimer_.cancel(); });
        while (!values_.empty() && !finished_ && !token.cancelled()) {
            boost::system::error_code ec;
            drainTimer_.expires_at(boost::asio::steady_timer::time_point::max());
            co_await drainTimer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
    }

private:
    ValueStream(const Executor& executor, std::size_t limit)
        : timer_(executor, boost::asio::steady_timer::time_point::max()),
          drainTimer_(executor, boost::asio::steady_timer::time_point::max()),
          limit_(limit) {}

    boost::asio::steady_timer timer_;
    boost::asio::steady_timer drainTimer_;
    std::size_t limit_;
    std::deque<T> values_;
    bool finished_ = false;
};

}  // namespace zorv
