#include "ZorvShared/Hosts/SnapshotStore.hpp"

#include <algorithm>
#include <set>

namespace zorv {

namespace {
// Keeps interval × 10⁹ inside the nanosecond range of a Duration.
constexpr std::uint64_t kMaximumSnapshotIntervalSeconds = 1'000'000'000;
}  // namespace

SnapshotStore::SnapshotStore(Executor executor, std::shared_ptr<Clock> clock, Fetch fetch)
    : executor_(std::move(executor)), clock_(std::move(clock)), fetch_(std::move(fetch)) {
    images_->notify = [this](const std::string& id) {
        if (onChange) onChange(id);
    };
}

SnapshotStore::SnapshotStore(Executor executor, std::shared_ptr<Clock> clock, std::shared_ptr<ZorvAPIClient> api)
    : SnapshotStore(std::move(executor), std::move(clock),
                    [api = std::move(api)](std::string deviceId) { return api->fetchSnapshot(std::move(deviceId)); }) {}

SnapshotStore::~SnapshotStore() {
    // The loops hold the images weakly: once these are gone a loop that wakes stores nothing.
    images_->notify = nullptr;
    images_.reset();
    tasks_.clear();
}

void SnapshotStore::start(const std::vector<std::string>& deviceIds, std::uint64_t intervalSeconds) {
    const std::set<std::string> wanted(deviceIds.begin(), deviceIds.end());
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (wanted.count(it->first)) ++it;
        else it = tasks_.erase(it);  // the handle's destructor cancels the loop
    }
    const std::uint64_t seconds =
        std::clamp<std::uint64_t>(intervalSeconds, minimumInterval.count(), kMaximumSnapshotIntervalSeconds);
    const Duration interval = std::chrono::seconds(static_cast<std::int64_t>(seconds));
    for (const std::string& id : deviceIds) {
        if (tasks_.count(id)) continue;
        std::weak_ptr<Images> images = images_;
        tasks_[id].start(
            executor_,
            [images, fetch = fetch_, clock = clock_, id, interval](CancelToken token) {
                return poll(images, fetch, clock, id, interval, std::move(token));
            },
            "snapshot poll");
    }
}

void SnapshotStore::stopAll() { tasks_.clear(); }

std::optional<std::string> SnapshotStore::snapshot(const std::string& deviceId) const {
    const auto it = images_->bytes.find(deviceId);
    if (it == images_->bytes.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> SnapshotStore::pollingDeviceIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, task] : tasks_) ids.push_back(id);
    return ids;
}

Task<void> SnapshotStore::poll(std::weak_ptr<Images> images, Fetch fetch, std::shared_ptr<Clock> clock,
                               std::string deviceId, Duration interval, CancelToken token) {
    for (;;) {
        auto result = co_await fetch(deviceId);
        // Bytes of a fetch that was under way when the loop was stopped are still kept, unless the
        // store itself is gone.
        if (result && *result) {
            if (auto held = images.lock()) {
                held->bytes[deviceId] = std::move(**result);
                if (held->notify) held->notify(deviceId);
            }
        }
        if (token.cancelled()) co_return;
        if (!co_await clock->sleep(interval, token)) co_return;
    }
}

}  // namespace zorv
