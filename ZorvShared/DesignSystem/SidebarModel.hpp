#pragma once
// What the client apps' navigation column shows, without drawing it: the selection it binds, its
// five fixed destinations and the rows made from the user's slash-separated folder paths.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

struct SidebarSelection {
    enum class Kind { folder, connect, activity, devicesAndTrust, zorvAI, settings };
    Kind kind = Kind::connect;
    std::string path;  // only for folder

    static SidebarSelection folder(std::string p) { return {Kind::folder, std::move(p)}; }
    static SidebarSelection of(Kind k) { return {k, {}}; }
    friend bool operator==(const SidebarSelection& a, const SidebarSelection& b) {
        return a.kind == b.kind && (a.kind != Kind::folder || a.path == b.path);
    }
};

// Which of the caller's counts a fixed row shows.
enum class SidebarCount { none, devices, links, nearby };

struct SidebarFixedRow {
    std::string_view label;
    SymbolName systemImage;
    SidebarCount count;
    SidebarSelection::Kind value;
    std::string_view accessibilityIdentifier;
};

// Connect, Activity, Devices & Trust, Zorv AI, Settings.
const std::array<SidebarFixedRow, 5>& sidebarFixedRows();

struct SidebarFolderRow {
    std::string path;
    std::string name;  // last component, or the path itself when it has none
    int depth = 0;     // components minus one, or 0
    std::string tooltip;  // the path with every "/" shown as " / "
    std::string accessibilityIdentifier;  // "ZorvSidebar.Folder." + path
};

SidebarFolderRow sidebarFolderRow(const std::string& path);

// Leading inset of a row's content at a depth: 10 + 14 per level.
inline double sidebarLeadingPadding(int depth) { return 10.0 + 14.0 * depth; }
// The count text of a row: the number when it is greater than zero, otherwise nothing.
std::optional<std::string> sidebarCountText(std::optional<std::int64_t> count);

}  // namespace zorv
