#include "Zorv_Host/Media/HostResolutionChangePolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zorv {
namespace {

using Policy = HostResolutionChangePolicy;

control::ResolutionChange request(std::int64_t w, std::int64_t h, double scale) {
    control::ResolutionChange r;
    r.width = w;
    r.height = h;
    r.scale = scale;
    return r;
}

TEST(HostResolutionChangePolicy, NormalizeAcceptsOnlyTheSupportedRange) {
    struct Row { std::int64_t w, h; bool accepted; };
    for (auto row : {Row{319, 600, false}, Row{8193, 600, false}, Row{800, 239, false}, Row{800, 8193, false},
                     Row{320, 240, true}, Row{8192, 8192, true}, Row{-1, 600, false}}) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
        EXPECT_EQ(Policy::normalize(request(row.w, row.h, 1)).has_value(), row.accepted);
    }
}

TEST(HostResolutionChangePolicy, NormalizeDerivesPointsAndClampsTheScale) {
    struct Row { std::int64_t w, h; double scale; std::int64_t pw, ph; double outScale; };
    for (auto row : {Row{2560, 1600, 2, 1280, 800, 2}, Row{2560, 1600, 0.5, 2560, 1600, 1}, Row{1001, 801, 2, 500, 400, 2},
                     Row{1920, 1080, NAN, 1920, 1080, 1}, Row{1920, 1080, INFINITY, 1920, 1080, 1}}) {
        SCOPED_TRACE(row.scale);
        auto n = Policy::normalize(request(row.w, row.h, row.scale));
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, (Policy::Normalized{row.w, row.h, row.pw, row.ph, row.outScale}));
    }
}

TEST(HostResolutionChangePolicy, ShouldApplyNeedsTwoHundredPixels) {
    const Policy::AppliedDimensions retina{1280, 800, 2};
    struct Row { std::int64_t w, h; double scale; Policy::AppliedDimensions current; bool apply; };
    for (auto row : {Row{2560, 1600, 2.0, retina, false}, Row{2560, 1600, 2.005, retina, false},
                     Row{2700, 1600, 2.0, retina, false}, Row{2760, 1600, 2.0, retina, true},
                     Row{2560, 1800, 2.0, retina, true}, Row{2560, 1600, 2.0, {1280, 800, 1}, true}}) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + "@" + std::to_string(row.scale));
        auto n = Policy::normalize(request(row.w, row.h, row.scale));
        ASSERT_TRUE(n);
        EXPECT_EQ(Policy::shouldApply(*n, row.current), row.apply);
    }
    EXPECT_TRUE(Policy::shouldApply(*Policy::normalize(request(320, 240, 1)), std::nullopt));
}

}  // namespace
}  // namespace zorv
