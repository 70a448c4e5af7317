#pragma once
// macOS virtual key codes and modifier flags in X keysym terms, for injecting a Mac client's keys
// into an X server. Pure data: no X connection needed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorv::x11 {

// The X keysym of the key at a macOS virtual key code (ANSI layout positions); nothing for codes
// without a key on a PC keyboard (Fn, unassigned codes).
std::optional<std::uint32_t> keysymForMacKeyCode(std::uint16_t keyCode);

// The modifier keys (keysyms) that a flag word holds down: Shift, Control, Option (Alt), Command
// (Super). Caps Lock is a toggle, not held, and numeric-pad, help and Fn bits have no key.
std::vector<std::uint32_t> modifierKeysymsForFlags(std::uint64_t flags);

// The keysym X uses for a Unicode code point (Latin-1 directly, the rest in the 0x01000000 plane).
std::uint32_t keysymForCodePoint(char32_t cp);

// UTF-16 code units to code points; an unpaired surrogate becomes U+FFFD.
std::u32string codePointsFromUtf16(const std::u16string& text);

}  // namespace zorv::x11
