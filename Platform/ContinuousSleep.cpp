#include "Platform/ContinuousSleep.hpp"

#include <algorithm>

namespace zorv {

Task<bool> sleepContinuous(Clock& clock, Duration span, CancelToken token, Duration step) {
    const Duration deadline = clock.continuous() + span;
    for (;;) {
        if (token.cancelled()) co_return false;
        const Duration remaining = deadline - clock.continuous();
        if (remaining <= Duration::zero()) co_return true;
        const bool slept = co_await clock.sleep(std::min(remaining, step), token);
        if (!slept) co_return false;
    }
}

}  // namespace zorv
