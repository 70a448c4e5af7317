#pragma once
// RFBViewerGeometry: where the remote picture sits in a view. Fitting (used by the canvas), and the
// zoom, pan and cursor placement that a zooming canvas needs. Pure functions in view points, with the
// y axis growing downward unless a caller says otherwise.

#include <optional>

namespace zorv {

// How the canvas fits the remote screen into the view.
enum class RFBDisplayMode { fit, fill };
const char* rawValue(RFBDisplayMode mode);
std::optional<RFBDisplayMode> rfbDisplayModeFromRaw(const char* raw);

struct RFBPoint {
    double x = 0, y = 0;
    bool operator==(const RFBPoint&) const = default;
};
struct RFBSize {
    double width = 0, height = 0;
    bool operator==(const RFBSize&) const = default;
};
struct RFBRect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    bool operator==(const RFBRect&) const = default;
};

struct RFBViewerGeometry {
    // The picture centred in the container: `fit` scales by the smaller axis ratio (letterboxed),
    // `fill` by the larger (cropped). The whole container when either size is empty.
    static RFBRect contentRect(RFBSize container, RFBSize framebuffer, RFBDisplayMode mode);
    // `r` scaled by `zoomScale` about the container's centre, then moved by `translation`.
    static RFBRect zoomedRect(RFBRect r, RFBSize container, double zoomScale, RFBPoint translation);
    static RFBPoint viewPoint(RFBPoint normalized, RFBRect contentRect, RFBSize container, double zoomScale,
                              RFBPoint translation);
    // The inverse of viewPoint, limited to the unit square; nothing for an empty picture or zoom.
    static std::optional<RFBPoint> normalizedPoint(RFBPoint viewPoint, RFBRect contentRect, RFBSize container,
                                                   double zoomScale, RFBPoint translation);
    struct Zoom {
        double scale = 1;
        RFBPoint translation;
    };
    // A pinch of `delta` about `anchor`: the content point under the anchor stays under it.
    static Zoom zoomApplyingPinch(double delta, RFBPoint anchor, RFBSize container, double zoomScale,
                                  RFBPoint translation, double minZoom, double maxZoom);
    static RFBPoint clampedTranslation(RFBPoint translation, RFBSize container, double zoomScale,
                                       double overpanFraction);
    // The cursor picture's frame with its hotspot on the normalised point, at the unzoomed size.
    static std::optional<RFBRect> cursorFrame(RFBPoint normalized, RFBSize cursorSize, RFBPoint hotspot,
                                              RFBSize framebuffer, RFBRect contentRect, RFBSize container,
                                              double zoomScale, RFBPoint translation);
};

}  // namespace zorv
