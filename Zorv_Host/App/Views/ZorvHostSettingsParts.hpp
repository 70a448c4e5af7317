#pragma once
// The pieces the host's settings window is drawn from: the tab selector's button, the section
// header, the card that groups rows, the settings row (icon, title with its state badge, detail,
// controls; side by side when it fits, the controls below the texts when not), the row divider, the
// switch, the device list's card, and the page builder that turns a HostSettingsPage into widgets. The pieces hold no state: every control
// reports its action to the page's handler.
//
// Every row and control that the page names carries that identifier as its object name, so tests
// find them; assistive technology reads a control's visible text and a row's title as their names.
// Texts are plain text. UI thread only.

#include <QAbstractButton>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "ZorvShared/DesignSystem/Views/ZorvCard.hpp"
#include "Zorv_Host/App/ZorvHostSettingsPages.hpp"

class QBoxLayout;
class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace zorv {

using HostUiHandler = std::function<void(HostUiAction action, bool value)>;

// An on/off switch: a pill with a knob, accent when on. Checkable; a click or Space asks for the
// other value (`clicked` carries the value asked for) and the switch shows it once the page it
// stands on is drawn with it, so it turns once for each press, as what it turns did, and is heard
// once. While it has the keyboard a focus ring stands around the pill, clear of it.
class ZorvHostSwitch : public QAbstractButton {
public:
    explicit ZorvHostSwitch(bool on, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;
};

// One button of the window's tab selector: the tab's symbol and title on one line, in the accent
// colour on a tinted rounded background while selected. A title too long for the button is drawn
// smaller, down to 0.85 of its size, before it is cut with an ellipsis. Selected means checked: the
// window keeps its tabs as one choice (ZorvChoiceButtons) and shows the page of the tab that becomes
// checked. While it has the keyboard it draws the focus ring along its edge.
class ZorvHostTabButton : public QPushButton {
public:
    ZorvHostTabButton(const HostSettingsTabInfo& info, QWidget* parent = nullptr);
    // The title as it is drawn at the current width, and the share of its size it is drawn at.
    QString shownTitle() const;
    double shownScale() const;
    // Room for the symbol and the whole title in its selected weight: the strip shares its width
    // by what each title needs, so a long title takes room a short one leaves.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct TitleFit {
        QString text;
        double scale = 1.0;
    };
    TitleFit fitTitle() const;
    QFont titleFont() const;

    SymbolName symbol_;
};

class ZorvHostRow : public QWidget {
public:
    ZorvHostRow(const HostSettingsRow& row, const HostUiHandler& handler, QWidget* parent = nullptr);
    // Whether the controls stand beside the texts (wide) or below them (narrow).
    bool isWide() const { return wide_; }
    // The ideal width of the wide arrangement: icon, the text block with every text on one line (the
    // title line or the detail, whichever is wider, at least 240 points), the controls at their
    // natural width, gaps and padding. A narrower row takes the narrow arrangement.
    int wideIdealWidth() const;
    // Whether `row` can be shown by this row's widgets as they are: the same title and controls,
    // a switch's value aside.
    bool canPresent(const HostSettingsRow& row) const;
    // Shows `row` (one canPresent accepts) without making anything anew: its state, detail and icon,
    // and the values of its switches. The control with the keyboard keeps it.
    void present(const HostSettingsRow& row);
    const HostSettingsRow& shownRow() const { return row_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);
    void measure();

    HostSettingsRow row_;
    QWidget* icon_ = nullptr;
    QWidget* texts_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* controls_ = nullptr;
    QHBoxLayout* top_ = nullptr;
    QBoxLayout* titleLine_ = nullptr;
    int titleIdealWidth_ = 0;
    bool titleStacked_ = false;
    QVBoxLayout* outer_ = nullptr;
    int textIdealWidth_ = 0;
    bool wide_ = true;
};

// A surface card (the toolkit's ZorvCard) with a column layout; rows inside are separated by row
// dividers.
class ZorvHostCard : public ZorvCard {
public:
    explicit ZorvHostCard(QWidget* parent = nullptr);
    QVBoxLayout* content() const { return content_; }

private:
    QVBoxLayout* content_;
};

QWidget* makeSectionHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
QWidget* makeSubsectionHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
// A stroke-coloured line indented 44 points.
QWidget* makeHostRowDivider(QWidget* parent = nullptr);
// One control of a row (or of the sign-in controls).
QWidget* makeHostControl(const HostUiControl& control, const HostUiHandler& handler, QWidget* parent = nullptr);

// The access page's card around the account's device list (none: the card alone), the list inset
// from the card's edges. The gallery draws the list through it too.
ZorvHostCard* makeDeviceListCard(QWidget* list, QWidget* parent = nullptr);

// The page as widgets: the section header, then each block. deviceList, when given, fills the
// device-list slot (the access page); otherwise the slot shows an empty placeholder.
QWidget* buildHostSettingsPage(const HostSettingsPage& page, const HostUiHandler& handler,
                               const std::function<QWidget*()>& deviceList = {}, QWidget* parent = nullptr);

// Draws `page` into `shown` (a page buildHostSettingsPage made) anew around the row that holds the
// keyboard: every other part is made anew, that row keeps its widgets and shows its new state, so
// the control with the keyboard never leaves it (a screen reader hears its change, not a new
// control). False, with nothing changed, when the keyboard is in no row or that row has no place in
// the new page that it can show; the caller then builds the page anew.
bool redrawHostSettingsPageAround(QWidget* shown, const HostSettingsPage& page, const HostUiHandler& handler,
                                  const std::function<QWidget*()>& deviceList);

}  // namespace zorv
