#pragma once
// VirtualDisplayHost: the window-system side of the virtual display that a screen session captures
// at exactly the client's size, and of the two windows the host puts on it (the 1x1 activator and
// the privacy curtain). VirtualDisplayManager holds the policy (modes, activation wait, teardown).
//
// Backends: a private Xvfb server per display (VirtualDisplayHostXvfb.cpp; mirroring a physical
// display onto it is not possible there) and a scripted fake in the tests. Called from the owner's
// executor only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/InputEvents.hpp"

namespace zorv {

struct VirtualDisplayDescriptor {
    std::string name = "Zorv";
    int maxPixelsWide = 0;
    int maxPixelsHigh = 0;
    double widthMillimeters = 0;
    double heightMillimeters = 0;
    std::uint32_t productID = 0x5D03;
    std::uint32_t vendorID = 0xB347;
    std::uint32_t serialNum = 0;
    bool hiDPI = false;
};

struct VirtualDisplayMode {
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool hiDPI = false;
    std::string label;
    bool operator==(const VirtualDisplayMode&) const = default;
};

// The curtain's drawing (PrivacyCurtainGeometry.hpp).
struct PrivacyCurtainGeometry;

class VirtualDisplayHost {
public:
    virtual ~VirtualDisplayHost() = default;
    // Whether virtual displays can be made at all on this machine.
    virtual bool available() = 0;
    // Brings up a display with the descriptor and applies the mode; nothing when the mode is
    // refused. The display may come online only later (see bounds and onlineDisplayIDs).
    virtual std::optional<DisplayId> createDisplay(const VirtualDisplayDescriptor& descriptor, const VirtualDisplayMode& mode,
                                                   double refreshRate) = 0;
    // Removes the display and everything on it (the server process, for Xvfb).
    virtual void removeDisplay(DisplayId id) = 0;
    // The display's bounds once it is up (an empty rectangle before).
    virtual ScreenRect displayBounds(DisplayId id) = 0;
    virtual std::set<DisplayId> onlineDisplayIDs() = 0;
    // How a screen source reaches the display (an X display name such as ":57").
    virtual std::string connection(DisplayId id) = 0;
    virtual void moveCursor(DisplayId id, ScreenPoint to) = 0;
    // Makes the main physical display mirror the virtual one; false when that is not possible.
    virtual bool configureMirror(DisplayId virtualID) = 0;

    // Windows on a virtual display, numbered by the window system. overrideRedirect windows sit
    // above everything and never take input.
    virtual std::optional<std::uint32_t> createWindow(DisplayId id, ScreenRect frame, double alpha, bool curtain) = 0;
    virtual void setWindowFrame(std::uint32_t window, ScreenRect frame) = 0;
    virtual void setWindowAlpha(std::uint32_t window, double alpha) = 0;
    virtual void orderFront(std::uint32_t window) = 0;
    // Paints the curtain into its window (called again for each step of its moving stripe).
    virtual void drawCurtain(std::uint32_t window, const PrivacyCurtainGeometry& geometry, DisplayId displayID) = 0;
    virtual void closeWindow(std::uint32_t window) = 0;
};

// Private Xvfb servers started from the given binary ("Xvfb" from PATH by default).
std::shared_ptr<VirtualDisplayHost> makeXvfbVirtualDisplayHost(std::string xvfbBinary = "Xvfb");

}  // namespace zorv
