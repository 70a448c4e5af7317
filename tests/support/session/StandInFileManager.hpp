#pragma once
// A file manager for tests: owns org.freedesktop.FileManager1 on the session bus (a private one, from
// with-session-bus.sh or with-secret-service.sh) and records every ShowItems call it answers. Told
// not to answer, it records the calls and holds them unanswered, like a file manager that hangs.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "support/session/SessionBusObject.hpp"

namespace zorv::testing {

class StandInFileManager {
public:
    static constexpr const char* kName = "org.freedesktop.FileManager1";
    static constexpr const char* kPath = "/org/freedesktop/FileManager1";

    struct ShowItems {
        std::vector<std::string> uris;
        std::string startupId;
    };

    // The calls held so far are answered at last, so that no caller waits out its time-out after
    // the test.
    ~StandInFileManager() {
        std::lock_guard l(object_.lock());
        for (auto* m : unanswered_) {
            sd_bus_reply_method_return(m, "");
            sd_bus_message_unref(m);
        }
        if (!unanswered_.empty()) sd_bus_flush(object_.bus());
    }

    bool start() { return object_.start(kName, kPath, kName, vtable(), this); }
    std::vector<ShowItems> shown() {
        std::lock_guard l(object_.lock());
        return shown_;
    }
    // From now on, ShowItems calls are recorded and never answered.
    void neverAnswer() {
        std::lock_guard l(object_.lock());
        answer_ = false;
    }

private:
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ShowItems", "ass", "", &onShowItems, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("ShowFolders", "ass", "", &onOther, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("ShowItemProperties", "ass", "", &onOther, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        return table;
    }
    static int onShowItems(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StandInFileManager*>(userdata);
        ShowItems call;
        if (sd_bus_message_enter_container(m, 'a', "s") < 0) return -EINVAL;
        const char* uri = nullptr;
        while (sd_bus_message_read(m, "s", &uri) > 0) call.uris.emplace_back(uri);
        sd_bus_message_exit_container(m);
        const char* startup = nullptr;
        if (sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
        call.startupId = startup;
        self->shown_.push_back(std::move(call));
        if (!self->answer_) {
            self->unanswered_.push_back(sd_bus_message_ref(m));
            return 1;
        }
        return sd_bus_reply_method_return(m, "");
    }
    static int onOther(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    SessionBusObject object_;
    std::vector<ShowItems> shown_;
    bool answer_ = true;
    std::vector<sd_bus_message*> unanswered_;
};

}  // namespace zorv::testing
