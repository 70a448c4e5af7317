#include "ZorvShared/Viewers/RFBViewerGeometry.hpp"

#include <algorithm>
#include <cstring>

namespace zorv {

const char* rawValue(RFBDisplayMode mode) {
    return mode == RFBDisplayMode::fill ? "fill" : "fit";
}

std::optional<RFBDisplayMode> rfbDisplayModeFromRaw(const char* raw) {
    if (!raw) return std::nullopt;
    if (std::strcmp(raw, "fit") == 0) return RFBDisplayMode::fit;
    if (std::strcmp(raw, "fill") == 0) return RFBDisplayMode::fill;
    return std::nullopt;
}

RFBRect RFBViewerGeometry::contentRect(RFBSize c, RFBSize f, RFBDisplayMode mode) {
    if (!(c.width > 0) || !(c.height > 0) || !(f.width > 0) || !(f.height > 0))
        return {0, 0, c.width, c.height};
    const double sx = c.width / f.width, sy = c.height / f.height;
    const double s = mode == RFBDisplayMode::fit ? std::min(sx, sy) : std::max(sx, sy);
    const double w = f.width * s, h = f.height * s;
    return {(c.width - w) / 2, (c.height - h) / 2, w, h};
}

RFBRect RFBViewerGeometry::zoomedRect(RFBRect r, RFBSize c, double z, RFBPoint t) {
    return {r.x * z + (c.width / 2) * (1 - z) + t.x, r.y * z + (c.height / 2) * (1 - z) + t.y, r.width * z,
            r.height * z};
}

RFBPoint RFBViewerGeometry::viewPoint(RFBPoint n, RFBRect r, RFBSize c, double z, RFBPoint t) {
    const double bx = r.x + r.width * n.x, by = r.y + r.height * n.y;
    return {z * bx + (1 - z) * (c.width / 2) + t.x, z * by + (1 - z) * (c.height / 2) + t.y};
}

std::optional<RFBPoint> RFBViewerGeometry::normalizedPoint(RFBPoint p, RFBRect r, RFBSize c, double z,
                                                           RFBPoint t) {
    if (!(r.width > 0) || !(r.height > 0) || !(z > 0)) return std::nullopt;
    const double nx = ((p.x - (1 - z) * (c.width / 2) - t.x) / z - r.x) / r.width;
    const double ny = ((p.y - (1 - z) * (c.height / 2) - t.y) / z - r.y) / r.height;
    return RFBPoint{std::clamp(nx, 0.0, 1.0), std::clamp(ny, 0.0, 1.0)};
}

RFBViewerGeometry::Zoom RFBViewerGeometry::zoomApplyingPinch(double delta, RFBPoint anchor, RFBSize c,
                                                             double z, RFBPoint t, double minZoom,
                                                             double maxZoom) {
    if (!(z > 0)) return {minZoom, {0, 0}};
    double s = delta * z;
    if (s <= minZoom) s = minZoom;
    if (maxZoom < s) s = maxZoom;
    const RFBPoint a{anchor.x - c.width / 2, anchor.y - c.height / 2};
    return {s, {a.x - (s / z) * (a.x - t.x), a.y - (s / z) * (a.y - t.y)}};
}

RFBPoint RFBViewerGeometry::clampedTranslation(RFBPoint t, RFBSize c, double z, double overpanFraction) {
    const double e = z - 1;
    const double over = e > 0 ? overpanFraction : 0;
    const double grow = e >= 0 ? e : 0;
    const double lx = c.width * (over + grow / 2), ly = c.height * (over + grow / 2);
    return {std::clamp(t.x, -lx, lx), std::clamp(t.y, -ly, ly)};
}

std::optional<RFBRect> RFBViewerGeometry::cursorFrame(RFBPoint n, RFBSize cursorSize, RFBPoint hotspot,
                                                      RFBSize f, RFBRect r, RFBSize c, double z, RFBPoint t) {
    if (!(f.width > 0) || !(f.height > 0) || !(cursorSize.width > 0) || !(cursorSize.height > 0) ||
        !(r.width > 0) || !(r.height > 0))
        return std::nullopt;
    const double k = r.width / f.width;
    const RFBPoint p = viewPoint(n, r, c, z, t);
    return RFBRect{p.x - hotspot.x * k, p.y - hotspot.y * k, cursorSize.width * k, cursorSize.height * k};
}

}  // namespace zorv
