#include <gtest/gtest.h>

#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"

namespace zorv {
namespace {

using Delta = FrameBufferDelta;

// One pixel whose blue byte is the given marker.
std::string px(char marker) { return std::string{marker, 0, 0, '\xFF'}; }

// A picture whose pixel (x, y) carries the marker 'a' + y * width + x in its blue byte.
RFBFrameBuffer numbered(int width, int height) {
    RFBFrameBuffer fb;
    fb.resize(width, height);
    std::string bytes;
    for (int i = 0; i < width * height; ++i) bytes += px(static_cast<char>('a' + i));
    EXPECT_TRUE(fb.apply({Delta::Pixels{0, 0, width, height, bytes}}));
    return fb;
}

std::string row(const RFBFrameBuffer& fb, int y) {
    std::string out;
    for (int x = 0; x < fb.width(); ++x) out += fb.pixels()[static_cast<std::size_t>((y * fb.width() + x) * 4)];
    return out;
}

TEST(RFBFrameBuffer, ResizeClipAndGeneration) {
    RFBFrameBuffer fb;
    EXPECT_EQ(fb.generation(), 0U);
    EXPECT_FALSE(fb.exportPicture());
    EXPECT_FALSE(fb.cursor());

    fb.resize(2, 1);
    EXPECT_EQ(fb.pixels(), std::string("\0\0\0\xFF\0\0\0\xFF", 8));
    EXPECT_EQ(fb.generation(), 1U);

    EXPECT_TRUE(fb.apply({Delta::Pixels{5, 0, 1, 1, px('z')}}));
    EXPECT_EQ(fb.pixels(), std::string("\0\0\0\xFF\0\0\0\xFF", 8));
    EXPECT_EQ(fb.generation(), 2U);

    EXPECT_TRUE(fb.apply({Delta::Pixels{1, 0, 3, 1, px('x') + px('y') + px('z')}}));
    EXPECT_EQ(fb.pixels(), std::string("\0\0\0\xFF", 4) + px('x'));

    EXPECT_FALSE(fb.apply({Delta::Flush{}}));
    EXPECT_EQ(fb.generation(), 3U);

    auto picture = fb.exportPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->stride, 8);
    EXPECT_EQ(picture->bytes, fb.pixels());
}

TEST(RFBFrameBuffer, CopyOverlapsLikeASeparatePicture) {
    struct Row {
        Delta::Copy copy;
        std::vector<std::string> rows;
    };
    const Row rows[] = {
        // Down by one: rows 1 and 2 hold what rows 0 and 1 held.
        {{0, 1, 2, 2, 0, 0}, {"abcd", "abgh", "efkl", "mnop"}},
        // Right by one within the same rows.
        {{1, 0, 2, 2, 0, 0}, {"aabd", "eefh", "ijkl", "mnop"}},
        // Up and left.
        {{0, 0, 2, 2, 1, 1}, {"fgcd", "jkgh", "ijkl", "mnop"}},
        // Reaching outside the picture: dropped.
        {{3, 3, 2, 2, 0, 0}, {"abcd", "efgh", "ijkl", "mnop"}},
        {{0, 0, 2, 2, -1, 0}, {"abcd", "efgh", "ijkl", "mnop"}},
    };
    for (const auto& r : rows) {
        auto fb = numbered(4, 4);
        auto before = fb.generation();
        EXPECT_TRUE(fb.apply({r.copy}));
        EXPECT_EQ(fb.generation(), before + 1);
        for (int y = 0; y < 4; ++y) EXPECT_EQ(row(fb, y), r.rows[static_cast<std::size_t>(y)]) << "row " << y;
    }
}

TEST(RFBFrameBuffer, CursorSurvivesResizeAndExportsStraightAlpha) {
    RFBFrameBuffer fb;
    const std::string shape = std::string("\x10\x20\x30\x00", 4) + std::string("\x10\x20\x30\xFF", 4);
    EXPECT_TRUE(fb.apply({Delta::Cursor{1, 0, 2, 1, shape}}));
    fb.resize(3, 3);
    ASSERT_TRUE(fb.cursor());
    auto image = fb.exportCursor();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes, shape);  // the transparent pixel keeps its colour bytes, alpha 0

    EXPECT_TRUE(fb.apply({Delta::Cursor{0, 0, 0, 0, ""}}));
    EXPECT_TRUE(fb.cursor());
    EXPECT_FALSE(fb.exportCursor());
}

}  // namespace
}  // namespace zorv
