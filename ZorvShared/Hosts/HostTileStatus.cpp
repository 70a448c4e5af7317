#include "ZorvShared/Hosts/HostTileStatus.hpp"

namespace zorv {

ZorvStatusTone HostTileStatus::reachabilityTone() const {
    switch (trustStatus) {
        case DeviceTrustStatus::pending: return ZorvStatusTone::warning;
        case DeviceTrustStatus::blocked: return ZorvStatusTone::danger;
        case DeviceTrustStatus::trusted: break;
    }
    return online ? ZorvStatusTone::success : ZorvStatusTone::offline;
}

}  // namespace zorv
