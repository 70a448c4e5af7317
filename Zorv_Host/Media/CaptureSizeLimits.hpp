#pragma once
// The sizes the host captures and streams, in pixels a side: one set of limits for the pair
// request's admission, resolution changes, the pipeline's capture size and the virtual display, so
// that no path lets through a size another refuses (a 16384-pixel-square request once made a
// virtual display of gigabytes before the stream refused it). And the largest frame the stream's
// H.264 carries, which the answer's level and the capture size share. Plain values; any thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace zorv {

struct CaptureSizeLimits {
    // What a capture and a virtual display may measure.
    static constexpr int maxPixels = 8192;
    static constexpr int minWidth = 320;
    static constexpr int minHeight = 240;

    // The H.264 level the host answers when the client lets it choose (5.1, profile-level-id
    // byte 0x33) and the largest frame that level carries, in 16x16 macroblocks (4096x2304). A
    // frame past it is never decoded: the session would connect and stay blank.
    static constexpr int streamLevelIdc = 51;
    static constexpr std::int64_t maxStreamMacroblocks = 36'864;

    // Whether a requested size stays within the largest capture.
    static constexpr bool withinMaximum(std::int64_t width, std::int64_t height) {
        return width <= maxPixels && height <= maxPixels;
    }

    static constexpr std::int64_t macroblocks(std::int64_t width, std::int64_t height) {
        return ((width + 15) / 16) * ((height + 15) / 16);
    }

    // The size a capture of width x height is streamed at: itself when its frames fit the level,
    // else the largest even size of the same aspect that does.
    static std::pair<int, int> streamSize(int width, int height) {
        if (width <= 0 || height <= 0 || macroblocks(width, height) <= maxStreamMacroblocks) return {width, height};
        double factor = std::sqrt(static_cast<double>(maxStreamMacroblocks) * 256.0 /
                                  (static_cast<double>(width) * static_cast<double>(height)));
        for (;; factor *= 0.999) {
            // A hair over the exact product, so a factor of exactly 0.8 gives 4096, not 4095.
            const int w = static_cast<int>(std::floor(width * factor + 1e-6)) & ~1;
            const int h = static_cast<int>(std::floor(height * factor + 1e-6)) & ~1;
            if (macroblocks(w, h) <= maxStreamMacroblocks) return {std::max(w, 2), std::max(h, 2)};
        }
    }
};

}  // namespace zorv
