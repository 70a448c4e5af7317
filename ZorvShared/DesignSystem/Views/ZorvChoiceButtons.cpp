#include "ZorvShared/DesignSystem/Views/ZorvChoiceButtons.hpp"

#include <QAbstractButton>
#include <QButtonGroup>

namespace zorv {

ZorvChoiceButtons::ZorvChoiceButtons(std::function<void(int)> onChosen, QObject* parent)
    : QObject(parent), group_(new QButtonGroup(this)), onChosen_(std::move(onChosen)) {
    group_->setExclusive(true);
}

void ZorvChoiceButtons::add(QAbstractButton* button) {
    const int index = static_cast<int>(group_->buttons().size());
    button->setCheckable(true);
    group_->addButton(button, index);
    // Whatever checks the button (the group has already unchecked the others), unless the owner is
    // showing its own selection.
    connect(button, &QAbstractButton::toggled, this, [this, index](bool checked) {
        if (checked && !showing_ && onChosen_) onChosen_(index);
    });
}

void ZorvChoiceButtons::show(int index) {
    showing_ = true;
    if (QAbstractButton* chosen = group_->button(index)) {
        chosen->setChecked(true);
    } else if (QAbstractButton* checked = group_->checkedButton()) {
        // The group keeps its checked button checked: let it go for the moment it takes.
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
    showing_ = false;
}

int ZorvChoiceButtons::shown() const {
    return group_->checkedId();
}

QList<QAbstractButton*> ZorvChoiceButtons::buttons() const {
    return group_->buttons();
}

}  // namespace zorv
