#pragma once
// DeviceReachabilitySummary: the words in which a screen says whether a registered device can be
// reached: a short label (a badge or title), a one-line detail (the next step or when the device was
// last seen) and a sentence that names the device for assistive technologies. Trust is weighed before
// presence, so a pending or blocked device is never called "Online".
//
// Pure values and functions: the caller passes the current time, and any thread may use them.

#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/DesignSystem/DeviceStateVocabulary.hpp"
#include "ZorvShared/Wire/Coding.hpp"
#include "ZorvShared/Wire/DeviceKind.hpp"

namespace zorv {

struct DeviceReachabilitySummary {
    std::string label;
    std::string detail;
    std::string accessibilityHint;

    // From the backend's online flag and trust status (the client host tiles and rows).
    static DeviceReachabilitySummary make(std::string_view deviceName, bool online,
                                          std::optional<wire::Date> lastSeenAt, DeviceTrustStatus trustStatus,
                                          wire::Date now);
    // From the screens' presence and trust vocabulary.
    static DeviceReachabilitySummary make(std::string_view deviceName, DevicePresenceState presenceState,
                                          DeviceTrustState trustState, std::optional<wire::Date> lastSeenAt,
                                          wire::Date now);

    bool operator==(const DeviceReachabilitySummary&) const = default;
};

// How long ago `since` was, as a summary words it: "just now" under a minute (a time in the future
// included), else whole minutes, hours or days followed by "m ago", "h ago" or "d ago" ("5m ago").
std::string reachabilityAge(wire::Date since, wire::Date now);

}  // namespace zorv
