#pragma once
// PrivacyCurtainGeometry: what the privacy curtain draws over the virtual display for a given
// size and time since it appeared: two bands, a stripe that sweeps left to right at 180 points
// per second, a rounded centre square and two centred lines of text. Rectangles are in the
// curtain's own coordinates with the origin at the bottom left; flipped() turns one into
// top-left coordinates for window systems that count rows downwards. Pure; any thread.

#include <cstdint>
#include <string>

namespace zorv {

struct CurtainRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // The same rectangle with the origin at the top left of a surface `surfaceHeight` high.
    CurtainRect flipped(double surfaceHeight) const { return {x, surfaceHeight - y - height, width, height}; }
};

struct CurtainColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

struct PrivacyCurtainGeometry {
    static constexpr CurtainColor kBackground{0.02, 0.03, 0.04, 1.0};
    static constexpr CurtainColor kTopBand{0.04, 0.18, 0.32, 1.0};
    static constexpr CurtainColor kBottomBand{0.0, 0.36, 0.30, 1.0};
    static constexpr CurtainColor kStripe{0.16, 0.72, 0.64, 0.85};
    static constexpr CurtainColor kSquare{0.92, 0.96, 1.0, 1.0};
    static constexpr double kCornerRadius = 14;
    static constexpr double kRedrawInterval = 0.067;  // seconds
    static constexpr const char* kTitle = "Zorv Privacy Curtain";

    double width = 0;
    double height = 0;
    CurtainRect topBand;
    CurtainRect bottomBand;
    CurtainRect stripe;
    CurtainRect square;
    double titleFontSize = 0;
    double subtitleFontSize = 0;
    CurtainRect titleRect;
    CurtainRect subtitleRect;

    static PrivacyCurtainGeometry compute(double width, double height, double elapsedSeconds);
    static std::string subtitle(std::uint32_t displayID) { return "Virtual display " + std::to_string(displayID); }
};

}  // namespace zorv
