#pragma once
// SymbolName: the name of one symbol of the catalogue (SymbolCatalog.hpp). Written as a string
// literal, a name is checked while the program is compiled: one that is not in the catalogue does
// not build (the error points at symbolNameNotInCatalogue). A name that arrives as data is looked up
// with named(). Every view that draws a symbol takes a SymbolName, so what a screen can ask for is
// exactly what the catalogue lists, and the tests draw every entry of it.
//
// A small value (an index into the catalogue); any thread.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvShared/DesignSystem/SymbolCatalog.hpp"

namespace zorv {

namespace symbolcatalog {
// Never defined as constant: reaching it while a SymbolName is compiled makes the build fail there.
void symbolNameNotInCatalogue();

consteval bool namesAreUnique() {
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        if (indexOf(kEntries[i].symbol) != i) return false;
    return true;
}
static_assert(namesAreUnique(), "a symbol name is listed twice in the catalogue");

consteval std::uint16_t checkedIndex(std::string_view name) {
    const std::size_t index = indexOf(name);
    if (index == kEntries.size()) symbolNameNotInCatalogue();
    return static_cast<std::uint16_t>(index);
}
}  // namespace symbolcatalog

class SymbolName {
public:
    // The plain circle, the neutral tone's symbol.
    constexpr SymbolName() : index_(symbolcatalog::checkedIndex("circle")) {}
    template <std::size_t N>
    consteval SymbolName(const char (&name)[N])
        : index_(symbolcatalog::checkedIndex(std::string_view(name, N - 1))) {}

    // The catalogue's entry of that name, or none for a name it does not list.
    static std::optional<SymbolName> named(std::string_view name);
    // Every name of the catalogue, in its order.
    static std::vector<SymbolName> all();

    constexpr std::string_view str() const { return symbolcatalog::kEntries[index_].symbol; }
    constexpr const SymbolSource& source() const { return symbolcatalog::kEntries[index_].source; }
    std::string string() const { return std::string(str()); }

    friend constexpr bool operator==(SymbolName, SymbolName) = default;

private:
    struct FromIndex {};
    constexpr SymbolName(FromIndex, std::size_t index) : index_(static_cast<std::uint16_t>(index)) {}

    std::uint16_t index_;
};

std::ostream& operator<<(std::ostream& os, SymbolName name);

}  // namespace zorv
