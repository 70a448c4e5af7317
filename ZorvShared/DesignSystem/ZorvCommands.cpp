#include "ZorvShared/DesignSystem/ZorvCommands.hpp"

namespace zorv::ZorvCommands {

namespace {
// Entries whose key code and mask do not stand for a key combination on the host.
constexpr std::string_view kNotAKeyPress[] = {"notif-center"};
}  // namespace

const std::vector<ZorvCommand>& builtIns() {
    static const std::vector<ZorvCommand> commands = {
        {"spotlight", "Spotlight", "magnifyingglass", 49, modCommand},
        {"mission", "Mission Control", "rectangle.3.group", 126, modControl},
        {"app-switcher", "Switch App", "square.stack", 48, modCommand},
        {"show-desktop", "Show Desktop", "macwindow.on.rectangle", 103, 0},
        {"screenshot", "Screenshot", "camera.viewfinder", 21, modCommand | modShift},
        {"lock-screen", "Lock Screen", "lock", 12, modCommand | modControl},
        {"force-quit", "Force Quit", "xmark.octagon", 53, modCommand | modOption},
        {"notif-center", "Notifications", "bell", 0, 0},
        {"copy", "Copy", "doc.on.doc", 8, modCommand},
        {"paste", "Paste", "doc.on.clipboard", 9, modCommand},
        {"undo", "Undo", "arrow.uturn.backward", 6, modCommand},
        {"redo", "Redo", "arrow.uturn.forward", 6, modCommand | modShift},
    };
    return commands;
}

std::optional<ZorvKeyPress> keyPress(const ZorvCommand& command) {
    for (std::string_view id : kNotAKeyPress)
        if (command.id == id) return std::nullopt;
    return ZorvKeyPress{command.keyCode, command.modifiers};
}

std::optional<std::array<control::KeyEvent, 2>> keyEvents(const ZorvCommand& command) {
    const auto press = keyPress(command);
    if (!press) return std::nullopt;
    return std::array<control::KeyEvent, 2>{control::KeyEvent{press->keyCode, true, press->modifiers},
                                            control::KeyEvent{press->keyCode, false, press->modifiers}};
}

}  // namespace zorv::ZorvCommands
