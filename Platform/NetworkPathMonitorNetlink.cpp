// The rtnetlink backend of the network path monitor. A thread waits on a netlink socket subscribed
// to link, address and route changes (and on an eventfd that cancel() signals), waits 100 ms for a
// burst of changes to end, and reports the path when it differs from the last one reported.
//
// The path is read from the kernel of the process's network namespace: interfaces from
// getifaddrs() (up and running, loopback left out), their type from the hardware type and the
// wireless extension ioctl, default routes from /proc/net/route and /proc/net/ipv6_route.

// <net/if.h> goes first: the kernel headers then leave out their own copies of its definitions.
#include <net/if.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/wireless.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "Platform/Logger.hpp"
#include "Platform/NetworkPathMonitor.hpp"

namespace zorv {

std::string_view networkInterfaceTypeName(NetworkInterfaceType type) {
    switch (type) {
        case NetworkInterfaceType::wifi: return "wifi";
        case NetworkInterfaceType::wiredEthernet: return "wiredEthernet";
        case NetworkInterfaceType::cellular: return "cellular";
        case NetworkInterfaceType::loopback: return "loopback";
        case NetworkInterfaceType::other: return "other";
    }
    return "other";
}

bool NetworkPath::usesInterfaceType(NetworkInterfaceType type) const {
    return std::find(usedInterfaceTypes.begin(), usedInterfaceTypes.end(), type) != usedInterfaceTypes.end();
}

std::optional<NetworkInterfaceType> NetworkPath::primaryInterfaceType() const {
    for (const auto& i : availableInterfaces)
        if (usesInterfaceType(i.type)) return i.type;
    if (!availableInterfaces.empty()) return availableInterfaces.front().type;
    return std::nullopt;
}

namespace {

const Logger& netLog() {
    static const Logger log("com.zorv.remote.host", "network-path");
    return log;
}

NetworkInterfaceType interfaceType(int sock, const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK) return NetworkInterfaceType::loopback;
    struct iwreq wrq {};
    std::strncpy(wrq.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIWNAME, &wrq) == 0) return NetworkInterfaceType::wifi;
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFHWADDR, &ifr) == 0) {
        switch (ifr.ifr_hwaddr.sa_family) {
            case ARPHRD_ETHER: return NetworkInterfaceType::wiredEthernet;
            case ARPHRD_PPP:
            case ARPHRD_RAWIP:
            case ARPHRD_NONE: return NetworkInterfaceType::cellular;
            default: break;
        }
    }
    return NetworkInterfaceType::other;
}

// Names of the interfaces that carry a default route (IPv4 and IPv6).
std::set<std::string> defaultRouteInterfaces() {
    std::set<std::string> names;
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream in(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(in >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        if (destination == "00000000" && mask == "00000000") names.insert(iface);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream in(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refcnt, use, flags, iface;
        if (!(in >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refcnt >> use >> flags >> iface))
            continue;
        if (prefix == "00" && destination == std::string(32, '0') && iface != "lo") names.insert(iface);
    }
    return names;
}

NetworkPath readPath() {
    NetworkPath path;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return path;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::set<std::string> seen;
    const auto routes = defaultRouteInterfaces();
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name || !a->ifa_addr) continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        const std::string name = a->ifa_name;
        if (!seen.insert(name).second) continue;
        const auto type = sock >= 0 ? interfaceType(sock, name, flags) : NetworkInterfaceType::other;
        path.availableInterfaces.push_back({name, type});
        if (routes.count(name)) {
            path.satisfied = true;
            if (!path.usesInterfaceType(type)) path.usedInterfaceTypes.push_back(type);
        }
    }
    if (sock >= 0) close(sock);
    return path;
}

class NetlinkPathMonitor final : public NetworkPathMonitor {
public:
    ~NetlinkPathMonitor() override { cancel(); }

    NetworkPath currentPath() override { return readPath(); }

    void start(UpdateHandler onUpdate) override {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() || cancelled_) return;
        sock_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (sock_ < 0 || wake_ < 0 || bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            netLog().error("network path monitor unavailable: rtnetlink socket failed ({})", pub(std::strerror(errno)));
            return;
        }
        thread_ = std::thread([this, handler = std::move(onUpdate), last = readPath()]() mutable { run(handler, last); });
    }

    void cancel() override {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            if (wake_ >= 0) {
                const std::uint64_t one = 1;
                (void)!write(wake_, &one, sizeof one);
            }
            thread = std::move(thread_);
        }
        if (thread.joinable()) thread.join();
        std::lock_guard lock(mutex_);
        if (sock_ >= 0) close(sock_);
        if (wake_ >= 0) close(wake_);
        sock_ = wake_ = -1;
    }

private:
    void run(const UpdateHandler& handler, NetworkPath last) {
        char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            // Drain the burst: changes of one event (a link coming up with its address and route)
            // arrive together.
            for (;;) {
                while (recv(sock_, buffer, sizeof buffer, 0) > 0) {}
                pollfd more[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
                const int ready = poll(more, 2, 100);
                if (ready > 0 && more[1].revents) return;
                if (ready <= 0) break;
            }
            NetworkPath path = readPath();
            if (path == last) continue;
            last = path;
            if (handler) handler(path);
        }
    }

    std::mutex mutex_;
    std::thread thread_;
    bool cancelled_ = false;
    int sock_ = -1;
    int wake_ = -1;
};

}  // namespace

std::unique_ptr<NetworkPathMonitor> makeNetlinkPathMonitor() { return std::make_unique<NetlinkPathMonitor>(); }

}  // namespace zorv
