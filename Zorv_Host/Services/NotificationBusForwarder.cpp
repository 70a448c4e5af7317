#include "Zorv_Host/Services/NotificationBusForwarder.hpp"

#include "Platform/ApplicationNames.hpp"

namespace zorv {

NotificationBusForwarder::NotificationBusForwarder(Executor executor, std::shared_ptr<Clock> clock,
                                                   NotificationCallMonitorFactory monitors,
                                                   AppNameLookup appName)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      monitors_(std::move(monitors)),
      appNameLookup_(std::move(appName)),
      // Ids start from the time of day, so a later run of the host does not hand out an earlier run's ids.
      nextNumber_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wall().time_since_epoch()).count())) {
}

NotificationBusForwarder::~NotificationBusForwarder() {
    stop();
}

void NotificationBusForwarder::start(Sink sink) {
    stop();
    sink_ = std::move(sink);
    auto monitor = monitors_ ? monitors_() : nullptr;
    // The monitor's calls are posted to the executor and end with stop(), so `this` outlives them.
    if (!monitor || !monitor->start([this](ObservedNotification call) { observe(std::move(call)); })) {
        log_.error("notification monitor unavailable — forwarding disabled");
        return;
    }
    monitor_ = std::move(monitor);
    log_.info("watching the session bus for notifications");
}

void NotificationBusForwarder::stop() {
    if (monitor_) monitor_->stop();
    monitor_.reset();
    nextInterval_.cancel();
    waiting_.clear();
    sink_ = nullptr;
}

void NotificationBusForwarder::observe(ObservedNotification call) {
    if (!monitor_ || !sink_) return;
    if (call.summary.empty() && call.body.empty()) return;
    auto notification = convert(std::move(call));
    if (waiting_.empty() && roomInInterval()) {
        deliver(notification);
        return;
    }
    if (waiting_.size() >= kMaxWaiting) {
        if (!droppingLogged_) log_.error("too many notifications at once — dropping the newest");
        droppingLogged_ = true;
        return;
    }
    waiting_.push_back(std::move(notification));
    if (nextInterval_.isRunning()) return;
    nextInterval_.start(
        executor_,
        [this](CancelToken token) -> Task<void> {
            // Cancelled by stop() and the destructor, so `this` outlives the loop.
            while (!waiting_.empty()) {
                const Duration left = *intervalStart_ + kInterval - clock_->monotonic();
                // Awaited in a statement of its own: GCC 12 builds a broken coroutine frame for a
                // co_await inside && or ||.
                if (left > Duration::zero()) {
                    const bool slept = co_await clock_->sleep(left, token);
                    if (!slept) co_return;
                }
                while (!waiting_.empty() && roomInInterval()) {
                    auto next = std::move(waiting_.front());
                    waiting_.pop_front();
                    deliver(next);
                    if (!monitor_) co_return;
                }
            }
            droppingLogged_ = false;
        },
        "notification delivery");
}

bool NotificationBusForwarder::roomInInterval() {
    const Duration now = clock_->monotonic();
    if (!intervalStart_ || now - *intervalStart_ >= kInterval) {
        intervalStart_ = now;
        deliveredInInterval_ = 0;
    }
    return deliveredInInterval_ < kPerInterval;
}

void NotificationBusForwarder::deliver(const ControlMessage::HostNotification& notification) {
    ++deliveredInInterval_;
    // The sink may stop the forwarder; it is called through a copy.
    if (auto sink = sink_) sink(notification);
}

ControlMessage::HostNotification NotificationBusForwarder::convert(ObservedNotification call) {
    ControlMessage::HostNotification n;
    n.id = "n_" + std::to_string(nextNumber_++);
    n.appBundleId = call.desktopEntry;
    if (!call.appName.empty())
        n.appName = std::move(call.appName);
    else if (call.desktopEntry && appNameLookup_)
        n.appName = appNameLookup_(*call.desktopEntry);
    if (!call.summary.empty()) n.title = std::move(call.summary);
    if (!call.body.empty()) n.body = std::move(call.body);
    n.deliveredAt = std::chrono::duration<double>(clock_->wall().time_since_epoch()).count();
    return n;
}

std::shared_ptr<NotificationForwarder> makeNotificationForwarder(Executor executor,
                                                                 std::shared_ptr<Clock> clock) {
    auto monitors = sessionBusNotificationMonitors(executor);
    return std::make_shared<NotificationBusForwarder>(
        std::move(executor), std::move(clock), std::move(monitors),
        [](const std::string& id) { return applicationDisplayName(id); });
}

}  // namespace zorv
