#pragma once
// HostMenuModel: the tray item's menu as a list of entries (texts, badges, buttons, separators),
// decided from the shell's state and the current time without any toolkit, so the menu's rules are
// tested headless and the tray only turns entries into menu items. Pure; any thread.

#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Zorv_Host/App/HostShellBridge.hpp"
#include "Zorv_Host/App/ZorvHostSettingsPages.hpp"

namespace zorv {

struct HostMenuEntry {
    enum class Kind {
        header,     // the status: symbol, "Zorv Host", label, detail
        separator,
        badge,      // a status badge: text, tone, symbol
        text,       // a line of caption text
        button,     // an action
    };
    Kind kind = Kind::text;
    std::string text;
    std::string detail;  // header: the status detail
    std::optional<SymbolName> symbol;
    ZorvStatusTone tone = ZorvStatusTone::neutral;
    HostUiAction action = HostUiAction::openSettings;
    bool value = false;
    bool destructive = false;
    // "Ctrl+," and the like; empty: none.
    std::string shortcut;
    std::string identifier;
    bool operator==(const HostMenuEntry&) const = default;
};

std::vector<HostMenuEntry> hostMenuEntries(const HostShellState& state, WallTime now);
// The tray item's symbol: the status symbol, nothing else.
inline SymbolName hostMenuSymbol(const HostShellState& state) {
    return state.status.symbol;
}

}  // namespace zorv
