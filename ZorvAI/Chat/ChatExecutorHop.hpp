#pragma once
// onExecutor: runs a coroutine on the executor that owns an object; the caller awaits it on its own
// executor. Internal to the chat's .cpp files (it pulls in Asio).
//
// The bodies handed in capture only plain pointers into the caller's frame (which outlives the
// awaited body): GCC 12 may destroy a temporary of a co_await expression twice, so a closure with a
// non-trivial destructor (a shared_ptr, a string) must not be one.

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Executor.hpp"

namespace zorv::chat_detail {

// Wrapped in an optional: what a spawned coroutine returns must be default-constructible.
template <class T, class F>
Task<std::optional<T>> onExecutor(const Executor& executor, F body) {
    return boost::asio::co_spawn(
        executor, [body]() -> Task<std::optional<T>> { co_return co_await body(); },
        boost::asio::use_awaitable);
}

template <class F>
Task<void> onExecutor(const Executor& executor, F body) {
    return boost::asio::co_spawn(executor, body, boost::asio::use_awaitable);
}

}  // namespace zorv::chat_detail
