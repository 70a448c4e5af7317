#include "Platform/ScrollWheelClicks.hpp"

#include <algorithm>
#include <chrono>

namespace zorv {

ScrollWheelClicks::ScrollWheelClicks(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {
    vertical_.secondStart = horizontal_.secondStart = clock_->monotonic();
}

ScrollWheelClicks::Clicks ScrollWheelClicks::take(std::int32_t verticalPixels,
                                                  std::int32_t horizontalPixels) {
    const Duration now = clock_->monotonic();
    return Clicks{vertical_.take(verticalPixels, now), horizontal_.take(horizontalPixels, now)};
}

int ScrollWheelClicks::Axis::take(std::int32_t pixels, Duration now) {
    if (now - secondStart >= std::chrono::seconds(1)) {
        secondStart = now;
        spentThisSecond = 0;
    }
    // 64 bits: the kept remainder plus any 32-bit amount cannot overflow.
    const std::int64_t total = pending + pixels;
    const std::int64_t whole = total / kPixelsPerClick;
    pending = total - whole * kPixelsPerClick;
    const std::int64_t allowed = std::min(kMaxClicksPerScroll, kMaxClicksPerSecond - spentThisSecond);
    const int clicks = static_cast<int>(std::clamp<std::int64_t>(whole, -allowed, allowed));
    spentThisSecond += clicks < 0 ? -clicks : clicks;
    return clicks;
}

}  // namespace zorv
