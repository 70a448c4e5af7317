#pragma once
// Unicode text rules shared across the library: which code points are blanks and which are line
// breaks, trimming by them, and case mapping that every receiver reproduces whatever its locale. Any byte
// string is accepted: a byte that does not start a well-formed UTF-8 sequence counts as one code point of its
// own that is neither a blank nor a line break, so malformed text is never cut in two.

#include <string>
#include <string_view>

namespace zorv::unicode {

// Spaces and tabs: the space separators (general category Zs) and U+0009.
bool isBlank(char32_t c);
// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isLineBreak(char32_t c);
inline bool isBlankOrLineBreak(char32_t c) {
    return isBlank(c) || isLineBreak(c);
}

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes taken from the text, at least 1
    bool valid = false;
};
// The code point that starts at byte `at` (which must be inside the text).
CodePoint codePointAt(std::string_view text, std::size_t at);

// The text without leading and trailing code points that satisfy the predicate.
std::string_view trim(std::string_view text, bool (*drop)(char32_t));
inline std::string_view trimBlanks(std::string_view text) {
    return trim(text, isBlank);
}
inline std::string_view trimBlanksAndLineBreaks(std::string_view text) {
    return trim(text, isBlankOrLineBreak);
}

// Full Unicode case mapping under the root locale, so that every device rebuilds the same text:
// "ß" upper-cases to "SS", and "i" never becomes a dotted capital I. Text that is not UTF-8 cannot
// be case-mapped as text: only its ASCII letters change.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// The canonical composed form (NFC), so that texts a person would call equal (an "é" typed as one
// code point or as "e" plus a combining accent) compare equal byte for byte. Text that is not UTF-8
// comes back unchanged.
std::string composed(std::string_view text);
// Equal as whole texts, canonically equivalent forms counting as equal.
bool canonicallyEqual(std::string_view a, std::string_view b);

// User-perceived characters (extended grapheme clusters): "é" typed as "e" plus a combining accent,
// or a flag made of two regional indicators, counts once. Text that is not UTF-8 counts code points.
std::size_t graphemeCount(std::string_view text);

}  // namespace zorv::unicode
