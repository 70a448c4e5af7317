#include "ZorvShared/Wire/ControlFileMessages.hpp"

#include <cstdint>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Wire/ControlFileSystemMessages.hpp"

namespace zorv::control {

namespace {

constexpr std::size_t kMaxSavedNameCharacters = 180;

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Marks and overrides that change the order in which a name is shown ("report<RLO>fdp.exe" shows
// as "reportexe.pdf"): they have no place in a saved name.
bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string cleanedReceivedFileName(std::string_view announcedName) {
    const std::string last = lastPathComponent(announcedName);
    std::string replaced;
    replaced.reserve(last.size());
    for (std::size_t i = 0; i < last.size();) {
        auto cp = utf8CodePointAt(last, i);
        if (!cp) {
            replaced.push_back('_');
            ++i;
            continue;
        }
        if (isBidiControl(cp->value)) {
            // dropped: the name reads as it is stored
        } else if (isControl(cp->value) || cp->value == U'/' || cp->value == U':')
            replaced.push_back('_');
        else
            replaced.append(last, i, cp->length);
        i += cp->length;
    }
    const std::string_view trimmed = trimWhitespaceAndNewlines(replaced);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return "Untitled";
    std::size_t end = 0;
    for (std::size_t count = 0; end < trimmed.size() && count < kMaxSavedNameCharacters; ++count)
        end += utf8CodePointAt(trimmed, end)->length;  // valid UTF-8 by construction
    return std::string(trimmed.substr(0, end));
}

std::string numberedFileName(std::string_view name, int number) {
    const std::string suffix = " (" + std::to_string(number) + ")";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

}  // namespace zorv::control
