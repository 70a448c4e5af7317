#pragma once
// The backend's vocabulary of devices: their kind and the trust the account gives them.

#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

// The kind of a registered device. The host registers as hostMac on every platform: the backend and
// the client apps know hosts by this kind.
enum class DeviceKind { hostMac, hostWindows, clientMac, clientIOS, clientIPadOS, clientAndroid, clientWindows };
ZORV_ENUM(DeviceKind, hostMac, hostWindows, clientMac, clientIOS, clientIPadOS, clientAndroid, clientWindows)

// The backend's trust of a device.
enum class DeviceTrustStatus { pending, trusted, blocked };
ZORV_ENUM(DeviceTrustStatus, pending, trusted, blocked)

}  // namespace zorv
