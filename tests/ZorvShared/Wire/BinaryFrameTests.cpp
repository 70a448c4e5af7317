#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Wire/BinaryFrame.hpp"

namespace zorv {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

TEST(BinaryFrame, GoldenChunkFrame) {
    auto f = BinaryFrame::encodeFileChunk("a", 7, bytes({1, 2}));
    ASSERT_TRUE(f);
    EXPECT_EQ(hexEncode(*f), "0200016100000007" "0102");
    auto back = BinaryFrame::decode(*f);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (BinaryFrame::Decoded{BinaryFrame::FileChunk{"a", 7, bytes({1, 2})}}));

    auto top = BinaryFrame::encodeFileChunk("a", 4294967295, "");
    ASSERT_TRUE(top);
    EXPECT_EQ(BinaryFrame::decode(*top)->as<BinaryFrame::FileChunk>()->seq, 4294967295);
    EXPECT_FALSE(BinaryFrame::encodeFileChunk("a", 4294967296, ""));
    EXPECT_FALSE(BinaryFrame::encodeFileChunk("a", -1, ""));
}

TEST(BinaryFrame, DecodingRejectsWhatItCannotRead) {
    EXPECT_FALSE(BinaryFrame::decode(""));
    EXPECT_FALSE(BinaryFrame::decode(bytes({5})));
    EXPECT_FALSE(BinaryFrame::decode(bytes({0, 1, 2})));
    EXPECT_FALSE(BinaryFrame::decode(bytes({2, 0, 5, 0x61})));                  // body shorter than 6
    EXPECT_FALSE(BinaryFrame::decode(bytes({2, 0, 5, 0x61, 0, 0, 0, 1, 9})));   // id longer than the body
    EXPECT_FALSE(BinaryFrame::decode(bytes({2, 0, 1, 0xFF, 0, 0, 0, 1})));      // id not UTF-8
    EXPECT_FALSE(BinaryFrame::decode(bytes({4, 0})));
    EXPECT_FALSE(BinaryFrame::decode(bytes({4, 0, 2, 0x61})));
    EXPECT_FALSE(BinaryFrame::decode(bytes({1}) + "{}"));                          // not a FileStart
    EXPECT_FALSE(BinaryFrame::decode(bytes({3}) + "nope"));

    auto empty = BinaryFrame::decode(bytes({4, 0, 0}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (BinaryFrame::Decoded{BinaryFrame::Clipboard{"", ""}}));
}

TEST(BinaryFrame, LabelLengthLimit) {
    const std::string longest(65535, 'x');
    const std::string tooLong(65536, 'x');
    auto chunk = BinaryFrame::encodeFileChunk(longest, 1, "d");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(BinaryFrame::decode(*chunk)->as<BinaryFrame::FileChunk>()->id, longest);
    auto clip = BinaryFrame::encodeClipboard(longest, "d");
    ASSERT_TRUE(clip);
    EXPECT_EQ(*BinaryFrame::decode(*clip), (BinaryFrame::Decoded{BinaryFrame::Clipboard{longest, "d"}}));
    EXPECT_FALSE(BinaryFrame::encodeFileChunk(tooLong, 1, "d"));
    EXPECT_FALSE(BinaryFrame::encodeClipboard(tooLong, "d"));
}

TEST(BinaryFrame, JsonFramesRoundTrip) {
    const control::FileStart start{"u", "a.txt", 3, "text/plain", 0};
    auto s = BinaryFrame::encodeFileStart(start);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[0], 1);
    EXPECT_EQ(*BinaryFrame::decode(*s), BinaryFrame::Decoded{start});

    const control::FileEnd end{"u", std::nullopt};
    auto e = BinaryFrame::encodeFileEnd(end);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, bytes({3}) + R"({"id":"u"})");
    EXPECT_EQ(*BinaryFrame::decode(*e), BinaryFrame::Decoded{end});

    EXPECT_EQ(binaryFrameTag(3), BinaryFrameTag::fileEnd);
    EXPECT_FALSE(binaryFrameTag(0));
    EXPECT_FALSE(binaryFrameTag(5));
}

}  // namespace
}  // namespace zorv
