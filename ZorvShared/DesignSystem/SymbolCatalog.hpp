#pragma once
// The product names its icons by symbol name ("checkmark.shield", "folder.badge.plus"). This table
// says how each name is drawn here: a symbolic icon of the Adwaita theme (installed with the
// toolkit's packages) or one of the toolkit's own drawings. The views tint either to the colour
// they draw in.

#include <optional>
#include <string_view>
#include <vector>

namespace zorv {

struct SymbolSource {
    enum class Kind { themeIcon, drawn };
    Kind kind = Kind::drawn;
    // For a theme icon: the icon name without the "-symbolic" suffix ("edit-copy").
    // For a drawing: the symbol name itself, which the view's own drawings are keyed by.
    std::string_view name;
};

// How a symbol is drawn, or none for a name the toolkit does not know.
std::optional<SymbolSource> symbolSource(std::string_view symbolName);
// Every symbol name the catalogue knows.
std::vector<std::string_view> knownSymbols();

}  // namespace zorv
