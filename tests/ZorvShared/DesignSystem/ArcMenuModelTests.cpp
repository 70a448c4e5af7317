#include <cmath>

#include <gtest/gtest.h>

#include "ZorvShared/DesignSystem/ArcMenuModel.hpp"

namespace zorv {
namespace {

std::vector<ArcMenuItem> rows(std::size_t n) {
    std::vector<ArcMenuItem> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(ArcMenuItem::action("bolt", "Row " + std::to_string(i), std::nullopt, [] {}));
    return out;
}

TEST(ArcMenuLayout, WorkedExamples) {
    {
        const ArcSize c{390, 844};
        const auto a = arcMenuDefaultAnchor(c);
        EXPECT_EQ(a, (ArcPoint{344, 782}));
        const auto l = arcMenuComputeLayout(a, c, 4, false);
        EXPECT_TRUE(l.opensUpward);
        EXPECT_EQ(l.pitch, 48);
        EXPECT_EQ(l.pillRect, (ArcRect{154, 542, 224, 200}));
        ASSERT_EQ(l.itemPoints.size(), 4u);
        const double ys[] = {714, 666, 618, 570};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(l.itemPoints[i], (ArcPoint{266, ys[i]}));
        EXPECT_FALSE(l.backPoint);
    }
    {
        const auto l = arcMenuComputeLayout({100, 120}, {390, 844}, 3, true);
        EXPECT_FALSE(l.opensUpward);
        EXPECT_EQ(l.pillRect, (ArcRect{12, 160, 224, 200}));
        ASSERT_EQ(l.itemPoints.size(), 3u);
        EXPECT_EQ(l.itemPoints[0].y, 188);
        EXPECT_EQ(l.itemPoints[1].y, 236);
        EXPECT_EQ(l.itemPoints[2].y, 284);
        EXPECT_EQ(l.backPoint, (ArcPoint{124, 332}));
    }
    {
        const ArcSize c{390, 500};
        const auto l = arcMenuComputeLayout(arcMenuDefaultAnchor(c), c, 9, false);
        EXPECT_DOUBLE_EQ(l.pitch, 42);
        EXPECT_DOUBLE_EQ(l.pillRect.height, 392);
    }
    {
        const ArcSize c{390, 300};
        const auto l = arcMenuComputeLayout(arcMenuDefaultAnchor(c), c, 6, false);
        EXPECT_EQ(l.pitch, 38);
        EXPECT_EQ(l.pillRect.height, 246);
        EXPECT_EQ(l.pillRect.y, -48);
    }
}

TEST(ArcMenuLayout, EdgeCases) {
    // A tie between the space above and below opens upward.
    EXPECT_TRUE(arcMenuComputeLayout({200, 250}, {400, 500}, 2, false).opensUpward);
    // No rows: a pill of 8 points, no slots.
    const auto empty = arcMenuComputeLayout({344, 782}, {390, 844}, 0, false);
    EXPECT_EQ(empty.pillRect.height, 8);
    EXPECT_TRUE(empty.itemPoints.empty());
    // A narrow container puts the pill's centre at W - 124 even left of 124.
    EXPECT_EQ(arcMenuComputeLayout({50, 400}, {200, 800}, 1, false).pillRect.midX(), 76);
    // Clamping on an axis shorter than 76 points gives size - 38.
    EXPECT_EQ(arcMenuClamp({10, 10}, {60, 500}), (ArcPoint{22, 38}));
    EXPECT_EQ(arcMenuClamp({1000, -5}, {390, 844}), (ArcPoint{352, 38}));
    // The hint sits beside the button, on the side with room.
    EXPECT_EQ(arcMenuHintCenter({344, 782}, {390, 844}), (ArcPoint{262, 782}));
    EXPECT_EQ(arcMenuHintCenter({40, 100}, {390, 844}), (ArcPoint{122, 100}));
}

TEST(ArcMenuLayout, RowIdentifiers) {
    const struct {
        const char* title;
        const char* id;
    } cases[] = {
        {"Send Ctrl+Alt+Del", "arc-menu.item.send-ctrl-alt-del"},
        {"  Zoom  In ", "arc-menu.item.zoom-in"},
        {"\xC3\x9C" "ber", "arc-menu.item.ber"},
        {"\xE2\x86\x92", "arc-menu.item.row"},
        {"", "arc-menu.item.row"},
        {"Quality: 4K", "arc-menu.item.quality-4k"},
        {"\xE2\x84\xAA" "elvin", "arc-menu.item.kelvin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(arcMenuRowAccessibilityIdentifier(c.title), c.id);
    }
    auto item = ArcMenuItem::action("bolt", "Hello World", std::string("custom.id"), [] {});
    EXPECT_EQ(arcMenuItemAccessibilityIdentifier(item), "custom.id");
    item.accessibilityIdentifier.reset();
    EXPECT_EQ(arcMenuItemAccessibilityIdentifier(item), "arc-menu.item.hello-world");
    EXPECT_NE(ArcMenuItem::action("bolt", "b", std::nullopt, {}).id,
              ArcMenuItem::action("bolt", "b", std::nullopt, {}).id);
}

TEST(ArcMenuState, OpensActsAndCollapses) {
    int ran = 0;
    bool on = false;
    std::vector<ArcMenuItem> items;
    items.push_back(ArcMenuItem::action("bolt", "Run", std::nullopt, [&] { ++ran; }));
    items.push_back(ArcMenuItem::toggle("bolt", "Keep", std::nullopt, [&] { return on; }, [&](bool v) { on = v; }, false));
    items.push_back(ArcMenuItem::toggle("bolt", "Close", std::nullopt, [&] { return on; }, [&](bool v) { on = v; }, true));
    items.push_back(ArcMenuItem::submenu("bolt", "More", std::nullopt, rows(2)));
    ArcMenuState s(items);
    const ArcSize c{390, 844};
    s.appeared(c);
    EXPECT_EQ(s.position(), (ArcPoint{344, 782}));
    EXPECT_FALSE(s.hasOpened());

    s.tapAnchor();
    EXPECT_TRUE(s.expanded());
    EXPECT_TRUE(s.hasOpened());
    s.tapItem(0);  // action: runs and closes
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(s.expanded());

    s.tapAnchor();
    s.tapItem(1);  // toggle without collapse
    EXPECT_TRUE(on);
    EXPECT_TRUE(s.expanded());
    s.tapItem(2);  // toggle with collapse
    EXPECT_FALSE(on);
    EXPECT_FALSE(s.expanded());

    s.tapAnchor();
    s.tapItem(3);  // sub-menu
    EXPECT_TRUE(s.inSubmenu());
    EXPECT_EQ(s.current().size(), 2u);
    const auto l = s.layout(c);
    EXPECT_EQ(l.itemPoints.size(), 2u);
    ASSERT_TRUE(l.backPoint);
    EXPECT_LT(l.backPoint->y, l.itemPoints[1].y);  // the Back row is farthest from the button
    s.tapBack();
    EXPECT_FALSE(s.inSubmenu());
    s.tapItem(3);

    // A drag closes the menu; the next opening starts at the root.
    s.dragChanged({-100, -200}, c);
    EXPECT_FALSE(s.expanded());
    EXPECT_EQ(s.position(), (ArcPoint{244, 582}));
    s.dragChanged({-400, 0}, c);
    EXPECT_EQ(s.position(), (ArcPoint{38, 782}));
    s.dragEnded();
    s.tapAnchor();
    EXPECT_FALSE(s.inSubmenu());
    s.tapOutside();
    EXPECT_FALSE(s.expanded());

    s.containerResized({30, 300});
    EXPECT_EQ(s.position(), (ArcPoint{-8, 262}));
}

}  // namespace
}  // namespace zorv
