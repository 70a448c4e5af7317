#pragma once
// The small drawn pieces of the connection editor (AddConnectionSheet): the segmented pickers, the
// notice panel, the saved-secret row, the clickable section headers and the certificate value that
// shortens in the middle. Private to the editor; UI thread only. Every text is plain.

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

class ZorvChoiceButtons;
class ZorvLabel;
class ZorvSymbolView;

// A segmented picker drawn by the sheet: a surface track with a stroke border, one plain button per
// option, the selected one tinted with the accent. Its segments stay separate for accessibility:
// each carries its title as accessible name and "Selected" (or nothing) as description. A segment
// activated by any means (a click, the keyboard, assistive technology's toggle action) becomes the
// selection, the only one checked, and is reported through onSelect.
class ManualSegmentedControl : public QWidget {
public:
    struct Option {
        QString title;
        std::optional<SymbolName> symbol;  // none: text only
        QString objectName;
    };
    ManualSegmentedControl(QList<Option> options, std::function<void(int)> onSelect, QWidget* parent = nullptr);
    void setSelected(int index);
    int selected() const { return selected_; }
    QList<QAbstractButton*> segments() const { return segments_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZorvChoiceButtons* choice_ = nullptr;
    QList<QAbstractButton*> segments_;
    int selected_ = -1;
};

// A notice: the tone's symbol, a title and a detail on a lightly tinted, outlined panel. One
// accessible element whose name joins the title and the detail.
class ManualConnectionCallout : public QWidget {
public:
    ManualConnectionCallout(ZorvStatusTone tone, const QString& title, const QString& detail, QWidget* parent = nullptr);
    ZorvStatusTone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZorvStatusTone tone_;
};

// "Saved SSH password will be kept if left blank" with a Clear button, or "... will be cleared" with
// Keep. The button flips the flag through onToggle and nothing else.
class ManualSavedSecretRow : public QWidget {
public:
    ManualSavedSecretRow(QString title, std::function<void()> onToggle, QWidget* parent = nullptr);
    void setClear(bool clear);
    QString text() const;
    QAbstractButton* button() const { return button_; }

private:
    QString title_;
    ZorvSymbolView* symbol_;
    ZorvLabel* label_;
    QAbstractButton* button_;
};

// A header row that toggles a group: a title, a flexible space and a chevron (or, for a disclosure
// with a leading symbol, the symbol first). The whole row takes clicks; the accessible description
// is "Expanded" or "Collapsed".
class ManualDisclosureHeader : public QAbstractButton {
public:
    ManualDisclosureHeader(const QString& title, const FontSpec& font, AppearanceColor titleColor,
                           std::optional<SymbolName> leadingSymbol = std::nullopt, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool expanded() const { return expanded_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZorvSymbolView* chevron_;
    bool expanded_ = false;
};

// A value shown on at most two lines, shortened in the middle when longer; selectable. fullText()
// keeps the whole value.
class ManualMiddleElidedLabel : public QLabel {
public:
    explicit ManualMiddleElidedLabel(QString text, QWidget* parent = nullptr);
    QString fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    QString full_;
};

// ---- building blocks of the editor's sections

// A vertical stack on owner with the given spacing and no margins.
QVBoxLayout* manualColumn(QWidget* owner, int spacing);
// A section's heading (headline, semibold, textPrimary) and a group's (card title, textPrimary).
ZorvLabel* manualSectionTitle(const QString& text);
ZorvLabel* manualGroupTitle(const QString& text);
// Secondary text that wraps.
ZorvLabel* manualNote(const QString& text);
// The caption size in the monospaced design.
QFont manualMonospacedCaption();
// A borderless copy button ("doc.on.doc") with the given accessible name.
QToolButton* manualCopyButton(const QString& accessibleName, const QString& objectName);

// A panel filled with one colour token (the footer's surface, the key editor's frame, a row card).
class ManualFilledPanel : public QWidget {
public:
    ManualFilledPanel(ZorvColorToken fill, double radius, bool stroked, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZorvColorToken fill_;
    double radius_;
    bool stroked_;
};

}  // namespace zorv
