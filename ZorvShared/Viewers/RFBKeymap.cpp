#include "ZorvShared/Viewers/RFBKeymap.hpp"

#include <array>
#include <utility>

namespace zorv {

namespace {

// Left- and right-hand modifiers give the same, left-hand keysym; Command goes out as Meta_L.
constexpr std::array<std::pair<std::uint16_t, std::uint32_t>, 35> kNamedKeys = {{
    {36, 0xFF0D},  {48, 0xFF09},  {51, 0xFF08},  {53, 0xFF1B},  {54, 0xFFE7},  {55, 0xFFE7},  {56, 0xFFE1},
    {57, 0xFFE5},  {58, 0xFFE9},  {59, 0xFFE3},  {60, 0xFFE1},  {61, 0xFFE9},  {62, 0xFFE3},  {76, 0xFF0D},
    {96, 0xFFC2},  {97, 0xFFC3},  {98, 0xFFC4},  {99, 0xFFC0},  {100, 0xFFC5}, {101, 0xFFC6}, {103, 0xFFC8},
    {109, 0xFFC7}, {111, 0xFFC9}, {115, 0xFF50}, {116, 0xFF55}, {117, 0xFFFF}, {118, 0xFFC1}, {119, 0xFF57},
    {120, 0xFFBF}, {121, 0xFF56}, {122, 0xFFBE}, {123, 0xFF51}, {124, 0xFF53}, {125, 0xFF54}, {126, 0xFF52},
}};

}  // namespace

std::optional<std::uint32_t> RFBKeymap::keysym(const RFBKeyEvent& event) {
    for (const auto& [code, sym] : kNamedKeys)
        if (code == event.keyCode) return sym;
    if (event.charactersIgnoringModifiers.empty()) return std::nullopt;
    const std::uint32_t u = event.charactersIgnoringModifiers.front();
    // Printable ISO 8859-1 characters are their own keysyms; every other character is a Unicode keysym.
    if ((u >= 0x20 && u <= 0x7E) || (u >= 0xA0 && u <= 0xFF)) return u;
    return u | 0x01000000u;
}

}  // namespace zorv
