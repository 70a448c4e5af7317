#pragma once
// NV12Converter: turns captured 32-bit BGRA frames into the bi-planar 4:2:0 video-range frames
// (NV12) that the H.264 encoders take, with BT.709 coefficients (the colour space screens are
// captured in) and each chroma sample the average of its 2x2 block (NV12Kernels.hpp). The fastest
// kernel the CPU runs is used unless one is asked for.
//
// Frames come from a pool: a frame handed out goes back to the pool when its last reference is
// dropped (the encoder releasing the GStreamer buffer that wraps it), so a steady stream of frames
// of one size allocates a few buffers once instead of one per frame. Buffers still out when the
// converter is destroyed are freed when they are released.
//
// The encoders take even sizes only: a frame of odd width or height loses its last column or row,
// so the chroma plane is exactly half the luma plane. Owned by the publisher; any thread may
// convert, several at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Zorv_Host/Media/NV12Kernels.hpp"
#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

class NV12Converter {
public:
    NV12Converter();
    explicit NV12Converter(NV12Kernel kernel);  // a kernel the CPU cannot run falls back to the reference
    ~NV12Converter();
    NV12Converter(const NV12Converter&) = delete;
    NV12Converter& operator=(const NV12Converter&) = delete;

    // A pooled NV12 buffer, or null when the source is not BGRA, is smaller than 2x2, larger than
    // 16384 on a side or is malformed (a stride or byte count that does not cover its rows).
    std::shared_ptr<rtc::PixelBuffer> convert(const rtc::PixelBuffer& bgra);
    // The same straight from BGRA memory the caller owns (a shared-memory capture image), without
    // copying it into a PixelBuffer first.
    std::shared_ptr<rtc::PixelBuffer> convert(std::span<const std::uint8_t> bgra, int width, int height, int stride);

    NV12Kernel kernel() const { return kernel_; }
    // Buffers allocated so far, and those waiting in the pool (tests and benchmarks).
    std::size_t buffersAllocated() const;
    std::size_t buffersIdle() const;

private:
    struct Pool;
    NV12Kernel kernel_;
    std::shared_ptr<Pool> pool_;
};

// A BGRA frame of one colour (tests and benchmarks).
rtc::PixelBuffer makeSolidBGRA(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace zorv
