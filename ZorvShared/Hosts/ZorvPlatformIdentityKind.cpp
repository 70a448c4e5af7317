#include "ZorvShared/Hosts/ZorvPlatformIdentityKind.hpp"

#include <algorithm>

#include "Platform/PlatformWords.hpp"

namespace zorv {

ZorvPlatformIdentityKind platformIdentityKind(DeviceKind deviceKind) {
    switch (deviceKind) {
        case DeviceKind::hostMac:
        case DeviceKind::clientMac: return ZorvPlatformIdentityKind::mac;
        case DeviceKind::hostWindows:
        case DeviceKind::clientWindows: return ZorvPlatformIdentityKind::windows;
        case DeviceKind::clientIOS: return ZorvPlatformIdentityKind::iphone;
        case DeviceKind::clientIPadOS: return ZorvPlatformIdentityKind::ipad;
        case DeviceKind::clientAndroid: return ZorvPlatformIdentityKind::android;
    }
    return ZorvPlatformIdentityKind::mac;
}

ZorvPlatformIdentityKind platformIdentityKind(ConnectionProfile::Kind connectionKind) {
    switch (connectionKind) {
        case ConnectionProfile::Kind::rdp: return ZorvPlatformIdentityKind::windows;
        case ConnectionProfile::Kind::ssh: return ZorvPlatformIdentityKind::ssh;
        case ConnectionProfile::Kind::vnc: return ZorvPlatformIdentityKind::vnc;
    }
    return ZorvPlatformIdentityKind::windows;
}

namespace {

struct PlatformMarkRow {
    std::optional<SymbolName> symbol;
    double factor;
    std::string_view label;
};

PlatformMarkRow platformMarkRow(ZorvPlatformIdentityKind kind) {
    switch (kind) {
        case ZorvPlatformIdentityKind::mac:
            return {SymbolName("apple.logo"), 0.76, "Mac"};
        case ZorvPlatformIdentityKind::windows:
            return {std::nullopt, 0.74, "Windows"};
        case ZorvPlatformIdentityKind::iphone:
            return {SymbolName("iphone"), 0.82, "iPhone"};
        case ZorvPlatformIdentityKind::ipad:
            return {SymbolName("ipad"), 0.82, "iPad"};
        case ZorvPlatformIdentityKind::android:
            return {SymbolName("smartphone"), 0.78, "Android"};
        case ZorvPlatformIdentityKind::ssh:
            return {SymbolName("terminal.fill"), 0.70, "SSH"};
        case ZorvPlatformIdentityKind::vnc:
            return {SymbolName("rectangle.inset.filled"), 0.76, "VNC"};
        case ZorvPlatformIdentityKind::genericDesktop:
            return {SymbolName("display"), 0.76, "Desktop"};
    }
    return {SymbolName("display"), 0.76, "Desktop"};
}

}  // namespace

std::optional<SymbolName> platformSymbolName(ZorvPlatformIdentityKind kind) {
    return platformMarkRow(kind).symbol;
}
double platformSymbolFactor(ZorvPlatformIdentityKind kind) { return platformMarkRow(kind).factor; }
std::string_view platformAccessibilityLabel(ZorvPlatformIdentityKind kind) { return platformMarkRow(kind).label; }

std::string_view platformAccessibilityLabel(DeviceKind deviceKind) {
    if (deviceKind == DeviceKind::hostMac) return kPlatformWords.hostMark;
    return platformAccessibilityLabel(platformIdentityKind(deviceKind));
}

WindowsLogoGeometry WindowsLogoGeometry::forWidth(double width) {
    WindowsLogoGeometry g;
    g.gap = std::max(0.11 * width, 2.0);
    g.pane = (width - g.gap) / 2;
    g.cornerRadius = std::max(0.08 * g.pane, 1.0);
    return g;
}

}  // namespace zorv
