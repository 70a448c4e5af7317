#pragma once
// NV12Converter: turns captured 32-bit BGRA frames into the bi-planar 4:2:0 video-range frames
// (NV12) that the H.264 encoders take, with BT.709 coefficients (the colour space screens are
// captured in). libswscale does the work; its context is kept between frames of the same size.
//
// 4:2:0 needs even sizes: a frame of odd width or height loses its last column or row, so the
// chroma plane is exactly half the luma plane. Owned by the publisher; one frame at a time (the
// converter serialises callers itself).

#include <memory>
#include <mutex>

#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

class NV12Converter {
public:
    NV12Converter();
    ~NV12Converter();
    NV12Converter(const NV12Converter&) = delete;
    NV12Converter& operator=(const NV12Converter&) = delete;

    // A new NV12 buffer, or null when the source is not BGRA, is smaller than 2x2 or is malformed
    // (a stride or byte count that does not cover its rows).
    std::shared_ptr<rtc::PixelBuffer> convert(const rtc::PixelBuffer& bgra);

private:
    struct Impl;
    std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
};

// A BGRA frame of one colour (tests and benchmarks).
rtc::PixelBuffer makeSolidBGRA(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace zorv
