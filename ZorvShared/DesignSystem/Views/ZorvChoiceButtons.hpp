#pragma once
// ZorvChoiceButtons: the checkable buttons of one choice (a window's tabs, the segments of a picker)
// kept as one exclusive group, so that the button of the selection is the only one checked however
// a button is activated: a click, the keyboard, or the toggle action assistive technology sends,
// which checks a button without clicking it. The button a person checks is reported through
// `onChosen` with its index, after which the owner shows what it chose; `show` checks the button of
// the owner's selection, or none, and reports nothing. A button already checked stays checked when
// activated again.
//
// Owned by its QObject parent, the widget that holds the buttons; UI thread only.

#include <functional>

#include <QList>
#include <QObject>

class QAbstractButton;
class QButtonGroup;

namespace zorv {

class ZorvChoiceButtons : public QObject {
public:
    ZorvChoiceButtons(std::function<void(int)> onChosen, QObject* parent);
    // Adds the next button, made checkable; its index is the number of buttons added before it.
    void add(QAbstractButton* button);
    // Checks the button at `index`, or none when no button has it (a selection the choice does not
    // offer). Reports nothing.
    void show(int index);
    // The index of the checked button; -1 when none is.
    int shown() const;
    QList<QAbstractButton*> buttons() const;

private:
    QButtonGroup* group_;
    std::function<void(int)> onChosen_;
    bool showing_ = false;
};

}  // namespace zorv
