#include "Zorv_Host/App/HostMenuModel.hpp"

#include "Platform/PlatformWords.hpp"

namespace zorv {

namespace {

using MenuEntry = HostMenuEntry;

MenuEntry menuEntryOf(MenuEntry::Kind kind) {
    MenuEntry e;
    e.kind = kind;
    return e;
}

MenuEntry menuSeparator() { return menuEntryOf(MenuEntry::Kind::separator); }

MenuEntry menuBadge(std::string text, ZorvStatusTone tone, SymbolName symbol) {
    MenuEntry e = menuEntryOf(MenuEntry::Kind::badge);
    e.text = std::move(text);
    e.tone = tone;
    e.symbol = symbol;
    return e;
}

MenuEntry menuText(std::string text) {
    MenuEntry e = menuEntryOf(MenuEntry::Kind::text);
    e.text = std::move(text);
    return e;
}

MenuEntry menuButton(std::string text, SymbolName symbol, HostUiAction action, bool destructive = false) {
    MenuEntry e = menuEntryOf(MenuEntry::Kind::button);
    e.text = std::move(text);
    e.symbol = symbol;
    e.action = action;
    e.destructive = destructive;
    return e;
}

}  // namespace

std::vector<HostMenuEntry> hostMenuEntries(const HostShellState& state, WallTime now) {
    std::vector<MenuEntry> menu;
    MenuEntry header = menuEntryOf(MenuEntry::Kind::header);
    header.text = state.status.label;
    header.detail = state.status.detail;
    header.symbol = state.status.symbol;
    header.tone = state.status.tone;
    menu.push_back(std::move(header));

    if (state.updateAvailable) {
        menu.push_back(menuSeparator());
        menu.push_back(menuBadge("Update available", ZorvStatusTone::info, "arrow.down.circle"));
        menu.push_back(menuText(state.updateDetail));
        if (state.updateHasDownload) {
            auto download = menuButton("Download update", "arrow.down.circle", HostUiAction::openDownload);
            download.identifier = "host.menu.updateAvailable.download";
            menu.push_back(std::move(download));
        }
    }

    if (!state.hasRuntime) {
        menu.push_back(menuSeparator());
        auto enable = menuButton("Enable host", "power.circle", HostUiAction::setHostEnabled);
        enable.value = true;
        menu.push_back(std::move(enable));
    } else {
        if (const auto user = state.resolvedUser()) {
            menu.push_back(menuSeparator());
            menu.push_back(menuText("Signed in as " +
                                    (user->displayName ? *user->displayName : user->email ? *user->email : "user")));
        }
        if (!state.attention.setupWarnings.empty()) {
            menu.push_back(menuSeparator());
            menu.push_back(menuBadge("Needs setup", ZorvStatusTone::warning, "exclamationmark.shield"));
            const auto& warnings = state.attention.setupWarnings;
            for (std::size_t i = 0; i < warnings.size() && i < 3; ++i) menu.push_back(menuText(warnings[i]));
        }
        if (state.pendingPairRequest) {
            menu.push_back(menuSeparator());
            menu.push_back(menuBadge("Approval needed", ZorvStatusTone::warning, "checkmark.shield"));
            menu.push_back(menuText(platformText(
                {state.pendingRequesterName, " wants to connect to ", kPlatformWords.thisComputer, "."})));
            menu.push_back(
                menuButton("Trust and connect", "checkmark.shield", HostUiAction::approvePairRequest));
            menu.push_back(menuButton("Reject", "xmark.circle", HostUiAction::rejectPairRequest));
            menu.push_back(menuButton("Block device", "hand.raised", HostUiAction::blockPairRequest, true));
        }
        if (state.streamingPeer) {
            menu.push_back(menuSeparator());
            auto streaming = menuText("Streaming to " + state.streamingPeerName);
            streaming.symbol = SymbolName("circle.fill");
            streaming.tone = ZorvStatusTone::success;
            menu.push_back(std::move(streaming));
            if (state.sessionStartedAt)
                menu.push_back(menuText("Session: " + sessionDurationSince(*state.sessionStartedAt, now)));
            menu.push_back(menuButton("Disconnect client", "xmark.circle", HostUiAction::disconnectSession, true));
        }
        menu.push_back(menuSeparator());
        auto disable = menuButton("Disable host", "power.circle", HostUiAction::setHostEnabled, true);
        disable.value = false;
        menu.push_back(std::move(disable));
    }

    menu.push_back(menuSeparator());
    auto settings = menuButton("Settings\u2026", "gearshape", HostUiAction::openSettings);
    settings.shortcut = "Ctrl+,";
    menu.push_back(std::move(settings));
    auto quit = menuButton("Quit Zorv Host", "power", HostUiAction::quit, true);
    quit.shortcut = "Ctrl+Q";
    menu.push_back(std::move(quit));
    return menu;
}

}  // namespace zorv
