#pragma once
// What network a test runs in: a network namespace of its own (the wrappers under tests/support
// make one) and whether loopback is its only interface. A WebRTC peer needs to know the latter:
// with loopback alone, the host must be told to gather on 127.0.0.1 and Chromium to offer loopback
// candidates; with an ordinary interface both gather as on a user's machine.

#include <net/if.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zorv::testing {

// Whether this process runs in a network namespace other than the machine's (pid 1's), where a
// test may add interfaces, change routes or shape traffic without touching the machine.
inline bool inPrivateNetworkNamespace() {
    std::error_code self, machine;
    const auto mine = std::filesystem::read_symlink("/proc/self/ns/net", self);
    const auto first = std::filesystem::read_symlink("/proc/1/ns/net", machine);
    return !self && !machine && mine != first;
}

// Whether loopback is the only network interface here.
inline bool onlyLoopbackHere() {
    struct if_nameindex* names = ::if_nameindex();
    if (!names) return false;
    int count = 0;
    bool loopback = false;
    for (auto* n = names; n->if_index != 0; ++n, ++count)
        loopback = loopback || std::string(n->if_name) == "lo";
    ::if_freenameindex(names);
    return count == 1 && loopback;
}

}  // namespace zorv::testing
