#include "Zorv_Host/Media/DisplayEnumerator.hpp"

namespace zorv {

ControlMessage::HostDisplays DisplayEnumerator::snapshot(std::uint32_t activeId) const {
    return snapshot(layout_->displays(), activeId);
}

std::optional<ControlMessage::HostDisplays> DisplayEnumerator::answeredSnapshot(
    std::uint32_t activeId) const {
    auto displays = layout_->answeredDisplays();
    if (!displays) return std::nullopt;
    return snapshot(*displays, activeId);
}

ControlMessage::HostDisplays DisplayEnumerator::snapshot(const std::vector<DisplayInfo>& displays,
                                                         std::uint32_t activeId) {
    ControlMessage::HostDisplays out;
    out.entries.push_back({0, "virtual", kVirtualDisplayName, 0, 0, false});
    for (const auto& d : displays) {
        if (d.isVirtual) continue;  // the session's own virtual display is the entry above
        out.entries.push_back({d.id, "physical", d.name, static_cast<std::int64_t>(d.bounds.width * d.scale),
                               static_cast<std::int64_t>(d.bounds.height * d.scale), d.isPrimary});
    }
    out.activeId = activeId;
    return out;
}

}  // namespace zorv
