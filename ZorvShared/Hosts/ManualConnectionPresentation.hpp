#pragma once
// ManualConnectionPresentation: the wording the saved-connection cards and rows share: the endpoint
// and subtitle lines, the connections that need telling apart (same kind, names equal but for letter
// case), the relative "saved" phrase, the card's sizes and the accessibility texts. Pure functions;
// the user name and protocol options of a profile appear in none of them.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvShared/Connections/ConnectionProfile.hpp"

namespace zorv {

namespace ManualConnectionPresentation {

// The host exactly as stored, ":" and the port ("fe80::1:5900"); the port is always shown.
std::string endpoint(const ConnectionProfile& profile);
// Endpoint and the kind's badge label, or with needsDisambiguation the endpoint and when it was saved.
std::string cardSubtitle(const ConnectionProfile& profile, bool needsDisambiguation, wire::Date now);
// The endpoint alone, or with needsDisambiguation the endpoint and when it was saved.
std::string rowSubtitle(const ConnectionProfile& profile, bool needsDisambiguation, wire::Date now);
// The ids of the profiles whose lower-cased name and kind occur more than once in the list.
std::set<std::string> duplicateNameProfileIDs(const std::vector<ConnectionProfile>& profiles);
// `date` as seen from `reference` in the abbreviated relative style ("2 hr. ago", "in 3 days") of
// the given ICU locale (the process's default when empty).
std::string relativeSavedLabel(wire::Date date, wire::Date reference, std::string_view localeName = {});

// A card's width kept within 236 to 260 points; its preview band is 9/16 of it, rounded half away
// from zero (133 points at the narrowest, 146 at the widest).
double clampedCardWidth(double width);
int previewBandHeight(double cardWidth);

inline constexpr std::string_view unverifiedCertLabel = "Unverified cert";
inline constexpr std::string_view cardHint = "Opens this saved connection.";
// "Office, RDP, host port 3389": the card's and the row's accessibility label.
std::string accessibilityLabel(const ConnectionProfile& profile);
// "host, port 3389": the card's accessibility value.
std::string accessibilityValue(const ConnectionProfile& profile);
std::string connectAccessibilityLabel(const ConnectionProfile& profile);
std::string moreAccessibilityLabel(const ConnectionProfile& profile);

std::string cardIdentifier(std::string_view id);
std::string cardConnectIdentifier(std::string_view id);
std::string cardMoreIdentifier(std::string_view id);
std::string rowIdentifier(std::string_view id);
std::string rowConnectIdentifier(std::string_view id);
std::string rowMoreIdentifier(std::string_view id);

}  // namespace ManualConnectionPresentation

}  // namespace zorv
