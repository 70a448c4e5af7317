#include "ZorvShared/FileBrowser/FileTransferFormat.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "ZorvShared/Text/TextCollator.hpp"

namespace zorv {

std::string readableTransferError(const std::optional<std::string>& code) {
    if (!code || code->empty()) return "Download failed or timed out.";
    if (*code == "timeout") return "Timed out";
    if (*code == "outside_home") return "Host denied access";
    if (*code == "checksum_mismatch") return "Checksum mismatch";
    if (*code == "size_mismatch" || *code == "missing_chunk") return "Incomplete download";
    if (*code == "write_failed") return "Could not save file";
    if (*code == "too_large") return "Too large without a listed size";
    if (*code == "unreadable_answer") return "The host's answer could not be read";
    std::string text = *code;
    for (char& c : text)
        if (c == '_') c = ' ';
    return text;
}

SymbolName iconName(std::string_view fileName) {
    // The extension is what follows the last dot of the last path component.
    while (fileName.size() > 1 && fileName.back() == '/') fileName.remove_suffix(1);
    if (auto slash = fileName.rfind('/'); slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    std::string ext;
    if (auto dot = fileName.rfind('.'); dot != std::string_view::npos && dot != 0)
        ext = fileName.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Row {
        std::array<std::string_view, 5> extensions;
        SymbolName symbol;
    };
    static constexpr Row kRows[] = {
        {{"png", "jpg", "jpeg", "gif", "heic"}, "photo"},
        {{"mp4", "mov", "m4v"}, "film"},
        {{"mp3", "wav", "m4a"}, "waveform"},
        {{"pdf"}, "doc.richtext"},
        {{"zip", "tar", "gz"}, "archivebox"},
        {{"swift", "ts", "js", "py", "go"}, "chevron.left.forwardslash.chevron.right"},
    };
    if (!ext.empty())
        for (const Row& row : kRows)
            for (std::string_view e : row.extensions)
                if (!e.empty() && e == ext) return row.symbol;
    return "doc";
}

std::string formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    const double magnitude = negative ? -static_cast<double>(bytes) : static_cast<double>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) {
        const auto whole = static_cast<long long>(magnitude);
        return sign + std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
    }
    static constexpr std::array<const char*, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = magnitude / 1000;
    std::size_t unit = 0;
    auto digitsFor = [](std::size_t u) { return u == 0 ? 0 : u == 1 ? 1 : 2; };
    // A value that rounds up to 1000 of its unit is shown in the next one ("1 MB", not "1000 KB").
    for (;;) {
        const double scale = std::pow(10.0, digitsFor(unit));
        if (unit + 1 < kUnits.size() && std::round(value * scale) / scale >= 1000) {
            value /= 1000;
            ++unit;
            continue;
        }
        break;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digitsFor(unit), value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return sign + text + " " + kUnits[unit];
}

bool localizedStandardLess(std::string_view a, std::string_view b) {
    thread_local const TextCollator collator(true);  // ICU collators are not safe for concurrent use
    return collator.less(a, b);
}

namespace FileTransferSizing {

namespace {
std::optional<std::int64_t> byteCountFromOpenFd(std::optional<int> fd) {
    if (!fd || *fd < 0) return std::nullopt;
    const off_t saved = ::lseek(*fd, 0, SEEK_CUR);
    if (saved < 0) return std::nullopt;
    const off_t end = ::lseek(*fd, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    (void)::lseek(*fd, saved, SEEK_SET);  // a failed seek back still leaves a good size
    return static_cast<std::int64_t>(end);
}
}  // namespace

std::int64_t byteCount(const std::filesystem::path& path, std::optional<int> openedFd) {
    if (auto n = byteCountFromOpenFd(openedFd)) return *n;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
        return static_cast<std::int64_t>(st.st_size);
    if (::lstat(path.c_str(), &st) == 0 && st.st_size >= 0) return static_cast<std::int64_t>(st.st_size);
    return 0;
}

}  // namespace FileTransferSizing

}  // namespace zorv
