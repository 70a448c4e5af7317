// logind's Manager.GetSessionByPID for this process, on the system bus ($DBUS_SYSTEM_BUS_ADDRESS).

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

#include "Platform/LoginSession.hpp"

namespace zorv {

bool logindKnowsSessionOfThisProcess() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0 || !bus) return false;
    sd_bus_set_method_call_timeout(bus, 2'000'000);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "GetSessionByPID", &error, nullptr, "u",
                                     static_cast<std::uint32_t>(::getpid()));
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

}  // namespace zorv
