#include "ZorvShared/HostServices/WakeOnLan.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {
namespace {

std::string dotted(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string macText(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char piece[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, "%02x", bytes[i]);
        if (i) out += ':';
        out += piece;
    }
    return out;
}

}  // namespace

std::optional<WakeOnLanInterface> WakeOnLan::primaryInterface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || !list) return std::nullopt;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
    std::vector<InterfaceAddressEntry> entries;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name || !a->ifa_addr) continue;
        // Loopback's addresses never wake anything.
        if (a->ifa_flags & IFF_LOOPBACK) continue;
        InterfaceAddressEntry e;
        e.name = a->ifa_name;
        if (a->ifa_addr->sa_family == AF_INET) {
            e.family = InterfaceAddressEntry::Family::ipv4;
            if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr && a->ifa_broadaddr->sa_family == AF_INET) {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr);
                std::array<std::uint8_t, 4> b;
                std::memcpy(b.data(), &sin->sin_addr.s_addr, 4);
                e.ipv4Broadcast = b;
            }
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            e.family = InterfaceAddressEntry::Family::link;
            const auto* sll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            const std::size_t len = std::min<std::size_t>(sll->sll_halen, sizeof sll->sll_addr);
            e.hardwareAddress.assign(sll->sll_addr, sll->sll_addr + len);
        }
        entries.push_back(std::move(e));
    }
    return primaryInterface(entries);
}

std::optional<WakeOnLanInterface> WakeOnLan::primaryInterface(const std::vector<InterfaceAddressEntry>& entries) {
    std::map<std::string, std::string> broadcastByName;
    std::map<std::string, std::string> macByName;
    for (const auto& e : entries) {
        if (e.name == "lo0" || e.name == "lo") continue;
        if (e.family == InterfaceAddressEntry::Family::ipv4 && e.ipv4Broadcast) {
            const std::string text = dotted(*e.ipv4Broadcast);
            if (text != "0.0.0.0") broadcastByName[e.name] = text;
        } else if (e.family == InterfaceAddressEntry::Family::link && e.hardwareAddress.size() == 6) {
            const bool allZero = std::all_of(e.hardwareAddress.begin(), e.hardwareAddress.end(),
                                             [](std::uint8_t b) { return b == 0; });
            if (!allZero) macByName[e.name] = macText(e.hardwareAddress);
        }
    }
    std::vector<std::string> candidates{"en0", "en1"};
    for (const auto& [name, mac] : macByName)  // std::map: plain ascending name order
        if (name != "en0" && name != "en1") candidates.push_back(name);
    for (const auto& name : candidates) {
        auto mac = macByName.find(name);
        if (mac == macByName.end()) continue;
        auto broadcast = broadcastByName.find(name);
        return WakeOnLanInterface{mac->second,
                                  broadcast != broadcastByName.end() ? broadcast->second : "255.255.255.255"};
    }
    return std::nullopt;
}

std::optional<std::array<std::uint8_t, 6>> WakeOnLan::macBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(":-", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (piece.size() > 2) {
            // Wider pieces only parse when their value still fits a byte (leading zeros).
            const auto first = piece.find_first_not_of('0');
            if (first != std::string_view::npos && piece.size() - first > 2) continue;
        }
        unsigned value = 0;
        bool ok = true;
        for (char c : piece) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else { ok = false; break; }
            value = value * 16 + static_cast<unsigned>(d);
        }
        if (ok && value <= 255) bytes.push_back(static_cast<std::uint8_t>(value));
    }
    if (bytes.size() != 6) return std::nullopt;
    std::array<std::uint8_t, 6> out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

std::string WakeOnLan::magicPacket(const std::array<std::uint8_t, 6>& mac) {
    std::string packet(6, '\xff');
    packet.reserve(kMagicPacketBytes);
    for (int i = 0; i < 16; ++i) packet.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    return packet;
}

std::uint32_t WakeOnLan::broadcastAddress(std::string_view broadcast) {
    // inet_addr gives INADDR_NONE (255.255.255.255) for text it cannot read.
    return ntohl(inet_addr(std::string(broadcast).c_str()));
}

bool WakeOnLan::sendMagicPacket(std::string_view mac, std::string_view broadcast, const std::vector<std::uint16_t>& ports) {
    auto bytes = macBytes(mac);
    if (!bytes) return false;
    const std::string packet = magicPacket(*bytes);
    if (ports.empty()) return false;
    const std::uint32_t address = broadcastAddress(broadcast);
    bool anySent = false;
    for (std::uint16_t port : ports) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(address);
        const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(fd);
        if (sent == static_cast<ssize_t>(packet.size())) anySent = true;
    }
    return anySent;
}

std::map<std::string, WakeOnLanRecord> WakeOnLanStore::all(const UserDefaults& defaults) {
    auto text = defaults.jsonValue(kDefaultsKey);
    if (!text) return {};
    auto decoded = wire::decodeJson<std::map<std::string, WakeOnLanRecord>>(*text);
    if (!decoded) return {};
    return std::move(*decoded);
}

std::optional<WakeOnLanRecord> WakeOnLanStore::record(const UserDefaults& defaults, const std::string& hostId) {
    auto records = all(defaults);
    auto it = records.find(hostId);
    if (it == records.end()) return std::nullopt;
    return it->second;
}

void WakeOnLanStore::save(UserDefaults& defaults, const std::string& mac, const std::optional<std::string>& broadcast,
                          const std::string& hostId) {
    if (!WakeOnLan::macBytes(mac)) return;
    WakeOnLanRecord record{mac, broadcast.value_or("255.255.255.255")};
    auto records = all(defaults);
    if (auto it = records.find(hostId); it != records.end() && it->second == record) return;
    records[hostId] = record;
    auto encoded = wire::encodeJson(records);
    if (!encoded) return;
    (void)defaults.setJson(kDefaultsKey, *encoded);
}

}  // namespace zorv
