#pragma once
// ActivityCache: the last lists two screens loaded from the backend (the account's registered
// devices as display groups, and the account's past sessions), so that a screen opened again shows
// the previous list at once while it reloads. In memory only; it starts empty in every process.
//
// One per process: the program's composition root creates it and hands it to both screens. It keeps
// the account the lists belong to and empties itself when another account (or none) is reported,
// so one account's devices and sessions are never shown to the next. The device group type is the
// grouping rules' own (a parameter here so the cache does not depend on them). Used on the UI
// thread only; no lock.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZorvShared/API/RemoteSessionRecords.hpp"

namespace zorv {

template <class DeviceGroup>
class ActivityCache {
public:
    std::vector<RemoteSessionDTO> sessions;
    std::vector<DeviceGroup> deviceGroups;

    void clear() {
        sessions.clear();
        deviceGroups.clear();
    }

    // The signed-in account's user id (none while signed out). A change from the account the lists
    // were stored for empties them; the first report only records the account.
    void accountChanged(std::optional<std::string> userId) {
        if (known_ && userId != account_) clear();
        known_ = true;
        account_ = std::move(userId);
    }

private:
    bool known_ = false;
    std::optional<std::string> account_;
};

}  // namespace zorv
