#pragma once
// RetryPolicy: a schedule for retrying an asynchronous operation: how many attempts, the wait
// between them (doubling from initialDelay up to maxDelay, spread by random jitter), and optionally
// a total time after which no further retry starts.
//
//   auto result = co_await RetryPolicy::apiRequest().execute(
//       clock, [&]() -> Task<Result<Answer, ZorvAPIError>> { ... },
//       [](const ZorvAPIError& e) { return e.kind == ZorvAPIError::Kind::transport; },
//       [](std::int64_t attempt, Duration wait) -> Task<void> { co_return; });
//
// execute() gives the first success, the operation's own error when shouldRetry refuses it, or a
// RetryError (attempts used up, or the total time passed) that carries the last error. The last
// attempt's error is never offered to shouldRetry. An attempt that starts before the deadline runs
// to its end; the deadline is looked at only after a failure, before the wait.
//
// A policy is an immutable value; execute() keeps its state in the call, so concurrent calls do
// not interact. Waits run on the given Clock; a cancelled token ends each wait at once but not the
// loop (the operation and shouldRetry decide about that).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/PlatformError.hpp"
#include "Platform/Result.hpp"

namespace zorv {

// How an error reads in a RetryError's description: a PlatformError's localized description, the
// description of the product's own error types, or what operator<< prints.
template <class E>
std::string retryErrorText(const E& e) {
    if constexpr (requires { std::string(e.localizedDescription); }) {
        return std::string(e.localizedDescription);
    } else if constexpr (requires { std::string(e.description); }) {
        return std::string(e.description);
    } else if constexpr (requires { std::string(e.description()); }) {
        return std::string(e.description());
    } else {
        std::ostringstream os;
        os << e;
        return os.str();
    }
}

template <class E>
struct RetryError {
    enum class Kind { maxAttemptsReached, timeoutReached };
    Kind kind = Kind::maxAttemptsReached;
    E lastError;
    std::int64_t attempts = 0;

    // "Failed after 3 attempt(s): <last error>" or "Timed out after 2 attempt(s): <last error>".
    std::string description() const {
        return std::string(kind == Kind::maxAttemptsReached ? "Failed after " : "Timed out after ") +
               std::to_string(attempts) + " attempt(s): " + retryErrorText(lastError);
    }
};

template <class E>
std::ostream& operator<<(std::ostream& os, const RetryError<E>& e) {
    return os << e.description();
}

// The failure of execute(): the operation's own error (refused by shouldRetry) or a RetryError.
template <class E>
using RetryFailure = std::variant<E, RetryError<E>>;

// Draws a number uniformly from the closed range [low, high].
using RetryRandom = std::function<double(double low, double high)>;
RetryRandom systemRetryRandom();

class RetryPolicy {
public:
    // maxAttempts ≥ 1 and 0 ≤ jitter ≤ 1; anything else is a programming error and aborts.
    RetryPolicy(std::int64_t maxAttempts, Duration initialDelay, Duration maxDelay, std::optional<Duration> totalTimeout,
                double jitter);

    static RetryPolicy unattendedSession();
    static RetryPolicy apiRequest();
    static RetryPolicy signalingReconnect();

    std::int64_t maxAttempts() const { return maxAttempts_; }
    Duration initialDelay() const { return initialDelay_; }
    Duration maxDelay() const { return maxDelay_; }
    std::optional<Duration> totalTimeout() const { return totalTimeout_; }
    double jitter() const { return jitter_; }

    // The wait before the next attempt: delay × (1 + r), r drawn from [−jitter, +jitter].
    Duration jittered(Duration delay, const RetryRandom& random) const;

    // operation: () -> Task<Result<T, E>>; shouldRetry: (const E&) -> bool;
    // onRetry: (attempt about to be made, starting at 2; the wait before it) -> Task<void>.
    template <class Operation, class ShouldRetry, class OnRetry>
    auto execute(std::shared_ptr<Clock> clock, Operation operation, ShouldRetry shouldRetry, OnRetry onRetry,
                 CancelToken token = {}, RetryRandom random = systemRetryRandom()) const {
        using Outcome = typename decltype(operation())::value_type;
        using T = typename Outcome::value_type;
        using E = typename Outcome::error_type;
        return run<T, E>(*this, std::move(clock), std::move(operation), std::move(shouldRetry), std::move(onRetry),
                         std::move(token), std::move(random));
    }

private:
    // The policy is copied into the coroutine: a preset's temporary may be gone before it runs.
    template <class T, class E, class Operation, class ShouldRetry, class OnRetry>
    static Task<Result<T, RetryFailure<E>>> run(RetryPolicy policy, std::shared_ptr<Clock> clock, Operation operation,
                                                ShouldRetry shouldRetry, OnRetry onRetry, CancelToken token,
                                                RetryRandom random) {
        std::optional<Duration> deadline;
        if (policy.totalTimeout_) deadline = clock->continuous() + *policy.totalTimeout_;
        Duration delay = policy.initialDelay_;
        std::int64_t attempts = 1;
        for (;;) {
            Result<T, E> outcome = co_await operation();
            if (outcome) {
                if constexpr (std::is_void_v<T>) co_return Result<void, RetryFailure<E>>{};
                else co_return Result<T, RetryFailure<E>>(std::move(outcome).value());
            }
            E error = std::move(outcome).error();
            using Failure = RetryFailure<E>;
            if (attempts >= policy.maxAttempts_)
                co_return fail(Failure(RetryError<E>{RetryError<E>::Kind::maxAttemptsReached, std::move(error), attempts}));
            if (!shouldRetry(static_cast<const E&>(error))) co_return fail(Failure(std::in_place_index<0>, std::move(error)));
            if (deadline && clock->continuous() >= *deadline)
                co_return fail(Failure(RetryError<E>{RetryError<E>::Kind::timeoutReached, std::move(error), attempts}));
            const Duration wait = policy.jittered(delay, random);
            co_await onRetry(attempts + 1, wait);
            (void)co_await clock->sleep(wait, token);  // cut short by cancellation: the loop goes on
            delay = std::min(delay * 2, policy.maxDelay_);
            ++attempts;
        }
    }

    std::int64_t maxAttempts_;
    Duration initialDelay_;
    Duration maxDelay_;
    std::optional<Duration> totalTimeout_;
    double jitter_;
};

// Whether an error shows a passing failure to reach a host (refused, reset, timed out, unreachable,
// network down, broken pipe), for callers to use as their shouldRetry.
bool isRetryableHostUnavailable(const PlatformError& error);

namespace retry_detail {
inline bool isRetryableLeaf(const PlatformError& error) { return isRetryableHostUnavailable(error); }
template <class E>
bool isRetryableLeaf(const E&) {
    return false;
}
}  // namespace retry_detail

// A RetryError is judged by its last error, one level deep only.
template <class E>
bool isRetryableHostUnavailable(const RetryError<E>& error) {
    return retry_detail::isRetryableLeaf(error.lastError);
}

}  // namespace zorv
