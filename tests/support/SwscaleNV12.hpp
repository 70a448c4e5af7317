#pragma once
// libswscale's BGRA → NV12 conversion (BT.709, full-range RGB in, video range out): the yardstick
// the host's own conversion is tested and measured against. Header-only; link libswscale and
// libavutil. The context is made once per size and kept.

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace zorv::testing {

class SwscaleNV12 {
public:
    // SWS_POINT is the host's old path; SWS_AREA | SWS_FULL_CHR_H_INP averages each 2x2 block.
    SwscaleNV12(int width, int height, int flags) : width_(width), height_(height), context_(sws_alloc_context()) {
        av_opt_set_int(context_, "srcw", width, 0);
        av_opt_set_int(context_, "srch", height, 0);
        av_opt_set_int(context_, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(context_, "dstw", width, 0);
        av_opt_set_int(context_, "dsth", height, 0);
        av_opt_set_int(context_, "dst_format", AV_PIX_FMT_NV12, 0);
        av_opt_set_int(context_, "sws_flags", flags, 0);
        av_opt_set_int(context_, "threads", 1, 0);
        ready_ = sws_init_context(context_, nullptr, nullptr) >= 0;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        ready_ = ready_ && sws_setColorspaceDetails(context_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) >= 0;
    }
    ~SwscaleNV12() { sws_freeContext(context_); }
    SwscaleNV12(const SwscaleNV12&) = delete;
    SwscaleNV12& operator=(const SwscaleNV12&) = delete;

    // Tightly packed planes (luma, then CbCr, both `width` bytes a row), empty on failure.
    std::vector<std::uint8_t> convert(const std::uint8_t* bgra, int stride) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 3 / 2);
        const std::uint8_t* srcPlanes[4] = {bgra, nullptr, nullptr, nullptr};
        const int srcStrides[4] = {stride, 0, 0, 0};
        std::uint8_t* dstPlanes[4] = {out.data(), out.data() + static_cast<std::size_t>(width_) * height_, nullptr, nullptr};
        const int dstStrides[4] = {width_, width_, 0, 0};
        if (!ready_ || sws_scale(context_, srcPlanes, srcStrides, 0, height_, dstPlanes, dstStrides) != height_) out.clear();
        return out;
    }

private:
    int width_, height_;
    SwsContext* context_;
    bool ready_ = false;
};

}  // namespace zorv::testing
