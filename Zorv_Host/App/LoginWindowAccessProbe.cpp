#include "Zorv_Host/App/LoginWindowAccessProbe.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>

#include "Platform/UserDefaults.hpp"

namespace zorv {

namespace {

// Closes the probe's socket on every path.
struct ProbeSocket {
    int fd = -1;
    ~ProbeSocket() {
        if (fd >= 0) ::close(fd);
    }
};

bool probeStartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<std::string> LoginWindowAccessProbe::interfacePrefixes(const UserDefaults& defaults) {
    if (auto stored = defaults.stringArray(kInterfacePrefixesKey)) return *stored;
    return defaultInterfacePrefixes();
}

bool LoginWindowAccessProbe::isTailscaleAddress(std::string_view ip) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= ip.size()) {
        const std::size_t dot = ip.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? ip.size() : dot;
        if (end > start) pieces.push_back(ip.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() != 4 || pieces[0] != "100") return false;
    int second = 0;
    const auto [end, error] = std::from_chars(pieces[1].data(), pieces[1].data() + pieces[1].size(), second);
    if (error != std::errc() || end != pieces[1].data() + pieces[1].size()) return false;
    return second >= 64 && second <= 127;
}

std::vector<LoginWindowAccessProbe::Address> LoginWindowAccessProbe::filterAddresses(
    const std::vector<InterfaceEntry>& entries, const std::vector<std::string>& interfacePrefixes) {
    std::vector<Address> kept;
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        if (!entry.up || !entry.running || entry.loopback || !entry.ipv4) continue;
        bool named = false;
        for (const auto& prefix : interfacePrefixes) named = named || (!prefix.empty() && probeStartsWith(entry.name, prefix));
        if (!named) continue;
        const std::string& ip = entry.numericHost;
        if (ip.empty() || probeStartsWith(ip, "169.254") || probeStartsWith(ip, "127.")) continue;
        if (!seen.insert(ip).second) continue;
        kept.push_back(Address{ip, isTailscaleAddress(ip)});
    }
    return kept;
}

std::vector<LoginWindowAccessProbe::Address> LoginWindowAccessProbe::reachableAddresses(
    const std::vector<std::string>& interfacePrefixes) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || !list) return {};
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
    std::vector<InterfaceEntry> entries;
    for (const ifaddrs* at = list; at; at = at->ifa_next) {
        InterfaceEntry entry;
        entry.name = at->ifa_name ? at->ifa_name : "";
        entry.up = (at->ifa_flags & IFF_UP) != 0;
        entry.running = (at->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (at->ifa_flags & IFF_LOOPBACK) != 0;
        entry.ipv4 = at->ifa_addr && at->ifa_addr->sa_family == AF_INET;
        if (entry.ipv4) {
            char host[1025] = {};
            if (::getnameinfo(at->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                entry.numericHost = host;
        }
        entries.push_back(std::move(entry));
    }
    return filterAddresses(entries, interfacePrefixes);
}

bool LoginWindowAccessProbe::screenSharingIsListening() {
    return tcpConnectSucceeds(kLoopbackHost, kScreenSharingPort, kScreenSharingTimeoutMs);
}

bool LoginWindowAccessProbe::tcpConnectSucceeds(std::string_view host, std::uint16_t port, int timeoutMs) {
    ProbeSocket sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return false;
    const int flags = ::fcntl(sock.fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const std::string hostText(host);
    if (::inet_pton(AF_INET, hostText.c_str(), &address.sin_addr) != 1) return false;
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return false;
    // poll() waits on any descriptor number (a select() set stops at 1024).
    pollfd waiting{sock.fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&waiting, 1, std::max(0, timeoutMs));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return false;
    return pending == 0;
}

}  // namespace zorv
