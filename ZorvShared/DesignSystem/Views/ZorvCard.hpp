#pragma once
// The card every toolkit panel and row is drawn on: a fill and a 1-point border inside the edge of an
// 8-point rounded rectangle with continuous corners, both appearance-following.

#include <QWidget>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

class ZorvCard : public QWidget {
public:
    struct Style {
        AppearanceColor fill;
        double fillOpacity = 1.0;
        AppearanceColor stroke;
        double strokeOpacity = 1.0;
        bool dashed = false;
    };
    explicit ZorvCard(Style style, QWidget* parent = nullptr);
    void setCardStyle(Style style);
    const Style& cardStyle() const { return style_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
};

// The surface card with a solid (or dashed) stroke border.
ZorvCard::Style surfaceCardStyle(bool dashed = false);
// A card tinted by a tone: fill and border in the tone's colour at the given opacities.
ZorvCard::Style toneCardStyle(ZorvStatusTone tone, double fillOpacity, double strokeOpacity);

}  // namespace zorv
