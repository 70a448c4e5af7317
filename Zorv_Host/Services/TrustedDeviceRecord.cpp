#include "Zorv_Host/Services/TrustedDeviceRecord.hpp"

namespace zorv {

TrustedDeviceRecord TrustedDeviceRecord::from(const Device& device, WallTime now) {
    return TrustedDeviceRecord{device.id,
                               device.userId,
                               device.kind,
                               device.name,
                               device.modelIdentifier,
                               device.publicKey,
                               presenceStateForOnline(device.online),
                               taxonomyTrustState(device.trustStatus),
                               now};
}

TrustedDeviceRecord TrustedDeviceRecord::withPresence(DevicePresenceState state, WallTime now) const {
    TrustedDeviceRecord copy = *this;
    copy.presenceState = state;
    copy.updatedAt = now;
    return copy;
}

TrustedDeviceRecord TrustedDeviceRecord::withTrust(DeviceTrustState state, WallTime now) const {
    TrustedDeviceRecord copy = *this;
    copy.trustState = state;
    copy.updatedAt = now;
    return copy;
}

}  // namespace zorv
