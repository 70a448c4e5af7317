#pragma once
// RFBKeymap: the X11 keysym the VNC client sends for one key of the local keyboard. The key is given
// as the Mac virtual key code (the product's keyboard vocabulary; the canvas fills it from the
// toolkit's key event) and the characters the key produces ignoring every modifier but Shift.
// Named keys go by their key code; everything else by its first character. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace zorv {

struct RFBKeyEvent {
    // A Mac virtual key code; noKeyCode for keys without a named row (the characters decide).
    std::uint16_t keyCode = noKeyCode;
    std::u32string charactersIgnoringModifiers;

    static constexpr std::uint16_t noKeyCode = 0xFFFF;
};

struct RFBKeymap {
    // The keysym, or nothing for a key that produces no character and has no named row.
    static std::optional<std::uint32_t> keysym(const RFBKeyEvent& event);
};

}  // namespace zorv
