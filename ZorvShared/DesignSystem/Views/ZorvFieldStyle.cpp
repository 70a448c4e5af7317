#include "ZorvShared/DesignSystem/Views/ZorvFieldStyle.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

namespace {
constexpr double kFieldRadius = 6;
constexpr double kBorderOpacity = 0.55;
// Beyond the platform style's own margin, so text and placeholder clear the corner's curve.
constexpr int kTextInset = 4;

bool ownField(const QWidget* widget) {
    return !(widget && widget->parentWidget() &&
             qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()));
}

QColor blend(const QColor& top, double opacity, const QColor& bottom) {
    return QColor::fromRgbF(static_cast<float>(top.redF() * opacity + bottom.redF() * (1 - opacity)),
                            static_cast<float>(top.greenF() * opacity + bottom.greenF() * (1 - opacity)),
                            static_cast<float>(top.blueF() * opacity + bottom.blueF() * (1 - opacity)));
}
}  // namespace

QColor fieldBorderColor(const QWidget* widget) {
    return blend(tokenColor(ZorvColorToken::textSecondary, widget), kBorderOpacity,
                 tokenColor(ZorvColorToken::surface, widget));
}

void ZorvFieldStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (element != PE_PanelLineEdit && element != PE_FrameLineEdit) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // A field inside another control (a spin box) keeps the control's look.
    if (!ownField(widget)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    const bool framed = element == PE_FrameLineEdit || (frame && frame->lineWidth > 0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_PanelLineEdit) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(option->palette.brush(QPalette::Base));
        painter->drawRoundedRect(r, kFieldRadius, kFieldRadius);
    }
    if (framed) {
        const bool focused = option->state & State_HasFocus;
        painter->setPen(
            QPen(focused ? tokenColor(ZorvColorToken::accent, widget) : fieldBorderColor(widget), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r, kFieldRadius, kFieldRadius);
    }
    painter->restore();
}

QRect ZorvFieldStyle::subElementRect(SubElement element, const QStyleOption* option,
                                     const QWidget* widget) const {
    QRect r = QProxyStyle::subElementRect(element, option, widget);
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (element == SE_LineEditContents && ownField(widget) && frame && frame->lineWidth > 0 &&
        r.width() > 4 * kTextInset)
        r.adjust(kTextInset, 0, -kTextInset, 0);
    return r;
}

void installZorvFieldStyle(QApplication& app) {
    if (dynamic_cast<ZorvFieldStyle*>(QApplication::style())) return;
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    app.setStyle(new ZorvFieldStyle(base));
}

}  // namespace zorv
