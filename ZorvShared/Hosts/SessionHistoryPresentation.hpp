#pragma once
// SessionHistoryPresentation: the texts and colours of one row of the session history: the kind
// symbol, the host's name, whether the session still runs, when it started, how long it lasted and
// how it ended. Dates and durations are worded by ICU in the given locale and time zone (the
// process's defaults when empty). Every text from the backend is shown as plain text.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/API/RemoteSessionRecords.hpp"
#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

namespace SessionHistoryPresentation {

// How dates are worded: an ICU locale name ("en_US") and an Olson time zone ("UTC"); empty means the
// process's own.
struct DateStyle {
    std::string locale;
    std::string timeZone;
};

inline constexpr std::string_view title = "Activity";
inline constexpr std::string_view loadingText = "Loading activity\u2026";
inline constexpr SymbolName emptySymbol = "clock.arrow.circlepath";
inline constexpr std::string_view emptyTitle = "No activity yet";
inline constexpr std::string_view emptyDetail =
    "Your connection history appears here after you connect to one of your devices.";
inline constexpr std::string_view listHeader = "A record of every connection to your devices, newest first.";
// The list's Refresh button is what retries (a desktop has no pull gesture).
inline constexpr std::string_view refreshFailed = "Couldn't refresh activity. Click Refresh to retry.";

// A session is active while it has no end.
bool isActive(const RemoteSessionDTO& session);
// "pc" (rdp), "terminal" (ssh), "display" (vnc), compared lower-cased; "macwindow" otherwise.
SymbolName kindSymbol(const RemoteSessionDTO& session);
// The device's non-empty name, else the target host, else "Zorv host" for a host session, else
// "Remote session".
std::string hostName(const RemoteSessionDTO& session, const std::map<std::string, std::string>& deviceNames);
// "Connected " and the start in the abbreviated date style with the short time.
std::string startedText(const RemoteSessionDTO& session, const DateStyle& style = {});
// "Less than a minute" under a minute, else hours and minutes in full words, at most two units
// ("1 hour, 5 minutes"); empty when no text can be made.
std::string durationText(double seconds, const DateStyle& style = {});
// "Active now", or the duration, " · " and how it ended ("Ended normally" without a label).
std::string outcomeText(const RemoteSessionDTO& session, const DateStyle& style = {});
// Red for refusals, amber for connectivity failures, grey otherwise (exact, case-sensitive match).
ZorvColorToken outcomeColor(const RemoteSessionDTO& session);
// The row as one accessibility element: host name, start and outcome.
std::string rowAccessibilityLabel(const RemoteSessionDTO& session, const std::map<std::string, std::string>& deviceNames,
                                  const DateStyle& style = {});

}  // namespace SessionHistoryPresentation

}  // namespace zorv
