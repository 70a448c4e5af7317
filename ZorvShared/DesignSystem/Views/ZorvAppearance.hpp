#pragma once
// Turning the design tokens into Qt: the appearance a widget is drawn in (resolved at paint time from
// the nearest ancestor that sets one, else from the palette), colours, fonts, the card shapes, the
// keyboard focus ring and two small building blocks every view uses: a text label whose colour
// follows the appearance and an appearance-tinted symbol. All of it runs on the UI thread.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>

class QPainter;

#include <optional>
#include <string_view>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

// The appearance `widget` is drawn in: the "zorvAppearance" property of it or its nearest ancestor
// that has one ("light", "dark"; other names resolve by best match), else dark when the palette's
// window colour is dark.
Appearance appearanceOf(const QWidget* widget);
// Sets the appearance of a widget tree: the property, a palette from the tokens for the standard
// controls inside, and a repaint.
void applyAppearance(QWidget* root, Appearance appearance);
// `base` with its colour roles taken from the tokens of `appearance`.
QPalette tokenPalette(Appearance appearance, QPalette base);

QColor toQColor(const RGBColor& rgb, double opacity = 1.0);
QColor resolveColor(const AppearanceColor& color, const QWidget* widget, double opacity = 1.0);
QColor tokenColor(ZorvColorToken token, const QWidget* widget, double opacity = 1.0);
QColor toneColor(ZorvStatusTone tone, const QWidget* widget, double opacity = 1.0);

QFont toQFont(const FontSpec& font);
QFont systemFont(double pixelSize, FontWeight weight);

// A rounded rectangle with smoothly blended (continuous) corners.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// Fill `rect` and stroke its inside edge with a 1-point line, as every card of the toolkit does.
void paintCard(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& stroke,
               bool dashed = false);

// Whether `widget` shows that it has the keyboard focus: it has it, and the focus last moved in its
// window by the keyboard (Tab, a shortcut). That is when the platform style marks its own buttons,
// so a control the mouse clicked into, or that a window gave the focus as it opened, is not marked.
bool showsKeyboardFocus(const QWidget* widget);
// The toolkit's focus ring along `outline`: a 1-point line in the accent colour, as a text field's
// border turns while it has the focus. A control draws it in its own bounds, clear of its shape.
void paintFocusRing(QPainter& painter, const QWidget* widget, const QPainterPath& outline);
// The same line in `color`, for a control on which the accent does not read: one filled with the
// accent draws it inside its fill in its label's colour.
void paintFocusRing(QPainter& painter, const QPainterPath& outline, const QColor& color);

// A label whose text colour is an appearance-following colour, resolved when painted. Texts are
// always plain: nothing a caller passes is read as markup.
class ZorvLabel : public QLabel {
public:
    ZorvLabel(const QString& text, const FontSpec& font, AppearanceColor color, QWidget* parent = nullptr,
              double opacity = 1.0);
    void setColor(AppearanceColor color, double opacity = 1.0);
    // A fixed colour (the statistics overlay draws in plain white and black).
    void setFixedColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppearanceColor color_;
    double opacity_ = 1.0;
    std::optional<QColor> fixed_;
};

// A symbol drawn in an appearance-following colour, centred in its frame.
class ZorvSymbolView : public QWidget {
public:
    ZorvSymbolView(SymbolName symbol, int symbolSize, AppearanceColor color, QWidget* parent = nullptr,
                   double opacity = 1.0);
    SymbolName symbolName() const { return symbol_; }
    void setSymbol(SymbolName symbol);
    void setColor(AppearanceColor color, double opacity = 1.0);
    void setFixedColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolName symbol_;
    int size_;
    AppearanceColor color_;
    double opacity_ = 1.0;
    std::optional<QColor> fixed_;
};

// A UTF-8 string of the design vocabulary as a Qt string.
inline QString toQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Shows the pointing-hand cursor while the mouse is over a clickable widget.
void pointingHandCursor(QWidget* widget);

}  // namespace zorv
