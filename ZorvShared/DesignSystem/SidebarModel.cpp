#include "ZorvShared/DesignSystem/SidebarModel.hpp"

namespace zorv {

const std::array<SidebarFixedRow, 5>& sidebarFixedRows() {
    using K = SidebarSelection::Kind;
    static const std::array<SidebarFixedRow, 5> rows = {{
        {"Connect", "bolt.horizontal.circle", SidebarCount::devices, K::connect, "ZorvSidebar.Connect"},
        {"Activity", "clock.arrow.circlepath", SidebarCount::links, K::activity, "ZorvSidebar.Activity"},
        {"Devices & Trust", "checkmark.shield", SidebarCount::nearby, K::devicesAndTrust, "ZorvSidebar.DevicesAndTrust"},
        {"Zorv AI", "sparkles", SidebarCount::none, K::zorvAI, "ZorvSidebar.ZorvAI"},
        {"Settings", "gearshape", SidebarCount::none, K::settings, "ZorvSidebar.Settings"},
    }};
    return rows;
}

SidebarFolderRow sidebarFolderRow(const std::string& path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) components.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    SidebarFolderRow row;
    row.path = path;
    row.name = components.empty() ? path : components.back();
    row.depth = components.empty() ? 0 : static_cast<int>(components.size()) - 1;
    for (char c : path) {
        if (c == '/') row.tooltip += " / ";
        else row.tooltip += c;
    }
    row.accessibilityIdentifier = "ZorvSidebar.Folder." + path;
    return row;
}

std::optional<std::string> sidebarCountText(std::optional<std::int64_t> count) {
    if (!count || *count <= 0) return std::nullopt;
    return std::to_string(*count);
}

}  // namespace zorv
