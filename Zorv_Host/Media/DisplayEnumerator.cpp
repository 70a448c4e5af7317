#include "Zorv_Host/Media/DisplayEnumerator.hpp"

namespace zorv {

ControlMessage::HostDisplays DisplayEnumerator::snapshot(std::uint32_t activeId) const {
    ControlMessage::HostDisplays out;
    out.entries.push_back({0, "virtual", kVirtualDisplayName, 0, 0, false});
    for (const auto& d : layout_->displays()) {
        if (d.isVirtual) continue;  // the session's own virtual display is the entry above
        out.entries.push_back({d.id, "physical", d.name, static_cast<std::int64_t>(d.bounds.width * d.scale),
                               static_cast<std::int64_t>(d.bounds.height * d.scale), d.isPrimary});
    }
    out.activeId = activeId;
    return out;
}

}  // namespace zorv
