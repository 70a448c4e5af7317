#include "Zorv_Host/Media/NV12Converter.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace zorv {

struct NV12Converter::Impl {
    SwsContext* context = nullptr;
    int width = 0;
    int height = 0;

    ~Impl() { sws_freeContext(context); }

    bool prepare(int w, int h) {
        if (context && w == width && h == height) return true;
        sws_freeContext(context);
        // Point sampling keeps the conversion at the cost of a memory pass; screen content is
        // mostly flat colour, where averaging the 2x2 chroma block changes little.
        context = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
        width = w;
        height = h;
        if (!context) return false;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Source: full-range RGB; destination: video range (16-235 luma, 16-240 chroma).
        if (sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
            sws_freeContext(context);
            context = nullptr;
            return false;
        }
        return true;
    }
};

NV12Converter::NV12Converter() : impl_(std::make_unique<Impl>()) {}
NV12Converter::~NV12Converter() = default;

std::shared_ptr<rtc::PixelBuffer> NV12Converter::convert(const rtc::PixelBuffer& src) {
    if (src.format != rtc::PixelFormat::bgra) return nullptr;
    const int w = src.width & ~1;
    const int h = src.height & ~1;
    if (w < 2 || h < 2 || src.stride0 < src.width * 4) return nullptr;
    if (src.bytes.size() < static_cast<std::size_t>(src.stride0) * static_cast<std::size_t>(src.height)) return nullptr;

    std::lock_guard lock(mutex_);
    if (!impl_->prepare(w, h)) return nullptr;

    auto out = std::make_shared<rtc::PixelBuffer>();
    out->format = rtc::PixelFormat::nv12;
    out->width = w;
    out->height = h;
    out->stride0 = w;
    out->stride1 = w;
    out->offset1 = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    out->bytes.resize(out->offset1 + out->offset1 / 2);

    const std::uint8_t* srcPlanes[4] = {src.bytes.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {src.stride0, 0, 0, 0};
    std::uint8_t* dstPlanes[4] = {out->bytes.data(), out->bytes.data() + out->offset1, nullptr, nullptr};
    const int dstStrides[4] = {out->stride0, out->stride1, 0, 0};
    if (sws_scale(impl_->context, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides) != h) return nullptr;
    return out;
}

rtc::PixelBuffer makeSolidBGRA(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    rtc::PixelBuffer p;
    p.format = rtc::PixelFormat::bgra;
    p.width = width;
    p.height = height;
    p.stride0 = width * 4;
    p.bytes.resize(static_cast<std::size_t>(p.stride0) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < p.bytes.size(); i += 4) {
        p.bytes[i] = b;
        p.bytes[i + 1] = g;
        p.bytes[i + 2] = r;
        p.bytes[i + 3] = 255;
    }
    return p;
}

}  // namespace zorv
