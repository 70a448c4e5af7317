#pragma once
// NotificationForwarder: lets a remote user see the notifications the host shows. Started, it hands
// each notification shown from then on to the sink, oldest first, as a HostNotification; what was
// shown before the start (the backlog) is never forwarded. Stopped, it forgets the sink.
//
// Owned by the host session core, one per host runtime, which starts and stops it any number of
// times. start(), stop() and the sink run on the runtime's executor. The program's forwarder
// observes the Notify calls on the user's session bus (NotificationBusForwarder); a forwarder over
// a notification database exists for desktops that keep one (NotificationDatabaseForwarder).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class NotificationForwarder {
public:
    using Sink = std::function<void(const ControlMessage::HostNotification&)>;
    // The display name of an application by its id, or nothing when no such application is known.
    using AppNameLookup = std::function<std::optional<std::string>(const std::string& applicationId)>;

    virtual ~NotificationForwarder() = default;
    // (Re)starts forwarding to `sink`; a source that cannot be opened only logs, and the forwarder
    // stays idle until the next start.
    virtual void start(Sink sink) = 0;
    virtual void stop() = 0;
    // Whether notifications are being watched for now.
    virtual bool isRunning() const = 0;
};

// The program's forwarder: the Notify calls on the user's session bus, with application names read
// from the desktop entries.
std::shared_ptr<NotificationForwarder> makeNotificationForwarder(Executor executor,
                                                                 std::shared_ptr<Clock> clock);

}  // namespace zorv
