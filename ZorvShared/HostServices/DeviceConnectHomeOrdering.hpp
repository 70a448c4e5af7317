#pragma once
// DeviceConnectHomeOrdering: the order of the account's hosts on a connect screen: online hosts
// first, then offline hosts by how recently they were seen (never-seen last), then by name as the
// file manager orders names (case ignored, runs of digits by value), then by id. The online test is
// the caller's. Pure: any thread; the test runs on the calling thread during the call.

#include <functional>
#include <vector>

#include "ZorvShared/API/AccountRecords.hpp"

namespace zorv {

namespace DeviceConnectHomeOrdering {

// A new, stably sorted array; the input is left as it was.
std::vector<Device> sortedHosts(const std::vector<Device>& hosts, const std::function<bool(const Device&)>& isOnline);

}  // namespace DeviceConnectHomeOrdering

}  // namespace zorv
