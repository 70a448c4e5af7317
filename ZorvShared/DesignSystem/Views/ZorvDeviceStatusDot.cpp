#include "ZorvShared/DesignSystem/Views/ZorvDeviceStatusDot.hpp"

#include <cmath>

#include <QPainter>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

ZorvDeviceStatusDot::ZorvDeviceStatusDot(bool online, double diameter, AppearanceColor haloColor, QWidget* parent)
    : QWidget(parent), online_(online), halo_(haloColor) {
    setObjectName(QStringLiteral("ZorvDeviceStatusDot"));
    const int d = static_cast<int>(std::ceil(diameter));
    setFixedSize(d, d);
}

void ZorvDeviceStatusDot::setOnline(bool online) {
    online_ = online;
    update();
}

void ZorvDeviceStatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(tokenColor(online_ ? ZorvColorToken::success : ZorvColorToken::danger, this));
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(resolveColor(halo_, this), 2.0));
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
}

}  // namespace zorv
