#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "DecoderHarness.hpp"
#include "rfb/RFBEncoders.hpp"

namespace zorv {
namespace {

RFBPixelFormat format(std::uint8_t bpp, bool bigEndian, bool trueColor, std::uint16_t rMax,
                      std::uint16_t gMax, std::uint16_t bMax, std::uint8_t rShift, std::uint8_t gShift,
                      std::uint8_t bShift) {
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
        {"16-bit 565 little", format(16, false, true, 31, 63, 31, 11, 5, 0), "\x1F\xF8",
         std::string("\xFF\0\xFF\xFF", 4)},
        {"16-bit 565 big", format(16, true, true, 31, 63, 31, 11, 5, 0), "\xF8\x1F",
         std::string("\xFF\0\xFF\xFF", 4)},
        {"32-bit big-endian", format(32, true, true, 255, 255, 255, 16, 8, 0),
         std::string("\0\x33\x22\x11", 4), "\x11\x22\x33\xFF"},
        {"channel maximum 0", format(32, false, true, 0, 255, 255, 16, 8, 0), "\x11\x22\x33\x00",
         std::string("\x11\x22\0\xFF", 4)},
        {"shift beyond the word", format(32, false, true, 255, 255, 255, 40, 8, 0), "\x11\x22\x33\x00",
         std::string("\x11\x22\0\xFF", 4)},
        {"channel above 255 capped", format(32, false, true, 1023, 255, 255, 0, 8, 16), "\xFF\x03\x00\x00",
         std::string("\0\x03\xFF\xFF", 4)},
        // 31 bytes a pixel: only the low-order word counts, and a short pixel is padded, not overread
        {"255 bits per pixel, big-endian", format(255, true, true, 255, 255, 255, 16, 8, 0),
         std::string(27, '\x7F') + std::string("\0\x33\x22\x11", 4), "\x11\x22\x33\xFF"},
        {"255 bits per pixel, short input", format(255, true, true, 255, 255, 255, 16, 8, 0),
         std::string(20, '\x7F'), std::string("\0\0\0\xFF", 4)},
        {"short input reads zeros", format(16, false, true, 31, 63, 31, 11, 5, 0), "",
         std::string("\0\0\0\xFF", 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RFBDecoder decoder(row.format, 1, 1);
        EXPECT_EQ(decoder.convertToBGRA(row.in, 1, 1), row.out);
    }
    RFBDecoder decoder(RFBPixelFormat::bgra32, 1, 1);
    EXPECT_EQ(decoder.convertToBGRA("\x01\x02\x03\x04", 0, 1), "");
}

// The 16-bit path looks every pixel value up in a table made for the format: each shift and maximum
// (on each channel in turn, both byte orders) against the formula, over all 65536 values.
TEST(RFBDecoder, SixteenBitTablesMatchTheFormulaForEveryShiftAndMaximum) {
    auto channel = [](std::uint32_t v, unsigned shift, std::uint32_t max) -> std::uint32_t {
        if (max == 0) return 0;
        const std::uint32_t c = (shift >= 32 ? 0 : v >> shift) & max;
        return std::min<std::uint32_t>(c * 255 / max, 255);
    };
    std::string pixels(65536 * 2, '\0');
    int turn = 0;
    for (const unsigned shift : {0u, 1u, 5u, 8u, 11u, 15u, 16u, 32u, 200u}) {
        for (const std::uint32_t max : {0u, 1u, 3u, 5u, 31u, 63u, 255u, 256u, 1000u, 65535u}) {
            for (const bool big : {false, true}) {
                // The varied channel takes its turn as red, green and blue; the others stay 5-6-5.
                std::array<std::pair<unsigned, std::uint32_t>, 3> bgr{{{0, 31}, {5, 63}, {11, 31}}};
                bgr[static_cast<std::size_t>(turn++ % 3)] = {shift, max};
                const auto f =
                    format(16, big, true, static_cast<std::uint16_t>(bgr[2].second),
                           static_cast<std::uint16_t>(bgr[1].second),
                           static_cast<std::uint16_t>(bgr[0].second), static_cast<std::uint8_t>(bgr[2].first),
                           static_cast<std::uint8_t>(bgr[1].first), static_cast<std::uint8_t>(bgr[0].first));
                std::string expected(65536 * 4, '\0');
                for (std::uint32_t v = 0; v < 65536; ++v) {
                    pixels[2 * v] = static_cast<char>(big ? v >> 8 : v & 0xFF);
                    pixels[2 * v + 1] = static_cast<char>(big ? v & 0xFF : v >> 8);
                    for (std::size_t k = 0; k < 3; ++k)
                        expected[4 * v + k] = static_cast<char>(channel(v, bgr[k].first, bgr[k].second));
                    expected[4 * v + 3] = static_cast<char>(0xFF);
                }
                SCOPED_TRACE(::testing::Message()
                             << "shift " << shift << " max " << max << (big ? " big" : " little"));
                RFBDecoder decoder(f, 256, 256);
                const std::string got = decoder.convertToBGRA(pixels, 256, 256);
                ASSERT_EQ(got.size(), expected.size());
                EXPECT_TRUE(got == expected);
                EXPECT_EQ(
                    decoder.decodePixel(reinterpret_cast<const std::uint8_t*>(pixels.data()) + 2 * 12345),
                    (RFBDecoder::BGRA{static_cast<std::uint8_t>(expected[4 * 12345]),
                                      static_cast<std::uint8_t>(expected[4 * 12345 + 1]),
                                      static_cast<std::uint8_t>(expected[4 * 12345 + 2]), 255}));
            }
        }
    }
}

using testing::DecoderHarness;
using testing::repeatPixel;
namespace enc = testing::rfb;

const std::string kBlue("\xFF\x00\x00\xFF", 4);
const std::string kGreen("\x00\xFF\x00\xFF", 4);
const std::string kRed("\x00\x00\xFF\xFF", 4);
const std::string kBlack("\x00\x00\x00\xFF", 4);
const std::string kWhite("\xFF\xFF\xFF\xFF", 4);

std::string rreSubrect(std::uint32_t colour, int x, int y, int w, int h) {
    return enc::pixel32(colour) + enc::be16(x) + enc::be16(y) + enc::be16(w) + enc::be16(h);
}

TEST(RFBDecoder, RawReadsExactlyItsPixelsAndRejectsFormatsBelowEightBits) {
    DecoderHarness h;
    auto run =
        h.run(DecoderHarness::raw(3, 4, 2, 1), std::string("\x11\x22\x33\x44\x55\x66\x77\x88tail", 12), 3);
    ASSERT_TRUE(run.result) << run.error();
    EXPECT_EQ(run.pixels(), (FrameBufferDelta::Pixels{3, 4, 2, 1, "\x11\x22\x33\xFF\x55\x66\x77\xFF"}));
    EXPECT_EQ(run.reads, std::vector<std::size_t>{8});

    DecoderHarness low(format(4, false, true, 1, 1, 1, 0, 1, 2));
    EXPECT_EQ(low.run(DecoderHarness::raw(0, 0, 2, 2), "xxxx").result.error(),
              RFBFailure(RFBError::invalidPixelFormat()));
}

TEST(RFBDecoder, RREFillsBackgroundAndClipsSubrectanglesButReadsThemAll) {
    DecoderHarness h;
    const std::string bytes = enc::be32(3) + enc::pixel32(0x0000FF) + rreSubrect(0x00FF00, 10, 0, 20, 1) +
                              rreSubrect(0xFF0000, 40, 0, 5, 2) + rreSubrect(0xFF0000, 0, 1, 1, 9);
    auto run = h.run(DecoderHarness::rre(7, 8, 16, 2), bytes + "next", 5);
    ASSERT_TRUE(run.result) << run.error();
    EXPECT_EQ(run.consumed, bytes.size());
    EXPECT_EQ(run.reads, (std::vector<std::size_t>{8, 36}));
    const auto& px = run.pixels();
    EXPECT_EQ(std::make_tuple(px.x, px.y, px.width, px.height), std::make_tuple(7, 8, 16, 2));
    EXPECT_EQ(px.bgra, repeatPixel(kBlue, 10) + repeatPixel(kGreen, 6) + kRed + repeatPixel(kBlue, 15));

    // No subrectangles: the whole rectangle in the background, written B G R A; a rectangle without
    // pixels still reads its subrectangles.
    auto plain = h.run(DecoderHarness::rre(0, 0, 2, 1), enc::be32(0) + std::string("\x11\x22\x33\x00", 4));
    EXPECT_EQ(plain.pixels().bgra, "\x11\x22\x33\xFF\x11\x22\x33\xFF");
    auto empty =
        h.run(DecoderHarness::rre(0, 0, 0, 5), enc::be32(1) + enc::pixel32(0) + rreSubrect(1, 0, 0, 1, 1));
    ASSERT_TRUE(empty.result) << empty.error();
    EXPECT_EQ(empty.consumed, 20u);
    EXPECT_EQ(empty.pixels().bgra, "");
}

TEST(RFBDecoder, RRESubrectangleCountIsReadInBoundedBatches) {
    // A count of four billion reserves nothing: the batches are read as they come, and the stream
    // ends long before.
    DecoderHarness h;
    auto run = h.run(DecoderHarness::rre(0, 0, 4, 4),
                     enc::be32(0xFFFFFFFFu) + enc::pixel32(0) + rreSubrect(1, 0, 0, 1, 1));
    EXPECT_EQ(run.result.error(), RFBFailure(RFBError::transportClosed()));
    EXPECT_EQ(run.reads, (std::vector<std::size_t>{8, RFBRectangleDecoder::rreBatch * 12}));
}

// Whatever shapes its subrectangles take and however many batches they come in, an RRE rectangle
// costs at most twice its visible area painted (the background and the subrectangles in order, when
// they add up to no more than the area; each pixel once otherwise), and its pixels are those of
// painting every subrectangle in order. Painting each subrectangle whole costs their areas added up:
// thousands of pictures for subrectangles that each leave one row out.
TEST(RFBDecoder, RRECostIsItsAreaWhateverShapesItsSubrectanglesTake) {
    struct Sub {
        std::uint32_t colour;
        int x, y, w, h;
    };
    constexpr int W = 200, H = 150;
    std::mt19937 rng(7);
    auto shapes = [&](const std::string& name, int n) {
        std::vector<Sub> out;
        for (int i = 0; i < n; ++i) {
            const auto colour = static_cast<std::uint32_t>(0x010203 * (i % 83 + 1));
            if (name == "each leaves a row out")
                out.push_back({colour, 0, i % 2, W, H - 1});
            else if (name == "each leaves a column out")
                out.push_back({colour, (i % 3 == 0) ? 1 : 0, 0, W - 1, H});
            else if (name == "nested frames")
                out.push_back({colour, i % 60, i % 60, W - 2 * (i % 60), H - 2 * (i % 60)});
            else if (name == "strips across")
                out.push_back({colour, i % W, 0, 1, H});
            else if (name == "covering, then small")
                out.push_back(i % 100 == 0
                                  ? Sub{colour, 0, 0, 65535, 65535}
                                  : Sub{colour, static_cast<int>(rng() % W), static_cast<int>(rng() % H),
                                        static_cast<int>(rng() % 9 + 1), static_cast<int>(rng() % 9 + 1)});
            else  // large and random, some reaching past the rectangle
                out.push_back({colour, static_cast<int>(rng() % W), static_cast<int>(rng() % H),
                               static_cast<int>(rng() % (2 * W)), static_cast<int>(rng() % (2 * H))});
        }
        return out;
    };
    struct Row {
        const char* name;
        int n;
        int x, y;  // where the rectangle lies: partly off the picture where not 0
    };
    const Row rows[] = {
        {"each leaves a row out", 3000, 0, 0},
        {"each leaves a column out", 3000, 0, 0},
        {"nested frames", 3000, 0, 0},
        {"strips across", 3000, 0, 0},
        {"covering, then small", 3000, 0, 0},
        {"large and random", 3000, 0, 0},
        // more than one batch of subrectangles
        {"each leaves a row out", static_cast<int>(RFBRectangleDecoder::rreBatch) + 500, 0, 0},
        {"each leaves a row out", 3 * static_cast<int>(RFBRectangleDecoder::rreBatch) + 7, 0, 0},
        {"strips across", 2 * static_cast<int>(RFBRectangleDecoder::rreBatch) + 1, 0, 0},
        {"nested frames", 2 * static_cast<int>(RFBRectangleDecoder::rreBatch), 0, 0},
        {"large and random", 3 * static_cast<int>(RFBRectangleDecoder::rreBatch), 0, 20},
        {"large and random", 2000, 50, 40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.name << ", " << row.n << " at " << row.x << "," << row.y);
        const auto subs = shapes(row.name, row.n);
        // The reference: every subrectangle painted in order, clipped to the rectangle.
        enc::Image expected(W, H, 0x000011);
        std::string bytes = enc::be32(static_cast<std::uint32_t>(subs.size())) + enc::pixel32(0x000011);
        for (const auto& s : subs) {
            bytes += rreSubrect(s.colour, s.x, s.y, s.w, s.h);
            const int x0 = std::min(s.x, W), y0 = std::min(s.y, H);
            expected.fill(x0, y0, std::min(s.w, W - x0), std::min(s.h, H - y0), s.colour);
        }
        // The picture is the rectangle moved by (x, y): what falls outside it is cut off.
        DecoderHarness h(RFBPixelFormat::bgra32, W, H);
        auto run = h.run(DecoderHarness::rre(row.x, row.y, W, H), bytes);
        ASSERT_TRUE(run.result) << run.error();
        const int vx = std::max(-row.x, 0), vy = std::max(-row.y, 0);
        const int vw = std::min(W, W - row.x) - vx, vh = std::min(H, H - row.y) - vy;
        const auto& px = run.pixels();
        EXPECT_EQ(std::make_tuple(px.x, px.y, px.width, px.height),
                  std::make_tuple(row.x + vx, row.y + vy, vw, vh));
        EXPECT_TRUE(px.bgra == expected.bgra(vx, vy, vw, vh));
        EXPECT_LE(h.decoder.paintedPixels(), 2 * static_cast<std::size_t>(vw) * vh);
    }
}

// Hostile rectangles: what the decoder holds and does follows the bytes that arrive, and what falls
// outside the picture is read and dropped. The picture is 4 × 2.
TEST(RFBDecoder, HostileRectanglesAreClippedAndReadAsTheyArrive) {
    const std::string a = enc::pixel32(0x0000AA), b = enc::pixel32(0x00BB00);
    const std::string A("\xAA\x00\x00\xFF", 4), B("\x00\xBB\x00\xFF", 4);
    enc::ZRLEEncoder zrleStream;
    struct Row {
        const char* name;
        testing::DecodeCall call;
        std::string bytes;
        std::optional<FrameBufferDelta::Pixels> pixels;  // none: the stream ends first
        std::size_t largestRead;
    };
    const Row rows[] = {
        // 40 bytes announce 1 GiB of Raw pixels: the first read asks for one chunk of rows.
        {"full-screen raw header alone", DecoderHarness::raw(0, 0, 16384, 16384), "", std::nullopt,
         RFBRectangleDecoder::readChunk},
        {"raw larger than the picture", DecoderHarness::raw(2, 1, 3, 2), a + b + a + b + a + b,
         FrameBufferDelta::Pixels{2, 1, 2, 1, A + B}, 24},
        {"raw wholly outside", DecoderHarness::raw(9, 0, 1, 1), a, FrameBufferDelta::Pixels{9, 0, 0, 0, ""},
         4},
        {"rre larger than the picture", DecoderHarness::rre(0, 0, 65535, 65535),
         enc::be32(2) + a + rreSubrect(0x00BB00, 1, 1, 65535, 65535) + rreSubrect(0x00BB00, 0, 0, 1, 1),
         FrameBufferDelta::Pixels{0, 0, 4, 2, B + A + A + A + A + B + B + B}, 24},
        // Subrectangles before the last one covering everything are skipped; later ones still apply.
        {"rre covering subrectangles", DecoderHarness::rre(0, 0, 4, 2),
         enc::be32(3) + a + rreSubrect(0x0000AA, 0, 0, 1, 1) + rreSubrect(0x00BB00, 0, 0, 9, 9) +
             rreSubrect(0x0000AA, 3, 1, 1, 1),
         FrameBufferDelta::Pixels{0, 0, 4, 2, B + B + B + B + B + B + B + A}, 36},
        {"hextile larger than the picture", DecoderHarness::hextile(3, 1, 17, 1),
         std::string("\x02", 1) + a + std::string(1, '\0'), FrameBufferDelta::Pixels{3, 1, 1, 1, A}, 4},
        {"cursor within the picture's area", DecoderHarness::cursor(0, 0, 4, 2),
         std::string(32, '\x01') + "\xF0\xF0", std::nullopt, 32},
        // A 0-high rectangle's piece is still inflated; the next rectangle goes on from the stream.
        {"zrle 0 high", DecoderHarness::zrle(0, 0, 5, 0),
         zrleStream.rectangle("\x01" + enc::cpixel(0x0000AA)), FrameBufferDelta::Pixels{0, 0, 5, 0, ""}, 0},
        // Data after the last tile is ignored, and the stream goes on.
        {"zrle with data after its tiles", DecoderHarness::zrle(1, 0, 1, 1),
         zrleStream.rectangle("\x01" + enc::cpixel(0x00BB00) + std::string(100000, 'x')),
         FrameBufferDelta::Pixels{1, 0, 1, 1, B}, 0},
        {"zrle larger than the picture", DecoderHarness::zrle(0, 1, 65, 2),
         zrleStream.rectangle("\x01" + enc::cpixel(0x0000AA) + "\x01" + enc::cpixel(0x00BB00)),
         FrameBufferDelta::Pixels{0, 1, 4, 1, A + A + A + A}, 0},
    };
    DecoderHarness h(RFBPixelFormat::bgra32, 4, 2);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = h.run(row.call, row.bytes, 7);
        ASSERT_FALSE(run.reads.empty());
        if (row.largestRead) {
            EXPECT_LE(*std::max_element(run.reads.begin(), run.reads.end()), row.largestRead);
        }
        if (!row.pixels) {
            if (!run.result) {
                EXPECT_EQ(run.result.error(), RFBFailure(RFBError::transportClosed()));
            }
            continue;
        }
        ASSERT_TRUE(run.result) << run.error();
        EXPECT_EQ(run.consumed, row.bytes.size());
        EXPECT_EQ(run.pixels(), *row.pixels);
    }
}

TEST(RFBDecoder, HextileTilesCarryBackgroundAndForegroundWithinARectangle) {
    struct Row {
        const char* name;
        int w, h;
        std::string bytes;
        std::string expected;  // the rectangle's pixels, row by row
    };
    auto rows16 = [](const std::string& left, int leftW, const std::string& right, int rightW) {
        std::string out;
        for (int r = 0; r < 16; ++r) out += repeatPixel(left, leftW) + repeatPixel(right, rightW);
        return out;
    };
    const std::string redWire = enc::pixel32(0xFF0000);
    const std::string rawTile = repeatPixel(enc::pixel32(0x123456), 256);
    const std::string rawColour("\x56\x34\x12\xFF", 4);
    const Row rows[] = {
        // first tile black; a background is set; a raw tile; then s = 0 repeats the last background
        {"background carries over a raw tile", 21, 32,
         std::string(1, '\0') + "\x02" + redWire + "\x01" + rawTile + std::string(1, '\0'),
         rows16(kBlack, 16, kRed, 5) + rows16(rawColour, 16, kRed, 5)},
        // 0x00 0xFF covers a whole tile, and only 5 × 16 of the narrow last column
        {"full-tile subrectangle is clipped to the tile", 21, 16,
         std::string("\x08\x01\x00\xFF", 4) + std::string("\x08\x01\x00\xFF", 4),
         rows16(kWhite, 16, kWhite, 5)},
        // SubrectsColoured without AnySubrects: no count byte follows
        {"coloured flag alone reads no count", 32, 16, "\x12" + redWire + std::string(1, '\0'),
         rows16(kRed, 16, kRed, 16)},
        // a coloured subrectangle leaves the foreground alone
        {"coloured subrectangle keeps the foreground", 32, 16,
         "\x1A" + redWire + "\x01" + enc::pixel32(0x00FF00) + std::string("\x00\x00", 2) + "\x08\x01" +
             std::string("\x00\xF0", 2),
         [&] {
             std::string out = kGreen + repeatPixel(kRed, 15) + repeatPixel(kWhite, 16);
             for (int r = 1; r < 16; ++r) out += repeatPixel(kRed, 32);
             return out;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DecoderHarness h;
        auto run = h.run(DecoderHarness::hextile(0, 0, row.w, row.h), row.bytes + "next", 7);
        ASSERT_TRUE(run.result) << run.error();
        EXPECT_EQ(run.consumed, row.bytes.size());
        EXPECT_EQ(run.pixels().bgra, row.expected);
    }
}

// Each tile still to come is at least its mask byte, so tiles are read many at a time without ever
// reading past the rectangle, and only an unfinished tile is held between reads. A screen's tiles
// take fewer reads than half their number, not one or more each, whatever pieces the bytes arrive
// in; a rectangle of 65536 one-byte tiles, almost all off the picture, reads no more than readChunk
// at a time.
TEST(RFBDecoder, HextileTilesAreReadManyAtATimeNeverPastTheRectangle) {
    const enc::Image screen = enc::makeScreen(480, 320);  // 600 tiles
    const std::string wire = enc::encodeHextile(screen, 0, 0, 480, 320);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
        SCOPED_TRACE(piece);
        DecoderHarness h;
        auto run = h.run(DecoderHarness::hextile(0, 0, 480, 320), wire + "next", piece);
        ASSERT_TRUE(run.result) << run.error();
        EXPECT_EQ(run.consumed, wire.size());
        EXPECT_TRUE(run.pixels().bgra == screen.bgra(0, 0, 480, 320));
        EXPECT_LE(run.reads.size(), 600u / 2);
    }
    const std::string red = enc::pixel32(0xFF0000);
    const std::string tiles = "\x02" + red + std::string(65535, '\0');
    DecoderHarness h(RFBPixelFormat::bgra32, 4, 2);
    auto run = h.run(DecoderHarness::hextile(0, 0, 4096, 4096), tiles + "next");
    ASSERT_TRUE(run.result) << run.error();
    EXPECT_EQ(run.consumed, tiles.size());
    EXPECT_EQ(run.pixels(), (FrameBufferDelta::Pixels{0, 0, 4, 2, repeatPixel(kRed, 8)}));
    EXPECT_LE(*std::max_element(run.reads.begin(), run.reads.end()), RFBRectangleDecoder::readChunk);
    EXPECT_LE(run.reads.size(), 4u);
    // Cut short, the stream fails as ended, having read only what the rectangle had left.
    auto cut = h.run(DecoderHarness::hextile(0, 0, 4096, 4096), tiles.substr(0, 1000));
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.error(), RFBFailure(RFBError::transportClosed()));
}

TEST(RFBDecoder, RectanglesWithoutPixelsAndRefusedRectanglesReadNothing) {
    struct Row {
        const char* name;
        RFBPixelFormat format;
        testing::DecodeCall call;
        std::optional<RFBError> error;
    };
    const Row rows[] = {
        {"hextile of width 0", RFBPixelFormat::bgra32, DecoderHarness::hextile(1, 2, 0, 9), std::nullopt},
        {"hextile below 8 bits per pixel", format(4, false, true, 1, 1, 1, 0, 1, 2),
         DecoderHarness::hextile(0, 0, 4, 4), RFBError::invalidPixelFormat()},
        {"a cursor larger than the frame buffer", RFBPixelFormat::bgra32,
         DecoderHarness::cursor(0, 0, 200, 200),
         RFBError::badMessage("rectangle larger than the frame buffer")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DecoderHarness h(row.format, 100, 100);
        auto run = h.run(row.call, "bytes that must stay unread");
        EXPECT_TRUE(run.reads.empty());
        if (row.error)
            EXPECT_EQ(run.result.error(), RFBFailure(*row.error));
        else
            EXPECT_EQ(run.pixels(), (FrameBufferDelta::Pixels{1, 2, 0, 9, ""}));
    }
}

TEST(RFBDecoder, CursorKeepsColourUnderAClearMaskBitWithAlphaZero) {
    DecoderHarness h;
    // 9 × 1: two mask bytes per row; pixels 0 and 8 shown, the rest transparent with their colour.
    std::string pixels;
    for (int i = 0; i < 9; ++i) pixels += enc::pixel32(0x010203u * static_cast<std::uint32_t>(i + 1));
    auto run = h.run(DecoderHarness::cursor(4, 5, 9, 1), pixels + "\x80\x80" + "next", 2);
    ASSERT_TRUE(run.result) << run.error();
    EXPECT_EQ(run.reads, (std::vector<std::size_t>{36, 2}));
    const auto& cursor = std::get<FrameBufferDelta::Cursor>(run.result->value);
    EXPECT_EQ(std::make_tuple(cursor.hotspotX, cursor.hotspotY, cursor.width, cursor.height),
              std::make_tuple(4, 5, 9, 1));
    ASSERT_EQ(cursor.bgra.size(), 36u);
    EXPECT_EQ(cursor.bgra.substr(0, 4), "\x03\x02\x01\xFF");
    EXPECT_EQ(cursor.bgra.substr(4, 4), std::string("\x06\x04\x02\x00", 4));
    EXPECT_EQ(cursor.bgra.substr(32, 4), "\x1B\x12\x09\xFF");

    // 0 × 5 reads nothing and gives an empty shape at the hotspot.
    auto empty = h.run(DecoderHarness::cursor(7, 8, 0, 5), "unread");
    EXPECT_TRUE(empty.reads.empty());
    EXPECT_EQ(std::get<FrameBufferDelta::Cursor>(empty.result->value),
              (FrameBufferDelta::Cursor{7, 8, 0, 0, ""}));
}

TEST(RFBDecoder, ScreenContentRoundTripsThroughEveryEncoding) {
    const enc::Image screen = enc::makeScreen(240, 150);
    const enc::Image quantised = enc::quantised565(screen);
    struct Row {
        const char* name;
        RFBPixelFormat format;
        testing::DecodeCall call;
        std::string bytes;
        std::string expected;
    };
    const Row rows[] = {
        {"raw bgra32", RFBPixelFormat::bgra32, DecoderHarness::raw(0, 0, 240, 150),
         enc::encodeRaw32(screen, 0, 0, 240, 150), screen.bgra(0, 0, 240, 150)},
        {"raw 16-bit", enc::rgb565(), DecoderHarness::raw(0, 0, 240, 150),
         enc::encodeRaw565(screen, 0, 0, 240, 150), quantised.bgra(0, 0, 240, 150)},
        {"rre", RFBPixelFormat::bgra32, DecoderHarness::rre(0, 0, 240, 150),
         enc::encodeRRE(screen, 0, 0, 240, 150), screen.bgra(0, 0, 240, 150)},
        {"hextile", RFBPixelFormat::bgra32, DecoderHarness::hextile(0, 0, 240, 150),
         enc::encodeHextile(screen, 0, 0, 240, 150), screen.bgra(0, 0, 240, 150)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DecoderHarness h(row.format);
        auto run = h.run(row.call, row.bytes);
        ASSERT_TRUE(run.result) << run.error();
        EXPECT_EQ(run.consumed, row.bytes.size());
        EXPECT_TRUE(run.pixels().bgra == row.expected);
    }
}

}  // namespace
}  // namespace zorv
