#pragma once
// ScrollWheelClicks: scroll amounts in pixels turned into wheel clicks, for a window system that
// knows only clicks (X: buttons 4 to 7), bounded as a real wheel is.
//
// What is short of a click is kept for the next scroll. One scroll gives at most
// kMaxClicksPerScroll clicks on an axis, and an axis gives at most kMaxClicksPerSecond clicks in a
// second; whatever lies beyond is dropped, not kept. A peer's amount (up to the full signed 32-bit
// range, in any number of messages) therefore costs a bounded number of events, and the thread that
// posts them never stalls on it.
//
// Owned by one input backend and called under that backend's lock; not thread-safe by itself.

#include <cstdint>
#include <memory>

#include "Platform/Clock.hpp"

namespace zorv {

class ScrollWheelClicks {
public:
    static constexpr int kPixelsPerClick = 10;
    // A hard flick of a free-spinning wheel.
    static constexpr int kMaxClicksPerScroll = 20;
    static constexpr int kMaxClicksPerSecond = 200;

    // Signed click counts: positive is up (vertical) or left (horizontal), as the pixels were.
    struct Clicks {
        int vertical = 0;
        int horizontal = 0;
        bool operator==(const Clicks&) const = default;
    };

    explicit ScrollWheelClicks(std::shared_ptr<const Clock> clock);

    // The clicks one scroll of these pixel amounts gives now.
    Clicks take(std::int32_t verticalPixels, std::int32_t horizontalPixels);

private:
    struct Axis {
        std::int64_t pending = 0;  // pixels short of a click, |pending| < kPixelsPerClick
        int spentThisSecond = 0;
        Duration secondStart{0};
        int take(std::int32_t pixels, Duration now);
    };

    std::shared_ptr<const Clock> clock_;
    Axis vertical_;
    Axis horizontal_;
};

}  // namespace zorv
