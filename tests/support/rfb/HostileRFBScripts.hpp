#pragma once
// Server byte streams that cost a viewer far more than they weigh, for the bounds tests and the
// hostile-server probe: FramebufferUpdates of rectangles that each cover the whole picture (RRE,
// ZRLE, Hextile), RRE subrectangles that never cover it whole, and empty rectangles. Each ends with
// message type 0x96, which the client does not know: a reader that got through it all ends the
// connection there.

#include <cstdint>
#include <string>

#include "rfb/RFBEncoders.hpp"

namespace zorv::testing::rfb {

inline std::string rectangleHeader(int x, int y, int w, int h, std::int32_t encoding) {
    return be16(static_cast<std::uint16_t>(x)) + be16(static_cast<std::uint16_t>(y)) +
           be16(static_cast<std::uint16_t>(w)) + be16(static_cast<std::uint16_t>(h)) +
           be32(static_cast<std::uint32_t>(encoding));
}

inline std::string updateHeader(int rectangles) {
    return std::string("\x00\x00", 2) + be16(static_cast<std::uint16_t>(rectangles));
}

inline const std::string& unknownMessage() {
    static const std::string byte("\x96", 1);
    return byte;
}

// One update of `count` RRE rectangles over the whole w × h picture, without subrectangles: 20 bytes
// a rectangle, each the picture's area to paint.
inline std::string rreCoveringUpdate(int w, int h, int count) {
    std::string out = updateHeader(count);
    for (int i = 0; i < count; ++i)
        out +=
            rectangleHeader(0, 0, w, h, 2) + be32(0) + pixel32(0x102030u * static_cast<std::uint32_t>(i + 1));
    return out;
}

// One update of `count` ZRLE rectangles over the whole picture, every 64 × 64 tile solid: a few
// dozen bytes of compressed stream a rectangle.
inline std::string zrleCoveringUpdate(int w, int h, int count) {
    ZRLEEncoder encoder;
    std::string out = updateHeader(count);
    const int tiles = ((w + 63) / 64) * ((h + 63) / 64);
    for (int i = 0; i < count; ++i) {
        std::string tileBytes;
        const std::string solid = '\x01' + cpixel(0x102030u * static_cast<std::uint32_t>(i + 1));
        for (int t = 0; t < tiles; ++t) tileBytes += solid;
        out += rectangleHeader(0, 0, w, h, 16) + encoder.rectangle(tileBytes);
    }
    return out;
}

// One update of `count` Hextile rectangles over the whole picture: the first tile sets the
// background and every other one repeats it, one byte a tile for 256 pixels to paint.
inline std::string hextileCoveringUpdate(int w, int h, int count) {
    std::string out = updateHeader(count);
    const std::size_t tiles =
        static_cast<std::size_t>((w + 15) / 16) * static_cast<std::size_t>((h + 15) / 16);
    for (int i = 0; i < count; ++i)
        out += rectangleHeader(0, 0, w, h, 5) + '\x02' +
               pixel32(0x102030u * static_cast<std::uint32_t>(i + 1)) + std::string(tiles - 1, '\0');
    return out;
}

// One RRE rectangle over the picture with `subrects` subrectangles, each leaving one row out (the
// first or the last, in turn), so that none covers the rectangle whole.
inline std::string rreRowLeftOutUpdate(int w, int h, int subrects) {
    std::string out = updateHeader(1) + rectangleHeader(0, 0, w, h, 2) +
                      be32(static_cast<std::uint32_t>(subrects)) + pixel32(0);
    for (int i = 0; i < subrects; ++i)
        out += pixel32(0x010101u * static_cast<std::uint32_t>(i % 251 + 1)) + be16(0) +
               be16(static_cast<std::uint16_t>(i % 2)) + be16(static_cast<std::uint16_t>(w)) +
               be16(static_cast<std::uint16_t>(h - 1));
    return out;
}

// One RRE rectangle over the picture with `subrects` subrectangles, each a band one row high across
// it, one row down from the one before (wrapping at the bottom): as many bands as rows.
inline std::string rreBandsUpdate(int w, int h, int subrects) {
    std::string out = updateHeader(1) + rectangleHeader(0, 0, w, h, 2) +
                      be32(static_cast<std::uint32_t>(subrects)) + pixel32(0);
    for (int i = 0; i < subrects; ++i)
        out += pixel32(0x010101u * static_cast<std::uint32_t>(i % 251 + 1)) + be16(0) +
               be16(static_cast<std::uint16_t>(i % h)) + be16(static_cast<std::uint16_t>(w)) + be16(1);
    return out;
}

// One update of `count` Raw rectangles over the whole picture, in bgra32.
inline std::string rawCoveringUpdate(int w, int h, int count) {
    std::string out = updateHeader(count);
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    for (int i = 0; i < count; ++i)
        out += rectangleHeader(0, 0, w, h, 0) + std::string(bytes, static_cast<char>(0x20 + i));
    return out;
}

// `updates` updates of `perUpdate` Raw rectangles of 0 × 0 pixels: 12 bytes each.
inline std::string emptyRectangleUpdates(int updates, int perUpdate) {
    std::string update = updateHeader(perUpdate);
    for (int i = 0; i < perUpdate; ++i) update += rectangleHeader(0, 0, 0, 0, 0);
    std::string out;
    for (int u = 0; u < updates; ++u) out += update;
    return out;
}

}  // namespace zorv::testing::rfb
