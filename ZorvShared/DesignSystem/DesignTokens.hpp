#pragma once
// The fixed design vocabulary every screen draws with: spacing, radii, control heights, the six named
// fonts, the colour tokens with their light and dark values, the status tones and the product's
// display strings. Constants and pure functions only; nothing here knows a widget toolkit, so the
// views (DesignSystem/Views) turn these values into Qt colours and fonts when they paint.

#include <array>
#include <cstdint>
#include <string_view>

#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

// All lengths are in points (one logical pixel of the toolkit).
namespace ZorvSpacing {
inline constexpr double xxs = 4;
inline constexpr double xs = 8;
inline constexpr double sm = 12;
inline constexpr double md = 16;
inline constexpr double lg = 24;
inline constexpr double xl = 32;
}  // namespace ZorvSpacing

namespace ZorvRadius {
inline constexpr double xs = 4;
inline constexpr double sm = 6;
inline constexpr double md = 8;
inline constexpr double lg = 12;
}  // namespace ZorvRadius

namespace ZorvControlSize {
inline constexpr double compactHeight = 36;
inline constexpr double touchHeight = 44;
inline constexpr double primaryMobileHeight = 48;
}  // namespace ZorvControlSize

// The named text styles of the type scale, and the weights the toolkit asks for.
enum class TextStyle { largeTitle, title1, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };
enum class FontWeight { regular, medium, semibold, bold };

// A font as the toolkit names it: a text style and a weight. `styleWeight` means "the style's own".
struct FontSpec {
    TextStyle style = TextStyle::body;
    FontWeight weight = FontWeight::regular;
    bool styleWeight = true;
    bool monospacedDigits = false;
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// A font of a text style; with ownWeight the given weight replaces the style's own.
inline FontSpec textFont(TextStyle style, FontWeight weight = FontWeight::regular, bool ownWeight = false) {
    return FontSpec{style, weight, !ownWeight};
}

// The style's own weight (headline is bold, every other style regular).
FontWeight defaultWeight(TextStyle style);
// The point size of a text style on this toolkit.
double pointSize(TextStyle style);
// The effective weight of a font: its own, or the style's when it asks for that.
FontWeight effectiveWeight(const FontSpec& font);

namespace ZorvTypography {
inline constexpr FontSpec appTitle{TextStyle::largeTitle, FontWeight::semibold, false};
inline constexpr FontSpec sectionTitle{TextStyle::title3, FontWeight::semibold, false};
inline constexpr FontSpec cardTitle{TextStyle::headline, FontWeight::regular, true};
inline constexpr FontSpec body{TextStyle::body, FontWeight::regular, true};
inline constexpr FontSpec metadata{TextStyle::caption, FontWeight::regular, true};
inline constexpr FontSpec badge{TextStyle::caption2, FontWeight::semibold, false};
}  // namespace ZorvTypography

// The light or dark look of the interface; colours are resolved against it when drawn.
enum class Appearance { light, dark };
ZORV_ENUM(Appearance, light, dark)

// A parsed colour, each channel 0...1.
struct RGBColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    // Parses "#RRGGBB" leniently: "#" characters are stripped from both ends, the rest is read as an
    // unsigned 32-bit hexadecimal number (one leading "+" allowed, "-" only for zero) and the low 24
    // bits give the channels. Anything that does not parse is black. Never fails.
    static RGBColor fromHex(std::string_view hex);
    friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

// A colour that follows the appearance: parsed once from two hex strings, resolved when drawn.
struct AppearanceColor {
    RGBColor light;
    RGBColor dark;

    static AppearanceColor fromHex(std::string_view lightHex, std::string_view darkHex);
    const RGBColor& resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    friend bool operator==(const AppearanceColor&, const AppearanceColor&) = default;
};

// The best match between the dark and the light look for a named appearance: names that carry
// "dark" resolve dark, everything else (including an unknown or empty name) resolves light.
Appearance bestMatchAppearance(std::string_view appearanceName);

enum class ZorvColorToken {
    canvas, surface, elevated, stroke, textPrimary, textSecondary,
    accent, success, warning, danger, info, offline
};
ZORV_ENUM(ZorvColorToken, canvas, surface, elevated, stroke, textPrimary, textSecondary, accent, success, warning,
          danger, info, offline)

std::string_view lightHex(ZorvColorToken token);
std::string_view darkHex(ZorvColorToken token);
AppearanceColor color(ZorvColorToken token);

namespace ZorvColors {
// Fill of an enabled primary button; its dark value is darker than the light one, unlike `accent`.
AppearanceColor contrastSafeAccentColor();
// Fill of a disabled primary button.
AppearanceColor disabledFillColor();
}  // namespace ZorvColors

// The tone of every badge, dot and panel.
enum class ZorvStatusTone { neutral, accent, success, warning, danger, info, offline };
ZORV_ENUM(ZorvStatusTone, neutral, accent, success, warning, danger, info, offline)

ZorvColorToken token(ZorvStatusTone tone);
SymbolName systemImage(ZorvStatusTone tone);

namespace ZorvProductCopy {
inline constexpr std::string_view appName = "Zorv";
inline constexpr std::string_view hostAppName = "Zorv Host";
inline constexpr std::string_view serverName = "Zorv server";
inline constexpr std::string_view serverURLLabel = "Zorv server URL";
inline constexpr std::string_view serverMenuLabel = "Zorv server\u2026";
}  // namespace ZorvProductCopy

}  // namespace zorv
