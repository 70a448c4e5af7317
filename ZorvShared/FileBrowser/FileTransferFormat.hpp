#pragma once
// The small texts and measures of the Files screen: the readable text of a transfer failure code,
// the symbol of a file name, file-style byte counts, the file-name ordering file managers use, and
// the size of a local file about to be sent. Pure functions, safe on any thread (byteCount does
// blocking file-system calls).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

// "Timed out", "Host denied access", "Checksum mismatch", "Incomplete download" (size and order),
// "Could not save file", "The host's answer could not be read"; none or "" → "Download failed or
// timed out."; any other code with its underscores as spaces. Never empty.
std::string readableTransferError(const std::optional<std::string>& code);

// The symbol for a file name by its lower-cased extension ("photo", "film", "waveform",
// "doc.richtext", "archivebox", "chevron.left.forwardslash.chevron.right", else "doc").
SymbolName iconName(std::string_view fileName);

// A byte count as file managers show it (decimal units): "Zero KB", "1 byte", "532 bytes", "16 KB",
// "1.2 MB", "3.45 GB". KB without, MB with one, larger units with two fraction digits; trailing
// zeros dropped.
std::string formatByteCount(std::int64_t bytes);

// Whether a sorts before b as file names do in the current locale: case-insensitive, runs of digits
// by their value ("file9" before "file10"). Falls back to byte order if no collator is available.
bool localizedStandardLess(std::string_view a, std::string_view b);

namespace FileTransferSizing {
// The size of a local file: through the open descriptor when one is given (its position is kept),
// else the file's size on disk, else 0. Never fails.
std::int64_t byteCount(const std::filesystem::path& path, std::optional<int> openedFd);
}  // namespace FileTransferSizing

}  // namespace zorv
