#pragma once
// The session menu: a floating round button laid over a session screen (its container). Tapped, it
// opens a dark rounded pill of rows above or below itself, whichever side has more room; rows run
// actions, switch toggles or open sub-menus with a Back row. The button can be dragged anywhere
// inside the container. The rules live in ArcMenuState; this class draws them and feeds it input.
// It owns the child widgets it adds to the container; UI thread only.

#include <memory>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointer>

#include "ZorvShared/DesignSystem/ArcMenuModel.hpp"

class QWidget;
class QAbstractButton;

namespace zorv {

class ArcMenu : public QObject {
public:
    ArcMenu(QWidget* container, std::vector<ArcMenuItem> items, QColor tint);
    ~ArcMenu() override;

    const ArcMenuState& state() const { return state_; }
    void setItems(std::vector<ArcMenuItem> items);
    // The widgets, for tests and for the embedding screen: the button ("arc-menu.anchor"), the
    // "Controls" hint and the open pill's layer.
    QWidget* anchorButton() const;
    QWidget* hint() const;
    QWidget* backdrop() const;
    // Row buttons of the open level, nearest the button first (the Back row last when present).
    std::vector<QAbstractButton*> rowButtons() const;

    // Input, as the widgets deliver it (also used by tests to drive the menu).
    void tapAnchor();
    void tapOutside();
    void tapRow(std::size_t index);
    void tapBack();
    void drag(QPointF translation);
    void endDrag();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ArcSize containerSize() const;
    void sync();
    void rebuildRows();

    QPointer<QWidget> container_;
    ArcMenuState state_;
    QColor tint_;
    class Backdrop;
    class Anchor;
    class Hint;
    QPointer<QWidget> backdrop_;
    QPointer<QWidget> anchor_;
    QPointer<QWidget> hint_;
    std::vector<QPointer<QAbstractButton>> rows_;
    std::size_t shownLevels_ = 0;
    bool shownExpanded_ = false;
    bool sized_ = false;
};

}  // namespace zorv
