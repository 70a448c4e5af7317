#pragma once
// HostResolutionChangePolicy: which of the client's display-size requests are worth rebuilding the
// capture for. normalize() refuses sizes outside what the host streams and derives the point size;
// shouldApply() drops requests that would change the picture by less than 200 pixels. Pure.

#include <cstdint>
#include <optional>

#include "ZorvShared/Wire/ControlDisplayMessages.hpp"

namespace zorv {

struct HostResolutionChangePolicy {
    struct Normalized {
        std::int64_t pixelWidth = 0;
        std::int64_t pixelHeight = 0;
        std::int64_t pointWidth = 0;
        std::int64_t pointHeight = 0;
        double scale = 1;
        bool operator==(const Normalized&) const = default;
    };
    struct AppliedDimensions {
        std::int64_t pointWidth = 0;
        std::int64_t pointHeight = 0;
        double scale = 1;
    };

    // The client's request: width and height in pixels, and its backing scale.
    static std::optional<Normalized> normalize(const control::ResolutionChange& request);
    static bool shouldApply(const Normalized& next, const std::optional<AppliedDimensions>& current);
};

}  // namespace zorv
