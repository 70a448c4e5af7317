#pragma once
// The session menu: a floating round button laid over a session screen (its container). Tapped, it
// opens a dark rounded pill of rows above or below itself, whichever side has more room; rows run
// actions, switch toggles or open sub-menus with a Back row. The button can be dragged anywhere
// inside the container. The rules live in ArcMenuState; this class draws them and feeds it input.
// It owns the child widgets it adds to the container; UI thread only. Opening, closing and changing
// level run on a spring (response 0.32 s, damping 0.82). Opening: the pill and its rows fade in and
// grow from a tenth of their size out of the pill's edge nearest the button, the button turns a
// quarter while its wand gives way to the close mark, and the "Controls" hint fades away; closing
// runs the same backwards. A level change (a sub-menu, Back) leaves the pill in place and springs
// its frame to the new level's size, while the old level's rows fade and shrink towards that edge
// and the new level's rows grow out of it. With motion reduced every change shows at once.

#include <memory>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointer>

#include "ZorvShared/DesignSystem/ArcMenuModel.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvMotion.hpp"

class QVariantAnimation;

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
    // The spring of the last change; the pill's appearance (0 gone, 1 in place) is its value.
    QVariantAnimation* springAnimation() const { return spring_; }
    double appearance() const { return appear_; }
    // The button's turn towards the open look: 0 closed, 1 open (a quarter turn).
    double turn() const { return turn_; }
    // The spring of the last level change; its value is how far the new level has come in.
    QVariantAnimation* levelAnimation() const { return levelSpring_; }
    // The pill as drawn now: on its way from the old level's frame to the new one's during a level
    // change, else the open level's frame.
    ArcRect drawnPill() const;
    // The old level's rows while they leave.
    std::vector<QAbstractButton*> leavingRowButtons() const;
    ZorvMotionPreference& motion() { return motion_; }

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
    void startSpring(double appearFrom, double appearTo, bool turns);
    void springFinished();
    // Swaps the rows of the open level for the new level's, the old ones leaving as the new ones
    // come in.
    void startLevelChange();
    void finishLevelChange();

    QPointer<QWidget> container_;
    ArcMenuState state_;
    QColor tint_;
    class Backdrop;
    class Anchor;
    class Hint;
    class PopEffect;
    QPointer<QWidget> backdrop_;
    QPointer<QWidget> anchor_;
    QPointer<QWidget> hint_;
    std::vector<QPointer<QAbstractButton>> rows_;
    std::vector<QPointer<QAbstractButton>> leavingRows_;
    std::size_t shownLevels_ = 0;
    // The rows show an older state of their toggles: made anew at the next sync, without motion.
    bool rowsStale_ = false;
    bool shownExpanded_ = false;
    bool sized_ = false;
    // Motion: the rows of a closed menu stay until they have faded out.
    QVariantAnimation* spring_ = nullptr;
    QVariantAnimation* levelSpring_ = nullptr;
    double level_ = 1;
    ArcRect fromPill_{};
    ZorvMotionPreference motion_;
    double appear_ = 0;
    double turn_ = 0;
    bool springTurns_ = false;
    bool leaving_ = false;
    bool hintLeaving_ = false;
    ArcRect shownPill_{};
    bool shownUpward_ = true;
};

}  // namespace zorv
