#pragma once
// The executor vocabulary of the runtime: every long-lived object belongs to one executor, and async
// flows are boost::asio::awaitable coroutines. This header stays light (no io_context, no sockets).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zorv {

using Executor = boost::asio::any_io_executor;

template <class T = void>
using Task = boost::asio::awaitable<T>;

// The executor of the coroutine that awaits this (co_await thisExecutor()).
Task<Executor> thisExecutor();

}  // namespace zorv
