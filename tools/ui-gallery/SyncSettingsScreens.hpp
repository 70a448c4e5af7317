#pragma once
// The sync settings screen over a vault and a sync service of the gallery's own: off, Google Drive in
// step, locked vault, conflict; and the passphrase sheet in its three modes. One PNG each per
// appearance (sync-settings-<state>-<appearance>.png).

#include <QString>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

bool renderSyncSettings(Appearance appearance, const QString& directory);

}  // namespace zorv
