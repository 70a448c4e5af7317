#include "ZorvShared/Wire/ControlDisplayMessages.hpp"

#include <cmath>

namespace zorv::control {

std::optional<NormalisedResolution> ResolutionChange::normalised() const {
    if (width < minWidth || width > maxSide || height < minHeight || height > maxSide) return std::nullopt;
    // "!(scale > 1)" also catches NaN, which must not reach the division below.
    const double s = (!(scale > 1) || !std::isfinite(scale)) ? 1.0 : scale;
    return NormalisedResolution{static_cast<std::int64_t>(static_cast<double>(width) / s),
                                static_cast<std::int64_t>(static_cast<double>(height) / s), s};
}

bool ResolutionChange::shouldReplace(const std::optional<NormalisedResolution>& inForce) const {
    const auto requested = normalised();
    if (!requested) return false;
    if (!inForce) return true;
    if (requested->pointWidth == inForce->pointWidth && requested->pointHeight == inForce->pointHeight &&
        std::fabs(requested->scale - inForce->scale) <= 0.01)
        return false;
    const double forceWidth = std::round(static_cast<double>(inForce->pointWidth) * inForce->scale);
    const double forceHeight = std::round(static_cast<double>(inForce->pointHeight) * inForce->scale);
    return std::fabs(static_cast<double>(width) - forceWidth) > 199 ||
           std::fabs(static_cast<double>(height) - forceHeight) > 199;
}

}  // namespace zorv::control
