#pragma once
// What network a test runs in: a network namespace of its own (the wrappers under tests/support
// make one) and whether loopback is its only interface. A WebRTC peer needs to know the latter:
// with loopback alone, the host must be told to gather on 127.0.0.1 and Chromium to offer loopback
// candidates; with an ordinary interface both gather as on a user's machine.

#include <net/if.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zorv::testing {

// Whether this process runs in a network namespace other than the machine's, where a test may add
// interfaces, change routes or shape traffic without touching the machine: the one a wrapper under
// tests/support made (it names it in ZORV_TEST_NETNS), or one that is not pid 1's. Where pid 1's
// cannot be read (an init that guards itself, as in some virtual machines) only the first tells.
inline bool inPrivateNetworkNamespace() {
    std::error_code self, machine;
    const auto mine = std::filesystem::read_symlink("/proc/self/ns/net", self);
    if (self) return false;
    if (const char* made = std::getenv("ZORV_TEST_NETNS"); made && mine.string() == made) return true;
    const auto first = std::filesystem::read_symlink("/proc/1/ns/net", machine);
    return !machine && mine != first;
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

// Makes loopback drop UDP datagrams, every one or only those sent from `fromPort`, and carry the
// rest through a class of the hierarchical token bucket made with `keep` (its rate and burst): the
// data path of a WebRTC session between two programs of this namespace dies (their traffic goes
// through loopback, whichever of the namespace's addresses they use) while signaling over TCP
// goes on. Dropped datagrams go to a class whose queue holds nothing (sch_htb, sch_fifo, cls_u32).
// IPv6 too: both peers gather the interfaces' link-local IPv6 addresses, and a browser whose IPv4
// pair goes quiet moves to an IPv6 one, over which the session would go on.
// Only in a network namespace of the test's own: false elsewhere, and where tc cannot do it.
inline bool dropLoopbackUdp(int fromPort = 0, const std::string& keep = "rate 10gbit quantum 200000") {
    if (!inPrivateNetworkNamespace()) return false;
    const std::string port = fromPort ? " sport " + std::to_string(fromPort) + " 0xffff" : "";
    const std::string ipv4 = "match ip protocol 17 0xff" + (port.empty() ? "" : " match ip" + port);
    const std::string ipv6 = "match ip6 protocol 17 0xff" + (port.empty() ? "" : " match ip6" + port);
    return std::system(("tc qdisc del dev lo root >/dev/null 2>&1;"
                        " tc qdisc add dev lo root handle 1: htb default 10 &&"
                        " tc class add dev lo parent 1: classid 1:10 htb " +
                        keep +
                        " &&"
                        " tc class add dev lo parent 1: classid 1:20 htb rate 8mbit &&"
                        " tc qdisc add dev lo parent 1:20 handle 20: pfifo limit 0 &&"
                        " tc filter add dev lo parent 1: protocol ip prio 1 u32 " +
                        ipv4 +
                        " classid 1:20 &&"
                        " tc filter add dev lo parent 1: protocol ipv6 prio 2 u32 " +
                        ipv6 + " classid 1:20")
                           .c_str()) == 0;
}

// Makes loopback drop TCP too, but for connections on `keptPorts` (a test's signaling and DevTools):
// after dropLoopbackUdp, a WebRTC session whose peers gathered TCP candidates (as a browser and the
// host do where they are not told otherwise) could move to a TCP pair, which goes on answering
// connectivity checks, and its data path would not be dead.
inline bool dropLoopbackTcpBut(const std::vector<int>& keptPorts) {
    std::string filters;
    int priority = 3;
    for (const int port : keptPorts)
        for (const char* end : {"sport", "dport"})
            filters += " && tc filter add dev lo parent 1: protocol ip prio " + std::to_string(priority++) +
                       " u32 match ip protocol 6 0xff match ip " + end + " " + std::to_string(port) +
                       " 0xffff classid 1:10";
    filters += " && tc filter add dev lo parent 1: protocol ip prio " + std::to_string(priority++) +
               " u32 match ip protocol 6 0xff classid 1:20";
    filters += " && tc filter add dev lo parent 1: protocol ipv6 prio " + std::to_string(priority) +
               " u32 match ip6 protocol 6 0xff classid 1:20";
    return std::system(("true" + filters).c_str()) == 0;
}

// Loopback without UDP (dropLoopbackUdp), and without TCP but for `keptTcpPorts` when given
// (dropLoopbackTcpBut), while it lives; as it was before afterwards.
class LoopbackWithoutUdp {
public:
    LoopbackWithoutUdp() : on_(dropLoopbackUdp()) {}
    explicit LoopbackWithoutUdp(const std::vector<int>& keptTcpPorts)
        : on_(dropLoopbackUdp() && dropLoopbackTcpBut(keptTcpPorts)) {}
    ~LoopbackWithoutUdp() {
        if (inPrivateNetworkNamespace()) (void)std::system("tc qdisc del dev lo root >/dev/null 2>&1");
    }
    LoopbackWithoutUdp(const LoopbackWithoutUdp&) = delete;
    LoopbackWithoutUdp& operator=(const LoopbackWithoutUdp&) = delete;
    bool on() const { return on_; }

private:
    bool on_ = false;
};

}  // namespace zorv::testing
