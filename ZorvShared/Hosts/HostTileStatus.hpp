#pragma once
// HostTileStatus: what a host tile or row shows about one host: presence, last check-in, trust,
// push subscription (carried and compared, never drawn), streaming and file sharing, with whether a
// session can start and the tone of its reachability. Its words are the reachability summary,
// computed against the moment of drawing. A plain value: any thread.

#include <optional>

#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/HostServices/DeviceReachabilitySummary.hpp"

namespace zorv {

struct HostTileStatus {
    bool online = false;
    std::optional<wire::Date> lastSeenAt;
    DeviceTrustStatus trustStatus = DeviceTrustStatus::pending;
    bool pushSubscribed = false;
    bool streaming = false;
    bool fileSharing = false;

    HostTileStatus() = default;
    // Trust comes last here although it is the third field.
    HostTileStatus(bool isOnline, std::optional<wire::Date> lastSeen, bool isPushSubscribed, bool isStreaming,
                   bool isFileSharing, DeviceTrustStatus trust)
        : online(isOnline),
          lastSeenAt(lastSeen),
          trustStatus(trust),
          pushSubscribed(isPushSubscribed),
          streaming(isStreaming),
          fileSharing(isFileSharing) {}

    // Only an online, trusted host can start a session.
    bool canStartSession() const { return online && trustStatus == DeviceTrustStatus::trusted; }
    // Trust first (pending warns, blocked is a danger), then presence.
    ZorvStatusTone reachabilityTone() const;
    // The words of the tile and row for a host of this name.
    DeviceReachabilitySummary summary(std::string_view deviceName, wire::Date now) const {
        return DeviceReachabilitySummary::make(deviceName, online, lastSeenAt, trustStatus, now);
    }

    bool operator==(const HostTileStatus&) const = default;
};

}  // namespace zorv
