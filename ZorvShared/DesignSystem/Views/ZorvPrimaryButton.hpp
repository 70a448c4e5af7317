#pragma once
// The filled button of a screen's main action: white semibold text on the contrast-safe accent, a
// lighter fill and a 98 % scale while pressed, grey and never shrinking while disabled. At least 44
// points high; as wide as its label plus 32 points unless it expands to the width offered. Pressing
// and releasing move between the two looks over 0.12 s on an ease-out curve (at once when motion is
// reduced). While busy, a small spinning arc in the label's colour stands before the label. Once the
// keyboard has moved the focus to it, a ring in the label's colour stands inside the fill, clear of
// its edge and of the label: the window's accent ring would be lost on the accent fill, and outside
// the fill it would need room that the button does not take.

#include <QAbstractButton>

#include "ZorvShared/DesignSystem/Views/ZorvMotion.hpp"

namespace zorv {

class ZorvPrimaryButton : public QAbstractButton {
public:
    explicit ZorvPrimaryButton(const QString& text, bool expandsHorizontally = false,
                               QWidget* parent = nullptr);
    bool expandsHorizontally() const { return expands_; }
    // The fill as drawn now, for the pressed state and the enabled flag.
    QColor fillColor(bool isPressed) const;
    // The scale and fill as drawn at this moment of the press animation.
    double drawnScale() const;
    QColor drawnFill() const;
    QVariantAnimation* pressAnimation() const { return press_; }
    ZorvMotionPreference& motion() { return motion_; }
    // Work started by the button is under way: the arc spins before the label until it is cleared.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // Turns the arc once a second while busy; stopped otherwise.
    QVariantAnimation* busyAnimation() const { return spin_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animatePressed(bool down);

    bool expands_;
    // 0 released, 1 pressed; between the two while the animation runs.
    double pressed_ = 0;
    QVariantAnimation* press_ = nullptr;
    bool busy_ = false;
    // The arc's start angle in degrees.
    double spinAngle_ = 0;
    QVariantAnimation* spin_ = nullptr;
    ZorvMotionPreference motion_;
};

}  // namespace zorv
