#include "Zorv_Host/Media/HostDisplayCoordinates.hpp"

#include <algorithm>

namespace zorv {

namespace {
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

std::optional<ScreenRect> HostDisplayCoordinates::usableBounds(DisplayId display) const {
    auto b = layout_->bounds(display);
    if (!b || !b->hasUsableBounds()) return std::nullopt;
    return b;
}

std::optional<ScreenPoint> HostDisplayCoordinates::screenPoint(ScreenPoint fraction, DisplayId display) const {
    auto b = usableBounds(display);
    if (!b) return std::nullopt;
    return ScreenPoint{b->x + clamp01(fraction.x) * b->width, b->y + clamp01(fraction.y) * b->height};
}

std::optional<ScreenPoint> HostDisplayCoordinates::currentCursorPoint(DisplayId display) const {
    auto location = layout_->pointerLocationOn(display);
    auto b = usableBounds(display);
    if (!location || !b) return std::nullopt;
    if (!b->insetBy(-1).contains(*location)) return std::nullopt;
    return location;
}

std::optional<ScreenPoint> HostDisplayCoordinates::normalizedCursorPosition(DisplayId display) const {
    auto location = currentCursorPoint(display);
    if (!location) return std::nullopt;
    auto b = *usableBounds(display);
    return ScreenPoint{clamp01((location->x - b.x) / b.width), clamp01((location->y - b.y) / b.height)};
}

}  // namespace zorv
