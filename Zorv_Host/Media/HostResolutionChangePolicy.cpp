#include "Zorv_Host/Media/HostResolutionChangePolicy.hpp"

#include <cmath>
#include <limits>

#include "Zorv_Host/Media/CaptureSizeLimits.hpp"

namespace zorv {

std::optional<HostResolutionChangePolicy::Normalized> HostResolutionChangePolicy::normalize(const control::ResolutionChange& r) {
    using Limits = CaptureSizeLimits;
    if (r.width < Limits::minWidth || r.height < Limits::minHeight ||
        !Limits::withinMaximum(r.width, r.height))
        return std::nullopt;
    // A scale below 1, or not a number, becomes 1 (the comparison is false for NaN). Infinity
    // would make the point size 0, which no display has: treat it like a missing scale too.
    const double scale = (r.scale > 1 && std::isfinite(r.scale)) ? r.scale : 1.0;
    Normalized n;
    n.pixelWidth = r.width;
    n.pixelHeight = r.height;
    n.pointWidth = static_cast<std::int64_t>(std::trunc(static_cast<double>(r.width) / scale));
    n.pointHeight = static_cast<std::int64_t>(std::trunc(static_cast<double>(r.height) / scale));
    n.scale = scale;
    return n;
}

bool HostResolutionChangePolicy::shouldApply(const Normalized& n, const std::optional<AppliedDimensions>& current) {
    if (!current) return true;
    if (n.pointWidth == current->pointWidth && n.pointHeight == current->pointHeight &&
        std::fabs(current->scale - n.scale) < 0.01)
        return false;
    const double expectedW = std::round(static_cast<double>(current->pointWidth) * current->scale);
    const double expectedH = std::round(static_cast<double>(current->pointHeight) * current->scale);
    return std::fabs(expectedW - static_cast<double>(n.pixelWidth)) > 199 ||
           std::fabs(expectedH - static_cast<double>(n.pixelHeight)) > 199;
}

}  // namespace zorv
