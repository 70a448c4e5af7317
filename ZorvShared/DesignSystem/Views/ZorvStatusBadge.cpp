#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"

#include <QFontMetrics>
#include <QPainter>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {
constexpr int kIconSize = 10;  // the small symbol scale next to caption-2 text
constexpr int kIconGap = 4;
}  // namespace

ZorvStatusBadge::ZorvStatusBadge(const QString& label, ZorvStatusTone tone,
                                 std::optional<SymbolName> systemImage,
                                 std::optional<QString> accessibilityText, QWidget* parent)
    : QWidget(parent), tone_(tone) {
    setObjectName(QStringLiteral("ZorvStatusBadge"));
    setFont(toQFont(ZorvTypography::badge));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setContent(label, tone, systemImage, std::move(accessibilityText));
}

void ZorvStatusBadge::setContent(const QString& label, ZorvStatusTone tone,
                                 std::optional<SymbolName> systemImage,
                                 std::optional<QString> accessibilityText) {
    label_ = label;
    tone_ = tone;
    systemImage_ = systemImage;
    setAccessibleName(accessibilityText ? *accessibilityText : label_);
    updateGeometry();
    update();
}

SymbolName ZorvStatusBadge::symbolName() const {
    return systemImage_ ? *systemImage_ : systemImage(tone_);
}

QSize ZorvStatusBadge::sizeHint() const {
    const QFontMetrics fm(font());
    // One spare pixel keeps rounding in the text layout from eliding a label that fits.
    const int w = static_cast<int>(ZorvSpacing::xs) * 2 + kIconSize + kIconGap + fm.horizontalAdvance(label_) + 1;
    return {w, std::max(24, fm.height())};
}

QSize ZorvStatusBadge::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {static_cast<int>(ZorvSpacing::xs) * 2 + kIconSize + kIconGap + fm.horizontalAdvance(QStringLiteral("…")),
            std::max(24, fm.height())};
}

void ZorvStatusBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = toneColor(tone_, this);
    paintCard(p, QRectF(rect()), ZorvRadius::sm, toneColor(tone_, this, 0.12), toneColor(tone_, this, 0.28));

    const QFontMetrics fm(font());
    const int pad = static_cast<int>(ZorvSpacing::xs);
    const int textRoom = std::max(0, width() - 2 * pad - kIconSize - kIconGap + 1);
    const QString shown = fm.elidedText(label_, Qt::ElideRight, textRoom);
    const int contentWidth = kIconSize + kIconGap + fm.horizontalAdvance(shown);
    const int x = std::max(pad, (width() - contentWidth) / 2);
    p.drawPixmap(QPointF(x, (height() - kIconSize) / 2.0), symbolPixmap(symbolName(), tint, kIconSize, devicePixelRatioF()));
    p.setPen(tint);
    p.setFont(font());
    p.drawText(QRect(x + kIconSize + kIconGap, 0, textRoom, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace zorv
