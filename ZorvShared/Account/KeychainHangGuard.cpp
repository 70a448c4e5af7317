#include "ZorvShared/Account/KeychainHangGuard.hpp"

#include <exception>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorv {
namespace detail {

namespace asio = boost::asio;

namespace {

// Sleeps until `span` of continuous time has passed. Timers run on monotonic time, which stops while
// the machine sleeps, so the wait is cut into slices and the continuous clock is read after each.
Task<void> sleepContinuous(Clock& clock, Duration span, CancelToken token) {
    constexpr Duration slice = std::chrono::seconds(1);
    const Duration start = clock.continuous();
    for (;;) {
        const Duration elapsed = clock.continuous() - start;
        if (elapsed >= span || token.cancelled()) co_return;
        // An interrupted sleep counts as an elapsed slice; the loop re-reads the clock.
        (void)co_await clock.sleep(std::min(span - elapsed, slice), token);
    }
}

struct RaceState {
    KeychainHangGate gate;
    std::exception_ptr error;  // written by the body before its claim, read only by the winner's resume
    CancelSource stopTimer;    // touched on the caller's executor only
};

}  // namespace

Clock& keychainGuardSystemClock() {
    static SystemClock clock;
    return clock;
}

// Not a coroutine itself: the initiation below holds everything by value, so nothing depends on
// how the compiler keeps a coroutine's parameters.
Task<bool> raceKeychainDeadline(Duration timeout, std::function<void()> body, Clock& clock, BlockingPool& pool) {
    auto state = std::make_shared<RaceState>();
    auto work = std::make_shared<std::function<void()>>(std::move(body));
    Clock* clockPtr = &clock;
    BlockingPool* poolPtr = &pool;

    auto initiate = [state, work, clockPtr, poolPtr, timeout](auto handler) {
        using Handler = decltype(handler);
        const Executor executor = asio::get_associated_executor(handler);
        // Shared by both sides; only the side that wins the gate moves the handler out.
        auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto resume = [executor, state, slot](bool bodyWon) {
            asio::post(executor, [state, slot, bodyWon] {
                state->stopTimer.cancel();
                Handler h = std::move(**slot);
                slot->reset();
                // The body's own exception, when it won and threw, is rethrown in the caller.
                h(bodyWon ? state->error : std::exception_ptr(), bodyWon);
            });
        };
        poolPtr->submit([state, resume, work] {
            try {
                (*work)();
            } catch (...) {
                state->error = std::current_exception();
            }
            if (state->gate.claim()) resume(true);
        });
        asio::co_spawn(
            executor,
            [state, resume, clockPtr, timeout]() -> Task<void> {
                CancelToken stop = state->stopTimer.token();
                co_await sleepContinuous(*clockPtr, timeout, stop);
                if (state->gate.claim()) resume(false);
            },
            asio::detached);
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, bool)>(
        std::move(initiate), asio::use_awaitable);
}

}  // namespace detail
}  // namespace zorv
