#pragma once
// SessionHistoryModel: the state of the Activity page: the account's past and running sessions as
// the backend lists them (the latest 100, in the order received), whether a first load has ended,
// and the message of the last failed load. It starts from the list the activity cache holds, so a
// page opened again shows the previous list at once, and writes every successful answer back.
//
// Loads may overlap (start-up and pull to refresh): each clears the error first and writes its own
// result when it ends, so the last to finish decides. Every failure (no network, refused token, bad
// status, undecodable answer) is the same message; nothing else changes then.
//
// Made with create() by the page's owner; every call, every load and `onChange` run on the executor
// given at creation. The cache's list must outlive the model. Loads hold the model weakly: when it is
// gone they end without writing anything.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Executor.hpp"
#include "ZorvShared/API/RemoteSessionRecords.hpp"
#include "ZorvShared/API/ZorvAPIError.hpp"
#include "ZorvShared/HostServices/ActivityCache.hpp"

namespace zorv {

class ZorvAPIClient;

class SessionHistoryModel : public std::enable_shared_from_this<SessionHistoryModel> {
public:
    using ListSessions = std::function<Task<APIResult<std::vector<RemoteSessionDTO>>>(std::int64_t limit)>;
    static constexpr std::int64_t pageLimit = 100;

    // What the page shows first: a spinner, the empty state or the list.
    enum class Section { loading, empty, list };
    // The line below it: none, the grey warning (rows stay) or the red error (nothing to show).
    enum class Notice { none, warning, error };

    struct State {
        std::vector<RemoteSessionDTO> sessions;
        bool loadedOnce = false;
        std::optional<std::string> error;
        bool cacheEmpty = true;  // the activity cache's list, read when the state is taken

        Section section() const;
        Notice notice() const;
    };

    static std::shared_ptr<SessionHistoryModel> create(Executor executor, ListSessions listSessions,
                                                       std::vector<RemoteSessionDTO>& cachedSessions);
    template <class DeviceGroup>
    static std::shared_ptr<SessionHistoryModel> create(Executor executor, ListSessions listSessions,
                                                       ActivityCache<DeviceGroup>& cache) {
        return create(std::move(executor), std::move(listSessions), cache.sessions);
    }
    // Lists through the backend client (kept alive while a load runs).
    static ListSessions forClient(std::shared_ptr<ZorvAPIClient> api);

    // The one refresh operation, awaited.
    Task<void> load();
    // Starts a load without waiting for it (the page's start-up and pull to refresh).
    void refresh();

    State state() const;

    // Called after every change of the state.
    std::function<void()> onChange;

private:
    SessionHistoryModel(Executor executor, ListSessions listSessions, std::vector<RemoteSessionDTO>& cachedSessions);
    static Task<void> loadHeldWeakly(std::weak_ptr<SessionHistoryModel> weak);
    void changed();

    Executor executor_;
    ListSessions listSessions_;
    std::vector<RemoteSessionDTO>& cache_;
    std::vector<RemoteSessionDTO> sessions_;
    bool loadedOnce_ = false;
    std::optional<std::string> error_;
};

}  // namespace zorv
