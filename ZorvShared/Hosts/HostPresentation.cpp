#include "ZorvShared/Hosts/HostPresentation.hpp"

#include <algorithm>

#include "Platform/PlatformWords.hpp"

namespace zorv::HostPresentation {

namespace {
constexpr std::string_view kHostTextSeparator = " \u00B7 ";
}

double clampedCardWidth(double width) { return std::min(maximumCardWidth, std::max(compactCardWidth, width)); }

std::string_view kindLabel(DeviceKind kind) {
    switch (kind) {
        // The host kind keeps its name on the wire; every host of this build registers as it,
        // whatever computer it runs on, so it is named in this computer's words.
        case DeviceKind::hostMac: return kPlatformWords.hostRole;
        case DeviceKind::hostWindows: return "Host Windows";
        case DeviceKind::clientMac: return "Mac";
        case DeviceKind::clientIOS: return "iPhone";
        case DeviceKind::clientIPadOS: return "iPad";
        case DeviceKind::clientAndroid: return "Android";
        case DeviceKind::clientWindows: return "Windows";
    }
    return kPlatformWords.hostRole;
}

std::string tileCaption(const Device& device) {
    std::string out(kindLabel(device.kind));
    if (device.modelIdentifier && !device.modelIdentifier->empty()) {
        out += kHostTextSeparator;
        out += *device.modelIdentifier;
    }
    return out;
}

std::string rowSubtitle(const DeviceReachabilitySummary& summary, DeviceKind kind) {
    std::string out = summary.label;
    out += kHostTextSeparator;
    out += summary.detail;
    out += kHostTextSeparator;
    out += kindLabel(kind);
    return out;
}

std::string tileIdentifier(std::string_view id) { return "host-tile." + std::string(id); }
std::string rowIdentifier(std::string_view id) { return "host-row." + std::string(id); }
std::string rowConnectIdentifier(std::string_view id) { return "host-row.connect." + std::string(id); }
std::string rowFilesIdentifier(std::string_view id) { return "host-row.files." + std::string(id); }

std::string rowActionAccessibilityLabel(std::string_view title, std::string_view deviceName) {
    return std::string(title) + " to " + std::string(deviceName);
}

std::string rowActionAccessibilityHint(std::string_view title, const DeviceReachabilitySummary& summary) {
    return title == "Files" ? std::string(filesHint) : summary.accessibilityHint;
}

}  // namespace zorv::HostPresentation
