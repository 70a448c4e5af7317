#include "Zorv_Host/Media/ImageFit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zorv {

ImageFit letterboxFit(int srcW, int srcH, int dstW, int dstH) {
    ImageFit fit;
    if (srcW <= 0 || srcH <= 0) return fit;
    fit.scale = std::min(double(dstW) / srcW, double(dstH) / srcH);
    fit.width = srcW * fit.scale;
    fit.height = srcH * fit.scale;
    fit.x = (dstW - fit.width) * 0.5;
    fit.y = (dstH - fit.height) * 0.5;
    return fit;
}

void drawFitted(const std::uint8_t* src, int srcW, int srcH, int srcStride, rtc::PixelBuffer& dst, bool preserveAspect) {
    const int W = dst.width, H = dst.height;
    const std::size_t rowBytes = static_cast<std::size_t>(W) * 4;
    if (srcW == W && srcH == H) {
        for (int y = 0; y < H; ++y)
            std::memcpy(dst.bytes.data() + static_cast<std::size_t>(y) * dst.stride0, src + static_cast<std::size_t>(y) * srcStride, rowBytes);
        return;
    }
    int left = 0, top = 0, width = W, height = H;
    if (preserveAspect) {
        const ImageFit fit = letterboxFit(srcW, srcH, W, H);
        left = std::clamp(static_cast<int>(std::lround(fit.x)), 0, W);
        top = std::clamp(static_cast<int>(std::lround(fit.y)), 0, H);
        width = std::clamp(static_cast<int>(std::lround(fit.width)), 0, W - left);
        height = std::clamp(static_cast<int>(std::lround(fit.height)), 0, H - top);
    }
    // Source column of every target column, once per frame.
    std::vector<int> column(static_cast<std::size_t>(std::max(width, 0)));
    for (int x = 0; x < width; ++x) column[x] = std::min(srcW - 1, static_cast<int>((x + 0.5) * srcW / width));
    for (int y = 0; y < H; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(dst.bytes.data() + static_cast<std::size_t>(y) * dst.stride0);
        if (y < top || y >= top + height) {
            std::fill(out, out + W, 0xFF000000u);  // opaque black border
            continue;
        }
        const int sy = std::min(srcH - 1, static_cast<int>((y - top + 0.5) * srcH / height));
        const auto* in = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::size_t>(sy) * srcStride);
        std::fill(out, out + left, 0xFF000000u);
        for (int x = 0; x < width; ++x) out[left + x] = in[column[x]];
        std::fill(out + left + width, out + W, 0xFF000000u);
    }
}

}  // namespace zorv
