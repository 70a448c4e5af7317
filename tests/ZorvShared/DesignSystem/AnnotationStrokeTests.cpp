#include <cmath>

#include <gtest/gtest.h>

#include "ZorvShared/DesignSystem/AnnotationStroke.hpp"

namespace zorv {
namespace {

struct Recorder {
    std::vector<AnnotationStroke> emitted;
    int clears = 0;
    int nextId = 0;
    AnnotationStrokeMachine machine{[this](const AnnotationStroke& s) { emitted.push_back(s); },
                                    [this] { ++clears; },
                                    [this] { return "ID" + std::to_string(++nextId); }};
};

TEST(AnnotationStrokeMachine, EmissionSequenceOfOneStroke) {
    Recorder r;
    r.machine.change(1, 2, "#2563EBFF", 4);
    r.machine.change(1, 2, "#2563EBFF", 4);  // same location: nothing
    r.machine.change(3, 4, "#FF0000FF", 6);  // palette changed mid-stroke
    r.machine.end();
    r.machine.end();  // nothing open

    ASSERT_EQ(r.emitted.size(), 3u);
    EXPECT_EQ(r.emitted[0], (AnnotationStroke{"ID1", {{1, 2, 1}}, "#2563EBFF", 4, false}));
    EXPECT_EQ(r.emitted[1], (AnnotationStroke{"ID1", {{3, 4, 1}}, "#FF0000FF", 6, false}));
    EXPECT_EQ(r.emitted[2], (AnnotationStroke{"ID1", {}, "#2563EBFF", 4, true}));
    ASSERT_EQ(r.machine.strokes().size(), 1u);
    EXPECT_EQ(r.machine.strokes()[0], (AnnotationStroke{"ID1", {{1, 2, 1}, {3, 4, 1}}, "#2563EBFF", 4, true}));
    EXPECT_FALSE(r.machine.current());
}

TEST(AnnotationStrokeMachine, TapAndClearMidStroke) {
    Recorder r;
    r.machine.change(5, 5, "#000000FF", 2);
    r.machine.end();
    ASSERT_EQ(r.emitted.size(), 2u);
    EXPECT_EQ(r.emitted[1].points.size(), 0u);
    EXPECT_TRUE(r.emitted[1].finished);
    EXPECT_EQ(r.machine.strokes()[0].points.size(), 1u);

    r.machine.change(1, 1, "#000000FF", 2);
    r.machine.clear();  // drops the open stroke, emits nothing
    EXPECT_EQ(r.clears, 1);
    EXPECT_EQ(r.emitted.size(), 3u);
    EXPECT_TRUE(r.machine.strokes().empty());
    r.machine.change(2, 2, "#000000FF", 2);  // same drag goes on: a new stroke
    r.machine.end();
    ASSERT_EQ(r.emitted.size(), 5u);
    EXPECT_EQ(r.emitted[3].id, "ID3");
    EXPECT_EQ(r.emitted[4].id, "ID3");
    EXPECT_TRUE(r.emitted[4].finished);
}

TEST(AnnotationStrokeMachine, DefaultIdsAreUpperCaseUuids) {
    std::vector<AnnotationStroke> out;
    AnnotationStrokeMachine m([&](const AnnotationStroke& s) { out.push_back(s); }, {});
    m.change(0, 0, "#000000FF", 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id.size(), 36u);
    for (char c : out[0].id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-');
}

TEST(AnnotationColor, WriterAndReader) {
    EXPECT_EQ(annotationColorText({0.5, 1.0, 0.0, 1.0}), "#7FFF00FF");
    EXPECT_EQ(annotationColorText({37 / 255.0, 99 / 255.0, 235 / 255.0, 1}), "#2563EBFF");
    EXPECT_EQ(annotationColorText({2.0, -1.0, std::nan(""), 1}), "#FF0000FF");
    const struct {
        const char* text;
        bool parses;
    } cases[] = {
        {"#2563EBFF", true}, {"2563ebff", true}, {" \t#2563ebff\xC2\xA0", true}, {"#2563EB", false},
        {"#2563EBFG", false}, {"#2563EBFF\n", false}, {"", false}, {"##2563EBFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rgba = annotationColorFromText(c.text);
        EXPECT_EQ(rgba.has_value(), c.parses);
        if (rgba) {
            EXPECT_EQ(*rgba, (AnnotationRGBA{37 / 255.0, 99 / 255.0, 235 / 255.0, 1.0}));
        }
    }
}

TEST(AnnotationStroke, JsonHasTheMessageFields) {
    const AnnotationStroke s{"A", {{1, 2, 1}}, "#000000FF", 4, false};
    EXPECT_EQ(toAnnotationMessage(s), (control::Annotation{"A", {{1, 2, 1}}, "#000000FF", 4, false}));
    EXPECT_EQ(wire::encodeJson(s).value(),
              R"({"color":"#000000FF","finished":false,"id":"A","points":[{"pressure":1.0,"x":1.0,"y":2.0}],"widthPx":4.0})");
}

}  // namespace
}  // namespace zorv
