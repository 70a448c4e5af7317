#pragma once
// One object a test serves on the session bus (a private one, from with-session-bus.sh or
// with-secret-service.sh): it owns a well-known name and answers the calls of its vtable on a thread
// of its own. The callbacks run under lock(), which the owner takes to read what they recorded.

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace zorv::testing {

class SessionBusObject {
public:
    // False when there is no session bus or the name is taken.
    bool start(const char* name, const char* path, const char* interface, const sd_bus_vtable* vtable,
               void* userdata) {
        if (sd_bus_open_user(&bus_) < 0) return false;
        if (sd_bus_add_object_vtable(bus_, nullptr, path, interface, vtable, userdata) < 0) return false;
        if (sd_bus_request_name(bus_, name, 0) < 0) return false;
        thread_ = std::thread([this] {
            while (!stop_) {
                {
                    std::lock_guard l(lock_);
                    while (sd_bus_process(bus_, nullptr) > 0) {
                    }
                }
                sd_bus_wait(bus_, 20'000);
            }
        });
        return true;
    }
    ~SessionBusObject() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    sd_bus* bus() const { return bus_; }
    std::mutex& lock() { return lock_; }

private:
    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
};

}  // namespace zorv::testing
