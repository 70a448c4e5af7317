#pragma once
// The filled button of a screen's main action: white semibold text on the contrast-safe accent, a
// lighter fill and a 98 % scale while pressed, grey and never shrinking while disabled. At least 44
// points high; as wide as its label plus 32 points unless it expands to the width offered.

#include <QAbstractButton>

namespace zorv {

class ZorvPrimaryButton : public QAbstractButton {
public:
    explicit ZorvPrimaryButton(const QString& text, bool expandsHorizontally = false, QWidget* parent = nullptr);
    bool expandsHorizontally() const { return expands_; }
    // The fill as drawn now, for the pressed state and the enabled flag.
    QColor fillColor(bool isPressed) const;
    double drawnScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool expands_;
};

}  // namespace zorv
