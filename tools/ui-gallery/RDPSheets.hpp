#pragma once
// The RDP sheets side by side: the credential prompt and both certificate variants (unverified and
// changed), rendered to one file per appearance (rdp-light.png, rdp-dark.png).

#include <functional>

#include <QString>
#include <QWidget>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

QWidget* makeRDPSheets();
// Builds the sheets in `appearance` and hands them to `render` (widget, width, file).
bool renderRDPSheets(Appearance appearance, const QString& file,
                     const std::function<bool(QWidget*, int, const QString&)>& render);

}  // namespace zorv
