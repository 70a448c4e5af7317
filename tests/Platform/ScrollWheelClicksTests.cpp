// Scroll pixels into wheel clicks: what is short of a click carries over, and a scroll, however
// large, gives a wheel's worth of clicks; an axis gives a bounded number each second.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <limits>
#include <vector>

#include "Platform/ScrollWheelClicks.hpp"

namespace zorv {
namespace {

using Clicks = ScrollWheelClicks::Clicks;
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct Scroll {
    std::int32_t vertical;
    std::int32_t horizontal;
    Clicks clicks;
};

TEST(ScrollWheelClicks, ExtremeAmountsGiveAWheelsWorthAndRemaindersCarryOver) {
    const struct {
        const char* name;
        std::vector<Scroll> scrolls;
    } cases[] = {
        {"whole clicks, both signs, both axes", {{25, -10, {2, -1}}, {5, 0, {1, 0}}, {-20, 30, {-2, 3}}}},
        {"one pixel at a time makes a click on the tenth",
         {{1, 1, {0, 0}},
          {1, 1, {0, 0}},
          {1, 1, {0, 0}},
          {1, 1, {0, 0}},
          {1, 1, {0, 0}},
          {1, 1, {0, 0}},
          {1, 1, {0, 0}},
          {1, 1, {0, 0}},
          {1, 1, {0, 0}},
          {1, 1, {1, 1}}}},
        {"a remainder is taken back by the other direction",
         {{9, -9, {0, 0}}, {-9, 9, {0, 0}}, {1, -1, {0, 0}}}},
        {"two billion pixels are one flick", {{2'000'000'000, 0, {20, 0}}, {-2'000'000'000, 0, {-20, 0}}}},
        {"the ends of the range, again and again, never overflow",
         {{kMax, kMin, {20, -20}},
          {kMax, kMin, {20, -20}},
          {kMin, kMax, {-20, 20}},
          {kMin, kMax, {-20, 20}}}},
        {"what lies beyond a flick is dropped, not kept",
         {{1005, 0, {20, 0}}, {5, 0, {1, 0}}, {0, 0, {0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollWheelClicks wheel(std::make_shared<VirtualClock>());
        for (std::size_t i = 0; i < c.scrolls.size(); ++i) {
            SCOPED_TRACE("scroll " + std::to_string(i));
            const auto& s = c.scrolls[i];
            const auto got = wheel.take(s.vertical, s.horizontal);
            EXPECT_EQ(got.vertical, s.clicks.vertical);
            EXPECT_EQ(got.horizontal, s.clicks.horizontal);
        }
    }
}

TEST(ScrollWheelClicks, EachAxisGivesAtMostItsClicksPerSecond) {
    boost::asio::io_context io;
    auto clock = std::make_shared<VirtualClock>();
    ScrollWheelClicks wheel(clock);
    const int flicks = ScrollWheelClicks::kMaxClicksPerSecond / ScrollWheelClicks::kMaxClicksPerScroll;
    // A flood of huge scrolls within one second: a second's worth of clicks, then nothing.
    int vertical = 0;
    for (int i = 0; i < 1000; ++i) vertical += wheel.take(-2'000'000'000, 0).vertical;
    EXPECT_EQ(vertical, -ScrollWheelClicks::kMaxClicksPerSecond);
    // The other axis has its own second.
    EXPECT_EQ(wheel.take(0, 2'000'000'000), (Clicks{0, ScrollWheelClicks::kMaxClicksPerScroll}));
    // Small scrolls are cut to what is left of the second, too.
    clock->advance(std::chrono::milliseconds(999), io);
    EXPECT_EQ(wheel.take(30, 0), (Clicks{0, 0}));
    // A new second, a new allowance.
    clock->advance(std::chrono::milliseconds(1), io);
    EXPECT_EQ(wheel.take(30, 0), (Clicks{3, 0}));
    int more = 0;
    for (int i = 0; i < flicks + 5; ++i) more += wheel.take(2'000'000'000, 0).vertical;
    EXPECT_EQ(more, ScrollWheelClicks::kMaxClicksPerSecond - 3);
}

}  // namespace
}  // namespace zorv
