#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "support/FakeDesktop.hpp"
#include "Zorv_Host/Media/CursorBroadcaster.hpp"
#include "Zorv_Host/Media/DisplayEnumerator.hpp"

namespace zorv {
namespace {

using namespace zorv::testing;
using Hint = ControlMessage::CursorHint;
using Shape = ControlMessage::CursorShape;

class CursorBroadcasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        layout_->list = {DisplayInfo{5, "Main", ScreenRect{0, 0, 2048, 1024}, 2.0, true}};
        layout_->pointer = ScreenPoint{1024, 512};
        cursor_->image = CursorImage{"png-bytes-1", 16, 16, 1, 2};
        broadcaster_.setDisplayID(5);
        broadcaster_.start(io_.get_executor(), [this](const ControlMessage& m) { sent_.push_back(m); });
        io_.poll();
    }
    std::vector<ControlMessage> advanceTicks(int n) {
        sent_.clear();
        for (int i = 0; i < n; ++i) clock_->advance(CursorBroadcaster::kTickInterval, io_);
        return sent_;
    }

    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeDisplayLayout> layout_ = std::make_shared<FakeDisplayLayout>();
    std::shared_ptr<FakeCursorSource> cursor_ = std::make_shared<FakeCursorSource>();
    std::shared_ptr<FakeTextFocusProbe> focus_ = std::make_shared<FakeTextFocusProbe>();
    CursorBroadcaster broadcaster_{clock_, std::make_shared<HostDisplayCoordinates>(layout_), cursor_, focus_};
    std::vector<ControlMessage> sent_;
};

TEST_F(CursorBroadcasterTest, FirstTickSendsShapeThenHint) {
    auto sent = advanceTicks(1);
    ASSERT_EQ(sent.size(), 2u);
    const Shape* shape = sent[0].as<Shape>();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->id.size(), 64u);
    EXPECT_EQ(shape->imagePngBase64, base64Encode("png-bytes-1"));
    EXPECT_EQ(shape->hotspotY, 2);
    EXPECT_EQ(*sent[1].as<Hint>(), (Hint{0.5, 0.5, true, false}));
    EXPECT_TRUE(advanceTicks(1).empty());  // nothing changed
}

TEST_F(CursorBroadcasterTest, MovesBelowTheThresholdAreNotSent) {
    advanceTicks(1);
    layout_->pointer = ScreenPoint{1024 + 0.5, 512};  // 1/4096 of the width
    EXPECT_TRUE(advanceTicks(1).empty());
    layout_->pointer = ScreenPoint{1024 + 2, 512};  // 1/1024
    auto sent = advanceTicks(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].as<Hint>()->x, 1026.0 / 2048);
}

TEST_F(CursorBroadcasterTest, OffTheDisplayRepeatsTheLastPositionEveryTick) {
    advanceTicks(1);
    layout_->pointer = ScreenPoint{2049, -1};  // within the 1-point margin: on the display, clamped
    auto edge = advanceTicks(1);
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_EQ(*edge[0].as<Hint>(), (Hint{1, 0, true, false}));
    layout_->pointer = ScreenPoint{3000, 100};
    auto away = advanceTicks(3);
    ASSERT_EQ(away.size(), 3u);
    for (auto& m : away) EXPECT_EQ(*m.as<Hint>(), (Hint{1, 0, false, false}));
}

TEST_F(CursorBroadcasterTest, FocusIsQueriedEveryThirdTickAndReportedOnChange) {
    advanceTicks(1);
    focus_->focused = true;
    auto sent = advanceTicks(2);  // ticks 2 and 3: the query runs on tick 3
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].as<Hint>()->textInputFocused, true);
    EXPECT_EQ(focus_->queries, 1);
    advanceTicks(3);
    EXPECT_EQ(focus_->queries, 2);
}

TEST_F(CursorBroadcasterTest, ShapeChangesAreSentAndStopRestartResendsIt) {
    advanceTicks(1);
    cursor_->image->hotspotX = 3;  // same bytes, other hot spot
    auto sent = advanceTicks(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].as<Shape>()->hotspotX, 3);
    broadcaster_.stop();
    EXPECT_TRUE(advanceTicks(2).empty());
    broadcaster_.start(io_.get_executor(), [this](const ControlMessage& m) { sent_.push_back(m); });
    io_.poll();
    sent = advanceTicks(1);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent[0].is<Shape>());
}

// What the first ticks sent went nowhere (the session's channel was not open yet): the pointer,
// still where it was, is sent again with its shape.
TEST_F(CursorBroadcasterTest, AResendSendsTheShapeAndTheUnmovedPointerAgain) {
    advanceTicks(1);
    EXPECT_TRUE(advanceTicks(1).empty());
    broadcaster_.resendCurrentState();
    auto sent = advanceTicks(1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].is<Shape>());
    EXPECT_EQ(*sent[1].as<Hint>(), (Hint{0.5, 0.5, true, false}));
    EXPECT_TRUE(advanceTicks(1).empty());
}

TEST_F(CursorBroadcasterTest, NothingWithoutADisplay) {
    broadcaster_.setDisplayID(std::nullopt);
    EXPECT_TRUE(advanceTicks(2).empty());
}

TEST(DisplayEnumerator, VirtualFirstThenPhysicalInPixels) {
    auto layout = std::make_shared<FakeDisplayLayout>();
    layout->list = {DisplayInfo{69, "Built-in", ScreenRect{0, 0, 1512, 982}, 2.0, true},
                    DisplayInfo{70, "External", ScreenRect{1512, 0, 1920, 1080}, 1.0, false}};
    auto snapshot = DisplayEnumerator(layout).snapshot(69);
    ASSERT_EQ(snapshot.entries.size(), 3u);
    EXPECT_EQ(snapshot.entries[0], (ControlMessage::HostDisplays::Entry{0, "virtual", "Zorv — pixel-perfect", 0, 0, false}));
    EXPECT_EQ(snapshot.entries[1], (ControlMessage::HostDisplays::Entry{69, "physical", "Built-in", 3024, 1964, true}));
    EXPECT_EQ(snapshot.entries[2].widthPx, 1920);
    EXPECT_FALSE(snapshot.entries[2].isPrimary);
    EXPECT_EQ(snapshot.activeId, 69u);
}

}  // namespace
}  // namespace zorv
