#pragma once
// runBlocking: awaits one blocking job (a file read or write, a key derivation) run on a
// BlockingPool thread, and resumes the awaiting coroutine on its own executor with the job's value.
//
//   auto read = [path] { return readWholeFile(path, limit); };
//   auto bytes = co_await runBlocking(pool, read);
//
// An exception thrown by the job is rethrown to the awaiting coroutine. The job runs to its end
// even when nobody awaits it any more, so it must own what it touches (capture values or
// shared_ptrs). Use withKeychainHangGuard instead for keychain calls, which may never return.
//
// g++ 12 destroys a lambda written inside a co_await expression twice: name the job first.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/BlockingPool.hpp"
#include "Platform/Executor.hpp"

namespace zorv {

namespace detail {
// Runs body on the pool; resumes on the awaiting coroutine's executor, rethrowing body's exception.
Task<void> awaitPoolJob(BlockingPool& pool, std::function<void()> body);

template <class T>
Task<T> finishPoolJob(Task<void> job, std::shared_ptr<std::optional<T>> slot) {
    co_await std::move(job);
    co_return std::move(**slot);
}
}  // namespace detail

template <class F, class T = std::invoke_result_t<F&>>
Task<T> runBlocking(BlockingPool& pool, F body) {
    auto op = std::make_shared<F>(std::move(body));
    if constexpr (std::is_void_v<T>) {
        return detail::awaitPoolJob(pool, [op] { (*op)(); });
    } else {
        auto slot = std::make_shared<std::optional<T>>();
        return detail::finishPoolJob<T>(detail::awaitPoolJob(pool, [op, slot] { slot->emplace((*op)()); }),
                                        slot);
    }
}

}  // namespace zorv
