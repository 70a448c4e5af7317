#pragma once
// Motion on paper: each animated component as a strip of frames taken at even steps of its
// animation, from the first frame to the last (the live status switching to connected, the primary
// button being pressed, the session menu opening on its spring).

#include <QWidget>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

QWidget* makeMotionStrip(Appearance appearance);

}  // namespace zorv
