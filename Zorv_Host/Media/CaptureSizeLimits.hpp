#pragma once
// The sizes the host captures and streams, in pixels a side: one set of limits for the pair
// request's admission, resolution changes, the pipeline's capture size and the virtual display, so
// that no path lets through a size another refuses (a 16384-pixel-square request once made a
// virtual display of gigabytes before the stream refused it). Plain constants; any thread.

#include <cstdint>

namespace zorv {

struct CaptureSizeLimits {
    // What a stream's encoder and the client's decoder take.
    static constexpr int maxPixels = 8192;
    static constexpr int minWidth = 320;
    static constexpr int minHeight = 240;

    // Whether a requested size stays within the largest capture.
    static constexpr bool withinMaximum(std::int64_t width, std::int64_t height) {
        return width <= maxPixels && height <= maxPixels;
    }
};

}  // namespace zorv
