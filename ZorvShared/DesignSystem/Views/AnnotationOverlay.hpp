#pragma once
// A transparent drawing layer over the remote picture: the user draws freehand strokes, each handed
// out while it grows through `onEmit` (one new point per emission), and clears them through the
// palette bar's trash button (`onClear`). A palette bar of nine swatches, a width slider (1...20) and
// the clear button floats 12 points above the bottom edge. Points are in this widget's coordinates.

#include <functional>

#include <QColor>
#include <QWidget>

#include "ZorvShared/DesignSystem/AnnotationStroke.hpp"

class QSlider;

namespace zorv {

class AnnotationOverlay : public QWidget {
public:
    AnnotationOverlay(std::function<void(const AnnotationStroke&)> onEmit, std::function<void()> onClear,
                      QWidget* parent = nullptr);

    const AnnotationStrokeMachine& machine() const { return machine_; }
    QColor paletteColor() const { return color_; }
    double lineWidth() const { return width_; }
    void setPaletteColor(const QColor& color);
    void setLineWidth(double width);
    QWidget* paletteBar() const { return palette_; }

    // The colour text of a colour ("#RRGGBBAA").
    static std::string hex(const QColor& color);
    // The colour of colour text, or an invalid QColor.
    static QColor colorFromHex(const std::string& text);
    // The nine swatches, in palette order.
    static const std::vector<QColor>& swatches();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePalette();
    void drawStroke(class QPainter& painter, const AnnotationStroke& stroke) const;

    AnnotationStrokeMachine machine_;
    QColor color_;
    bool colorIsAppearanceDefault_ = true;
    double width_ = 4;
    QWidget* palette_ = nullptr;
    QSlider* slider_ = nullptr;
};

}  // namespace zorv
