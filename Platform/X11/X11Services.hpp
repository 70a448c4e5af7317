#pragma once
// X11 backends of the host's input and display stand-ins: XTest for input, XRandR monitors for the
// display list, XFixes for the cursor image, XQueryPointer for the pointer. Each backend opens its
// own connection to the X server and serialises its use with a lock, so any thread may call it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/InputEvents.hpp"

namespace zorv::x11 {

struct X11Services {
    std::shared_ptr<InputEventPoster> input;
    std::shared_ptr<DisplayLayout> displays;
    std::shared_ptr<CursorSource> cursor;
    // Cuts the three connections off (XDisplayConnection::cutOff), from any thread: a call waiting on
    // a server that stands still fails at once, as does every later one, and their close waits for
    // nothing. For an owner about to end the server.
    std::function<void()> cutOff;
};

// Connects to the given X display ("" means $DISPLAY). Nothing when no X server answers or it lacks
// the XTest extension. X has no pixel scrolling: scroll amounts become wheel clicks
// (ScrollWheelClicks), paced by `clock` (the system clock when none is given).
std::optional<X11Services> connectX11Services(const std::string& displayName = "",
                                              std::shared_ptr<const Clock> clock = nullptr);

// The name of every RandR monitor the host adds to the X screen as a session's virtual display
// starts with this (the rest tells one from another): the display list shows such a monitor as the
// virtual display, and a host starting after a crash removes the ones left behind.
inline constexpr const char* kVirtualMonitorPrefix = "ZORV-VIRTUAL-";

}  // namespace zorv::x11
