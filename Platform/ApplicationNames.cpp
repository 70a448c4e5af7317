#include "Platform/ApplicationNames.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zorv {

std::optional<std::string> applicationDisplayName(const std::string& applicationId,
                                                  const std::vector<std::filesystem::path>& dataDirs) {
    if (applicationId.empty() || applicationId.front() == '.' || applicationId.find('/') != std::string::npos ||
        applicationId.find('\0') != std::string::npos)
        return std::nullopt;
    for (const auto& dir : dataDirs) {
        const auto path = dir / "applications" / (applicationId + ".desktop");
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        bool inMainGroup = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.front() == '[') {
                inMainGroup = line == "[Desktop Entry]";
                continue;
            }
            if (inMainGroup && line.rfind("Name=", 0) == 0 && line.size() > 5) return line.substr(5);
        }
        return applicationId;
    }
    return std::nullopt;
}

std::optional<std::string> applicationDisplayName(const std::string& applicationId) {
    std::vector<std::filesystem::path> dirs;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) dirs.emplace_back(dataHome);
    else if (const char* home = std::getenv("HOME")) dirs.emplace_back(std::filesystem::path(home) / ".local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    for (std::string d; std::getline(list, d, ':');)
        if (!d.empty()) dirs.emplace_back(d);
    return applicationDisplayName(applicationId, dirs);
}

}  // namespace zorv
