#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

ZorvPrimaryButton::ZorvPrimaryButton(const QString& text, bool expandsHorizontally, QWidget* parent)
    : QAbstractButton(parent), expands_(expandsHorizontally) {
    setObjectName(QStringLiteral("ZorvPrimaryButton"));
    setText(text);
    setFont(toQFont({TextStyle::body, FontWeight::semibold, false}));
    setSizePolicy(expands_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    pointingHandCursor(this);
    press_ = new QVariantAnimation(this);
    press_->setDuration(ZorvMotion::pressMs);
    press_->setEasingCurve(QEasingCurve::OutQuad);
    connect(press_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        pressed_ = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePressed(false); });
}

void ZorvPrimaryButton::animatePressed(bool down) {
    press_->stop();
    press_->setStartValue(pressed_);
    press_->setEndValue(down ? 1.0 : 0.0);
    runAnimation(*press_, motion_.reduceMotion());
}

QColor ZorvPrimaryButton::fillColor(bool isPressed) const {
    if (!isEnabled()) return resolveColor(ZorvColors::disabledFillColor(), this);
    return resolveColor(ZorvColors::contrastSafeAccentColor(), this, isPressed ? 0.88 : 1.0);
}

double ZorvPrimaryButton::drawnScale() const {
    return isEnabled() ? 1.0 - 0.02 * pressed_ : 1.0;
}

QColor ZorvPrimaryButton::drawnFill() const {
    if (!isEnabled()) return fillColor(false);
    return resolveColor(ZorvColors::contrastSafeAccentColor(), this, 1.0 - 0.12 * pressed_);
}

QSize ZorvPrimaryButton::sizeHint() const {
    const QFontMetrics fm(font());
    // One spare pixel keeps rounding in the text layout from eliding a label that fits.
    return {fm.horizontalAdvance(text()) + 2 * static_cast<int>(ZorvSpacing::md) + 1,
            std::max(static_cast<int>(ZorvControlSize::touchHeight), fm.height())};
}

QSize ZorvPrimaryButton::minimumSizeHint() const {
    return sizeHint();
}

void ZorvPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = drawnScale();
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(s, s);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.fillPath(continuousRoundedRect(QRectF(rect()), ZorvRadius::md), drawnFill());
    QColor text(Qt::white);
    text.setAlphaF(isEnabled() ? 1.0f : 0.55f);
    p.setPen(text);
    p.setFont(font());
    const int room = width() - 2 * static_cast<int>(ZorvSpacing::md) + 1;
    p.drawText(rect(), Qt::AlignCenter, QFontMetrics(font()).elidedText(this->text(), Qt::ElideRight, room));
}

}  // namespace zorv
