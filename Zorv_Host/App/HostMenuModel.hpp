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

// The place of an entry in the menu. Every entry the menu can ever show has a place of its own, in
// this order: the tray keeps one menu row per place for the program's life and shows, hides or
// rewrites rows in place, so a desktop panel, which clicks a row by the menu id it read earlier,
// never meets a row renumbered under the user's hand.
enum class HostMenuSlot {
    header,
    updateSeparator,
    updateBadge,
    updateDetail,
    updateDownload,
    enableSeparator,
    enableHost,
    accountSeparator,
    account,
    setupSeparator,
    setupBadge,
    setupWarning1,
    setupWarning2,
    setupWarning3,
    requestSeparator,
    requestBadge,
    requestText,
    trust,
    reject,
    block,
    sessionSeparator,
    sessionPeer,
    sessionDuration,
    disconnect,
    disableSeparator,
    disableHost,
    endSeparator,
    settings,
    quit,
};
inline constexpr int kHostMenuSlotCount = static_cast<int>(HostMenuSlot::quit) + 1;
// Whether the entry of that place is a separator.
bool hostMenuSlotIsSeparator(HostMenuSlot slot);

struct HostMenuEntry {
    enum class Kind {
        header,  // the status: symbol, "Zorv Host", label, detail
        separator,
        badge,   // a status badge: text, tone, symbol
        text,    // a line of caption text
        button,  // an action
    };
    Kind kind = Kind::text;
    HostMenuSlot slot = HostMenuSlot::header;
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

// The menu's entries, in the order of their places, each place at most once.
std::vector<HostMenuEntry> hostMenuEntries(const HostShellState& state, WallTime now);
// The tray item's symbol: the status symbol, nothing else.
inline SymbolName hostMenuSymbol(const HostShellState& state) {
    return state.status.symbol;
}

}  // namespace zorv
