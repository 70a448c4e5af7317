#pragma once
// SnapshotStore: keeps the host previews of a client's host list fresh. For every device id it is
// given it runs one polling loop that fetches the device's latest snapshot from the backend, waits
// the interval and fetches again, and it holds the newest bytes of each device exactly as the
// backend sent them (JPEG data; nothing is decoded here).
//
// A failed fetch, or a device without a snapshot, leaves the last bytes in place; the next attempt
// comes after the normal interval. The interval is at least one second, so that a caller passing 0
// cannot make the store hammer the backend.
//
// Owned by the screen that shows the previews; every call, every loop and `onChange` run on the
// executor given at creation. Each loop is a TaskHandle: stopping a device (start() without it,
// stopAll()) cancels its loop, which ends at its next check (bytes of a fetch already under way are
// still stored), and destroying the store ends every loop without touching the store again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"

namespace zorv {

class SnapshotStore {
public:
    // One fetch: the device's bytes, nothing when the backend has none, or the failure.
    using Fetch = std::function<Task<APIResult<std::optional<std::string>>>(std::string deviceId)>;

    static constexpr std::chrono::seconds minimumInterval{1};

    SnapshotStore(Executor executor, std::shared_ptr<Clock> clock, Fetch fetch);
    // Fetches through the backend client (kept alive while a fetch runs).
    SnapshotStore(Executor executor, std::shared_ptr<Clock> clock, std::shared_ptr<ZorvAPIClient> api);
    ~SnapshotStore();
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;

    // Makes the running loops those of `deviceIds`: loops of other ids are cancelled (their bytes
    // stay); a device that already polls keeps its own interval; a new one starts polling at once.
    void start(const std::vector<std::string>& deviceIds, std::uint64_t intervalSeconds);
    // Cancels every loop; the bytes stay.
    void stopAll();

    // The latest bytes of a device, or nothing when none have arrived.
    std::optional<std::string> snapshot(const std::string& deviceId) const;
    const std::map<std::string, std::string>& byDeviceId() const { return images_->bytes; }
    // The ids that currently poll.
    std::vector<std::string> pollingDeviceIds() const;

    // Called after every write of a device's bytes (also when they equal the previous ones).
    std::function<void(const std::string& deviceId)> onChange;

private:
    struct Images {
        std::map<std::string, std::string> bytes;
        std::function<void(const std::string&)> notify;
    };
    static Task<void> poll(std::weak_ptr<Images> images, Fetch fetch, std::shared_ptr<Clock> clock,
                           std::string deviceId, Duration interval, CancelToken token);

    Executor executor_;
    std::shared_ptr<Clock> clock_;
    Fetch fetch_;
    std::shared_ptr<Images> images_ = std::make_shared<Images>();
    std::map<std::string, TaskHandle> tasks_;
};

}  // namespace zorv
