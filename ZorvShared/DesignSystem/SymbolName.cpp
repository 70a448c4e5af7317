#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

std::optional<SymbolName> SymbolName::named(std::string_view name) {
    const std::size_t index = symbolcatalog::indexOf(name);
    if (index == symbolcatalog::kEntries.size()) return std::nullopt;
    return SymbolName(FromIndex{}, index);
}

std::vector<SymbolName> SymbolName::all() {
    std::vector<SymbolName> out;
    out.reserve(symbolcatalog::kEntries.size());
    for (std::size_t i = 0; i < symbolcatalog::kEntries.size(); ++i)
        out.push_back(SymbolName(FromIndex{}, i));
    return out;
}

std::ostream& operator<<(std::ostream& os, SymbolName name) {
    return os << name.str();
}

}  // namespace zorv
