#pragma once
// HostConnectReachability: whether a registered host can be reached right now. It weighs the
// backend's device record (presence flag, last check-in) against the live view of the signaling
// channel (the devices it reports online, and those reachable through the relay). While the channel
// is connected the backend's presence flag is believed only while its last check-in is younger than
// two minutes. Pure: any thread.

#include <set>
#include <string>

#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/Signaling/SignalChannel.hpp"

namespace zorv {

namespace HostConnectReachability {

inline constexpr double restPresenceFreshnessSeconds = 120;

// A failed refresh of the device list makes every host unreachable; a host in the relay set is
// reachable whatever else is known; without a connected channel the record's flag decides.
bool isReachable(const Device& device, bool deviceListRefreshFailed, const SignalChannel::State& signalingState,
                 const std::set<std::string>& onlineDeviceIds, const std::set<std::string>& relayReachableDeviceIds,
                 wire::Date now);

}  // namespace HostConnectReachability

}  // namespace zorv
