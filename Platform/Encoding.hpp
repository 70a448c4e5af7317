#pragma once
// Text encodings shared across the product: strict base64, hex, percent-encoding for URLs,
// ISO-8601 internet date-times, and the UTF-8 helpers that text checks share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv {

// Standard alphabet with padding, no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet, padding required, length a multiple of 4, no whitespace.
// Returns nothing for any other text.
std::optional<std::string> base64Decode(std::string_view text);
// Base64 URL form without fill: "+" as "-", "/" as "_", no "=".
std::string base64UrlEncode(std::string_view bytes);
// Strict: URL alphabet only, no fill, and the unused low bits of the last character zero (so that
// exactly one text stands for given bytes). Nothing for any other text.
std::optional<std::string> base64UrlDecode(std::string_view text);

std::string hexEncode(std::string_view bytes, bool upper = false);

// Percent-encodes one URL path segment: everything but RFC 3986 unreserved characters is encoded,
// so "/" and ".." can never change which path is requested.
std::string percentEncodePathSegment(std::string_view segment);
// Encodes one query component (name or value): unreserved characters stay, everything else
// (including "&", "=", "+", "/", "?") is encoded.
std::string percentEncodeQueryComponent(std::string_view component);
// "a=1&b=x%20y" from ordered items.
std::string encodeQueryItems(const std::vector<std::pair<std::string, std::string>>& items);
// Decodes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// ISO-8601 internet date-time: "2024-05-01T12:30:00Z", "2024-05-01T12:30:00.123+02:00".
// Reads the form with fractional seconds first and, when that fails, the form without them.
std::optional<std::chrono::system_clock::time_point> parseISO8601(std::string_view text);
// Writes UTC with "Z"; with fractional seconds (milliseconds) when asked.
std::string formatISO8601(std::chrono::system_clock::time_point t, bool fractionalSeconds = false);

// One UTF-8 sequence: its code point and its length in bytes.
struct Utf8CodePoint {
    char32_t value;
    std::size_t length;
};
// The sequence that starts at byte i, or nothing when the bytes there are not valid UTF-8 (overlong
// forms, surrogates and values past U+10FFFF included) or i is past the end.
std::optional<Utf8CodePoint> utf8CodePointAt(std::string_view text, std::size_t i);

// True when text is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one per maximal invalid subpart
// (a truncated sequence is one replacement, a stray continuation byte is one each).
std::string repairUtf8(std::string_view text);

// Unicode white space and line breaks (the separators, tab, line feed to carriage return, NEL).
bool isWhitespaceOrNewline(char32_t c);
// Text without the Unicode whitespace and line breaks around it (invalid UTF-8 is left alone).
std::string_view trimWhitespaceAndNewlines(std::string_view text);

}  // namespace zorv
