#include "Zorv_Host/Media/NV12Converter.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Every luma byte and every CbCr pair of a converted solid frame.
void expectSolid(const rtc::PixelBuffer& nv12, int y, int cb, int cr) {
    for (int row = 0; row < nv12.height; ++row)
        for (int col = 0; col < nv12.width; ++col)
            ASSERT_EQ(nv12.bytes[row * nv12.stride0 + col], y) << row << "," << col;
    for (int row = 0; row < nv12.height / 2; ++row)
        for (int col = 0; col < nv12.width / 2; ++col) {
            const auto* p = &nv12.bytes[nv12.offset1 + row * nv12.stride1 + col * 2];
            ASSERT_EQ(p[0], cb) << row << "," << col;
            ASSERT_EQ(p[1], cr) << row << "," << col;
        }
}

TEST(NV12Converter, ExactBT709VideoRangeValues) {
    // Y = 16 + 219 (0.2126 R + 0.7152 G + 0.0722 B); Cb, Cr = 128 + 224 (row . RGB), rounded.
    struct Row { const char* name; std::uint8_t r, g, b; int y, cb, cr; };
    NV12Converter converter;
    for (auto row : {Row{"white", 255, 255, 255, 235, 128, 128}, Row{"black", 0, 0, 0, 16, 128, 128},
                     Row{"red", 255, 0, 0, 63, 102, 240}, Row{"green", 0, 255, 0, 173, 42, 26},
                     Row{"blue", 0, 0, 255, 32, 240, 118}}) {
        SCOPED_TRACE(row.name);
        auto out = converter.convert(makeSolidBGRA(64, 32, row.r, row.g, row.b));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->format, rtc::PixelFormat::nv12);
        ASSERT_EQ(out->bytes.size(), 64u * 32u * 3u / 2u);
        expectSolid(*out, row.y, row.cb, row.cr);
    }
}

TEST(NV12Converter, OddSizesLoseTheLastColumnAndRow) {
    NV12Converter converter;
    auto out = converter.convert(makeSolidBGRA(33, 17, 255, 255, 255));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 32);
    EXPECT_EQ(out->height, 16);
    EXPECT_EQ(out->offset1, 32u * 16u);
    EXPECT_EQ(out->bytes.size(), 32u * 16u + 16u * 8u * 2u);
    expectSolid(*out, 235, 128, 128);
}

TEST(NV12Converter, HonoursPaddedRowsAndRefusesMalformedBuffers) {
    NV12Converter converter;
    auto padded = makeSolidBGRA(16, 8, 0, 0, 0);
    rtc::PixelBuffer wide = padded;
    wide.stride0 = 16 * 4 + 32;
    wide.bytes.assign(static_cast<std::size_t>(wide.stride0) * 8, 0xFF);  // padding is white
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 16; ++col) {
            auto* p = &wide.bytes[row * wide.stride0 + col * 4];
            p[0] = p[1] = p[2] = 0;
        }
    auto out = converter.convert(wide);
    ASSERT_TRUE(out);
    expectSolid(*out, 16, 128, 128);

    auto shortBytes = padded;
    shortBytes.bytes.resize(shortBytes.bytes.size() - 1);
    EXPECT_FALSE(converter.convert(shortBytes));
    auto narrowStride = padded;
    narrowStride.stride0 = 8;
    EXPECT_FALSE(converter.convert(narrowStride));
    auto nv12 = padded;
    nv12.format = rtc::PixelFormat::nv12;
    EXPECT_FALSE(converter.convert(nv12));
    EXPECT_FALSE(converter.convert(makeSolidBGRA(1, 1, 0, 0, 0)));
}

}  // namespace
}  // namespace zorv
