#include "ZorvShared/Wire/ControlFileMessages.hpp"

#include <cstdint>

#include "ZorvShared/Wire/ControlFileSystemMessages.hpp"

namespace zorv::control {

namespace {

constexpr std::size_t kMaxSavedNameCharacters = 180;

// One UTF-8 sequence at `i`: its code point and length, or nothing when the bytes are not valid
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
struct CodePoint {
    char32_t value;
    std::size_t length;
};
std::optional<CodePoint> codePointAt(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) return CodePoint{b0, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) { length = 2; value = b0 & 0x1F; minimum = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; value = b0 & 0x0F; minimum = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; value = b0 & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    if (i + length > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return CodePoint{value, length};
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto cp = codePointAt(text, begin);
        if (!cp || !isWhitespaceOrNewline(cp->value)) break;
        begin += cp->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        auto cp = codePointAt(text, start);
        if (!cp || start + cp->length != end || !isWhitespaceOrNewline(cp->value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string cleanedReceivedFileName(std::string_view announcedName) {
    const std::string last = lastPathComponent(announcedName);
    std::string replaced;
    replaced.reserve(last.size());
    for (std::size_t i = 0; i < last.size();) {
        auto cp = codePointAt(last, i);
        if (!cp) {
            replaced.push_back('_');
            ++i;
            continue;
        }
        if (isControl(cp->value) || cp->value == U'/' || cp->value == U':') replaced.push_back('_');
        else replaced.append(last, i, cp->length);
        i += cp->length;
    }
    const std::string_view trimmed = trimWhitespaceAndNewlines(replaced);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return "Untitled";
    std::size_t end = 0;
    for (std::size_t count = 0; end < trimmed.size() && count < kMaxSavedNameCharacters; ++count)
        end += codePointAt(trimmed, end)->length;  // valid UTF-8 by construction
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
