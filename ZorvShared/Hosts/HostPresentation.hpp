#pragma once
// HostPresentation: the texts of the host tiles and rows, as pure functions so that the widgets
// only lay them out: the kind label, the tile's caption, the row's subtitle, the identifiers and the
// accessibility texts of the row's buttons.

#include <string>
#include <string_view>

#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/HostServices/DeviceReachabilitySummary.hpp"

namespace zorv {

namespace HostPresentation {

inline constexpr double defaultCardWidth = 248;
inline constexpr double compactCardWidth = 236;
inline constexpr double maximumCardWidth = 260;
// A tile's width kept within 236 to 260 points.
double clampedCardWidth(double width);

// "Host computer" (a host of the account: "hostMac", as every host of this build registers),
// "Host Windows", "Mac", "iPhone", "iPad", "Android", "Windows".
std::string_view kindLabel(DeviceKind kind);
// The kind label, then " · " and the model identifier when it is present and not empty.
std::string tileCaption(const Device& device);
// The summary's label and detail and the kind label, joined by " · ".
std::string rowSubtitle(const DeviceReachabilitySummary& summary, DeviceKind kind);

std::string tileIdentifier(std::string_view deviceId);
std::string rowIdentifier(std::string_view deviceId);
std::string rowConnectIdentifier(std::string_view deviceId);
std::string rowFilesIdentifier(std::string_view deviceId);

inline constexpr std::string_view filesHint = "Opens a Zorv session in Files mode.";
// "Connect to Studio Mac", "Files to Studio Mac".
std::string rowActionAccessibilityLabel(std::string_view title, std::string_view deviceName);
// The Files button hints at Files mode; every other button at the summary's sentence.
std::string rowActionAccessibilityHint(std::string_view title, const DeviceReachabilitySummary& summary);

}  // namespace HostPresentation

}  // namespace zorv
