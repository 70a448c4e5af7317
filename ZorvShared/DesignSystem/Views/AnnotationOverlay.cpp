#include "ZorvShared/DesignSystem/Views/AnnotationOverlay.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {

// The platform's named colours.
const QColor kPink(0xFF, 0x2D, 0x55);

class SwatchButton : public QAbstractButton {
public:
    SwatchButton(QColor color, AnnotationOverlay* overlay, QWidget* parent)
        : QAbstractButton(parent), color_(color), overlay_(overlay) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(color.name());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        const QRectF r(rect());
        p.drawEllipse(r);
        if (overlay_->paletteColor() == color_) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(Qt::white, 3));
            p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
        }
    }

private:
    QColor color_;
    AnnotationOverlay* overlay_;
};

class TrashButton : public QAbstractButton {
public:
    explicit TrashButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("trash"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor c = tokenColor(ZorvColorToken::accent, this, isDown() ? 0.6 : 1.0);
        p.drawPixmap(QPointF(4, 4), symbolPixmap("trash", c, 16, devicePixelRatioF()));
    }
};

// A capsule of translucent material behind the palette's controls.
class PaletteBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = appearanceOf(this) == Appearance::dark;
        const QColor fill = dark ? QColor(40, 40, 44, 200) : QColor(245, 245, 247, 200);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(QColor(128, 128, 128, 60), 1));
        p.setBrush(fill);
        p.drawPath(continuousRoundedRect(r, r.height() / 2));
    }
};

class VerticalDivider : public QWidget {
public:
    explicit VerticalDivider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 20); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), tokenColor(ZorvColorToken::stroke, this)); }
};

}  // namespace

const std::vector<QColor>& AnnotationOverlay::swatches() {
    static const std::vector<QColor> colors = {
        kPink, QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x95, 0x00), QColor(0xFF, 0xCC, 0x00), QColor(0x34, 0xC7, 0x59),
        QColor(0x00, 0x7A, 0xFF), QColor(0xAF, 0x52, 0xDE), QColor(Qt::white), QColor(Qt::black)};
    return colors;
}

std::string AnnotationOverlay::hex(const QColor& color) {
    const QColor c = color.isValid() ? color.toRgb() : QColor(Qt::white);
    return annotationColorText({c.redF(), c.greenF(), c.blueF(), c.alphaF()});
}

QColor AnnotationOverlay::colorFromHex(const std::string& text) {
    const auto rgba = annotationColorFromText(text);
    if (!rgba) return {};
    return QColor::fromRgbF(static_cast<float>(rgba->red), static_cast<float>(rgba->green),
                            static_cast<float>(rgba->blue), static_cast<float>(rgba->alpha));
}

AnnotationOverlay::AnnotationOverlay(std::function<void(const AnnotationStroke&)> onEmit, std::function<void()> onClear,
                                     QWidget* parent)
    : QWidget(parent), machine_(std::move(onEmit), std::move(onClear)) {
    setObjectName(QStringLiteral("AnnotationOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(false);
    setCursor(Qt::CrossCursor);

    palette_ = new PaletteBar(this);
    palette_->setObjectName(QStringLiteral("AnnotationOverlay.palette"));
    auto* h = new QHBoxLayout(palette_);
    h->setContentsMargins(14, 8, 14, 8);
    h->setSpacing(14);
    int index = 0;
    for (const QColor& c : swatches()) {
        auto* swatch = new SwatchButton(c, this, palette_);
        swatch->setObjectName(QStringLiteral("AnnotationOverlay.swatch.%1").arg(index++));
        connect(swatch, &QAbstractButton::clicked, this, [this, c] { setPaletteColor(c); });
        h->addWidget(swatch);
    }
    h->addWidget(new VerticalDivider(palette_));
    slider_ = new QSlider(Qt::Horizontal, palette_);
    slider_->setObjectName(QStringLiteral("AnnotationOverlay.width"));
    slider_->setRange(100, 2000);  // hundredths: close to a continuous slider
    slider_->setValue(static_cast<int>(width_ * 100));
    slider_->setFixedWidth(120);
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { width_ = v / 100.0; });
    h->addWidget(slider_);
    auto* trash = new TrashButton(palette_);
    trash->setObjectName(QStringLiteral("AnnotationOverlay.clear"));
    connect(trash, &QAbstractButton::clicked, this, [this] {
        machine_.clear();
        update();
    });
    h->addWidget(trash);
    palette_->adjustSize();
    placePalette();
}

void AnnotationOverlay::setPaletteColor(const QColor& color) {
    color_ = color;
    colorIsAppearanceDefault_ = false;
    palette_->update();
    for (QWidget* w : palette_->findChildren<QWidget*>()) w->update();
}

void AnnotationOverlay::setLineWidth(double width) {
    width_ = std::clamp(width, 1.0, 20.0);
    slider_->setValue(static_cast<int>(width_ * 100 + 0.5));
}

void AnnotationOverlay::placePalette() {
    palette_->adjustSize();
    palette_->move((QWidget::width() - palette_->width()) / 2, QWidget::height() - 12 - palette_->height());
}

void AnnotationOverlay::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placePalette();
}

void AnnotationOverlay::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    mouseMoveEvent(e);
}

void AnnotationOverlay::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton)) return;
    // Until a swatch is chosen the palette colour is the contrast-safe accent of the appearance.
    const QColor current =
        colorIsAppearanceDefault_ ? resolveColor(ZorvColors::contrastSafeAccentColor(), this) : color_;
    machine_.change(e->position().x(), e->position().y(), hex(current), width_);
    update();
}

void AnnotationOverlay::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    machine_.end();
    update();
}

void AnnotationOverlay::drawStroke(QPainter& p, const AnnotationStroke& stroke) const {
    if (stroke.points.empty()) return;
    QPainterPath path(QPointF(stroke.points.front().x, stroke.points.front().y));
    for (std::size_t i = 1; i < stroke.points.size(); ++i) path.lineTo(stroke.points[i].x, stroke.points[i].y);
    QColor c = colorFromHex(stroke.color);
    if (!c.isValid()) c = kPink;
    QPen pen(c, stroke.widthPx, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (stroke.points.size() == 1) p.drawPoint(QPointF(stroke.points[0].x, stroke.points[0].y));
    else p.drawPath(path);
}

void AnnotationOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& s : machine_.strokes()) drawStroke(p, s);
    if (machine_.current()) drawStroke(p, *machine_.current());
}

}  // namespace zorv
