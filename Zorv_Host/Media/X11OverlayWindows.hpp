#pragma once
// X11OverlayWindows: the windows the host lays over a virtual display (the 1x1 activator and the
// privacy curtain), as override-redirect windows of the X connection that shows the display. X
// has no per-window alpha without a compositor: the alpha is set as _NET_WM_WINDOW_OPACITY for
// one that honours it. Used by the X virtual-display backends on the runtime's executor only.

#include <cstdint>
#include <map>
#include <optional>

#include "Platform/InputEvents.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"

// Xlib's Display, without its macros.
struct _XDisplay;

namespace zorv {

struct PrivacyCurtainGeometry;

class X11OverlayWindows {
public:
    // A window over `frame` (root coordinates of `display`); the curtain is opaque black until drawn,
    // the activator takes no input and draws nothing.
    std::optional<std::uint32_t> create(_XDisplay* display, ScreenRect frame, double alpha, bool curtain);
    void setFrame(std::uint32_t window, ScreenRect frame);
    void setAlpha(std::uint32_t window, double alpha);
    void orderFront(std::uint32_t window);
    void drawCurtain(std::uint32_t window, const PrivacyCurtainGeometry& geometry, DisplayId displayID);
    void close(std::uint32_t window);
    // Forgets the windows of a connection about to be closed (they go with it).
    void forget(_XDisplay* display);

private:
    _XDisplay* displayOf(std::uint32_t window) const;
    std::map<std::uint32_t, _XDisplay*> windows_;
};

// An X virtual-display backend: its windows are overlay windows of the connection that shows the
// display.
class X11VirtualDisplayHost : public VirtualDisplayHost {
public:
    std::optional<std::uint32_t> createWindow(DisplayId id, ScreenRect frame, double alpha,
                                              bool curtain) override {
        return windows_.create(displayFor(id), frame, alpha, curtain);
    }
    void setWindowFrame(std::uint32_t window, ScreenRect frame) override { windows_.setFrame(window, frame); }
    void setWindowAlpha(std::uint32_t window, double alpha) override { windows_.setAlpha(window, alpha); }
    void orderFront(std::uint32_t window) override { windows_.orderFront(window); }
    void closeWindow(std::uint32_t window) override { windows_.close(window); }
    void drawCurtain(std::uint32_t window, const PrivacyCurtainGeometry& g, DisplayId displayID) override {
        windows_.drawCurtain(window, g, displayID);
    }

protected:
    // The connection that shows the display, or nothing when it is not up.
    virtual _XDisplay* displayFor(DisplayId id) = 0;
    X11OverlayWindows windows_;
};

}  // namespace zorv
