#pragma once
// NotificationCallMonitor: watches the notifications that programs show the user. On this desktop a
// notification is a freedesktop Notify call on the user's session bus; the monitor observes those
// calls without taking part in them, so each still reaches the notification server (when there is
// one) exactly as it was sent.
//
// The Linux backend is a monitor connection (BecomeMonitor with a match rule for Notify method
// calls) served on a thread of its own. Calls whose texts together exceed kMaxTextBytes are
// reported with their texts cut to it, the body first (the cut is logged). Observed calls are posted to the
// executor given to the factory, in the order the bus delivered them; no observer call starts after stop() or
// destruction. Owned by one object; start() once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Executor.hpp"

namespace zorv {

// One Notify call as the bus carried it.
struct ObservedNotification {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    // The "desktop-entry" hint: the id of the sending application's desktop entry.
    std::optional<std::string> desktopEntry;
};

class NotificationCallMonitor {
public:
    using Observer = std::function<void(ObservedNotification)>;
    static constexpr std::size_t kMaxTextBytes = 1 << 20;

    virtual ~NotificationCallMonitor() = default;
    // False when the calls cannot be observed (no session bus, or the bus refuses a monitor); the
    // reason is logged.
    virtual bool start(Observer observer) = 0;
    virtual void stop() = 0;
};

using NotificationCallMonitorFactory = std::function<std::unique_ptr<NotificationCallMonitor>()>;

// Monitors on the session bus of DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus).
NotificationCallMonitorFactory sessionBusNotificationMonitors(Executor executor);

}  // namespace zorv
