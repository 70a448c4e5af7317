#pragma once
// The keyboard focus ring's two rules beside its drawing (ZorvAppearance's showsKeyboardFocus and
// paintFocusRing): when it shows, and where its line lies.
//
// Once the keyboard has moved the focus in a window, Qt marks it as moved by the keyboard for good,
// so a tab or a switch clicked later would wear the ring as if Tab had reached it. The cue, an event
// filter on the application, takes the mark away at a mouse press in a window until the keyboard
// moves the focus again (Tab, Backtab, the arrow keys between the buttons of one choice, a
// shortcut). Installed once per application, as its child; UI thread only.
//
// A 1-point line stroked along a rectangle's edge lies across two rows of pixels at half strength
// each, faint where a ring must stand out; focusRingRect gives the rectangle to stroke so that the
// line covers whole device pixels just inside the given outside edge.

#include <cmath>

#include <QApplication>
#include <QFocusEvent>
#include <QRectF>
#include <QWidget>

namespace zorv {

class ZorvKeyboardFocusCue : public QObject {
public:
    static void install(QApplication& app) {
        if (app.findChild<QObject*>(name(), Qt::FindDirectChildrenOnly)) return;
        auto* cue = new ZorvKeyboardFocusCue(&app);
        cue->setObjectName(name());
        app.installEventFilter(cue);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick: {
                QWidget* window = widget->window();
                if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
                    window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                    if (QWidget* focus = window->focusWidget()) focus->update();
                }
                break;
            }
            case QEvent::FocusIn: {
                // Tab marks the window through Qt itself; the arrow keys between the buttons of one
                // choice move the focus for the same reasons and mark it as well.
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                    reason == Qt::ShortcutFocusReason)
                    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    using QObject::QObject;
    static QString name() { return QStringLiteral("zorv.keyboardFocusCue"); }
};

// The rectangle to stroke a 1-point focus ring along so that its line covers whole device pixels
// just inside `outside`.
inline QRectF focusRingRect(const QRectF& outside, double devicePixelRatio) {
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const auto snap = [dpr](double v) { return std::round(v * dpr) / dpr; };
    const QRectF grid(QPointF(snap(outside.left()), snap(outside.top())),
                      QPointF(snap(outside.right()), snap(outside.bottom())));
    return grid.adjusted(0.5, 0.5, -0.5, -0.5);
}

}  // namespace zorv
