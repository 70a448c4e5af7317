#pragma once
// ZorvKeptFocus: the control that has the keyboard inside part of a window, remembered by who it is
// rather than by its address, so that when that part is built anew (a settings page redrawn for a
// new state, a list's rows for a refresh) the control's new self takes the keyboard, and a person
// who turned a switch with Space can press Space again or Tab on from there. Without it the keyboard
// goes with the deleted control and the next Tab starts again at the top of the window.
//
// A control is found again by its object name when that name is unique in the part, else by the
// path of names and places from its nearest uniquely named ancestor (a row of a list: "actions"
// inside "device-row.<id>"). A control that is gone hands the keyboard to the Tab stop at its place
// in the Tab order, so the keyboard stays where the person was.
//
// A value, taken and used on the UI thread around one rebuild.

#include <QByteArray>
#include <QString>

#include <vector>

class QWidget;

namespace zorv {

class ZorvKeptFocus {
public:
    // What has the keyboard under `root` (the focus widget of root's window, active or not), or
    // nothing when the keyboard is elsewhere. A null root holds nothing.
    static ZorvKeptFocus under(const QWidget* root);

    bool isEmpty() const { return !held_; }

    // Gives the keyboard to the remembered control as found under `root` (built anew, or the same
    // root with new children). Returns the control given it; null when nothing was remembered or
    // `root` has no Tab stop at all. A control that is gone hands the keyboard to `whenGone` when
    // given (where the owner keeps it safe from pressing something the person never chose), else
    // to the Tab stop at its place.
    QWidget* restore(QWidget* root, QWidget* whenGone = nullptr) const;

private:
    struct Step {
        QByteArray className;
        QString name;
        // Among the parent's child widgets of the same class and name.
        int ordinal = 0;
    };

    bool held_ = false;
    // The nearest uniquely named ancestor (or the control itself); empty: the path starts at root.
    QString anchor_;
    std::vector<Step> path_;
    // The control's place among root's Tab stops; -1 when it is not one (a label clicked into).
    int tabIndex_ = -1;
};

}  // namespace zorv
