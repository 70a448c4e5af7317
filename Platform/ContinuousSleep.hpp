#pragma once
// Sleeping on the continuous clock (time the machine spends asleep counts), for timers that must
// fire on schedule across a suspend: the host's token refresh and registration check.

#include <chrono>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"

namespace zorv {

// Sleeps until span has passed on clock.continuous(). The wait is made of monotonic sleeps of at
// most `step`, so a deadline that passed while the machine slept is noticed within one step after
// the wake. False when the token was cancelled first.
Task<bool> sleepContinuous(Clock& clock, Duration span, CancelToken token = {},
                           Duration step = std::chrono::seconds(15));

}  // namespace zorv
