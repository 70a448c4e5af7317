#include "ZorvShared/Text/UnicodeText.hpp"

#include <cstdint>
#include <vector>

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Platform/Encoding.hpp"

namespace zorv::unicode {

bool isBlank(char32_t c) {
    if (c == U'\t' || c == U' ') return true;
    if (c < 0x80) return false;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

CodePoint codePointAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {lead, 1, false};
    }
    if (text.size() - at <= need) return {lead, 1, false};
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char b = byte(at + k);
        if ((b & 0xC0) != 0x80) return {lead, 1, false};
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {lead, 1, false};
    return {value, need + 1, true};
}

std::string_view trim(std::string_view text, bool (*drop)(char32_t)) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = codePointAt(text, i);
        if (!(cp.valid && drop(cp.value))) {
            if (begin == text.size()) begin = i;
            end = i + cp.length;
        }
        i += cp.length;
    }
    if (begin == text.size()) return text.substr(text.size());
    return text.substr(begin, end - begin);
}

namespace {
std::string caseMapped(std::string_view text, bool upper) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    // ICU counts in 32-bit lengths; longer text is mapped like text that is not UTF-8.
    if (ascii || text.size() > static_cast<std::size_t>(INT32_MAX) || !isValidUtf8(text)) {
        std::string out(text);
        const char from = upper ? 'a' : 'A';
        const char to = upper ? 'A' : 'a';
        for (char& c : out)
            if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
        return out;
    }
    auto mapped =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (upper)
        mapped.toUpper(icu::Locale::getRoot());
    else
        mapped.toLower(icu::Locale::getRoot());
    std::string out;
    mapped.toUTF8String(out);
    return out;
}
}  // namespace

std::string lowercased(std::string_view text) {
    return caseMapped(text, false);
}
std::string uppercased(std::string_view text) {
    return caseMapped(text, true);
}

std::string composed(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii || text.size() > static_cast<std::size_t>(INT32_MAX) || !isValidUtf8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return std::string(text);
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    return a == b || composed(a) == composed(b);
}

std::size_t graphemeCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        std::size_t n = 0;
        for (std::size_t at = 0; at < text.size(); at += codePointAt(text, at).length) ++n;
        return n;
    }
    std::vector<UChar> units(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), length + 1, nullptr, text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return text.size();
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", units.data(), length, &status);
    if (U_FAILURE(status) || !it) return static_cast<std::size_t>(length);
    std::size_t count = 0;
    for (std::int32_t at = ubrk_next(it); at != UBRK_DONE; at = ubrk_next(it)) ++count;
    ubrk_close(it);
    return count;
}

}  // namespace zorv::unicode
