#pragma once
// The connection editor in its main states, one PNG each per appearance: a new RDP connection, an
// edited SSH connection with saved secrets and its advanced options open, the VNC advanced options,
// an RDP connection with trusted certificates, and the duplicate-profile alert
// (connection-editor-<state>-<appearance>.png).

#include <QString>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

bool renderConnectionEditor(Appearance appearance, const QString& directory);

}  // namespace zorv
