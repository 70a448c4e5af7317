#include "ZorvShared/Connections/SSHTerminalDefaults.hpp"

#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

std::string_view displayName(SSHTerminalColorScheme scheme) {
    switch (scheme) {
        case SSHTerminalColorScheme::zorvDark:
            return "Zorv Dark";
        case SSHTerminalColorScheme::zorvLight:
            return "Zorv Light";
        case SSHTerminalColorScheme::solarizedDark:
            return "Solarized Dark";
        case SSHTerminalColorScheme::solarizedLight:
            return "Solarized Light";
        case SSHTerminalColorScheme::oneDark:
            return "One Dark";
        case SSHTerminalColorScheme::github:
            return "GitHub";
        case SSHTerminalColorScheme::system:
            return "System";
    }
    return {};
}

std::string_view displayName(SSHTerminalCursorStyle style) {
    switch (style) {
        case SSHTerminalCursorStyle::block:
            return "Block";
        case SSHTerminalCursorStyle::underline:
            return "Underline";
        case SSHTerminalCursorStyle::bar:
            return "Bar";
    }
    return {};
}

std::string_view displayName(SSHTerminalBell bell) {
    switch (bell) {
        case SSHTerminalBell::off:
            return "Off";
        case SSHTerminalBell::visual:
            return "Visual";
        case SSHTerminalBell::audible:
            return "Audible";
    }
    return {};
}

SSHTerminalColorScheme lenientColorScheme(std::string_view text) {
    if (auto exact = enumFromString<SSHTerminalColorScheme>(text)) return *exact;
    const std::string lower = unicode::lowercased(text);
    if (lower == "light") return SSHTerminalColorScheme::zorvLight;
    if (lower == "system") return SSHTerminalColorScheme::system;
    return SSHTerminalColorScheme::zorvDark;  // "dark" and every other text
}

SSHTerminalDefaults SSHTerminalDefaults::builtInDefault(wire::Date now) {
    SSHTerminalDefaults d;
    d.id = std::string(globalDefaultId);
    d.name = "Default terminal";
    d.updatedAt = now;
    return d;
}

const SSHTerminalDefaults& sshTerminalDecodingDefaults() {
    static const SSHTerminalDefaults defaults;
    return defaults;
}

}  // namespace zorv
