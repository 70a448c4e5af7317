#pragma once
// DisplayEnumerator: the list of the host's displays that the host announces to the client: the
// virtual display first, then every physical display in the system's order. Stateless apart from
// the layout it reads; callable from any thread.

#include <memory>

#include "Platform/InputEvents.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class DisplayEnumerator {
public:
    static constexpr const char* kVirtualDisplayName = "Zorv — pixel-perfect";

    explicit DisplayEnumerator(std::shared_ptr<DisplayLayout> layout) : layout_(std::move(layout)) {}
    ControlMessage::HostDisplays snapshot(std::uint32_t activeId) const;

private:
    std::shared_ptr<DisplayLayout> layout_;
};

}  // namespace zorv
