#pragma once
// The five pages of the host's settings window, in the order of its tab buttons.

#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

enum class ZorvHostSettingsTab { account, thisMac, access, permissions, hosting };
ZORV_ENUM(ZorvHostSettingsTab, account, thisMac, access, permissions, hosting)

}  // namespace zorv
