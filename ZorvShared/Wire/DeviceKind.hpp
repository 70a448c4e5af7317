#pragma once
// The vocabulary of devices shared by the wire messages and the backend: their kind and the trust
// the account gives them.

#include <string_view>

#include "Platform/PlatformWords.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

// The kind of a registered device. The host registers as hostMac on every platform: the backend and
// the client apps know hosts by this kind.
enum class DeviceKind { hostMac, hostWindows, clientMac, clientIOS, clientIPadOS, clientAndroid, clientWindows };
ZORV_ENUM(DeviceKind, hostMac, hostWindows, clientMac, clientIOS, clientIPadOS, clientAndroid, clientWindows)

// The backend's trust of a device.
enum class DeviceTrustStatus { pending, trusted, blocked };
ZORV_ENUM(DeviceTrustStatus, pending, trusted, blocked)

// The short name of a kind shown to the user ("Host computer", "iPhone"). A host of the account
// registers as hostMac whatever computer it runs on, as this build does: it is named in this
// computer's words.
constexpr std::string_view displayLabel(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::hostMac: return kPlatformWords.hostRole;
        case DeviceKind::hostWindows: return "Windows host";
        case DeviceKind::clientMac: return "Mac";
        case DeviceKind::clientIOS: return "iPhone";
        case DeviceKind::clientIPadOS: return "iPad";
        case DeviceKind::clientAndroid: return "Android";
        case DeviceKind::clientWindows: return "Windows";
    }
    return {};
}

// True for the kinds that host sessions.
constexpr bool isZorvHost(DeviceKind kind) {
    return kind == DeviceKind::hostMac || kind == DeviceKind::hostWindows;
}

}  // namespace zorv
