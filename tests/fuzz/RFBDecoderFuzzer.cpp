// libFuzzer target for the VNC rectangle decoders: any server bytes must decode to well-formed
// updates or fail with an error, never read outside a buffer, and the updates must apply to a frame
// buffer. Input: a pixel-format choice, an encoding choice, width and height (2 bytes each), then
// the server's bytes, decoded as consecutive rectangles (sharing the ZRLE stream) until they run out.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"
#include "ZorvShared/Viewers/RFBRectangleDecoder.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

zorv::RFBPixelFormat formatFor(std::uint8_t choice) {
    using F = zorv::RFBPixelFormat;
    switch (choice % 8) {
        case 0:
            return F::bgra32;
        case 1:
            return F{16, 16, false, true, 31, 63, 31, 11, 5, 0};
        case 2:
            return F{8, 8, false, true, 7, 7, 3, 0, 3, 6};
        case 3:
            return F{32, 24, true, true, 255, 255, 255, 16, 8, 0};
        case 4:
            return F{8, 8, false, false, 0, 0, 0, 0, 0, 0};
        case 5:
            return F{24, 24, false, true, 255, 255, 255, 16, 8, 0};
        case 6:
            return F{4, 4, false, true, 1, 1, 1, 0, 1, 2};
        default:
            return F{32, 24, false, true, 255, 255, 255, 24, 16, 8};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    constexpr int kScreen = 300;
    using Kind = zorv::RFBRectangleDecoder::Kind;
    const Kind kinds[] = {Kind::raw, Kind::rre, Kind::hextile, Kind::zrle, Kind::cursor};
    zorv::RFBRectangleDecoder decoder(formatFor(data[0]), kScreen, kScreen);
    const Kind kind = kinds[data[1] % 5];
    const int w = ((data[2] << 8) | data[3]) % (kScreen + 20);
    const int h = ((data[4] << 8) | data[5]) % (kScreen + 20);
    std::string_view stream(reinterpret_cast<const char*>(data) + 6, size - 6);

    zorv::RFBFrameBuffer frameBuffer;
    frameBuffer.resize(kScreen, kScreen);
    for (int rect = 0; rect < 64; ++rect) {
        auto decoded = decoder.decode(kind, rect % 7, rect % 5, w, h, stream);
        if (!decoded) {
            check(!decoded.error().description().empty());
            break;
        }
        check(decoded->consumed <= stream.size());
        stream.remove_prefix(decoded->consumed);
        const auto& delta = decoded->delta;
        if (const auto* p = std::get_if<zorv::FrameBufferDelta::Pixels>(&delta.value)) {
            check(p->bgra.size() == static_cast<std::size_t>(p->width) * p->height * 4);
            for (std::size_t i = 3; i < p->bgra.size(); i += 4)
                check(static_cast<std::uint8_t>(p->bgra[i]) == 255);
        } else if (const auto* c = std::get_if<zorv::FrameBufferDelta::Cursor>(&delta.value)) {
            check(c->bgra.size() == static_cast<std::size_t>(c->width) * c->height * 4);
        } else {
            check(false);
        }
        check(frameBuffer.apply(delta));
        if (decoded->consumed == 0) break;  // a rectangle without bytes would repeat forever
    }
    return 0;
}
