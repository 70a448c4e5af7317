#include "ZorvShared/Connections/SSHConfigImporter.hpp"

#include <cerrno>
#include <limits>

#include <unicode/uchar.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

namespace {

constexpr std::string_view kProxyWarningSuffix = " — requires manual setup after import.";

struct RawBlock {
    bool isMatch = false;
    std::string patterns;
    std::vector<std::pair<std::string, std::string>> directives;  // keys lower-cased, in line order
};

// Splits at every code point the predicate accepts, dropping empty pieces.
template <class Visit>
void forEachPiece(std::string_view text, bool (*separator)(char32_t), Visit&& visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::CodePoint cp = unicode::codePointAt(text, i);
        if (cp.valid && separator(cp.value)) {
            if (i > start) visit(text.substr(start, i - start));
            start = i + cp.length;
        }
        i += cp.length;
    }
    if (text.size() > start) visit(text.substr(start));
}

// Each line, split at every line break (so CR LF gives an empty line between), empty ones included.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::CodePoint cp = unicode::codePointAt(text, i);
        if (cp.valid && unicode::isLineBreak(cp.value)) {
            visit(text.substr(start, i - start));
            start = i + cp.length;
        }
        i += cp.length;
    }
    visit(text.substr(start));
}

// A code point that joins the one before it into one user-perceived character.
bool extendsPrevious(char32_t c) {
    const auto gcb = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
}
// A code point that joins the one after it.
bool prependsNext(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

// The last code point of text that ends before byte `end`.
unicode::CodePoint codePointBefore(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    unicode::CodePoint cp = unicode::codePointAt(text, start);
    if (start + cp.length != end) return {static_cast<unsigned char>(text[end - 1]), 1, false};
    return cp;
}

// Decimal integer: optional sign, one or more ASCII digits, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        return -value;
    }
    return value;
}

std::string proxyWarning(std::string_view keyword, std::string_view value) {
    std::string out(keyword);
    out += ' ';
    out += value;
    out += kProxyWarningSuffix;
    return out;
}

std::vector<RawBlock> readBlocks(std::string_view text, bool& hasInclude) {
    std::vector<RawBlock> blocks;
    bool open = false;
    forEachLine(text, [&](std::string_view rawLine) {
        const std::string_view line = unicode::trimBlanks(rawLine);
        if (line.empty() || line.front() == '#') return;
        auto [key, value] = SSHConfigImporter::splitKeyValue(line);
        key = unicode::lowercased(key);
        if (key == "host" || key == "match") {
            blocks.push_back(RawBlock{key == "match", std::move(value), {}});
            open = true;
            return;
        }
        if (key == "include") hasInclude = true;
        if (open) blocks.back().directives.emplace_back(std::move(key), std::move(value));
    });
    return blocks;
}

}  // namespace

std::string SSHConfigImporter::unquote(std::string_view text) {
    const std::string_view t = unicode::trimBlanks(text);
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::string(t);
    // The quotes must each be a character of their own: a combining mark after the opening quote,
    // or a prepending mark before the closing one, makes them part of a larger character.
    const unicode::CodePoint afterOpening = unicode::codePointAt(t, 1);
    if (afterOpening.valid && afterOpening.value >= 0x80 && extendsPrevious(afterOpening.value))
        return std::string(t);
    const unicode::CodePoint beforeClosing = codePointBefore(t, t.size() - 1);
    if (beforeClosing.valid && beforeClosing.value >= 0x80 && prependsNext(beforeClosing.value))
        return std::string(t);
    return std::string(t.substr(1, t.size() - 2));
}

std::pair<std::string, std::string> SSHConfigImporter::splitKeyValue(std::string_view line) {
    // The keyword ends at the first blank or "=".
    std::size_t end = 0;
    while (end < line.size()) {
        const unicode::CodePoint cp = unicode::codePointAt(line, end);
        if (line[end] == '=' || (cp.valid && unicode::isBlank(cp.value))) break;
        end += cp.length;
    }
    std::string key(line.substr(0, end));
    std::string_view rest = unicode::trimBlanks(line.substr(end));
    // One "=" between the keyword and the value, with blanks around it or not.
    if (!rest.empty() && rest.front() == '=') return {std::move(key), unquote(rest.substr(1))};
    std::string value;
    forEachPiece(rest, unicode::isBlank, [&](std::string_view piece) {
        if (!value.empty()) value += ' ';
        value += piece;
    });
    return {std::move(key), unquote(value)};
}

SSHConfigImporter::ParseResult SSHConfigImporter::parse(std::string_view text) {
    ParseResult result;
    // Editors that save "UTF-8 with BOM" put U+FEFF in front of the first keyword.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    for (RawBlock& block : readBlocks(text, result.hasInclude)) {
        if (block.isMatch) {
            result.skipped.push_back({"Match " + block.patterns, std::string(kMatchReason)});
            continue;
        }
        std::vector<std::string_view> patterns;
        bool wildcard = false;
        forEachPiece(block.patterns, unicode::isBlank, [&](std::string_view p) {
            patterns.push_back(p);
            wildcard = wildcard || p.find_first_of("*?") != std::string_view::npos || p.front() == '!';
        });
        if (wildcard) {
            result.skipped.push_back({"Host " + block.patterns, std::string(kWildcardReason)});
            continue;
        }
        if (patterns.empty()) {
            result.skipped.push_back({"Host " + block.patterns, std::string(kNoAliasReason)});
            continue;
        }
        ParsedHost host;
        host.alias = std::string(patterns.front());
        std::optional<std::string> portText;
        for (auto& [key, value] : block.directives) {
            if (key == "hostname")
                host.hostName = value;
            else if (key == "user")
                host.user = value;
            else if (key == "identityfile")
                host.identityFile = value;
            else if (key == "port") {
                host.port = decimalInteger(value);
                portText = value;
            } else if (key == "proxyjump")
                host.proxyWarnings.push_back(proxyWarning("ProxyJump", value));
            else if (key == "proxycommand")
                host.proxyWarnings.push_back(proxyWarning("ProxyCommand", value));
        }
        if (host.port && (*host.port < 1 || *host.port > 65535)) {
            result.skipped.push_back(
                {"Host " + block.patterns, "Port " + *portText + std::string(kPortReasonSuffix)});
            continue;
        }
        result.hosts.push_back(std::move(host));
    }
    return result;
}

Result<SSHConfigImporter::ParseResult, FileError> SSHConfigImporter::parse(const std::filesystem::path& at) {
    auto text = readWholeFile(at, kMaxFileBytes);
    if (!text) return fail(std::move(text.error()));
    if (!isValidUtf8(*text)) return fail(FileError{EILSEQ, "read " + at.string() + ": not valid UTF-8 text"});
    return parse(std::string_view(*text));
}

}  // namespace zorv
