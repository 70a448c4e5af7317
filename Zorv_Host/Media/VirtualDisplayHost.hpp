#pragma once
// VirtualDisplayHost: the window-system side of the virtual display that a screen session captures
// at exactly the client's size, and of the two windows the host puts on it (the 1x1 activator and
// the privacy curtain). VirtualDisplayManager holds the policy (modes, activation wait, teardown).
//
// Backends: a RandR 1.5 monitor added beside the host X screen's monitors, the screen grown to make
// room where the X server allows (VirtualDisplayHostRandr.cpp: input, the cursor and the user's
// windows reach it like any monitor); a private Xvfb server per display where the screen cannot
// make room (VirtualDisplayHostXvfb.cpp, running a session command so that it shows a desktop);
// the first with the second as its fallback; a scripted fake in the tests. Mirroring a physical
// display onto a virtual one is not possible on X. Called from the owner's executor only.

#include <cstdint>
#include <functional>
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
class DesktopRestore;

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
    // A descriptor that turns readable once a display coming up by itself has news (a private
    // server reports its display number, or ends); -1 when displays come up at once. Owned by the
    // host and valid until the display is removed.
    virtual int startupDescriptor(DisplayId) { return -1; }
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

struct XvfbVirtualDisplayOptions {
    std::string binary = "Xvfb";
    // Run through /bin/sh on each private server once it is up, so that the server shows a
    // desktop, and again whenever it ends (but not when it keeps ending at once); empty: the
    // server stays empty.
    std::string sessionCommand;
    // A private server came up as X display `connection`, or is about to be ended.
    std::function<void(DisplayId, const std::string& connection)> online;
    std::function<void(DisplayId)> removed;
};

// Private Xvfb servers, each ended with the host: they get SIGTERM when the host's thread that
// started them ends, and removeStaleXvfbServers() ends those an earlier host left.
std::shared_ptr<VirtualDisplayHost> makeXvfbVirtualDisplayHost(XvfbVirtualDisplayOptions options = {});
// Ends the private servers of this user whose host process is gone; how many.
int removeStaleXvfbServers();
// The session a private server runs by default: "x-session-manager" when installed, else
// "x-terminal-emulator", else nothing.
std::string defaultVirtualSessionCommand();

// Monitors of the X display `displayName` ("" means $DISPLAY); nothing when no X server with RandR
// 1.5 answers. Making it removes the monitors (and the screen growth) an earlier host left. `restore`
// (when given) hears whether the screen is as the host found it, for the program's end.
std::shared_ptr<VirtualDisplayHost> makeRandrVirtualDisplayHost(const std::string& displayName = "",
                                                                std::shared_ptr<DesktopRestore> restore = nullptr);
// Displays of `primary`, or of `fallback` where `primary` refuses one.
std::shared_ptr<VirtualDisplayHost> makeVirtualDisplayHostWithFallback(std::shared_ptr<VirtualDisplayHost> primary,
                                                                      std::shared_ptr<VirtualDisplayHost> fallback);

}  // namespace zorv
