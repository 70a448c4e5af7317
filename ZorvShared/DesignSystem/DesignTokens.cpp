#include "ZorvShared/DesignSystem/DesignTokens.hpp"

#include <limits>

namespace zorv {

namespace {

constexpr std::array<std::string_view, 12> kLightHex = {
    "#F7F8FA", "#FFFFFF", "#FFFFFF", "#DDE2EA", "#111827", "#5B6472",
    "#2563EB", "#16A34A", "#D97706", "#DC2626", "#0284C7", "#6B7280"};
constexpr std::array<std::string_view, 12> kDarkHex = {
    "#0B0D10", "#14171C", "#1B2027", "#303742", "#F4F7FB", "#A7B0BE",
    "#60A5FA", "#4ADE80", "#FBBF24", "#F87171", "#38BDF8", "#6B7280"};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads an unsigned 32-bit hexadecimal number the way a strict scanner does: optional sign, at
// least one digit, nothing else, no overflow; a minus sign is only accepted for the value zero.
bool scanHex32(std::string_view text, std::uint32_t& out) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<std::uint64_t>(d);
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    if (negative && value != 0) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

FontWeight defaultWeight(TextStyle style) {
    return style == TextStyle::headline ? FontWeight::bold : FontWeight::regular;
}

double pointSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title1: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    return 13;
}

FontWeight effectiveWeight(const FontSpec& font) {
    return font.styleWeight ? defaultWeight(font.style) : font.weight;
}

RGBColor RGBColor::fromHex(std::string_view hex) {
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    while (!hex.empty() && hex.back() == '#') hex.remove_suffix(1);
    std::uint32_t value = 0;
    if (!scanHex32(hex, value)) value = 0;
    return RGBColor{static_cast<double>((value >> 16) & 0xFF) / 255.0,
                    static_cast<double>((value >> 8) & 0xFF) / 255.0, static_cast<double>(value & 0xFF) / 255.0};
}

AppearanceColor AppearanceColor::fromHex(std::string_view light, std::string_view dark) {
    return AppearanceColor{RGBColor::fromHex(light), RGBColor::fromHex(dark)};
}

Appearance bestMatchAppearance(std::string_view name) {
    for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
        const std::string_view part = name.substr(i, 4);
        if ((part[0] == 'd' || part[0] == 'D') && (part[1] == 'a' || part[1] == 'A') &&
            (part[2] == 'r' || part[2] == 'R') && (part[3] == 'k' || part[3] == 'K'))
            return Appearance::dark;
    }
    return Appearance::light;
}

std::string_view lightHex(ZorvColorToken t) { return kLightHex.at(static_cast<std::size_t>(t)); }
std::string_view darkHex(ZorvColorToken t) { return kDarkHex.at(static_cast<std::size_t>(t)); }
AppearanceColor color(ZorvColorToken t) { return AppearanceColor::fromHex(lightHex(t), darkHex(t)); }

namespace ZorvColors {
AppearanceColor contrastSafeAccentColor() { return AppearanceColor::fromHex("#2563EB", "#1D4ED8"); }
AppearanceColor disabledFillColor() { return AppearanceColor::fromHex("#B8BFC9", "#6B7280"); }
}  // namespace ZorvColors

ZorvColorToken token(ZorvStatusTone tone) {
    switch (tone) {
    case ZorvStatusTone::neutral: return ZorvColorToken::textSecondary;
    case ZorvStatusTone::accent: return ZorvColorToken::accent;
    case ZorvStatusTone::success: return ZorvColorToken::success;
    case ZorvStatusTone::warning: return ZorvColorToken::warning;
    case ZorvStatusTone::danger: return ZorvColorToken::danger;
    case ZorvStatusTone::info: return ZorvColorToken::info;
    case ZorvStatusTone::offline: return ZorvColorToken::offline;
    }
    return ZorvColorToken::textSecondary;
}

SymbolName systemImage(ZorvStatusTone tone) {
    switch (tone) {
    case ZorvStatusTone::neutral: return "circle";
    case ZorvStatusTone::accent: return "bolt.fill";
    case ZorvStatusTone::success: return "checkmark.circle.fill";
    case ZorvStatusTone::warning: return "exclamationmark.triangle.fill";
    case ZorvStatusTone::danger: return "xmark.octagon.fill";
    case ZorvStatusTone::info: return "info.circle.fill";
    case ZorvStatusTone::offline: return "minus.circle.fill";
    }
    return "circle";
}

}  // namespace zorv
