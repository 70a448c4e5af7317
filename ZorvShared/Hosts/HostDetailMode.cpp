#include "ZorvShared/Hosts/HostDetailMode.hpp"

namespace zorv::HostDetailModes {

std::string_view rawValue(HostDetailMode mode) {
    switch (mode) {
        case HostDetailMode::app: return "app";
        case HostDetailMode::edit: return "edit";
        case HostDetailMode::file: return "file";
    }
    return "app";
}

std::optional<HostDetailMode> fromRawValue(std::string_view raw) {
    for (HostDetailMode mode : {HostDetailMode::app, HostDetailMode::edit, HostDetailMode::file})
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

std::string_view label(HostDetailMode mode) {
    switch (mode) {
        case HostDetailMode::app: return "App";
        case HostDetailMode::edit: return "Edit";
        case HostDetailMode::file: return "Files";
    }
    return "App";
}

SymbolName systemImage(HostDetailMode mode) {
    switch (mode) {
        case HostDetailMode::app: return "display";
        case HostDetailMode::edit: return "pencil.tip.crop.circle";
        case HostDetailMode::file: return "folder";
    }
    return "display";
}

}  // namespace zorv::HostDetailModes
