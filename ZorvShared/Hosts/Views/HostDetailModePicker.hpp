#pragma once
// HostDetailModePicker: a small segmented control titled "Mode" that offers the App and Files modes
// of a host's detail, at most 320 points wide. The selection belongs to the caller: the picker shows
// the mode it is given (a mode it does not offer, such as edit, checks no segment) and reports the
// user's choice through onSelect, however a segment was activated (a click, the keyboard, or the
// toggle action of assistive technology); exactly the chosen segment is then checked. Drawn as one
// control: a rounded track of the surface colour with a stroke outline, the chosen segment tinted
// with the accent (as the settings window's tab selector). UI thread.

#include <functional>

#include <QWidget>

#include "ZorvShared/Hosts/HostDetailMode.hpp"

class QToolButton;

namespace zorv {

class ZorvChoiceButtons;

class HostDetailModePicker : public QWidget {
public:
    HostDetailModePicker(HostDetailMode selection, std::function<void(HostDetailMode)> onSelect,
                         QWidget* parent = nullptr);
    HostDetailMode selection() const { return selection_; }
    void setSelection(HostDetailMode mode);
    // The segments, in order.
    QList<QToolButton*> segments() const { return segments_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HostDetailMode selection_;
    std::function<void(HostDetailMode)> onSelect_;
    ZorvChoiceButtons* choice_ = nullptr;
    QList<QToolButton*> segments_;
};

}  // namespace zorv
