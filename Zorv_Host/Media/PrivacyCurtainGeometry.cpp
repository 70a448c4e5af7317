#include "Zorv_Host/Media/PrivacyCurtainGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace zorv {

PrivacyCurtainGeometry PrivacyCurtainGeometry::compute(double W, double H, double elapsedSeconds) {
    PrivacyCurtainGeometry g;
    g.width = W;
    g.height = H;
    const double T = std::max(72.0, 0.14 * H);
    g.topBand = {0, H - T, W, T};
    const double B = std::max(44.0, 0.08 * H);
    g.bottomBand = {0, 0, W, B};
    const double S = std::max(64.0, 0.12 * W);
    const double x = std::fmod(elapsedSeconds * 180, std::max(1.0, W + S)) - S;
    g.stripe = {x, 0, S, H};
    const double Q = std::max(72.0, 0.14 * std::min(W, H));
    const double midX = W / 2, midY = H / 2;
    g.square = {midX - Q / 2, midY - Q / 2, Q, Q};
    g.titleFontSize = std::min(52.0, std::max(24.0, W / 28));
    g.subtitleFontSize = std::min(28.0, std::max(14.0, W / 52));
    g.titleRect = {32, midY + 0.7 * Q, W - 64, 72};
    g.subtitleRect = {32, midY + 0.7 * Q - 40, W - 64, 44};
    return g;
}

}  // namespace zorv
