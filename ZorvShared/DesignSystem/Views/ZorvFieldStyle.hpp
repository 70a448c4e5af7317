#pragma once
// The toolkit's look for text fields, laid over the platform's widget style: a field is a rounded
// rectangle of its base colour with a 1-point border that stands out in both appearances (the
// secondary text colour at 0.55 over the field), the accent colour while it has focus. The platform
// style's own outline is a shade of the window colour, which in the dark appearance all but vanishes
// against the canvas. Everything else is drawn by the platform style.
//
// Installed once on the application (the host program, the gallery); UI thread only.

#include <QProxyStyle>

class QApplication;

namespace zorv {

class ZorvFieldStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    // The text keeps clear of the rounded border.
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
};

// The border colour of a text field drawn on `widget`.
QColor fieldBorderColor(const QWidget* widget);

// Lays the field look over the application's current style.
void installZorvFieldStyle(QApplication& app);

}  // namespace zorv
