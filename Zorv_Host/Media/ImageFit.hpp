#pragma once
// Placing a captured picture into a frame of another size: the letterbox fit (keep the aspect
// ratio, centre, black borders) and the copy that scales into it. Pure functions; any thread.

#include <cstdint>

#include "Zorv_Host/Media/WebRTCInterface.hpp"

namespace zorv {

// Where a source of srcW x srcH lands inside a target of dstW x dstH: scale factor s = min of the
// two ratios, placed at ((dstW - srcW*s) / 2, (dstH - srcH*s) / 2).
struct ImageFit {
    double scale = 1;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
ImageFit letterboxFit(int srcW, int srcH, int dstW, int dstH);

// Copies a BGRA picture into dst (BGRA): straight row copies when the sizes match, otherwise
// nearest-sample scaling, either letterboxed with black borders (preserveAspect) or stretched.
void drawFitted(const std::uint8_t* src, int srcW, int srcH, int srcStride, rtc::PixelBuffer& dst, bool preserveAspect);

}  // namespace zorv
