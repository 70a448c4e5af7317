#include "Zorv_Host/App/HostMenuModel.hpp"

#include <iterator>

#include "Platform/PlatformWords.hpp"

namespace zorv {

namespace {

using MenuEntry = HostMenuEntry;

MenuEntry menuEntryOf(MenuEntry::Kind kind, HostMenuSlot slot) {
    MenuEntry e;
    e.kind = kind;
    e.slot = slot;
    return e;
}

MenuEntry menuSeparator(HostMenuSlot slot) {
    return menuEntryOf(MenuEntry::Kind::separator, slot);
}

MenuEntry menuBadge(HostMenuSlot slot, std::string text, ZorvStatusTone tone, SymbolName symbol) {
    MenuEntry e = menuEntryOf(MenuEntry::Kind::badge, slot);
    e.text = std::move(text);
    e.tone = tone;
    e.symbol = symbol;
    return e;
}

MenuEntry menuText(HostMenuSlot slot, std::string text) {
    MenuEntry e = menuEntryOf(MenuEntry::Kind::text, slot);
    e.text = std::move(text);
    return e;
}

MenuEntry menuButton(HostMenuSlot slot, std::string text, SymbolName symbol, HostUiAction action,
                     bool destructive = false) {
    MenuEntry e = menuEntryOf(MenuEntry::Kind::button, slot);
    e.text = std::move(text);
    e.symbol = symbol;
    e.action = action;
    e.destructive = destructive;
    return e;
}

}  // namespace

bool hostMenuSlotIsSeparator(HostMenuSlot slot) {
    switch (slot) {
        case HostMenuSlot::updateSeparator:
        case HostMenuSlot::enableSeparator:
        case HostMenuSlot::accountSeparator:
        case HostMenuSlot::setupSeparator:
        case HostMenuSlot::requestSeparator:
        case HostMenuSlot::sessionSeparator:
        case HostMenuSlot::disableSeparator:
        case HostMenuSlot::endSeparator:
            return true;
        default:
            return false;
    }
}

std::vector<HostMenuEntry> hostMenuEntries(const HostShellState& state, WallTime now) {
    std::vector<MenuEntry> menu;
    MenuEntry header = menuEntryOf(MenuEntry::Kind::header, HostMenuSlot::header);
    header.text = state.status.label;
    header.detail = state.status.detail;
    header.symbol = state.status.symbol;
    header.tone = state.status.tone;
    menu.push_back(std::move(header));

    if (state.updateAvailable) {
        menu.push_back(menuSeparator(HostMenuSlot::updateSeparator));
        menu.push_back(menuBadge(HostMenuSlot::updateBadge, "Update available", ZorvStatusTone::info,
                                 "arrow.down.circle"));
        menu.push_back(menuText(HostMenuSlot::updateDetail, state.updateDetail));
        if (state.updateHasDownload) {
            auto download = menuButton(HostMenuSlot::updateDownload, "Download update", "arrow.down.circle",
                                       HostUiAction::openDownload);
            download.identifier = "host.menu.updateAvailable.download";
            menu.push_back(std::move(download));
        }
    }

    if (!state.hasRuntime) {
        menu.push_back(menuSeparator(HostMenuSlot::enableSeparator));
        auto enable =
            menuButton(HostMenuSlot::enableHost, "Enable host", "power.circle", HostUiAction::setHostEnabled);
        enable.value = true;
        menu.push_back(std::move(enable));
    } else {
        if (const auto user = state.resolvedUser()) {
            menu.push_back(menuSeparator(HostMenuSlot::accountSeparator));
            menu.push_back(
                menuText(HostMenuSlot::account, "Signed in as " + (user->displayName ? *user->displayName
                                                                   : user->email     ? *user->email
                                                                                     : "user")));
        }
        if (!state.attention.setupWarnings.empty()) {
            menu.push_back(menuSeparator(HostMenuSlot::setupSeparator));
            menu.push_back(menuBadge(HostMenuSlot::setupBadge, "Needs setup", ZorvStatusTone::warning,
                                     "exclamationmark.shield"));
            const auto& warnings = state.attention.setupWarnings;
            constexpr HostMenuSlot kWarningSlots[] = {
                HostMenuSlot::setupWarning1, HostMenuSlot::setupWarning2, HostMenuSlot::setupWarning3};
            for (std::size_t i = 0; i < warnings.size() && i < std::size(kWarningSlots); ++i)
                menu.push_back(menuText(kWarningSlots[i], warnings[i]));
        }
        if (state.pendingPairRequest) {
            menu.push_back(menuSeparator(HostMenuSlot::requestSeparator));
            menu.push_back(menuBadge(HostMenuSlot::requestBadge, "Approval needed", ZorvStatusTone::warning,
                                     "checkmark.shield"));
            menu.push_back(menuText(HostMenuSlot::requestText,
                                    platformText({state.pendingRequesterName, " wants to connect to ",
                                                  kPlatformWords.thisComputer, "."})));
            menu.push_back(menuButton(HostMenuSlot::trust, "Trust and connect", "checkmark.shield",
                                      HostUiAction::approvePairRequest));
            menu.push_back(
                menuButton(HostMenuSlot::reject, "Reject", "xmark.circle", HostUiAction::rejectPairRequest));
            menu.push_back(menuButton(HostMenuSlot::block, "Block device", "hand.raised",
                                      HostUiAction::blockPairRequest, true));
        }
        if (state.streamingPeer) {
            menu.push_back(menuSeparator(HostMenuSlot::sessionSeparator));
            auto streaming = menuText(HostMenuSlot::sessionPeer, "Streaming to " + state.streamingPeerName);
            streaming.symbol = SymbolName("circle.fill");
            streaming.tone = ZorvStatusTone::success;
            menu.push_back(std::move(streaming));
            if (state.sessionStartedAt)
                menu.push_back(menuText(HostMenuSlot::sessionDuration,
                                        "Session: " + sessionDurationSince(*state.sessionStartedAt, now)));
            menu.push_back(menuButton(HostMenuSlot::disconnect, "Disconnect client", "xmark.circle",
                                      HostUiAction::disconnectSession, true));
        }
        menu.push_back(menuSeparator(HostMenuSlot::disableSeparator));
        auto disable = menuButton(HostMenuSlot::disableHost, "Disable host", "power.circle",
                                  HostUiAction::setHostEnabled, true);
        disable.value = false;
        menu.push_back(std::move(disable));
    }

    menu.push_back(menuSeparator(HostMenuSlot::endSeparator));
    auto settings =
        menuButton(HostMenuSlot::settings, "Settings\u2026", "gearshape", HostUiAction::openSettings);
    settings.shortcut = "Ctrl+,";
    menu.push_back(std::move(settings));
    auto quit = menuButton(HostMenuSlot::quit, "Quit Zorv Host", "power", HostUiAction::quit, true);
    quit.shortcut = "Ctrl+Q";
    menu.push_back(std::move(quit));
    return menu;
}

}  // namespace zorv
