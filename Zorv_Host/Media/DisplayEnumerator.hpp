#pragma once
// DisplayEnumerator: the list of the host's displays that the host announces to the client: the
// virtual display first, then every physical display in the system's order. Stateless apart from
// the layout it reads; callable from any thread.

#include <memory>
#include <optional>
#include <vector>

#include "Platform/InputEvents.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class DisplayEnumerator {
public:
    static constexpr const char* kVirtualDisplayName = "Zorv — pixel-perfect";

    explicit DisplayEnumerator(std::shared_ptr<DisplayLayout> layout) : layout_(std::move(layout)) {}
    // A window system that does not answer in time reads as one without physical displays.
    ControlMessage::HostDisplays snapshot(std::uint32_t activeId) const;
    // Nothing when the window system did not answer in time.
    std::optional<ControlMessage::HostDisplays> answeredSnapshot(std::uint32_t activeId) const;
    // The list of the virtual display and these physical ones.
    static ControlMessage::HostDisplays snapshot(const std::vector<DisplayInfo>& displays,
                                                 std::uint32_t activeId);

private:
    std::shared_ptr<DisplayLayout> layout_;
};

}  // namespace zorv
