// The session-bus backend of the notification call monitor. A monitor connection receives copies of
// the messages its match rules select and may send nothing, so the observed Notify calls travel on
// to the notification server untouched. sd-bus runs on a thread of its own; each call is read there
// and posted to the owner's executor.

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Logger.hpp"
#include "Platform/NotificationCallMonitor.hpp"

namespace zorv {
namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kNotifySignature = "susssasa{sv}i";
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
// An application's name, not a text to read.
constexpr std::size_t kMaxAppNameBytes = 256;

const Logger& monitorLog() {
    static const Logger log("com.zorv.remote.host", "notifications");
    return log;
}

std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string("unix:path=") + runtime + "/bus";
    return {};
}

// The start of text in at most `limit` bytes, never ending inside a character.
std::string_view cutToFit(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t keep = limit;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep);
}

// The arguments of one Notify call; nothing when the message is not one. Texts beyond
// kMaxTextBytes together are cut (the body first, then the summary), and the cut is logged.
std::optional<ObservedNotification> readNotify(sd_bus_message* m) {
    if (!sd_bus_message_is_method_call(m, kInterface, "Notify") ||
        !sd_bus_message_has_signature(m, kNotifySignature))
        return std::nullopt;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return std::nullopt;
    ObservedNotification n;
    constexpr std::size_t kMax = NotificationCallMonitor::kMaxTextBytes;
    const std::string_view appText = cutToFit(app, kMaxAppNameBytes);
    const std::string_view summaryText = cutToFit(summary, kMax - appText.size());
    const std::string_view bodyText = cutToFit(body, kMax - appText.size() - summaryText.size());
    const std::size_t textBytes = std::strlen(app) + std::strlen(summary) + std::strlen(body);
    const std::size_t keptBytes = appText.size() + summaryText.size() + bodyText.size();
    if (keptBytes < textBytes)
        monitorLog().notice("a notification of {} bytes of text is cut to {} bytes", pub(textBytes),
                            pub(keptBytes));
    n.appName = appText;
    n.replacesId = replaces;
    n.summary = summaryText;
    n.body = bodyText;
    if (sd_bus_message_skip(m, "as") < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return n;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) break;
        const char* contents = nullptr;
        if (std::strcmp(key, "desktop-entry") == 0 && sd_bus_message_peek_type(m, nullptr, &contents) > 0 &&
            contents && std::strcmp(contents, "s") == 0) {
            const char* entry = nullptr;
            if (sd_bus_message_read(m, "v", "s", &entry) < 0) break;
            if (entry && *entry && std::strlen(entry) <= 255) n.desktopEntry = entry;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            break;
        }
        if (sd_bus_message_exit_container(m) < 0) break;
    }
    return n;
}

class SessionBusNotificationMonitor final : public NotificationCallMonitor {
public:
    explicit SessionBusNotificationMonitor(Executor executor) : executor_(std::move(executor)) {}
    ~SessionBusNotificationMonitor() override { stop(); }

    bool start(Observer observer) override {
        if (bus_ || thread_.joinable()) return false;
        const std::string address = sessionBusAddress();
        if (address.empty()) {
            monitorLog().error("notifications cannot be observed: no session bus");
            return false;
        }
        sd_bus* bus = nullptr;
        int rc = sd_bus_new(&bus);
        if (rc >= 0) rc = sd_bus_set_address(bus, address.c_str());
        if (rc >= 0) rc = sd_bus_set_bus_client(bus, 1);
        // A monitor never answers the calls it sees (that is the notification server's job).
        if (rc >= 0) rc = sd_bus_set_monitor(bus, 1);
        if (rc >= 0) rc = sd_bus_set_description(bus, "zorv-notification-monitor");
        if (rc >= 0) rc = sd_bus_start(bus);
        if (rc < 0) {
            monitorLog().error("notifications cannot be observed: session bus unreachable ({})",
                               pub(std::strerror(-rc)));
            sd_bus_flush_close_unref(bus);
            return false;
        }
        sd_bus_message* call = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const std::string rule =
            std::string("type='method_call',interface='") + kInterface + "',member='Notify'";
        rc = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
        if (rc >= 0) rc = sd_bus_message_append(call, "asu", 1, rule.c_str(), 0u);
        if (rc >= 0) rc = sd_bus_call(bus, call, kCallTimeoutUsec, &error, nullptr);
        sd_bus_message_unref(call);
        if (rc < 0) {
            monitorLog().error("notifications cannot be observed: the session bus refused a monitor ({})",
                               pub(std::string(error.message ? error.message : std::strerror(-rc))));
            sd_bus_error_free(&error);
            sd_bus_flush_close_unref(bus);
            return false;
        }
        sd_bus_error_free(&error);
        bus_ = bus;
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        live_ = std::make_shared<std::atomic<bool>>(true);
        thread_ = std::thread(
            [this, observer = std::move(observer), live = live_]() mutable { run(observer, live); });
        return true;
    }

    void stop() override {
        if (live_) *live_ = false;
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            (void)!write(wake_, &one, sizeof one);
        }
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) close(wake_);
        wake_ = -1;
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

private:
    void run(const Observer& observer, const std::shared_ptr<std::atomic<bool>>& live) {
        for (;;) {
            for (;;) {
                sd_bus_message* m = nullptr;
                const int rc = sd_bus_process(bus_, &m);
                if (m) {
                    if (auto n = readNotify(m))
                        boost::asio::post(executor_, [observer, live, n = std::move(*n)]() mutable {
                            if (*live) observer(std::move(n));
                        });
                    sd_bus_message_unref(m);
                }
                if (rc < 0) {
                    monitorLog().error("notification monitor lost the session bus ({})",
                                       pub(std::strerror(-rc)));
                    return;
                }
                if (rc == 0) break;
            }
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {wake_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }

    Executor executor_;
    sd_bus* bus_ = nullptr;
    std::thread thread_;
    int wake_ = -1;
    std::shared_ptr<std::atomic<bool>> live_;
};

}  // namespace

NotificationCallMonitorFactory sessionBusNotificationMonitors(Executor executor) {
    return [executor]() -> std::unique_ptr<NotificationCallMonitor> {
        return std::make_unique<SessionBusNotificationMonitor>(executor);
    };
}

}  // namespace zorv
