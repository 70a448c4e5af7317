#pragma once
// The display name of an installed application by its id: the stand-in for asking the workspace.
// On Linux an application's id names its desktop entry ("org.gnome.Evolution" →
// applications/org.gnome.Evolution.desktop under $XDG_DATA_HOME and $XDG_DATA_DIRS); the name is
// the entry's Name, or the file name without ".desktop" when it has none. Ids that could leave the
// applications folder (a "/" or a leading ".") find nothing. Thread-safe; reads files each call.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorv {

std::optional<std::string> applicationDisplayName(const std::string& applicationId);
// The same over given data folders (each with an applications/ folder inside), for tests.
std::optional<std::string> applicationDisplayName(const std::string& applicationId,
                                                  const std::vector<std::filesystem::path>& dataDirs);

}  // namespace zorv
