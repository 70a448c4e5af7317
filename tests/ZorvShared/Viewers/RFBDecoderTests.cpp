#include <gtest/gtest.h>

#include "ZorvShared/Viewers/RFBDecoder.hpp"

namespace zorv {
namespace {

RFBPixelFormat format(std::uint8_t bpp, bool bigEndian, bool trueColor, std::uint16_t rMax, std::uint16_t gMax,
                      std::uint16_t bMax, std::uint8_t rShift, std::uint8_t gShift, std::uint8_t bShift) {
    return RFBPixelFormat{bpp, 24, bigEndian, trueColor, rMax, gMax, bMax, rShift, gShift, bShift};
}

TEST(RFBDecoder, RawConversionTable) {
    struct Row {
        const char* name;
        RFBPixelFormat format;
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"bgra32 fast path", RFBPixelFormat::bgra32, "\x11\x22\x33\x44", "\x11\x22\x33\xFF"},
        {"colour map index", format(8, false, false, 255, 255, 255, 16, 8, 0), "\x80", "\x80\x80\x80\xFF"},
        {"8-bit 3-3-2", format(8, false, true, 7, 7, 3, 0, 3, 6), "\x01", std::string("\0\0\x24\xFF", 4)},
        {"16-bit 565 little", format(16, false, true, 31, 63, 31, 11, 5, 0), "\x1F\xF8", std::string("\xFF\0\xFF\xFF", 4)},
        {"16-bit 565 big", format(16, true, true, 31, 63, 31, 11, 5, 0), "\xF8\x1F", std::string("\xFF\0\xFF\xFF", 4)},
        {"32-bit big-endian", format(32, true, true, 255, 255, 255, 16, 8, 0), std::string("\0\x33\x22\x11", 4),
         "\x11\x22\x33\xFF"},
        {"channel maximum 0", format(32, false, true, 0, 255, 255, 16, 8, 0), "\x11\x22\x33\x00",
         std::string("\x11\x22\0\xFF", 4)},
        {"shift beyond the word", format(32, false, true, 255, 255, 255, 40, 8, 0), "\x11\x22\x33\x00",
         std::string("\x11\x22\0\xFF", 4)},
        {"channel above 255 capped", format(32, false, true, 1023, 255, 255, 0, 8, 16), "\xFF\x03\x00\x00",
         std::string("\0\x03\xFF\xFF", 4)},
        {"short input reads zeros", format(16, false, true, 31, 63, 31, 11, 5, 0), "", std::string("\0\0\0\xFF", 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RFBDecoder decoder(row.format);
        EXPECT_EQ(decoder.convertToBGRA(row.in, 1, 1), row.out);
    }
    RFBDecoder decoder(RFBPixelFormat::bgra32);
    EXPECT_EQ(decoder.convertToBGRA("\x01\x02\x03\x04", 0, 1), "");
}

}  // namespace
}  // namespace zorv
