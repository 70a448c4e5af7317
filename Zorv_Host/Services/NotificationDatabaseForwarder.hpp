#pragma once
// NotificationDatabaseForwarder: the forwarder over a notification database, for desktops that keep
// one (this desktop shows notifications through the session bus instead). It reads the
// notification database (SQLite, read-only), remembers its newest row at start and then polls every
// 2 s for newer rows, at most 50 per poll; each row becomes a HostNotification (application id and
// name, title, subtitle and body out of the row's archived property list, delivery time) handed to
// the sink oldest first. The backlog present at start is never forwarded.
//
// Owned by the host session core, one per host runtime. start(), stop(), the polls and the sink run
// on the executor given at construction. The database's location is a setting (the product's own
// path by default); a missing file or a refused open leaves forwarding off until the next start.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "Zorv_Host/Services/NotificationForwarder.hpp"

struct sqlite3;

namespace zorv {

class NotificationDatabaseForwarder final : public NotificationForwarder {
public:
    static constexpr Duration kPollInterval = std::chrono::seconds(2);
    static constexpr int kRowsPerPoll = 50;
    // Seconds from 1970-01-01 to 2001-01-01, the database's epoch.
    static constexpr double kReferenceDateOffset = 978307200;
    // Blobs larger than this are not parsed (real records are a few kilobytes).
    static constexpr std::size_t kMaxBlobBytes = 1 << 20;

    struct Content {
        std::optional<std::string> title, subtitle, body;
        bool operator==(const Content&) const = default;
    };

    // The product's database path under the home folder.
    static std::vector<std::filesystem::path> defaultCandidatePaths();

    NotificationDatabaseForwarder(Executor executor, std::shared_ptr<Clock> clock,
                                  std::vector<std::filesystem::path> candidatePaths, AppNameLookup appName);
    ~NotificationDatabaseForwarder() override;
    NotificationDatabaseForwarder(const NotificationDatabaseForwarder&) = delete;
    NotificationDatabaseForwarder& operator=(const NotificationDatabaseForwarder&) = delete;

    void start(Sink sink) override;
    void stop() override;
    bool isRunning() const override { return timer_.isRunning(); }
    std::int64_t lastRowId() const { return lastRowId_; }

    // One poll (the timer's work; public so that tests can drive it).
    void poll();

    static Content parse(const std::string& blob);

private:
    std::optional<std::string> displayName(const std::string& bundleId);

    Logger log_{"com.zorv.remote.host", "notifications"};
    Executor executor_;
    std::shared_ptr<Clock> clock_;
    std::vector<std::filesystem::path> candidatePaths_;
    AppNameLookup appNameLookup_;
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_;
    TaskHandle timer_;
    std::mutex lock_;
    Sink sink_;
    std::int64_t lastRowId_ = 0;
    std::map<std::string, std::string> appNameCache_;
};

}  // namespace zorv
