#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include <gtest/gtest.h>

#include "Platform/InputEvents.hpp"
#include "support/FakeDesktop.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"

namespace zorv {
namespace {

using namespace zorv::testing;

class InputInjectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        layout_->list = {DisplayInfo{7, "Main", ScreenRect{100, 50, 1000, 500}, 1.0, true},
                         DisplayInfo{8, "Broken", ScreenRect{0, 0, 0, 500}, 1.0, false}};
        injector_.setTargetDisplayID(7);
    }
    std::shared_ptr<FakeDisplayLayout> layout_ = std::make_shared<FakeDisplayLayout>();
    std::shared_ptr<RecordingInputPoster> poster_ = std::make_shared<RecordingInputPoster>();
    InputInjector injector_{poster_, std::make_shared<HostDisplayCoordinates>(layout_)};
};

TEST_F(InputInjectorTest, AbsoluteMovesClampFractionsBeforeScaling) {
    struct Row {
        double x, y;
        std::optional<double> dx, dy;
        ScreenPoint expected;
    };
    const Row rows[] = {
        {0.25, 0.5, std::nullopt, std::nullopt, {350, 300}},
        {1.2, -0.5, std::nullopt, std::nullopt, {1100, 50}},   // right edge = left + width
        {-0.3, 1.7, std::nullopt, std::nullopt, {100, 550}},
        {0.5, 0.5, 30.0, std::nullopt, {600, 300}},            // dx alone: still absolute
    };
    for (const auto& r : rows) {
        injector_.mouseMove(r.x, r.y, r.dx, r.dy);
        auto events = poster_->take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<MouseEvent>(events[0]), (MouseEvent{MouseEventType::moved, r.expected, std::nullopt}));
        EXPECT_EQ(injector_.lastPosition(), r.expected);
    }
}

TEST_F(InputInjectorTest, RelativeMovesStartAtTheCursorAndStopInsideTheDisplay) {
    layout_->pointer = ScreenPoint{1099.5, 300};  // on the display (within its 1-point margin)
    injector_.mouseMove(0, 0, 40.0, 10.0);
    EXPECT_EQ(injector_.lastPosition(), (ScreenPoint{1099, 310}));  // right - 1
    layout_->pointer = ScreenPoint{5000, 5000};                     // off the display: start from the last position
    injector_.mouseMove(0, 0, -10.0, 1000.0);
    EXPECT_EQ(injector_.lastPosition(), (ScreenPoint{1089, 549}));  // bottom - 1
    injector_.setTargetDisplayID(std::nullopt);
    injector_.mouseMove(0, 0, 5000.0, 0.0);  // without a display: unclamped
    EXPECT_EQ(injector_.lastPosition(), (ScreenPoint{6089, 549}));
    injector_.mouseMove(0.5, 0.5, std::nullopt, std::nullopt);  // absolute without a display: ignored
    EXPECT_EQ(poster_->take().size(), 3u);
}

TEST_F(InputInjectorTest, DisplaysWithoutUsableBoundsIgnoreAbsoluteInput) {
    injector_.setTargetDisplayID(8);
    injector_.mouseMove(0.5, 0.5, std::nullopt, std::nullopt);
    injector_.pencil(0.5, 0.5, 0, 1, 1, 1);
    injector_.setTargetDisplayID(99);
    injector_.mouseMove(0.5, 0.5, std::nullopt, std::nullopt);
    EXPECT_TRUE(poster_->take().empty());
}

TEST_F(InputInjectorTest, ButtonsPressAtTheLastPosition) {
    injector_.mouseButton(0, true);  // before any move: (0, 0)
    injector_.setLastPosition({10, 20});
    const std::pair<std::int64_t, MouseEventType> rows[] = {
        {1, MouseEventType::rightUp}, {2, MouseEventType::otherUp}, {5, MouseEventType::otherUp},
        {-1, MouseEventType::otherUp}, {7, MouseEventType::otherUp}};
    for (auto [button, type] : rows) injector_.mouseButton(button, false);
    auto events = poster_->take();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(std::get<MouseEvent>(events[0]), (MouseEvent{MouseEventType::leftDown, {0, 0}, std::nullopt}));
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::get<MouseEvent>(events[i + 1]), (MouseEvent{rows[i].second, {10, 20}, std::nullopt}));
}

TEST_F(InputInjectorTest, ScrollRoundsHalvesAwayFromZeroAndDropsWhatCannotBePosted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double dx, dy;
        std::optional<ScrollEvent> posted;  // wheel 1 (vertical), wheel 2 (horizontal)
    } cases[] = {
        {0.5, -0.5, ScrollEvent{-1, 1}},
        {0.4, 0.4, ScrollEvent{0, 0}},  // fractions are not kept: each message stands alone
        {0, 0.49, ScrollEvent{0, 0}},
        {1e-300, -1e-300, ScrollEvent{0, 0}},
        {0, -2.5, ScrollEvent{-3, 0}},
        {0, 2e9, ScrollEvent{2'000'000'000, 0}},  // fits a wheel value; the backend bounds the clicks
        {-2e9, 0, ScrollEvent{0, -2'000'000'000}},
        {0, 2147483647.4, ScrollEvent{2147483647, 0}},
        {0, -2147483648.0, ScrollEvent{std::numeric_limits<std::int32_t>::min(), 0}},
        {0, 2147483647.5, std::nullopt},  // rounds past the range
        {0, 1e12, std::nullopt},
        {-1e12, 0, std::nullopt},
        {nan, 1, std::nullopt},
        {0, inf, std::nullopt},
        {-inf, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scroll dx=" << c.dx << " dy=" << c.dy);
        injector_.scroll(c.dx, c.dy);
        auto events = poster_->take();
        if (!c.posted) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<ScrollEvent>(events[0]), *c.posted);
    }
}

TEST_F(InputInjectorTest, KeysTextAndGestures) {
    injector_.key(0, true, 0x20000);
    injector_.text("");
    injector_.text("a\xF0\x9F\x98\x80");  // "a" and an emoji: one event pair with the surrogate pair
    injector_.setLastPosition({3, 4});
    injector_.pencilGesture(InputInjector::GestureAction::rightClickAtCursor);
    injector_.pencilGesture(InputInjector::GestureAction::escape);
    injector_.pencilGesture(InputInjector::GestureAction::appSpecificShortcut);
    auto events = poster_->take();
    const std::u16string text = u"a\U0001F600";
    ASSERT_EQ(text.size(), 3u);
    const std::vector<PostedEvent> expected = {
        KeyEvent{0, true, 0x20000},
        TextEvent{text, true},
        TextEvent{text, false},
        MouseEvent{MouseEventType::rightDown, {3, 4}, std::nullopt},
        MouseEvent{MouseEventType::rightUp, {3, 4}, std::nullopt},
        KeyEvent{53, true, 0},
        KeyEvent{53, false, 0},
        KeyEvent{1, true, 0x300},
        KeyEvent{1, false, 0x300},
    };
    EXPECT_EQ(events, expected);
}

TEST_F(InputInjectorTest, PencilPhasesAndTabletFields) {
    injector_.pencil(0.5, 0.5, 0, 1.7, std::numbers::pi / 2, 0);
    injector_.pencil(0.5, 0.5, 1, -0.2, 0, std::numbers::pi / 2);
    injector_.pencil(0.5, 0.5, 2, 0.5, 0, 0);
    injector_.pencil(0.5, 0.5, 3, 0.5, 0, 0);
    auto events = poster_->take();
    ASSERT_EQ(events.size(), 4u);
    const auto& first = std::get<MouseEvent>(events[0]);
    EXPECT_EQ(first.type, MouseEventType::leftDown);
    EXPECT_EQ(first.at, (ScreenPoint{600, 300}));
    EXPECT_EQ(first.tablet, (TabletPointFields{65535, 0, 0}));
    EXPECT_EQ(std::get<MouseEvent>(events[1]).tablet, (TabletPointFields{0, 32767, 0}));
    EXPECT_EQ(std::get<MouseEvent>(events[1]).type, MouseEventType::moved);
    EXPECT_EQ(std::get<MouseEvent>(events[2]).tablet, (TabletPointFields{32767, 0, 32767}));
    EXPECT_EQ(std::get<MouseEvent>(events[2]).type, MouseEventType::leftUp);
    EXPECT_EQ(std::get<MouseEvent>(events[3]).type, MouseEventType::moved);
}

TEST_F(InputInjectorTest, ControlMessagesReachTheirHandlers) {
    injector_.inject(ControlMessage(ControlMessage::MouseMove{0.5, 0.5, std::nullopt, std::nullopt}));
    injector_.inject(ControlMessage(ControlMessage::MouseButton{1, true}));
    injector_.inject(ControlMessage(ControlMessage::Scroll{0, 2}));
    injector_.inject(ControlMessage(ControlMessage::KeyEvent{53, true, 0}));
    injector_.inject(ControlMessage(ControlMessage::TextInput{"x"}));
    injector_.inject(ControlMessage(ControlMessage::PencilGesture{ControlMessage::PencilGesture::Kind::doubleTap,
                                                                  ControlMessage::PencilGesture::Action::escape}));
    injector_.inject(ControlMessage(ControlMessage::Ping{1, 2}));  // not input: ignored
    injector_.injectPencil(ControlMessage::Pencil{0, 0, 0, 1, 0, 0});
    auto events = poster_->take();
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(std::get<MouseEvent>(events[1]).type, MouseEventType::rightDown);
    EXPECT_EQ(std::get<ScrollEvent>(events[2]), (ScrollEvent{2, 0}));
    EXPECT_EQ(std::get<KeyEvent>(events[3]), (KeyEvent{53, true, 0}));
    EXPECT_EQ(std::get<KeyEvent>(events[6]), (KeyEvent{53, true, 0}));
    EXPECT_EQ(std::get<MouseEvent>(events[8]).type, MouseEventType::leftDown);
}

}  // namespace
}  // namespace zorv
