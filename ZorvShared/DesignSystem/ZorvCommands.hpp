#pragma once
// The catalogue of system key combinations a session viewer can fire on the remote Mac with one
// touch. Key codes are macOS virtual key codes and the mask uses the CoreGraphics event-flag bits,
// exactly as the key event control message carries them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/InputEvents.hpp"
#include "ZorvShared/Wire/ControlInputMessages.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

struct ZorvCommand {
    std::string id;
    std::string title;
    std::string symbol;
    std::uint16_t keyCode = 0;
    std::uint32_t modifiers = 0;
};
ZORV_RECORD(ZorvCommand, id, title, symbol, keyCode, modifiers)

// What a viewer sends for a command: one key pressed and released with the mask as event flags.
struct ZorvKeyPress {
    std::uint16_t keyCode = 0;
    std::uint32_t modifiers = 0;
    friend bool operator==(const ZorvKeyPress&, const ZorvKeyPress&) = default;
};

namespace ZorvCommands {
inline constexpr std::uint32_t modCommand = static_cast<std::uint32_t>(macflags::command);
inline constexpr std::uint32_t modShift = static_cast<std::uint32_t>(macflags::shift);
inline constexpr std::uint32_t modOption = static_cast<std::uint32_t>(macflags::option);
inline constexpr std::uint32_t modControl = static_cast<std::uint32_t>(macflags::control);
static_assert(modCommand == 0x100000 && modShift == 0x20000 && modOption == 0x80000 && modControl == 0x40000);

// The twelve built-in commands, built once and shared.
const std::vector<ZorvCommand>& builtIns();

// The key press a viewer sends for a command, or none when the command is not a key combination.
// The notification centre entry keeps its catalogue values (key code 0, no modifiers) but those
// would type the letter "a" on the host, so it is never sent as a key press.
std::optional<ZorvKeyPress> keyPress(const ZorvCommand& command);
// The key-down and key-up events a viewer sends for a command; none where keyPress gives none.
std::optional<std::array<control::KeyEvent, 2>> keyEvents(const ZorvCommand& command);
}  // namespace ZorvCommands

}  // namespace zorv

template <>
struct std::hash<zorv::ZorvCommand> {
    std::size_t operator()(const zorv::ZorvCommand& c) const noexcept {
        std::size_t h = std::hash<std::string>{}(c.id);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(c.title));
        mix(std::hash<std::string>{}(c.symbol));
        mix(c.keyCode);
        mix(c.modifiers);
        return h;
    }
};
