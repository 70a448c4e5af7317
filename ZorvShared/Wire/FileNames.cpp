#include "ZorvShared/Wire/FileNames.hpp"

namespace zorv::control {

std::string fittedFileName(std::string name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) return name;
    const std::size_t dot = name.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && dot != 0 && dot + 1 < name.size() && name.size() - dot < maxBytes;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    while (!stem.empty() && stem.size() + extension.size() > maxBytes) {
        std::size_t cut = stem.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + extension;
}

}  // namespace zorv::control
