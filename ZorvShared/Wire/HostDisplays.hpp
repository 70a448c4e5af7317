#pragma once
// The host's display list: the virtual display first, then every physical screen, and the one being
// streamed. It travels on the data channel and, as a bare object, inside the signaling pair
// acknowledgement, so both message sets share this one record.

#include <cstdint>
#include <string>
#include <vector>

#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

struct HostDisplays {
    struct Entry {
        // 0 for the virtual display; otherwise the display identifier of a physical screen.
        std::uint32_t id = 0;
        // "virtual" or "physical".
        std::string kind;
        std::string name;
        // Pixels; 0 for the virtual display, whose size follows the client's request.
        std::int64_t widthPx = 0;
        std::int64_t heightPx = 0;
        bool isPrimary = false;
    };

    std::vector<Entry> entries;
    // The id of the entry being streamed; 0 while the virtual display is streamed.
    std::uint32_t activeId = 0;
};

ZORV_RECORD(HostDisplays::Entry, id, kind, name, widthPx, heightPx, isPrimary)
ZORV_RECORD(HostDisplays, entries, activeId)

}  // namespace zorv
