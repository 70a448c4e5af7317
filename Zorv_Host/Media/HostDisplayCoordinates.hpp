#pragma once
// HostDisplayCoordinates: converts between a display's fractional coordinates (0 at the left/top
// edge, 1 at the right/bottom edge) and global screen points, and reads where the pointer is.
// Shared by the input injector and the cursor broadcaster; stateless apart from the layout it reads,
// callable from any thread.

#include <memory>
#include <optional>

#include "Platform/InputEvents.hpp"

namespace zorv {

class HostDisplayCoordinates {
public:
    explicit HostDisplayCoordinates(std::shared_ptr<DisplayLayout> layout) : layout_(std::move(layout)) {}

    // The global point of a fractional point (each fraction clamped to 0…1); nothing when the display
    // has no usable bounds.
    std::optional<ScreenPoint> screenPoint(ScreenPoint fraction, DisplayId display) const;
    // The pointer's location when it lies on the display or within one point of its edges.
    std::optional<ScreenPoint> currentCursorPoint(DisplayId display) const;
    // The same location as fractions of the display, each clamped to 0…1.
    std::optional<ScreenPoint> normalizedCursorPosition(DisplayId display) const;
    // Usable bounds only.
    std::optional<ScreenRect> usableBounds(DisplayId display) const;

private:
    std::shared_ptr<DisplayLayout> layout_;
};

}  // namespace zorv
