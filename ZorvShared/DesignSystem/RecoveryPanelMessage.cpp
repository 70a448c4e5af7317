#include "ZorvShared/DesignSystem/RecoveryPanelMessage.hpp"

#include <string_view>

namespace zorv {

namespace {

// Length of the white space or line break at the front (or back) of `s`, 0 when there is none:
// ASCII white space and the Unicode spaces and line separators that readers see as blank.
std::size_t blankAt(std::string_view s, bool back) {
    static constexpr std::string_view marks[] = {" ", "\t", "\n", "\r", "\v", "\f", "\xC2\xA0", "\xC2\x85",
                                                 "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80"};
    for (std::string_view m : marks) {
        if (s.size() < m.size()) continue;
        if (back ? s.substr(s.size() - m.size()) == m : s.substr(0, m.size()) == m) return m.size();
    }
    return 0;
}

}  // namespace

std::string RecoveryPanelMessage::displayedRecoveryAction() const {
    std::string_view s = recoveryAction;
    while (std::size_t n = blankAt(s, false)) s.remove_prefix(n);
    while (std::size_t n = blankAt(s, true)) s.remove_suffix(n);
    return s.empty() ? normalizedFallbackAction : std::string(s);
}

}  // namespace zorv
