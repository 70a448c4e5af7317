#include "ZorvShared/HostServices/DeviceConnectHomeOrdering.hpp"

#include <algorithm>

#include "ZorvShared/FileBrowser/FileTransferFormat.hpp"

namespace zorv::DeviceConnectHomeOrdering {

std::vector<Device> sortedHosts(const std::vector<Device>& hosts, const std::function<bool(const Device&)>& isOnline) {
    std::vector<Device> out = hosts;
    std::stable_sort(out.begin(), out.end(), [&](const Device& a, const Device& b) {
        const bool aOnline = isOnline(a), bOnline = isOnline(b);
        if (aOnline != bOnline) return aOnline;
        if (!aOnline) {
            if (a.lastSeenAt && b.lastSeenAt && *a.lastSeenAt != *b.lastSeenAt) return *a.lastSeenAt > *b.lastSeenAt;
            if (a.lastSeenAt.has_value() != b.lastSeenAt.has_value()) return a.lastSeenAt.has_value();
        }
        if (localizedStandardLess(a.name, b.name)) return true;
        if (localizedStandardLess(b.name, a.name)) return false;
        return a.id < b.id;
    });
    return out;
}

}  // namespace zorv::DeviceConnectHomeOrdering
