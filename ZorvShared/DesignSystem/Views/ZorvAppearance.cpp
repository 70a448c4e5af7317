#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QVariant>

#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {
constexpr const char* kAppearanceProperty = "zorvAppearance";
}

Appearance appearanceOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kAppearanceProperty);
        if (v.isValid()) return bestMatchAppearance(v.toString().toStdString());
    }
    if (widget && widget->palette().color(QPalette::Window).lightness() < 128) return Appearance::dark;
    return Appearance::light;
}

QPalette tokenPalette(Appearance appearance, QPalette base) {
    const auto c = [&](ZorvColorToken t, double opacity = 1.0) {
        return toQColor(color(t).resolve(appearance), opacity);
    };
    QPalette& p = base;
    p.setColor(QPalette::Window, c(ZorvColorToken::canvas));
    p.setColor(QPalette::WindowText, c(ZorvColorToken::textPrimary));
    p.setColor(QPalette::Base, c(ZorvColorToken::surface));
    p.setColor(QPalette::AlternateBase, c(ZorvColorToken::elevated));
    p.setColor(QPalette::Text, c(ZorvColorToken::textPrimary));
    p.setColor(QPalette::PlaceholderText, c(ZorvColorToken::textSecondary, 0.8));
    p.setColor(QPalette::Button, c(ZorvColorToken::elevated));
    p.setColor(QPalette::ButtonText, c(ZorvColorToken::textPrimary));
    p.setColor(QPalette::Highlight, c(ZorvColorToken::accent));
    p.setColor(QPalette::HighlightedText, QColor(Qt::white));
    p.setColor(QPalette::Mid, c(ZorvColorToken::stroke));
    p.setColor(QPalette::Dark, c(ZorvColorToken::stroke));
    p.setColor(QPalette::Light, c(ZorvColorToken::elevated));
    p.setColor(QPalette::Midlight, c(ZorvColorToken::stroke));
    p.setColor(QPalette::ToolTipBase, c(ZorvColorToken::elevated));
    p.setColor(QPalette::ToolTipText, c(ZorvColorToken::textPrimary));
    return p;
}

void applyAppearance(QWidget* root, Appearance appearance) {
    root->setProperty(kAppearanceProperty, appearance == Appearance::dark ? "dark" : "light");
    root->setPalette(tokenPalette(appearance, root->palette()));
    root->update();
    for (QWidget* child : root->findChildren<QWidget*>()) child->update();
}

QColor toQColor(const RGBColor& rgb, double opacity) {
    return QColor::fromRgbF(static_cast<float>(rgb.red), static_cast<float>(rgb.green), static_cast<float>(rgb.blue),
                            static_cast<float>(opacity));
}

QColor resolveColor(const AppearanceColor& c, const QWidget* widget, double opacity) {
    return toQColor(c.resolve(appearanceOf(widget)), opacity);
}

QColor tokenColor(ZorvColorToken t, const QWidget* widget, double opacity) {
    return resolveColor(color(t), widget, opacity);
}

QColor toneColor(ZorvStatusTone tone, const QWidget* widget, double opacity) {
    return tokenColor(token(tone), widget, opacity);
}

QFont systemFont(double pixelSize, FontWeight weight) {
    QFont f;
    f.setPixelSize(static_cast<int>(pixelSize + 0.5));
    switch (weight) {
    case FontWeight::regular: f.setWeight(QFont::Normal); break;
    case FontWeight::medium: f.setWeight(QFont::Medium); break;
    case FontWeight::semibold: f.setWeight(QFont::DemiBold); break;
    case FontWeight::bold: f.setWeight(QFont::Bold); break;
    }
    return f;
}

QFont toQFont(const FontSpec& font) {
    // The system font's digits are already of one width (tabular), which is what monospaced digits
    // ask for; a fixed-width family would widen every letter too.
    return systemFont(pointSize(font.style), effectiveWeight(font));
}

QPainterPath continuousRoundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    // The straight edge starts blending into the corner about 1.28 radii from it, which gives the
    // corner a gradual change of curvature instead of a circular arc.
    const double a = std::min({radius * 1.28, r.width() / 2, r.height() / 2});
    const double k = 0.45 * a;
    if (a <= 0) {
        path.addRect(r);
        return path;
    }
    const double x0 = r.left(), y0 = r.top(), x1 = r.right(), y1 = r.bottom();
    path.moveTo(x0 + a, y0);
    path.lineTo(x1 - a, y0);
    path.cubicTo(x1 - k, y0, x1, y0 + k, x1, y0 + a);
    path.lineTo(x1, y1 - a);
    path.cubicTo(x1, y1 - k, x1 - k, y1, x1 - a, y1);
    path.lineTo(x0 + a, y1);
    path.cubicTo(x0 + k, y1, x0, y1 - k, x0, y1 - a);
    path.lineTo(x0, y0 + a);
    path.cubicTo(x0, y0 + k, x0 + k, y0, x0 + a, y0);
    path.closeSubpath();
    return path;
}

void paintCard(QPainter& p, const QRectF& rect, double radius, const QColor& fill, const QColor& stroke, bool dashed) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(continuousRoundedRect(rect, radius), fill);
    // Inside the edge: inset by half the line width.
    QPen pen(stroke, 1.0);
    if (dashed) {
        pen.setDashPattern({5.0, 4.0});
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    p.restore();
}

bool showsKeyboardFocus(const QWidget* widget) {
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& p, const QWidget* widget, const QPainterPath& outline) {
    paintFocusRing(p, outline, tokenColor(ZorvColorToken::accent, widget));
}

void paintFocusRing(QPainter& p, const QPainterPath& outline, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.restore();
}

ZorvLabel::ZorvLabel(const QString& text, const FontSpec& font, AppearanceColor color, QWidget* parent,
                     double opacity)
    : QLabel(parent), color_(color), opacity_(opacity) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(toQFont(font));
}

void ZorvLabel::setColor(AppearanceColor color, double opacity) {
    color_ = color;
    opacity_ = opacity;
    fixed_.reset();
    update();
}

void ZorvLabel::setFixedColor(const QColor& color) {
    fixed_ = color;
    update();
}

void ZorvLabel::paintEvent(QPaintEvent* event) {
    const QColor wanted = fixed_ ? *fixed_ : resolveColor(color_, this, opacity_);
    if (palette().color(QPalette::WindowText) != wanted) {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, wanted);
        p.setColor(QPalette::Text, wanted);
        setPalette(p);
    }
    QLabel::paintEvent(event);
}

ZorvSymbolView::ZorvSymbolView(SymbolName symbol, int symbolSize, AppearanceColor color, QWidget* parent,
                               double opacity)
    : QWidget(parent), symbol_(symbol), size_(symbolSize), color_(color), opacity_(opacity) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void ZorvSymbolView::setSymbol(SymbolName symbol) {
    symbol_ = symbol;
    update();
}

void ZorvSymbolView::setColor(AppearanceColor color, double opacity) {
    color_ = color;
    opacity_ = opacity;
    fixed_.reset();
    update();
}

void ZorvSymbolView::setFixedColor(const QColor& color) {
    fixed_ = color;
    update();
}

QSize ZorvSymbolView::sizeHint() const { return {size_, size_}; }

void ZorvSymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor c = fixed_ ? *fixed_ : resolveColor(color_, this, opacity_);
    const QPixmap pm = symbolPixmap(symbol_, c, size_, devicePixelRatioF());
    const QPointF origin((width() - size_) / 2.0, (height() - size_) / 2.0);
    p.drawPixmap(origin, pm);
}

void pointingHandCursor(QWidget* widget) { widget->setCursor(Qt::PointingHandCursor); }

}  // namespace zorv
