#pragma once
// TrustedDeviceRecord: the host's stored copy of one of the account's registered devices, with its
// presence and trust in the screens' vocabulary. Its JSON form is what the host keeps in the user
// defaults: "updatedAt" is seconds since 2001-01-01 UTC, "modelIdentifier" is left out when absent.

#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/DesignSystem/DeviceStateVocabulary.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

struct TrustedDeviceRecord {
    std::string id;
    std::string userId;
    DeviceKind kind = DeviceKind::hostMac;
    std::string name;
    std::optional<std::string> modelIdentifier;
    std::string publicKey;
    DevicePresenceState presenceState = DevicePresenceState::offline;
    DeviceTrustState trustState = DeviceTrustState::untrusted;
    wire::Date updatedAt;

    // From the backend's device list: online or offline, and pending → untrusted, trusted → trusted,
    // blocked → revoked; stamped with now.
    static TrustedDeviceRecord from(const Device& device, WallTime now);
    TrustedDeviceRecord withPresence(DevicePresenceState state, WallTime now) const;
    TrustedDeviceRecord withTrust(DeviceTrustState state, WallTime now) const;
};
ZORV_RECORD(TrustedDeviceRecord, id, userId, kind, name, modelIdentifier, publicKey, presenceState, trustState,
            updatedAt)

}  // namespace zorv
