#pragma once
// TextCollator: the order in which people expect names listed in the current locale, letter case
// apart ("apple" and "Apple" compare equal) and accents counting ("eclair" before "éclair"). Names
// are compared directly, or through sort keys made once per name and compared byte by byte (the
// fast way to sort many names). A process without a language setting (LANG=C) gets ICU's POSIX
// locale, whose order is by code point and puts every capital before every small letter: it sorts
// as no locale (ICU's root order) instead. Without a collator at all, names fall back to byte order,
// still a stable and total order.
//
// Not safe for concurrent use: one per thread (or per task).

#include <memory>
#include <string>
#include <string_view>

namespace zorv {

class TextCollator {
public:
    // numeric: runs of digits compare by their value ("file9" before "file10"), as file managers
    // show names; without it digits compare one by one ("file10" before "file9").
    explicit TextCollator(bool numeric = false);
    ~TextCollator();
    TextCollator(const TextCollator&) = delete;
    TextCollator& operator=(const TextCollator&) = delete;

    // -1, 0 or 1 as a sorts before, with or after b.
    int compare(std::string_view a, std::string_view b) const;
    bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }
    // Bytes that compare as the text does (std::string's own < on keys gives compare()'s order).
    std::string sortKey(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv
