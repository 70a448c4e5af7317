#pragma once
// The words in which the system speaks about a device: how reachable it is, how far the account
// trusts it, and which privacy permission a host still lacks. Each state has a stable raw value (its
// stored and exchanged form) and the label, tone and symbol with which every screen shows it.

#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/Wire/DeviceKind.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

enum class DevicePresenceState { online, asleep, offline, missingGrant, unreachable };
ZORV_ENUM_RAW(DevicePresenceState, (online, "online"), (asleep, "asleep"), (offline, "offline"),
              (missingGrant, "missing-grant"), (unreachable, "unreachable"))

enum class DeviceTrustState { trusted, untrusted, revoked, pendingVerification };
ZORV_ENUM_RAW(DeviceTrustState, (trusted, "trusted"), (untrusted, "untrusted"), (revoked, "revoked"),
              (pendingVerification, "pending-verification"))

enum class HostDiagnosticState { screenRecordingMissing, accessibilityMissing, inputMonitoringMissing, allGrantsPresent };
ZORV_ENUM_RAW(HostDiagnosticState, (screenRecordingMissing, "screen-recording-missing"),
              (accessibilityMissing, "accessibility-missing"), (inputMonitoringMissing, "input-monitoring-missing"),
              (allGrantsPresent, "all-grants-present"))

std::string_view label(DevicePresenceState state);
ZorvStatusTone tone(DevicePresenceState state);
SymbolName systemImage(DevicePresenceState state);
// The device name, unchanged, followed by the state's sentence ending (which begins with a space).
std::string accessibilityLabel(DevicePresenceState state, std::string_view deviceName);

std::string_view label(DeviceTrustState state);
ZorvStatusTone tone(DeviceTrustState state);
SymbolName systemImage(DeviceTrustState state);

std::string_view recoveryTitle(HostDiagnosticState state);
std::string_view recoveryBody(HostDiagnosticState state);
std::string_view recoveryAction(HostDiagnosticState state);
ZorvStatusTone tone(HostDiagnosticState state);
// The System Settings pane that grants the missing permission; none once everything is granted.
std::optional<std::string_view> settingsDeepLink(HostDiagnosticState state);

// A registered device's presence from the backend's online flag: online or offline, nothing else.
inline DevicePresenceState presenceStateForOnline(bool online) {
    return online ? DevicePresenceState::online : DevicePresenceState::offline;
}
// Any device record with an `online` flag (the backend's Device among them).
template <class DeviceRecord>
DevicePresenceState presenceState(const DeviceRecord& device) {
    return presenceStateForOnline(static_cast<bool>(device.online));
}

// The backend's trust status in the vocabulary of the screens (never pendingVerification).
DeviceTrustState taxonomyTrustState(DeviceTrustStatus status);

}  // namespace zorv
