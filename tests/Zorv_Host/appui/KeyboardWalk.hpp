#pragma once
// A walk with Tab once round a window, as someone who does not use the mouse goes through it: which
// controls take the keyboard, in which order, and how each is drawn while it has the keyboard and
// after Tab has moved on.

#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace zorv::testing {

// Who has the keyboard, for a failure's message: the widget's object name, else its name for
// assistive technology in quotes, else its class.
inline std::string describeFocus(const QWidget* w) {
    if (!w) return "nothing";
    if (!w->objectName().isEmpty()) return w->objectName().toStdString();
    if (!w->accessibleName().isEmpty()) return "\"" + w->accessibleName().toStdString() + "\"";
    return w->metaObject()->className();
}

// One stop of a walk.
struct TabStop {
    QPointer<QWidget> widget;
    std::string name;
    QImage withKeyboard;
    QImage afterwards;
    bool marked() const { return withKeyboard != afterwards; }
};

struct TabWalk {
    // In the order Tab reached them; the stop the walk started from is the last.
    std::vector<TabStop> stops;
    // Empty when Tab came back to the start; else what went wrong.
    std::string failure;

    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& stop : stops) out.insert(stop.name);
        return out;
    }
    // The stops drawn alike with and without the keyboard, one a line; empty when there are none.
    std::string unmarked() const {
        std::string out;
        for (const auto& stop : stops)
            if (!stop.marked()) out += "\n  " + stop.name;
        return out;
    }
};

// From `start`, given the focus here as a program gives it (not by the keyboard), Tab once round its
// window until the keyboard is back on `start` and Tab has left it again, at most `limit` stops.
// From the first Tab on, the keyboard has moved the focus in that window.
inline TabWalk walkTabsRound(QWidget* start, int limit = 60) {
    TabWalk walk;
    start->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(start, Qt::Key_Tab);
    QApplication::processEvents();
    for (int i = 0; i < limit; ++i) {
        TabStop stop;
        stop.widget = QApplication::focusWidget();
        if (stop.widget.isNull()) {
            walk.failure = "the keyboard went nowhere after " +
                           (walk.stops.empty() ? describeFocus(start) : walk.stops.back().name);
            return walk;
        }
        stop.name = describeFocus(stop.widget);
        stop.withKeyboard = stop.widget->grab().toImage();
        QTest::keyClick(stop.widget, Qt::Key_Tab);
        QApplication::processEvents();
        if (stop.widget.isNull()) {
            walk.failure = stop.name + " went away when Tab left it";
            return walk;
        }
        stop.afterwards = stop.widget->grab().toImage();
        const bool back = stop.widget == start;
        walk.stops.push_back(std::move(stop));
        if (back) return walk;
    }
    walk.failure = "Tab never came back to " + describeFocus(start);
    return walk;
}

}  // namespace zorv::testing
