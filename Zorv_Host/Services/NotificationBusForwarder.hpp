#pragma once
// NotificationBusForwarder: the forwarder of a desktop whose notifications are freedesktop Notify
// calls on the user's session bus. Each start opens a call monitor (it only observes: the calls
// still reach the notification server); each observed call becomes a HostNotification: the id "n_"
// and a number that grows over the forwarder's life, the desktop-entry hint as the application id,
// the call's application name (or the desktop entry's name when the call gives none), the summary
// as title, the body, and the time it was seen. Calls with neither summary nor body are skipped.
//
// At most kPerInterval notifications reach the sink within any kInterval; the rest wait, oldest
// first, and follow in later intervals without gaps or repeats (at most kMaxWaiting wait; beyond
// that new ones are dropped and the drop is logged). Calls seen while stopped are never forwarded.
//
// Owned by the host session core; start(), stop(), the monitor's calls and the sink run on the
// executor given at construction. After stop() the sink is never called.

#include <cstdint>
#include <deque>
#include <memory>

#include "Platform/Logger.hpp"
#include "Platform/NotificationCallMonitor.hpp"
#include "Platform/TaskHandle.hpp"
#include "Zorv_Host/Services/NotificationForwarder.hpp"

namespace zorv {

class NotificationBusForwarder final : public NotificationForwarder {
public:
    static constexpr Duration kInterval = std::chrono::seconds(2);
    static constexpr std::size_t kPerInterval = 50;
    static constexpr std::size_t kMaxWaiting = 1000;

    NotificationBusForwarder(Executor executor, std::shared_ptr<Clock> clock,
                             NotificationCallMonitorFactory monitors, AppNameLookup appName);
    ~NotificationBusForwarder() override;
    NotificationBusForwarder(const NotificationBusForwarder&) = delete;
    NotificationBusForwarder& operator=(const NotificationBusForwarder&) = delete;

    void start(Sink sink) override;
    void stop() override;
    bool isRunning() const override { return monitor_ != nullptr; }

    // One observed call (what the monitor delivers; public so that tests can feed it).
    void observe(ObservedNotification call);

private:
    ControlMessage::HostNotification convert(ObservedNotification call);
    // Whether the current interval (a new one when the last has passed) still has room.
    bool roomInInterval();
    void deliver(const ControlMessage::HostNotification& notification);

    Logger log_{"com.zorv.remote.host", "notifications"};
    Executor executor_;
    std::shared_ptr<Clock> clock_;
    NotificationCallMonitorFactory monitors_;
    AppNameLookup appNameLookup_;
    std::unique_ptr<NotificationCallMonitor> monitor_;
    Sink sink_;
    std::deque<ControlMessage::HostNotification> waiting_;
    TaskHandle nextInterval_;
    std::optional<Duration> intervalStart_;
    std::size_t deliveredInInterval_ = 0;
    std::uint64_t nextNumber_ = 1;
    bool droppingLogged_ = false;
};

}  // namespace zorv
