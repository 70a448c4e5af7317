#pragma once
// Activating one item of a choice (a tab, a segment of a picker, a sidebar row) in each way a person
// has: a click, the Space key, and each action the item's accessibility interface offers, which is
// what a screen reader's "activate" sends over AT-SPI ("Toggle" for a checkable button, "Press" for
// another). expectEachActivationSelects goes through them all and checks that the activated item is
// the one selected and shown, and no other.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QList>
#include <QTest>

namespace zorv::uitest {

enum class Activation { click, spaceKey, accessibleToggle, accessiblePress };
inline constexpr Activation kActivations[] = {Activation::click, Activation::spaceKey,
                                              Activation::accessibleToggle, Activation::accessiblePress};

inline const char* activationName(Activation how) {
    switch (how) {
        case Activation::click:
            return "click";
        case Activation::spaceKey:
            return "Space key";
        case Activation::accessibleToggle:
            return "accessibility action Toggle";
        case Activation::accessiblePress:
            return "accessibility action Press";
    }
    return "?";
}

// Activates the item that way and lets what follows run. False when the item offers no such
// accessibility action (a checkable button offers Toggle, another Press).
inline bool activateChoiceItem(QAbstractButton* item, Activation how) {
    switch (how) {
        case Activation::click:
            QTest::mouseClick(item, Qt::LeftButton);
            break;
        case Activation::spaceKey:
            QTest::keyClick(item, Qt::Key_Space);
            break;
        case Activation::accessibleToggle:
        case Activation::accessiblePress: {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
            QAccessibleActionInterface* actions = face ? face->actionInterface() : nullptr;
            const QString action = how == Activation::accessibleToggle
                                       ? QAccessibleActionInterface::toggleAction()
                                       : QAccessibleActionInterface::pressAction();
            if (!actions || !actions->actionNames().contains(action)) return false;
            actions->doAction(action);
            // A pressed button is shown down for a moment and clicks when it comes up.
            EXPECT_TRUE(QTest::qWaitFor([item] { return !item->isDown(); }, 5000));
            break;
        }
    }
    QApplication::processEvents();
    return true;
}

struct ChoiceUnderTest {
    QList<QAbstractButton*> items;
    // The item whose content the control's owner shows now (-1: none, or the owner was not told).
    std::function<int()> shownItem;
    // Whether the item is drawn and read as the selected one.
    std::function<bool(int)> looksSelected;
};

// Activates the items in turn in every way, the selected one again included (last, first, first,
// second), and after each checks that the item is the one shown and the only one selected. At least
// one accessibility action must be offered.
inline void expectEachActivationSelects(const ChoiceUnderTest& choice) {
    const int n = static_cast<int>(choice.items.size());
    ASSERT_GE(n, 2);
    const std::vector<int> order = {n - 1, 0, 0, 1};
    int accessibleActions = 0;
    for (Activation how : kActivations) {
        for (int item : order) {
            SCOPED_TRACE(std::string(activationName(how)) + " on " +
                         choice.items[item]->text().toStdString());
            if (!activateChoiceItem(choice.items[item], how)) break;
            if (how == Activation::accessibleToggle || how == Activation::accessiblePress)
                ++accessibleActions;
            EXPECT_EQ(choice.shownItem(), item);
            int selected = 0;
            for (int i = 0; i < n; ++i) selected += choice.looksSelected(i) ? 1 : 0;
            EXPECT_TRUE(choice.looksSelected(item));
            EXPECT_EQ(selected, 1);
        }
    }
    EXPECT_GT(accessibleActions, 0) << "no item offers an accessibility action";
}

}  // namespace zorv::uitest
