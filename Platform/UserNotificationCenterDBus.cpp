// The freedesktop Notifications backend of the user-notification center (sd-bus on the session bus).
// The daemon has no permission model: a reachable daemon counts as authorised. A click arrives as
// ActionInvoked for the notice's id; only signals from the daemon that answered our Notify calls are
// believed, so no other client on the bus can fake a click.

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "Platform/UserNotificationCenter.hpp"

namespace zorv {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t kCallTimeoutUsec = 2'000'000;

class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    explicit FreedesktopNotificationCenter(sd_bus* bus) : bus_(bus) {
        sd_bus_set_method_call_timeout(bus_, kCallTimeoutUsec);
        sd_bus_match_signal(bus_, &actionSlot_, nullptr, kPath, kInterface, "ActionInvoked", &onActionInvoked, this);
        sd_bus_match_signal(bus_, &closedSlot_, nullptr, kPath, kInterface, "NotificationClosed", &onClosed, this);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    ~FreedesktopNotificationCenter() override {
        {
            std::lock_guard l(lock_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        close(wakeFd_);
        sd_bus_slot_unref(actionSlot_);
        sd_bus_slot_unref(closedSlot_);
        sd_bus_flush_close_unref(bus_);
    }

    NotificationAuthorization authorizationStatus() override { return NotificationAuthorization::authorized; }
    bool requestAuthorization() override { return true; }

    bool add(const NotificationRequest& request) override {
        std::unique_lock l(lock_);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int rc;
        if (request.defaultSound) {
            rc = sd_bus_call_method(bus_, kService, kPath, kInterface, "Notify", &error, &reply, "susssasa{sv}i",
                                    "Zorv Host", 0u, "", request.title.c_str(), request.body.c_str(), 2, "default",
                                    "Open", 1, "sound-name", "s", "message-new-instant", -1);
        } else {
            rc = sd_bus_call_method(bus_, kService, kPath, kInterface, "Notify", &error, &reply, "susssasa{sv}i",
                                    "Zorv Host", 0u, "", request.title.c_str(), request.body.c_str(), 2, "default",
                                    "Open", 0, -1);
        }
        sd_bus_error_free(&error);
        bool ok = false;
        std::uint32_t id = 0;
        if (rc >= 0 && reply && sd_bus_message_read(reply, "u", &id) >= 0) {
            if (const char* sender = sd_bus_message_get_sender(reply)) daemon_ = sender;
            idsByIdentifier_[request.identifier].push_back(id);
            identifierById_[id] = request.identifier;
            ok = true;
        }
        sd_bus_message_unref(reply);
        l.unlock();
        wake();
        return ok;
    }

    void removeNotifications(const std::vector<std::string>& identifiers) override {
        std::unique_lock l(lock_);
        for (const auto& identifier : identifiers) {
            auto it = idsByIdentifier_.find(identifier);
            if (it == idsByIdentifier_.end()) continue;
            for (std::uint32_t id : it->second) {
                sd_bus_error error = SD_BUS_ERROR_NULL;
                (void)sd_bus_call_method(bus_, kService, kPath, kInterface, "CloseNotification", &error, nullptr, "u", id);
                sd_bus_error_free(&error);
                identifierById_.erase(id);
            }
            idsByIdentifier_.erase(it);
        }
        l.unlock();
        wake();
    }

    void setClickHandler(ClickHandler handler) override {
        std::lock_guard l(lock_);
        handler_ = std::move(handler);
    }

private:
    void wake() {
        const std::uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }

    static int onActionInvoked(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FreedesktopNotificationCenter*>(userdata);
        std::uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(m, "us", &id, &action) < 0) return 0;
        const char* sender = sd_bus_message_get_sender(m);
        if (!sender || self->daemon_.empty() || self->daemon_ != sender) return 0;
        auto it = self->identifierById_.find(id);
        if (it != self->identifierById_.end()) self->clicked_.push_back(it->second);
        return 0;
    }

    static int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FreedesktopNotificationCenter*>(userdata);
        std::uint32_t id = 0;
        if (sd_bus_message_read(m, "u", &id) < 0) return 0;
        const char* sender = sd_bus_message_get_sender(m);
        if (!sender || self->daemon_ != sender) return 0;
        // A closed notice stays known by its identifier, so that a later removal is harmless.
        return 0;
    }

    void run() {
        for (;;) {
            std::vector<std::string> clicks;
            ClickHandler handler;
            int fd = -1, events = 0;
            {
                std::lock_guard l(lock_);
                if (stopping_) return;
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                clicks.swap(clicked_);
                handler = handler_;
                fd = sd_bus_get_fd(bus_);
                events = sd_bus_get_events(bus_);
            }
            if (handler)
                for (const auto& c : clicks) handler(c);
            pollfd fds[2] = {{fd, static_cast<short>(events > 0 ? events : POLLIN), 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                std::uint64_t v;
                (void)!read(wakeFd_, &v, sizeof v);
            }
        }
    }

    sd_bus* bus_;
    sd_bus_slot* actionSlot_ = nullptr;
    sd_bus_slot* closedSlot_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
    std::mutex lock_;
    bool stopping_ = false;
    std::string daemon_;  // unique bus name of the daemon that answered Notify
    std::map<std::string, std::vector<std::uint32_t>> idsByIdentifier_;
    std::map<std::uint32_t, std::string> identifierById_;
    std::vector<std::string> clicked_;
    ClickHandler handler_;
};

}  // namespace

std::shared_ptr<UserNotificationCenter> connectFreedesktopNotifications() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 || !bus) return nullptr;
    return std::make_shared<FreedesktopNotificationCenter>(bus);
}

}  // namespace zorv
