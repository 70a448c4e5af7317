#pragma once
// Wake-on-LAN: the host reports its primary interface's hardware and IPv4 broadcast addresses in the
// session capabilities; a client keeps them per host (WakeOnLanStore) and later wakes the host with
// a magic packet. Stateless apart from the user-defaults entry; any thread may call.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UserDefaults.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

struct WakeOnLanRecord {
    std::string mac;        // as the client was given it, not normalised
    std::string broadcast;  // dotted IPv4
};
ZORV_RECORD(WakeOnLanRecord, mac, broadcast)

// One entry of the system's interface-address list, reduced to what the choice reads.
struct InterfaceAddressEntry {
    enum class Family { ipv4, link, other };
    std::string name;
    Family family = Family::other;
    std::optional<std::array<std::uint8_t, 4>> ipv4Broadcast;  // ipv4 with a broadcast address
    std::vector<std::uint8_t> hardwareAddress;                  // link
};

struct WakeOnLanInterface {
    std::string mac;        // six lower-case hex bytes joined by ":"
    std::string broadcast;  // the interface's IPv4 broadcast, or "255.255.255.255"
    bool operator==(const WakeOnLanInterface&) const = default;
};

struct WakeOnLan {
    static constexpr std::size_t kMagicPacketBytes = 102;

    // Reads the interface list afresh (getifaddrs); nothing when it cannot be read or no interface
    // has a hardware address.
    static std::optional<WakeOnLanInterface> primaryInterface();
    // The choice itself: en0, en1, then the other interfaces with a hardware address in name order.
    static std::optional<WakeOnLanInterface> primaryInterface(const std::vector<InterfaceAddressEntry>& entries);

    // "aa:bb:cc:dd:ee:ff" or with "-" (mixed too); pieces that are not a hex byte are skipped.
    static std::optional<std::array<std::uint8_t, 6>> macBytes(std::string_view text);
    static std::string magicPacket(const std::array<std::uint8_t, 6>& mac);
    // One UDP datagram per port to the broadcast address (text that is not dotted IPv4 reads as
    // 255.255.255.255, as the standard parser gives it). True when at least one went out whole.
    static bool sendMagicPacket(std::string_view mac, std::string_view broadcast, const std::vector<std::uint16_t>& ports);
    // The address a broadcast text is sent to, in host byte order.
    static std::uint32_t broadcastAddress(std::string_view broadcast);
};

// One record per host id under "zorv.wakeOnLan.byHost.v1".
struct WakeOnLanStore {
    static constexpr std::string_view kDefaultsKey = "zorv.wakeOnLan.byHost.v1";

    static std::optional<WakeOnLanRecord> record(const UserDefaults& defaults, const std::string& hostId);
    // Empty when nothing is stored or the stored value does not decode.
    static std::map<std::string, WakeOnLanRecord> all(const UserDefaults& defaults);
    // Does nothing for text that is not a hardware address, or when the same record is stored already.
    static void save(UserDefaults& defaults, const std::string& mac, const std::optional<std::string>& broadcast,
                     const std::string& hostId);
};

}  // namespace zorv
