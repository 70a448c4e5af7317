#include "ZorvShared/Hosts/HostConnectReachability.hpp"

#include <chrono>

namespace zorv::HostConnectReachability {

bool isReachable(const Device& device, bool deviceListRefreshFailed, const SignalChannel::State& signalingState,
                 const std::set<std::string>& onlineDeviceIds, const std::set<std::string>& relayReachableDeviceIds,
                 wire::Date now) {
    if (deviceListRefreshFailed) return false;
    if (relayReachableDeviceIds.count(device.id)) return true;
    if (signalingState.kind != SignalChannel::State::Kind::connected) return device.online;
    if (onlineDeviceIds.count(device.id)) return true;
    if (!device.online) return false;
    if (!device.lastSeenAt) return true;
    // A check-in in the future (a negative age) still counts as fresh.
    const std::chrono::duration<double> age = now - *device.lastSeenAt;
    return age.count() < restPresenceFreshnessSeconds;
}

}  // namespace zorv::HostConnectReachability
