#include "Platform/X11/MacKeyMap.hpp"

#include <array>
#include <string>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "Platform/InputEvents.hpp"

namespace zorv::x11 {

namespace {
struct Entry {
    std::uint16_t code;
    std::uint32_t keysym;
};

// Positions of the Apple keyboard (kVK_* codes) mapped to the keysym of the key at the same place on
// a PC keyboard with a US layout. The X server's own layout then decides the character, as it does
// for a local keyboard.
constexpr Entry kTable[] = {
    {0, XK_a},          {1, XK_s},          {2, XK_d},           {3, XK_f},           {4, XK_h},
    {5, XK_g},          {6, XK_z},          {7, XK_x},           {8, XK_c},           {9, XK_v},
    {10, XK_section},   {11, XK_b},         {12, XK_q},          {13, XK_w},          {14, XK_e},
    {15, XK_r},         {16, XK_y},         {17, XK_t},          {18, XK_1},          {19, XK_2},
    {20, XK_3},         {21, XK_4},         {22, XK_6},          {23, XK_5},          {24, XK_equal},
    {25, XK_9},         {26, XK_7},         {27, XK_minus},      {28, XK_8},          {29, XK_0},
    {30, XK_bracketright}, {31, XK_o},      {32, XK_u},          {33, XK_bracketleft}, {34, XK_i},
    {35, XK_p},         {36, XK_Return},    {37, XK_l},          {38, XK_j},          {39, XK_apostrophe},
    {40, XK_k},         {41, XK_semicolon}, {42, XK_backslash},  {43, XK_comma},      {44, XK_slash},
    {45, XK_n},         {46, XK_m},         {47, XK_period},     {48, XK_Tab},        {49, XK_space},
    {50, XK_grave},     {51, XK_BackSpace}, {52, XK_KP_Enter},   {53, XK_Escape},     {54, XK_Super_R},
    {55, XK_Super_L},   {56, XK_Shift_L},   {57, XK_Caps_Lock},  {58, XK_Alt_L},      {59, XK_Control_L},
    {60, XK_Shift_R},   {61, XK_Alt_R},     {62, XK_Control_R},  {64, XK_F17},        {65, XK_KP_Decimal},
    {67, XK_KP_Multiply}, {69, XK_KP_Add},  {71, XK_Num_Lock},   {72, XF86XK_AudioRaiseVolume},
    {73, XF86XK_AudioLowerVolume}, {74, XF86XK_AudioMute}, {75, XK_KP_Divide}, {76, XK_KP_Enter},
    {78, XK_KP_Subtract}, {79, XK_F18},     {80, XK_F19},        {81, XK_KP_Equal},   {82, XK_KP_0},
    {83, XK_KP_1},      {84, XK_KP_2},      {85, XK_KP_3},       {86, XK_KP_4},       {87, XK_KP_5},
    {88, XK_KP_6},      {89, XK_KP_7},      {90, XK_F20},        {91, XK_KP_8},       {92, XK_KP_9},
    {93, XK_yen},       {94, XK_underscore}, {95, XK_KP_Separator}, {96, XK_F5},      {97, XK_F6},
    {98, XK_F7},        {99, XK_F3},        {100, XK_F8},        {101, XK_F9},        {102, XK_Eisu_toggle},
    {103, XK_F11},      {104, XK_Hiragana_Katakana}, {105, XK_F13}, {106, XK_F16},    {107, XK_F14},
    {109, XK_F10},      {110, XK_Menu},     {111, XK_F12},       {113, XK_F15},       {114, XK_Insert},
    {115, XK_Home},     {116, XK_Prior},    {117, XK_Delete},    {118, XK_F4},        {119, XK_End},
    {120, XK_F2},       {121, XK_Next},     {122, XK_F1},        {123, XK_Left},      {124, XK_Right},
    {125, XK_Down},     {126, XK_Up},
};

constexpr auto makeIndex() {
    std::array<std::uint32_t, 128> index{};
    for (const auto& e : kTable) index[e.code] = e.keysym;
    return index;
}
constexpr auto kIndex = makeIndex();
}  // namespace

std::optional<std::uint32_t> keysymForMacKeyCode(std::uint16_t keyCode) {
    if (keyCode >= kIndex.size() || kIndex[keyCode] == 0) return std::nullopt;
    return kIndex[keyCode];
}

std::vector<std::uint32_t> modifierKeysymsForFlags(std::uint64_t flags) {
    std::vector<std::uint32_t> out;
    if (flags & macflags::control) out.push_back(XK_Control_L);
    if (flags & macflags::option) out.push_back(XK_Alt_L);
    if (flags & macflags::command) out.push_back(XK_Super_L);
    if (flags & macflags::shift) out.push_back(XK_Shift_L);
    return out;
}

std::uint32_t keysymForCodePoint(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint32_t>(cp);
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    return 0x01000000u | static_cast<std::uint32_t>(cp);
}

std::u32string codePointsFromUtf16(const std::u16string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

}  // namespace zorv::x11
