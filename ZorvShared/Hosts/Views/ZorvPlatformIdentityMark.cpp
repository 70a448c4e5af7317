#include "ZorvShared/Hosts/Views/ZorvPlatformIdentityMark.hpp"

#include <cmath>

#include <QPainter>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

ZorvPlatformIdentityMark::ZorvPlatformIdentityMark(ZorvPlatformIdentityKind kind, double size, AppearanceColor color,
                                                   double opacity, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(size), color_(color), opacity_(opacity) {
    setObjectName(QStringLiteral("ZorvPlatformIdentityMark"));
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setAccessibleName(toQString(platformAccessibilityLabel(kind)));
}

ZorvPlatformIdentityMark::ZorvPlatformIdentityMark(DeviceKind deviceKind, double size, AppearanceColor color,
                                                   double opacity, QWidget* parent)
    : ZorvPlatformIdentityMark(platformIdentityKind(deviceKind), size, color, opacity, parent) {
    setAccessibleName(toQString(platformAccessibilityLabel(deviceKind)));
}

ZorvPlatformIdentityMark::ZorvPlatformIdentityMark(ConnectionProfile::Kind connectionKind, double size,
                                                   AppearanceColor color, double opacity, QWidget* parent)
    : ZorvPlatformIdentityMark(platformIdentityKind(connectionKind), size, color, opacity, parent) {}

QColor ZorvPlatformIdentityMark::markColor() const { return resolveColor(color_, this, opacity_); }

QSize ZorvPlatformIdentityMark::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

QRectF ZorvPlatformIdentityMark::logoRect() const {
    const double w = platformSymbolFactor(ZorvPlatformIdentityKind::windows) * size_;
    return {(width() - w) / 2, (height() - w) / 2, w, w};
}

QTransform ZorvPlatformIdentityMark::logoTransform() const {
    const QRectF r = logoRect();
    QTransform t;
    t.translate(r.center().x(), r.center().y());
    // A turn about the vertical axis seen in perspective, the eye one logo width in front of the
    // plane: x shrinks by the cosine and the projective term makes the far side smaller.
    const double distance = std::max(r.width(), 1.0);
    const QTransform lean(std::cos(kWindowsLogoLeanRadians), 0, -std::sin(kWindowsLogoLeanRadians) / distance, 0, 1,
                          0, 0, 0, 1);
    t = lean * t;
    t.translate(-r.center().x(), -r.center().y());
    return t;
}

void ZorvPlatformIdentityMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = markColor();
    if (const auto symbol = platformSymbolName(kind_)) {
        const int px = std::max(1, static_cast<int>(std::lround(platformSymbolFactor(kind_) * size_)));
        const QPixmap pm = symbolPixmap(*symbol, c, px, devicePixelRatioF());
        p.drawPixmap(QPointF((width() - px) / 2.0, (height() - px) / 2.0), pm);
        return;
    }
    const QRectF r = logoRect();
    const WindowsLogoGeometry g = WindowsLogoGeometry::forWidth(r.width());
    p.setTransform(logoTransform());
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            const QRectF pane(r.left() + col * (g.pane + g.gap), r.top() + row * (g.pane + g.gap), g.pane, g.pane);
            p.drawPath(continuousRoundedRect(pane, g.cornerRadius));
        }
    }
}

}  // namespace zorv
