#pragma once
// runTask: runs one coroutine on a test's io_context until it finishes and returns its value.
// Other work on the io_context (a test server) keeps running meanwhile. Fails the test, and returns
// nothing, when the coroutine has not finished within the real-time limit.

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/Executor.hpp"

namespace zorv::testing {

template <class T>
std::optional<T> runTask(boost::asio::io_context& io, Task<T> task,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<T> result;
    bool done = false;
    std::exception_ptr error;
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
            try {
                result.emplace(co_await std::move(task));
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        },
        [](std::exception_ptr) {});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    io.restart();
    while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    if (error) std::rethrow_exception(error);
    if (!done) ADD_FAILURE() << "the task did not finish in time";
    return result;
}

// The same for a coroutine without a value: true once it has finished.
inline bool runTask(boost::asio::io_context& io, Task<void> task,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto finished = runTask(
        io, [](Task<void> t) -> Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)),
        limit);
    return finished.has_value();
}

}  // namespace zorv::testing
