#include <gtest/gtest.h>

#include "ZorvShared/Viewers/RFBKeymap.hpp"
#include "ZorvShared/Viewers/RFBViewerGeometry.hpp"

namespace zorv {
namespace {

TEST(RFBKeymap, NamedKeysByCodeAndTheRestByTheirFirstCharacter) {
    struct Case {
        std::uint16_t code;
        std::u32string chars;
        std::optional<std::uint32_t> sym;
    };
    const std::vector<Case> cases = {
        {36, U"", 0xFF0D},
        {76, U"", 0xFF0D},
        {51, U"x", 0xFF08},  // the code wins
        {117, U"", 0xFFFF},
        {54, U"", 0xFFE7},
        {55, U"", 0xFFE7},
        {60, U"", 0xFFE1},
        {0, U"A", 0x41},
        {0, U"a", 0x61},
        {RFBKeyEvent::noKeyCode, U"\u00e9", 0xE9},
        {14, U"\u20ac", 0x010020AC},
        {14, U"e\u0301", 0x65},
        {87, U"5", 0x35},
        {105, U"\uf710", 0x0100F710},
        {0, U"\x7f", 0x0100007F},
        {0, U"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(RFBKeymap::keysym({c.code, c.chars}), c.sym);
    }
}

void expectRect(const RFBRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 0.01);
    EXPECT_NEAR(r.y, y, 0.01);
    EXPECT_NEAR(r.width, w, 0.01);
    EXPECT_NEAR(r.height, h, 0.01);
}

TEST(RFBViewerGeometry, FitFillZoomAndPan) {
    expectRect(RFBViewerGeometry::contentRect({1000, 500}, {1920, 1080}, RFBDisplayMode::fit), 55.56, 0,
               888.89, 500);
    expectRect(RFBViewerGeometry::contentRect({1000, 500}, {1920, 1080}, RFBDisplayMode::fill), 0, -31.25,
               1000, 562.5);
    expectRect(RFBViewerGeometry::contentRect({1000, 500}, {0, 0}, RFBDisplayMode::fit), 0, 0, 1000, 500);

    const RFBRect r{0, 0, 800, 600};
    const auto outside = RFBViewerGeometry::normalizedPoint({-500, 1000}, r, {800, 600}, 2, {0, 0});
    ASSERT_TRUE(outside);
    EXPECT_EQ(*outside, (RFBPoint{0, 1}));
    EXPECT_FALSE(RFBViewerGeometry::normalizedPoint({1, 1}, r, {800, 600}, 0, {0, 0}));
    const auto back = RFBViewerGeometry::normalizedPoint(
        RFBViewerGeometry::viewPoint({0.3, 0.6}, r, {800, 600}, 1.5, {10, -20}), r, {800, 600}, 1.5,
        {10, -20});
    EXPECT_NEAR(back->x, 0.3, 1e-9);
    EXPECT_NEAR(back->y, 0.6, 1e-9);

    const auto pinch = RFBViewerGeometry::zoomApplyingPinch(3, {400, 300}, {800, 600}, 2, {0, 0}, 1, 4);
    EXPECT_EQ(pinch.scale, 4);
    EXPECT_EQ(pinch.translation, (RFBPoint{0, 0}));
    EXPECT_EQ(RFBViewerGeometry::clampedTranslation({500, -500}, {800, 600}, 2, 0.1), (RFBPoint{480, -360}));
    EXPECT_EQ(RFBViewerGeometry::clampedTranslation({500, -500}, {800, 600}, 1, 0.1), (RFBPoint{0, 0}));
    EXPECT_EQ(rfbDisplayModeFromRaw("fill"), RFBDisplayMode::fill);
    EXPECT_FALSE(rfbDisplayModeFromRaw("Fit"));
}

}  // namespace
}  // namespace zorv
