#pragma once
// Frames for the media benchmarks.

#include <cstddef>

#include "Zorv_Host/Media/NV12Converter.hpp"

namespace zorv::bench {

// A frame with detail everywhere (a moving diagonal pattern) so that neither the converter nor the
// encoder sees a flat picture.
inline rtc::PixelBuffer makePattern(int width, int height, int phase) {
    rtc::PixelBuffer p = makeSolidBGRA(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* px = &p.bytes[static_cast<std::size_t>(y) * p.stride0 + x * 4];
            px[0] = static_cast<std::uint8_t>((x + phase) * 3);
            px[1] = static_cast<std::uint8_t>((y + phase) * 5);
            px[2] = static_cast<std::uint8_t>((x ^ y) + phase);
        }
    return p;
}

}  // namespace zorv::bench
