#pragma once
// withKeychainHangGuard: runs one synchronous keychain operation on a BlockingPool thread and races
// it against a deadline on the continuous clock (which keeps counting while the machine sleeps).
//
//   auto load = [store] { return store->loadOrCreate(); };
//   auto r = co_await withKeychainHangGuard("ensureDevice.identity.hostMac", 10s, load);
//
// The awaiting coroutine gets the operation's value, or KeychainHangError when the deadline passes
// first; an exception thrown by the operation is rethrown to it. The caller is resumed exactly once,
// on its own executor (which must be single-threaded: an io_context run by one thread). A hung
// operation is never cancelled: it keeps its pool thread until the keychain call returns, and its
// late result is dropped. Whatever the operation captures must therefore stay valid on its own
// (capture shared_ptrs, not references). The clock must outlive the call's deadline.
//
// g++ 12 destroys a lambda or braced temporary written inside a co_await expression twice (its
// captured shared_ptrs lose a count). Name the operation first, as above, and never write
// `co_await withKeychainHangGuard(label, 10s, [store] { ... })`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/BlockingPool.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/Account/KeychainPrimitives.hpp"

namespace zorv {

// The deadline the account controller gives every guarded keychain call.
inline constexpr Duration keychainHangGuardTimeout = std::chrono::seconds(10);

namespace detail {
// True when body finished first (its exception is rethrown here), false when the deadline did.
Task<bool> raceKeychainDeadline(Duration timeout, std::function<void()> body, Clock& clock, BlockingPool& pool);
Clock& keychainGuardSystemClock();

template <class T>
Task<Result<T, KeychainHangError>> finishKeychainGuard(Task<bool> race, std::shared_ptr<std::optional<T>> slot,
                                                       std::string label, Duration timeout) {
    const bool finished = co_await std::move(race);
    if (!finished) co_return fail(KeychainHangError{std::move(label), timeout});
    co_return Result<T, KeychainHangError>(std::in_place, std::move(**slot));
}

inline Task<Result<void, KeychainHangError>> finishKeychainGuard(Task<bool> race, std::string label,
                                                                 Duration timeout) {
    const bool finished = co_await std::move(race);
    if (!finished) co_return fail(KeychainHangError{std::move(label), timeout});
    co_return Result<void, KeychainHangError>{};
}
}  // namespace detail

// Not a coroutine itself: the operation is moved into shared state that the pool job and the
// waiting caller both hold, so a late-finishing operation never outlives what it runs.
template <class F, class T = std::invoke_result_t<F&>>
Task<Result<T, KeychainHangError>> withKeychainHangGuard(std::string label, Duration timeout, F body, Clock& clock,
                                                         BlockingPool& pool) {
    auto op = std::make_shared<F>(std::move(body));
    if constexpr (std::is_void_v<T>) {
        return detail::finishKeychainGuard(detail::raceKeychainDeadline(timeout, [op] { (*op)(); }, clock, pool),
                                           std::move(label), timeout);
    } else {
        auto slot = std::make_shared<std::optional<T>>();
        return detail::finishKeychainGuard<T>(
            detail::raceKeychainDeadline(timeout, [op, slot] { slot->emplace((*op)()); }, clock, pool), slot,
            std::move(label), timeout);
    }
}

// The same on the system clock and the process's blocking pool.
template <class F, class T = std::invoke_result_t<F&>>
Task<Result<T, KeychainHangError>> withKeychainHangGuard(std::string label, Duration timeout, F body) {
    return withKeychainHangGuard<F, T>(std::move(label), timeout, std::move(body), detail::keychainGuardSystemClock(),
                                       BlockingPool::shared());
}

}  // namespace zorv
