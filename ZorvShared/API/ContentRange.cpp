#include "ZorvShared/API/ContentRange.hpp"

#include <charconv>

namespace zorv {

std::optional<std::int64_t> parseByteCount(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<ContentRange> parseContentRange(std::string_view text) {
    constexpr std::string_view prefix = "bytes ";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    text.remove_prefix(prefix.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    auto first = parseByteCount(text.substr(0, dash));
    auto last = parseByteCount(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const auto totalText = text.substr(slash + 1);
    if (totalText != "*") {
        range.total = parseByteCount(totalText);
        if (!range.total) return std::nullopt;
    }
    return range;
}

}  // namespace zorv
