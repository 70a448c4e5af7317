#include "ZorvShared/DesignSystem/Views/ZorvCard.hpp"

#include <QPainter>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

ZorvCard::ZorvCard(Style style, QWidget* parent) : QWidget(parent), style_(style) {}

void ZorvCard::setCardStyle(Style style) {
    style_ = style;
    update();
}

void ZorvCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCard(p, QRectF(rect()), ZorvRadius::md, resolveColor(style_.fill, this, style_.fillOpacity),
              resolveColor(style_.stroke, this, style_.strokeOpacity), style_.dashed);
}

ZorvCard::Style surfaceCardStyle(bool dashed) {
    return {color(ZorvColorToken::surface), 1.0, color(ZorvColorToken::stroke), 1.0, dashed};
}

ZorvCard::Style toneCardStyle(ZorvStatusTone tone, double fillOpacity, double strokeOpacity) {
    const auto c = color(token(tone));
    return {c, fillOpacity, c, strokeOpacity, false};
}

}  // namespace zorv
