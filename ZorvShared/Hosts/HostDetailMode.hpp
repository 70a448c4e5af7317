#pragma once
// HostDetailMode: the modes in which a host's detail can be shown. "edit" is a valid mode with its
// own label and symbol but is not offered: allCases lists App and Files only.

#include <array>
#include <optional>
#include <string_view>

#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

enum class HostDetailMode { app, edit, file };

namespace HostDetailModes {
// The modes a picker offers, in order.
inline constexpr std::array<HostDetailMode, 2> allCases{HostDetailMode::app, HostDetailMode::file};
// "app", "edit", "file"; also the mode's id.
std::string_view rawValue(HostDetailMode mode);
// Exactly the three raw values, compared case-sensitively.
std::optional<HostDetailMode> fromRawValue(std::string_view raw);
std::string_view label(HostDetailMode mode);
SymbolName systemImage(HostDetailMode mode);
}  // namespace HostDetailModes

}  // namespace zorv
