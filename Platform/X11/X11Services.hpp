#pragma once
// X11 backends of the host's input and display stand-ins: XTest for input, XRandR monitors for the
// display list, XFixes for the cursor image, XQueryPointer for the pointer. Each backend opens its
// own connection to the X server and serialises its use with a lock, so any thread may call it.

#include <memory>
#include <string>

#include "Platform/InputEvents.hpp"

namespace zorv::x11 {

struct X11Services {
    std::shared_ptr<InputEventPoster> input;
    std::shared_ptr<DisplayLayout> displays;
    std::shared_ptr<CursorSource> cursor;
};

// Connects to the given X display ("" means $DISPLAY). Nothing when no X server answers or it lacks
// the XTest extension.
std::optional<X11Services> connectX11Services(const std::string& displayName = "");

// Scroll pixels per wheel click: X has no pixel scrolling, so amounts are accumulated into clicks.
inline constexpr int kScrollPixelsPerClick = 10;

}  // namespace zorv::x11
