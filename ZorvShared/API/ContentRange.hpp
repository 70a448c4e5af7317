#pragma once
// The byte-range texts of HTTP transfers: "bytes first-last/total" (total "*" when unknown), as a
// 206 answer names the part it carries and as a ranged upload names the part it sends.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorv {

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> total;  // nothing for "*"
};

// A non-negative decimal integer and nothing else (no sign, no spaces), or nothing.
std::optional<std::int64_t> parseByteCount(std::string_view text);

// Nothing unless the text is exactly "bytes first-last/total" or "bytes first-last/*" with
// first <= last.
std::optional<ContentRange> parseContentRange(std::string_view text);

}  // namespace zorv
