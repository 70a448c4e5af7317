#pragma once
// ZorvPlatformIdentityKind: what kind of machine or connection a list item stands for (a Mac, a
// Windows PC, an iPhone, an iPad, an Android device, an SSH terminal, a VNC screen, a generic
// desktop), and how its square mark is drawn: the symbol and its size relative to the mark, or the
// four-pane Windows logo with its geometry. Pure values; the mark widget (Views/) draws them.

#include <string_view>

#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/Wire/DeviceKind.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

enum class ZorvPlatformIdentityKind { mac, windows, iphone, ipad, android, ssh, vnc, genericDesktop };
ZORV_ENUM(ZorvPlatformIdentityKind, mac, windows, iphone, ipad, android, ssh, vnc, genericDesktop)

// A registered device's kind; genericDesktop is never produced.
ZorvPlatformIdentityKind platformIdentityKind(DeviceKind deviceKind);
// A saved connection's protocol: rdp is Windows, ssh and vnc their own kinds.
ZorvPlatformIdentityKind platformIdentityKind(ConnectionProfile::Kind connectionKind);

// The symbol that draws the kind; none for windows, which is drawn as the four-pane logo.
std::optional<SymbolName> platformSymbolName(ZorvPlatformIdentityKind kind);
// The symbol's point size (or the logo's side) as a share of the mark's side.
double platformSymbolFactor(ZorvPlatformIdentityKind kind);
// What assistive technologies announce for the whole mark ("Mac", "SSH").
std::string_view platformAccessibilityLabel(ZorvPlatformIdentityKind kind);
// The same for a registered device's mark: its platform ("Mac" for a Mac client), except that a host
// of the account is announced as a host in this computer's words: every host of this build registers
// as "hostMac", whatever computer it runs on.
std::string_view platformAccessibilityLabel(DeviceKind deviceKind);

// The Windows logo laid out in a square of side `width`: two rows of two panes with one gap
// between them; the gap never shrinks under 2 points and the corner radius never under 1 point.
struct WindowsLogoGeometry {
    double gap = 0;
    double pane = 0;
    double cornerRadius = 0;
    static WindowsLogoGeometry forWidth(double width);
};
// The logo leans back on one side: a turn about the vertical axis through its centre.
inline constexpr double kWindowsLogoLeanRadians = -0.13962634015954636;

}  // namespace zorv
