#pragma once
// AsyncEvent<T>: a one-shot value that coroutines on one executor can wait for. The first set()
// wins; later ones are ignored. wait() returns at once when the value is already there.
//
// Internal to the signaling code: it parks the waiter on an Asio timer that never expires by
// itself, so it needs the executor's thread for both set() and wait().

#include <optional>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Executor.hpp"

namespace zorv::signaling_detail {

template <class T>
class AsyncEvent {
public:
    explicit AsyncEvent(const Executor& executor)
        : timer_(executor, boost::asio::steady_timer::time_point::max()) {}

    void set(T value) {
        if (value_) return;
        value_.emplace(std::move(value));
        timer_.cancel();
    }
    bool isSet() const { return value_.has_value(); }

    Task<T> wait() {
        while (!value_) {
            boost::system::error_code ec;
            co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
        co_return *value_;
    }

private:
    boost::asio::steady_timer timer_;
    std::optional<T> value_;
};

}  // namespace zorv::signaling_detail
