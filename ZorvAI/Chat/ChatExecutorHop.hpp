#pragma once
// onExecutor: runs a coroutine on the executor that owns an object and hands its value back to the
// caller on the caller's own executor. Internal to the chat's .cpp files (it pulls in Asio).

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/Executor.hpp"

namespace zorv::chat_detail {

template <class T, class F>
Task<T> onExecutor(const Executor& executor, F body) {
    // Wrapped in an optional: what a spawned coroutine returns must be default-constructible.
    auto value = co_await boost::asio::co_spawn(
        executor, [body = std::move(body)]() mutable -> Task<std::optional<T>> { co_return co_await body(); },
        boost::asio::use_awaitable);
    co_return std::move(*value);
}

template <class F>
Task<void> onExecutor(const Executor& executor, F body) {
    co_await boost::asio::co_spawn(executor, std::move(body), boost::asio::use_awaitable);
}

}  // namespace zorv::chat_detail
