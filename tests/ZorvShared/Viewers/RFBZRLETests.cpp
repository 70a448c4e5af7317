#include <gtest/gtest.h>
#include <zlib.h>

#include "DecoderHarness.hpp"
#include "rfb/RFBEncoders.hpp"

namespace zorv {
namespace {

using testing::DecoderHarness;
using testing::repeatPixel;
namespace enc = testing::rfb;

const std::uint32_t A = 0x112233, B = 0x445566, C = 0x778899, D = 0xAABBCC, E = 0xDDEEFF;

std::string px(std::uint32_t v) {
    return enc::Image(1, 1, v).bgra(0, 0, 1, 1);
}
std::string palette(std::initializer_list<std::uint32_t> colours) {
    std::string out;
    for (auto c : colours) out += enc::cpixel(c);
    return out;
}

// One ZRLE rectangle holding `tiles`, as the first piece of a fresh stream.
std::string zrle(const std::string& tiles) {
    enc::ZRLEEncoder encoder;
    return encoder.rectangle(tiles);
}

TEST(RFBZRLE, ScreenRectanglesDecodeFromOneStreamHandedOutInPieces) {
    const enc::Image screen = enc::makeScreen(300, 200);
    const int rects[][4] = {
        {0, 0, 100, 70}, {100, 0, 200, 70}, {0, 70, 0, 0}, {0, 70, 300, 130}, {37, 11, 65, 129}};
    enc::ZRLEEncoder encoder;
    DecoderHarness h(RFBPixelFormat::bgra32, 300, 200);
    for (const auto& r : rects) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(r, r + 4)));
        const std::string bytes = encoder.encode(screen, r[0], r[1], r[2], r[3]);
        auto run = h.run(DecoderHarness::zrle(r[0], r[1], r[2], r[3]), bytes, 97);
        ASSERT_TRUE(run.result) << run.error();
        EXPECT_EQ(run.consumed, bytes.size());
        EXPECT_EQ(run.reads.front(), 4u);
        EXPECT_EQ(run.pixels().x, r[0]);
        EXPECT_TRUE(run.pixels().bgra == screen.bgra(r[0], r[1], r[2], r[3]));
    }

    // A new connection's stream starts with its header again: a fresh decoder takes it, while the
    // old one, past its header, cannot.
    enc::ZRLEEncoder second;
    const std::string first = second.encode(screen, 0, 0, 64, 64);
    DecoderHarness fresh;
    EXPECT_TRUE(fresh.run(DecoderHarness::zrle(0, 0, 64, 64), first).result);
    EXPECT_EQ(h.run(DecoderHarness::zrle(0, 0, 64, 64), first).error(),
              "Malformed RFB message: zlib decode error");
}

TEST(RFBZRLE, TilesOfEveryKind) {
    struct Row {
        const char* name;
        int w, h;
        std::string tiles;
        std::string expected;
    };
    auto rows = [](int n, const std::string& row) {
        std::string out;
        for (int i = 0; i < n; ++i) out += row;
        return out;
    };
    const Row table[] = {
        {"solid CPIXEL bytes become B G R FF", 2, 1, "\x01" + std::string("\x10\x20\x30", 3),
         "\x10\x20\x30\xFF\x10\x20\x30\xFF"},
        {"100 x 70 tiles in order", 100, 70,
         "\x01" + enc::cpixel(A) + "\x01" + enc::cpixel(B) + "\x01" + enc::cpixel(C) + "\x01" +
             enc::cpixel(D),
         rows(64, repeatPixel(px(A), 64) + repeatPixel(px(B), 36)) +
             rows(6, repeatPixel(px(C), 64) + repeatPixel(px(D), 36))},
        {"raw", 2, 1, std::string(1, '\0') + enc::cpixel(A) + enc::cpixel(B), px(A) + px(B)},
        {"2 colours: 1-bit indices from the top bits", 3, 1, "\x02" + palette({A, B}) + "\xA0",
         px(B) + px(A) + px(B)},
        {"3 colours: 2-bit indices; index 3 takes the last colour", 3, 1,
         "\x03" + palette({A, B, C}) + "\x9C", px(C) + px(B) + px(C)},
        {"5 colours: 4-bit indices, 2 bytes a row", 3, 2,
         "\x05" + palette({A, B, C, D, E}) + "\x41\x20\x04\x30",
         px(E) + px(B) + px(C) + px(A) + px(E) + px(D)},
        {"palette run cut to the tile; the next byte starts the next tile", 84, 4,
         "\x82" + palette({A, B}) + "\x81\xFF\xFF\x0A" + "\x01" + enc::cpixel(C),
         rows(4, repeatPixel(px(B), 64) + repeatPixel(px(C), 20))},
        {"palette runs of single pixels and an index past the palette", 3, 1,
         "\x82" + palette({A, B}) + std::string("\x01\x00\x05", 3), px(B) + px(A) + px(B)},
        {"128: plain runs of CPIXELs", 3, 1,
         "\x80" + enc::cpixel(A) + "\x01" + enc::cpixel(B) + std::string(1, '\0'), px(A) + px(A) + px(B)},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        DecoderHarness h;
        auto run = h.run(DecoderHarness::zrle(0, 0, row.w, row.h), zrle(row.tiles));
        ASSERT_TRUE(run.result) << run.error();
        EXPECT_EQ(run.pixels().bgra, row.expected);
    }
}

TEST(RFBZRLE, ThreeByteCPixelsFollowThePixelsByteOrder) {
    // Big-endian 32-bit pixels X R G B: the three low-order bytes are R G B on the wire.
    DecoderHarness h(RFBPixelFormat{32, 24, true, true, 255, 255, 255, 16, 8, 0});
    EXPECT_EQ(h.decoder.pixelFormat().bytesPerPixel(), 4);
    auto run = h.run(DecoderHarness::zrle(0, 0, 1, 1), zrle("\x01\x30\x20\x10"));
    ASSERT_TRUE(run.result) << run.error();
    EXPECT_EQ(run.pixels().bgra, "\x10\x20\x30\xFF");
    // Little-endian with the colours in the high bytes (shifts 24, 16, 8): B G R are the last three.
    DecoderHarness high(RFBPixelFormat{32, 24, false, true, 255, 255, 255, 24, 16, 8});
    auto highRun = high.run(DecoderHarness::zrle(0, 0, 1, 1), zrle("\x01\x10\x20\x30"));
    ASSERT_TRUE(highRun.result) << highRun.error();
    EXPECT_EQ(highRun.pixels().bgra, "\x10\x20\x30\xFF");
}

TEST(RFBZRLE, MalformedTilesFailWithTheirOwnText) {
    struct Row {
        int w, h;
        std::string tiles;
        const char* text;
    };
    const std::string pal2 = palette({A, B});
    const Row table[] = {
        {1, 1, "\x11", "ZRLE: unsupported subencoding 0x11"},
        {1, 1, "\x7F", "ZRLE: unsupported subencoding 0x7f"},
        {1, 1, "\x81" + enc::cpixel(A), "ZRLE: unsupported subencoding 0x81"},
        {2, 1, std::string(1, '\0') + "12345", "ZRLE: truncated raw tile"},
        {1, 1, "\x01\x10\x20", "ZRLE: truncated solid tile"},
        {2, 1, "\x02" + pal2.substr(0, 5), "ZRLE: truncated palette"},
        {3, 2, "\x02" + pal2 + "\xA0", "ZRLE: truncated packed indices"},
        {2, 1, "\x82" + pal2.substr(0, 3), "ZRLE: truncated palette (RLE)"},
        {2, 1, "\x82" + pal2 + std::string(1, '\0'), "ZRLE: truncated palette RLE idx"},
        {2, 1, "\x82" + pal2 + "\x80", "ZRLE: truncated palette RLE len"},
        {2, 1, "\x80" + enc::cpixel(A) + std::string(1, '\0') + "\x01", "ZRLE: truncated RLE run"},
        {2, 1, "\x80" + enc::cpixel(A) + "\xFF", "ZRLE: truncated RLE len"},
        {100, 1, "\x01" + enc::cpixel(A), "ZRLE: premature end of stream"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        DecoderHarness h;
        EXPECT_EQ(h.run(DecoderHarness::zrle(0, 0, row.w, row.h), zrle(row.tiles)).error(),
                  std::string("Malformed RFB message: ") + row.text);
    }
}

TEST(RFBZRLE, StreamFaults) {
    std::string finished(64, '\0');
    uLongf size = finished.size();
    const std::string tile = "\x01" + enc::cpixel(A);
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(finished.data()), &size,
                       reinterpret_cast<const Bytef*>(tile.data()), tile.size()),
              Z_OK);
    finished.resize(size);
    struct Row {
        const char* name;
        std::string bytes;
        std::string text;
        std::vector<std::size_t> reads;
    };
    const Row table[] = {
        {"first piece shorter than the header",
         enc::be32(1) + "\x78",
         "ZRLE: zlib stream too short for header",
         {4, 1}},
        // A finished stream leaves its checksum unread: data after an end is refused.
        {"stream ends with input left",
         enc::be32(static_cast<std::uint32_t>(finished.size())) + finished,
         "zlib decode error",
         {4, finished.size()}},
        {"not deflate data", enc::be32(5) + "\x78\x9C\xFF\xFF\xFF", "zlib decode error", {4, 5}},
        {"compressed length over 64 MiB",
         enc::be32((64u << 20) + 1) + "x",
         "ZRLE: compressed data too long",
         {4}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        DecoderHarness h;
        auto run = h.run(DecoderHarness::zrle(0, 0, 1, 1), row.bytes);
        EXPECT_EQ(run.error(), "Malformed RFB message: " + row.text);
        EXPECT_EQ(run.reads, row.reads);
    }

    // The transport's own failure passes through unchanged.
    DecoderHarness h;
    testing::ScriptedRFBTransport transport(enc::be32(10) + "short");
    transport.endOfScript = RFBNetworkError{"Connection reset by peer", 104};
    auto result = testing::runTask(h.io, h.decoder.decodeZRLE(0, 0, 1, 1, transport));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), RFBFailure(RFBNetworkError{"Connection reset by peer", 104}));
}

}  // namespace
}  // namespace zorv
