#pragma once
// The SSH settings page on a vault in a temporary folder, empty and filled, one PNG each per
// appearance (ssh-settings-<state>-<appearance>.png).

#include <QString>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

bool renderSSHSettings(Appearance appearance, const QString& directory);

}  // namespace zorv
