#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

namespace {
// The busy arc: as small as the platform's small progress indicator, a label's word space from the
// label.
constexpr int kBusyArcSize = 14;
constexpr int kBusyArcGap = static_cast<int>(ZorvSpacing::xs);
// The keyboard focus ring: this far inside the fill's edge, so a band of the fill stands around it
// and the ring reads as a mark of its own; the label keeps 16 points from the edge.
constexpr double kFocusRingInset = 3;
}  // namespace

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
    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        spinAngle_ = v.toDouble();
        update();
    });
}

void ZorvPrimaryButton::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    // The arc tells that work is under way, so it turns even when motion is reduced; it stops with
    // the work.
    if (busy_)
        spin_->start();
    else
        spin_->stop();
    updateGeometry();
    update();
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
    const int arc = busy_ ? kBusyArcSize + kBusyArcGap : 0;
    return {arc + fm.horizontalAdvance(text()) + 2 * static_cast<int>(ZorvSpacing::md) + 1,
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
    if (showsKeyboardFocus(this)) {
        // On the pixel grid: half a pixel in from whole pixels.
        const double in = kFocusRingInset + 0.5;
        paintFocusRing(
            p, continuousRoundedRect(QRectF(rect()).adjusted(in, in, -in, -in), ZorvRadius::md - in), text);
    }
    p.setPen(text);
    p.setFont(font());
    const QFontMetrics fm(font());
    const int arc = busy_ ? kBusyArcSize + kBusyArcGap : 0;
    const int room = width() - 2 * static_cast<int>(ZorvSpacing::md) + 1 - arc;
    const QString label = fm.elidedText(this->text(), Qt::ElideRight, room);
    if (!busy_) {
        p.drawText(rect(), Qt::AlignCenter, label);
        return;
    }
    // Arc and label are centred together, the arc first.
    const int labelWidth = fm.horizontalAdvance(label);
    const double left = (width() - arc - labelWidth) / 2.0;
    QPen pen(text, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF arcRect(left + 1, (height() - kBusyArcSize) / 2.0 + 1, kBusyArcSize - 2, kBusyArcSize - 2);
    // Three quarters of a circle, turning clockwise; Qt counts angles anticlockwise in 1/16 degree.
    p.drawArc(arcRect, static_cast<int>(-spinAngle_ * 16), 270 * 16);
    p.setPen(text);
    p.drawText(QRectF(left + arc, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

}  // namespace zorv
