#include "ZorvShared/Viewers/RemoteViewportPolicy.hpp"

#include <algorithm>

namespace zorv {

namespace {

bool iPhoneOnWindows(DeviceKind hostKind, DeviceKind clientKind, std::int64_t w, std::int64_t h) {
    return hostKind == DeviceKind::hostWindows && clientKind == DeviceKind::clientIOS && w > 0 && h > 0;
}

}  // namespace

RemoteViewportPolicy::Request::Request(std::int64_t w, std::int64_t h, double s)
    : width(std::max<std::int64_t>(w, 1)), height(std::max<std::int64_t>(h, 1)), scale(s) {}

double RemoteViewportPolicy::Request::aspectRatio() const {
    return static_cast<double>(width) / static_cast<double>(std::max<std::int64_t>(height, 1));
}

bool RemoteViewportPolicy::usesCompactIPhoneWindowsDesktop(DeviceKind hostKind, DeviceKind clientKind,
                                                           std::int64_t viewportWidth,
                                                           std::int64_t viewportHeight) {
    return iPhoneOnWindows(hostKind, clientKind, viewportWidth, viewportHeight) &&
           viewportWidth < viewportHeight;
}

bool RemoteViewportPolicy::usesLandscapeIPhoneWindowsStretchToFill(DeviceKind hostKind, DeviceKind clientKind,
                                                                   std::int64_t viewportWidth,
                                                                   std::int64_t viewportHeight) {
    return iPhoneOnWindows(hostKind, clientKind, viewportWidth, viewportHeight) &&
           viewportHeight < viewportWidth;
}

RemoteViewportPolicy::RendererScaling RemoteViewportPolicy::rendererScaling(DeviceKind hostKind,
                                                                            DeviceKind clientKind,
                                                                            std::int64_t viewportWidth,
                                                                            std::int64_t viewportHeight) {
    return usesLandscapeIPhoneWindowsStretchToFill(hostKind, clientKind, viewportWidth, viewportHeight)
               ? RendererScaling::stretchToFill
               : RendererScaling::aspectFit;
}

RemoteViewportPolicy::Request RemoteViewportPolicy::request(DeviceKind hostKind, DeviceKind clientKind,
                                                            std::int64_t viewportWidth,
                                                            std::int64_t viewportHeight, double scale,
                                                            std::optional<std::int64_t> overrideWidth,
                                                            std::optional<std::int64_t> overrideHeight,
                                                            std::optional<double> overrideScale) {
    std::int64_t width = std::max<std::int64_t>(overrideWidth.value_or(viewportWidth), 1);
    std::int64_t height = std::max<std::int64_t>(overrideHeight.value_or(viewportHeight), 1);
    if (!overrideWidth && !overrideHeight &&
        usesCompactIPhoneWindowsDesktop(hostKind, clientKind, viewportWidth, viewportHeight)) {
        width = compactIPhoneWindowsDesktopWidth;
        height = compactIPhoneWindowsDesktopHeight;
    }
    return Request(width, height, overrideScale.value_or(scale));
}

control::ResolutionChange RemoteViewportPolicy::normalizeResolutionChange(
    const control::ResolutionChange& change, DeviceKind hostKind, DeviceKind clientKind,
    std::optional<std::int64_t> overrideWidth, std::optional<std::int64_t> overrideHeight,
    std::optional<double> overrideScale) {
    const Request r = request(hostKind, clientKind, change.width, change.height, change.scale, overrideWidth,
                              overrideHeight, overrideScale);
    return control::ResolutionChange{r.width, r.height, r.scale};
}

}  // namespace zorv
