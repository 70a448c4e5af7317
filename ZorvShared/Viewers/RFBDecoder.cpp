#include "ZorvShared/Viewers/RFBDecoder.hpp"

#include <algorithm>
#include <cstring>

namespace zorv {

namespace {

std::uint8_t channel(std::uint32_t v, std::uint8_t shift, std::uint16_t max) {
    std::uint32_t c = (shift >= 32 ? 0 : v >> shift) & max;
    if (max == 0) return 0;
    if (max != 255) c = c * 255 / max;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(c, 255));
}

}  // namespace

RFBDecoder::BGRA RFBDecoder::decodePixel(const std::uint8_t* p) const {
    const auto& f = pixelFormat_;
    if (!f.trueColor) return {p[0], p[0], p[0], 255};
    const int n = f.bytesPerPixel();
    std::uint32_t v = 0;
    if (f.bitsPerPixel >= 8) {
        if (f.bigEndian) {
            for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
        } else {
            for (int i = 0; i < std::min(n, 4); ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
        }
    }
    return {channel(v, f.blueShift, f.blueMax), channel(v, f.greenShift, f.greenMax), channel(v, f.redShift, f.redMax),
            255};
}

bool RFBDecoder::isBgra32() const {
    const auto& f = pixelFormat_;
    return f.bitsPerPixel == 32 && f.trueColor && f.redMax == 255 && f.greenMax == 255 && f.blueMax == 255 &&
           f.redShift == 16 && f.greenShift == 8 && f.blueShift == 0 && !f.bigEndian;
}

std::string RFBDecoder::convertToBGRA(const std::string& data, int width, int height) const {
    if (width <= 0 || height <= 0) return {};
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::string out(count * 4, '\0');
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    if (isBgra32()) {
        std::memcpy(out.data(), in, std::min(data.size(), out.size()));
        for (std::size_t i = 0; i < count; ++i) out[4 * i + 3] = static_cast<char>(0xFF);
        return out;
    }
    const auto bpp = static_cast<std::size_t>(std::max(pixelFormat_.bytesPerPixel(), 1));
    std::uint8_t pixel[8] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * bpp;
        std::memset(pixel, 0, sizeof pixel);
        if (at < data.size()) std::memcpy(pixel, in + at, std::min({bpp, data.size() - at, sizeof pixel}));
        const BGRA c = decodePixel(pixel);
        std::memcpy(out.data() + 4 * i, c.data(), 4);
    }
    return out;
}

}  // namespace zorv
