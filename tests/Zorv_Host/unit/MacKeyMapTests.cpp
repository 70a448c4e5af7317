#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "Platform/InputEvents.hpp"
#include "Platform/X11/MacKeyMap.hpp"

namespace zorv::x11 {
namespace {

TEST(MacKeyMap, KeyPositionsMapToPcKeysyms) {
    const std::pair<std::uint16_t, std::uint32_t> rows[] = {
        {0, XK_a},          {1, XK_s},        {12, XK_q},      {18, XK_1},      {36, XK_Return},
        {48, XK_Tab},       {49, XK_space},   {51, XK_BackSpace}, {53, XK_Escape}, {55, XK_Super_L},
        {56, XK_Shift_L},   {59, XK_Control_L}, {58, XK_Alt_L}, {117, XK_Delete}, {122, XK_F1},
        {111, XK_F12},      {123, XK_Left},   {126, XK_Up},    {82, XK_KP_0},   {76, XK_KP_Enter},
    };
    for (auto [code, sym] : rows) {
        SCOPED_TRACE(code);
        EXPECT_EQ(keysymForMacKeyCode(code), sym);
    }
    EXPECT_EQ(keysymForMacKeyCode(63), std::nullopt);   // Fn has no PC key
    EXPECT_EQ(keysymForMacKeyCode(200), std::nullopt);
    int mapped = 0;
    for (std::uint16_t c = 0; c < 128; ++c) mapped += keysymForMacKeyCode(c).has_value();
    EXPECT_GE(mapped, 110);
}

TEST(MacKeyMap, FlagsHoldTheirModifierKeys) {
    EXPECT_TRUE(modifierKeysymsForFlags(0).empty());
    EXPECT_TRUE(modifierKeysymsForFlags(macflags::capsLock | macflags::numericPad | macflags::fn | 0x300).empty());
    EXPECT_EQ(modifierKeysymsForFlags(macflags::shift), std::vector<std::uint32_t>{XK_Shift_L});
    EXPECT_EQ(modifierKeysymsForFlags(macflags::command | macflags::control | macflags::option | macflags::shift),
              (std::vector<std::uint32_t>{XK_Control_L, XK_Alt_L, XK_Super_L, XK_Shift_L}));
}

TEST(MacKeyMap, TextToKeysyms) {
    EXPECT_EQ(codePointsFromUtf16(u"a\U0001F600\xD800"), (std::u32string{U'a', 0x1F600, 0xFFFD}));
    EXPECT_EQ(keysymForCodePoint(U'A'), 0x41u);
    EXPECT_EQ(keysymForCodePoint(U'\u00e9'), 0xE9u);
    EXPECT_EQ(keysymForCodePoint(0x1F600), 0x0101F600u);
    EXPECT_EQ(keysymForCodePoint(U'\n'), static_cast<std::uint32_t>(XK_Return));
}

}  // namespace
}  // namespace zorv::x11
