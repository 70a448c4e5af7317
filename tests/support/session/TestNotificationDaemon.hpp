#pragma once
// A notification daemon for tests: owns org.freedesktop.Notifications on the session bus (a private
// one, from with-session-bus.sh), records every Notify call it answers and can report clicks; and a
// program that shows notifications through it.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/session/SessionBusObject.hpp"

namespace zorv::testing {

// A notification daemon that records what it is asked and can report clicks.
class TestNotificationDaemon {
public:
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    struct Notice {
        std::uint32_t id;
        std::string appName, summary, body;
        std::vector<std::string> actions;
        std::string soundName;
    };

    bool start() { return object_.start("org.freedesktop.Notifications", kPath, kInterface, vtable(), this); }
    void click(std::uint32_t id) {
        std::lock_guard l(object_.lock());
        sd_bus_emit_signal(object_.bus(), kPath, kInterface, "ActionInvoked", "us", id, "default");
        sd_bus_flush(object_.bus());
    }
    std::vector<Notice> notices() {
        std::lock_guard l(object_.lock());
        return notices_;
    }
    // From now on, Notify calls are recorded and held unanswered, like a notification server that
    // hangs; they are answered when the daemon goes.
    void neverAnswer() {
        std::lock_guard l(object_.lock());
        answer_ = false;
    }
    ~TestNotificationDaemon() {
        std::lock_guard l(object_.lock());
        // A Notify that comes in after this (a program still posting as the test ends) is answered
        // at once: one held now would never be answered nor freed.
        answer_ = true;
        for (auto* m : unanswered_) {
            sd_bus_reply_method_return(m, "u", 0u);
            sd_bus_message_unref(m);
        }
        if (!unanswered_.empty()) sd_bus_flush(object_.bus());
    }
    std::vector<std::uint32_t> closed() {
        std::lock_guard l(object_.lock());
        return closed_;
    }

private:
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("CloseNotification", "u", "", &onClose, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("ActionInvoked", "us", 0),
            SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
            SD_BUS_VTABLE_END};
        return table;
    }
    static int onNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TestNotificationDaemon*>(userdata);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        std::uint32_t replaces = 0;
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
        Notice n{++self->nextId_, app, summary, body, {}, {}};
        sd_bus_message_enter_container(m, 'a', "s");
        const char* action = nullptr;
        while (sd_bus_message_read(m, "s", &action) > 0) n.actions.emplace_back(action);
        sd_bus_message_exit_container(m);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (std::string(key) == "sound-name") {
                const char* sound = nullptr;
                sd_bus_message_read(m, "v", "s", &sound);
                n.soundName = sound;
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        self->notices_.push_back(n);
        if (!self->answer_) {
            self->unanswered_.push_back(sd_bus_message_ref(m));
            return 1;
        }
        return sd_bus_reply_method_return(m, "u", n.id);
    }
    static int onClose(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TestNotificationDaemon*>(userdata);
        std::uint32_t id = 0;
        sd_bus_message_read(m, "u", &id);
        self->closed_.push_back(id);
        sd_bus_emit_signal(self->object_.bus(), kPath, kInterface, "NotificationClosed", "uu", id, 3u);
        return sd_bus_reply_method_return(m, "");
    }

    SessionBusObject object_;
    std::uint32_t nextId_ = 0;
    std::vector<Notice> notices_;
    std::vector<std::uint32_t> closed_;
    bool answer_ = true;
    std::vector<sd_bus_message*> unanswered_;
};

// A program that shows notifications: its own connection to the session bus.
class NotifyingClient {
public:
    NotifyingClient() { sd_bus_open_user(&bus_); }
    ~NotifyingClient() { sd_bus_flush_close_unref(bus_); }
    bool connected() const { return bus_ != nullptr; }
    // The id the daemon answered, or nothing when the call failed.
    std::optional<std::uint32_t> notify(const std::string& app, const std::string& summary,
                                        const std::string& body, const std::string& desktopEntry = "") {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       "Notify");
        sd_bus_message_append(call, "susss", app.c_str(), 0u, "", summary.c_str(), body.c_str());
        sd_bus_message_append(call, "as", 0);
        sd_bus_message_open_container(call, 'a', "{sv}");
        sd_bus_message_append(call, "{sv}", "urgency", "y", 1);
        if (!desktopEntry.empty())
            sd_bus_message_append(call, "{sv}", "desktop-entry", "s", desktopEntry.c_str());
        sd_bus_message_close_container(call);
        sd_bus_message_append(call, "i", -1);
        std::optional<std::uint32_t> id;
        std::uint32_t value = 0;
        if (sd_bus_call(bus_, call, 5'000'000, &error, &reply) >= 0 &&
            sd_bus_message_read(reply, "u", &value) > 0)
            id = value;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        return id;
    }

private:
    sd_bus* bus_ = nullptr;
};

}  // namespace zorv::testing
