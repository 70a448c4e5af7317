#pragma once
// A system bus of the test's own (a private dbus-daemon with a system-bus type and an open policy,
// listening in a scratch folder) and a stand-in logind on it: it owns org.freedesktop.login1,
// hands out "delay" inhibitor locks and emits PrepareForSleep when the test says so. A program
// started with DBUS_SYSTEM_BUS_ADDRESS set to address() sees it as the machine's logind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "support/EndChild.hpp"

namespace zorv::testing::e2e {

class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const std::filesystem::path& folder) {
        const auto config = folder / "system-bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n"
               "  <listen>unix:path="
            << (folder / "system_bus_socket").string()
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
               "  </policy>\n</busconfig>\n";
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::string configArg = "--config-file=" + config.string();
            ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address=1",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The daemon prints its address once it listens.
        pollfd p{out[0], POLLIN, 0};
        char buffer[512];
        if (::poll(&p, 1, 10'000) > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) address_.assign(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' ')) address_.pop_back();
    }
    ~PrivateSystemBus() {
        testing::endChild(pid_);
    }
    // The bus's address, empty when it did not start.
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

class StandInLogind {
public:
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kManager = "org.freedesktop.login1.Manager";

    // Empty text when it owns the name on the bus at `address`, else why not.
    std::string start(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            return "cannot connect to the system bus at " + address;
        if (sd_bus_add_object_vtable(bus_, nullptr, kPath, kManager, vtable(), this) < 0)
            return "cannot export the manager";
        if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
            return "cannot own org.freedesktop.login1";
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
        return "";
    }
    ~StandInLogind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool prepareForSleep(bool sleeping) {
        std::lock_guard l(lock_);
        const bool sent =
            sd_bus_emit_signal(bus_, kPath, kManager, "PrepareForSleep", "b", sleeping ? 1 : 0) >= 0;
        sd_bus_flush(bus_);
        return sent;
    }
    // How many inhibitor locks were handed out.
    int inhibitors() const { return inhibitors_; }

private:
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0), SD_BUS_VTABLE_END};
        return table;
    }
    static int onInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StandInLogind*>(userdata);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        ++self->inhibitors_;
        // The caller holds the lock by holding its end; sd-bus sends a duplicate.
        const int r = sd_bus_reply_method_return(m, "h", ends[0]);
        ::close(ends[0]);
        ::close(ends[1]);
        return r;
    }

    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> inhibitors_{0};
    std::mutex lock_;
};

}  // namespace zorv::testing::e2e
