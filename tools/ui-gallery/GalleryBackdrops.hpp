#pragma once
// Backgrounds the gallery's sheets draw on: a plain token colour, and a stand-in for a remote picture
// under the session overlays.

#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

class TokenCanvas : public QWidget {
public:
    explicit TokenCanvas(ZorvColorToken token, QWidget* parent = nullptr) : QWidget(parent), token_(token) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), tokenColor(token_, this)); }

private:
    ZorvColorToken token_;
};

class FakeSession : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(0x1e, 0x3a, 0x5f));
        g.setColorAt(1, QColor(0x4b, 0x2c, 0x5e));
        p.fillRect(rect(), g);
        p.fillRect(QRect(30, 30, width() / 2, height() / 3), QColor(255, 255, 255, 40));
    }
};

}  // namespace zorv
