#pragma once
// Small file helpers shared by everything that writes files that must never be half-written
// (settings, identity keys, the vault, received files), and the XDG folders that stand in for the
// product's macOS locations.

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Result.hpp"

namespace zorv {

struct FileError {
    int code = 0;              // errno
    std::string description;   // "open /path: No such file or directory"
    bool operator==(const FileError&) const = default;
};

// Writes bytes to a temporary file in the same folder (mode as given), fsyncs it and renames it over
// path; the temporary file is removed on any failure. Creates the folder (0700) when missing.
Result<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                            unsigned mode = 0600);

// Makes `dir` (and missing parents) a folder only this user can enter: created 0700 when missing,
// narrowed to 0700 when it is ours and wider. Refused when it is a link, not a folder, or another
// user's (someone else made it first, so what is written there could be read or swapped).
Result<void, FileError> ensurePrivateDirectory(const std::filesystem::path& dir);

// Creates a new file of mode 0600 in a folder, never following a link and never opening a file that
// is already there; the open descriptor.
Result<int, FileError> createPrivateFile(const std::filesystem::path& path);

// Reads a whole regular file, refusing anything larger than maxBytes.
Result<std::string, FileError> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes);

namespace paths {
std::filesystem::path home();
std::filesystem::path configHome();   // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path dataHome();     // $XDG_DATA_HOME or ~/.local/share  (Application Support)
std::filesystem::path runtimeDir();   // $XDG_RUNTIME_DIR or a private folder under /tmp
std::filesystem::path downloadDir();  // $XDG_DOWNLOAD_DIR or ~/Downloads
}  // namespace paths

}  // namespace zorv
