#pragma once
// Motion of the toolkit's views: the curves and durations they animate with, and the user's wish
// for less motion. On this desktop that wish is GNOME's "enable-animations" switch of
// org.gnome.desktop.interface; a machine without that schema animates.

#include <optional>

#include <QEasingCurve>

class QVariantAnimation;

namespace zorv {

// True when the desktop asks for animations to be left out. Read afresh each time, so a change of
// the switch applies to the next animation.
bool systemReducesMotion();

// A view's own answer: the override when one is set (the gallery and tests pin it), else the
// desktop's switch.
class ZorvMotionPreference {
public:
    bool reduceMotion() const { return override_ ? *override_ : systemReducesMotion(); }
    void setOverride(std::optional<bool> reduce) { override_ = reduce; }

private:
    std::optional<bool> override_;
};

namespace ZorvMotion {
// The live status indicator's switch between dot and badge.
inline constexpr int liveStatusMs = 220;
// The primary button's pressed look.
inline constexpr int pressMs = 120;
// The session menu's spring: response 0.32 s, damping fraction 0.82. A spring has no fixed end; the
// animation runs until its overshoot has died down below a thousandth.
inline constexpr double springResponse = 0.32;
inline constexpr double springDamping = 0.82;
int springMs();
// Progress of that spring at `t` in [0, 1] of springMs(); exactly 1 at the end.
double springProgress(double t);
QEasingCurve springCurve();
}  // namespace ZorvMotion

// Runs `animation` from the start, or jumps it to its end value at once when motion is reduced.
void runAnimation(QVariantAnimation& animation, bool reduceMotion);

}  // namespace zorv
