#pragma once
// RemoteViewportPolicy: how a client draws a remote desktop in its viewport and which desktop size it
// asks a host for. Most pairs of host and client use the viewport's own size and keep the aspect
// ratio. An iPhone looking at a Windows host is special: in portrait it asks for a landscape
// 1600 x 900 desktop instead of a tall narrow one, and in landscape it stretches the picture to fill
// the screen. Any override of the width or height turns the portrait rule off. Pure functions.

#include <cstdint>
#include <optional>

#include "ZorvShared/Wire/ControlDisplayMessages.hpp"
#include "ZorvShared/Wire/DeviceKind.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

struct RemoteViewportPolicy {
    enum class RendererScaling { aspectFit, stretchToFill };

    // A requested desktop; width and height are at least 1.
    struct Request {
        std::int64_t width = 1;
        std::int64_t height = 1;
        double scale = 1;

        Request() = default;
        Request(std::int64_t width, std::int64_t height, double scale);
        double aspectRatio() const;
        bool operator==(const Request&) const = default;
    };

    static constexpr std::int64_t compactIPhoneWindowsDesktopWidth = 1600;
    static constexpr std::int64_t compactIPhoneWindowsDesktopHeight = 900;

    // An iPhone client, a Windows host, a non-empty portrait viewport.
    static bool usesCompactIPhoneWindowsDesktop(DeviceKind hostKind, DeviceKind clientKind,
                                                std::int64_t viewportWidth, std::int64_t viewportHeight);
    // The same pair with a non-empty landscape viewport.
    static bool usesLandscapeIPhoneWindowsStretchToFill(DeviceKind hostKind, DeviceKind clientKind,
                                                        std::int64_t viewportWidth,
                                                        std::int64_t viewportHeight);
    static RendererScaling rendererScaling(DeviceKind hostKind, DeviceKind clientKind,
                                           std::int64_t viewportWidth, std::int64_t viewportHeight);
    static Request request(DeviceKind hostKind, DeviceKind clientKind, std::int64_t viewportWidth,
                           std::int64_t viewportHeight, double scale,
                           std::optional<std::int64_t> overrideWidth = std::nullopt,
                           std::optional<std::int64_t> overrideHeight = std::nullopt,
                           std::optional<double> overrideScale = std::nullopt);
    // The same rules applied to a resolution change: its size and scale stand for the viewport's.
    static control::ResolutionChange normalizeResolutionChange(
        const control::ResolutionChange& change, DeviceKind hostKind, DeviceKind clientKind,
        std::optional<std::int64_t> overrideWidth = std::nullopt,
        std::optional<std::int64_t> overrideHeight = std::nullopt,
        std::optional<double> overrideScale = std::nullopt);
};

ZORV_ENUM(RemoteViewportPolicy::RendererScaling, aspectFit, stretchToFill)

}  // namespace zorv
