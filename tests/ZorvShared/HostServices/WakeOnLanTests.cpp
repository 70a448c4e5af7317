#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ZorvShared/HostServices/WakeOnLan.hpp"

namespace zorv {
namespace {

using Entry = InterfaceAddressEntry;
using Family = InterfaceAddressEntry::Family;

Entry link(std::string name, std::vector<std::uint8_t> mac) { return Entry{std::move(name), Family::link, std::nullopt, std::move(mac)}; }
Entry ipv4(std::string name, std::array<std::uint8_t, 4> broadcast) {
    return Entry{std::move(name), Family::ipv4, broadcast, {}};
}

TEST(WakeOnLanTest, PrimaryInterfaceChoice) {
    const std::vector<std::uint8_t> a{0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03}, b{0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
        zero(6, 0);
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::optional<WakeOnLanInterface> expected;
    };
    const std::vector<Case> cases{
        {"en0 before en1", {link("en1", b), ipv4("en1", {10, 0, 1, 255}), link("en0", a), ipv4("en0", {192, 168, 1, 255})},
         WakeOnLanInterface{"aa:bb:cc:01:02:03", "192.168.1.255"}},
        {"en0 without broadcast", {link("en0", a), ipv4("en1", {10, 0, 1, 255})},
         WakeOnLanInterface{"aa:bb:cc:01:02:03", "255.255.255.255"}},
        {"plain name order", {link("bridge0", b), link("awdl0", a)}, WakeOnLanInterface{"aa:bb:cc:01:02:03", "255.255.255.255"}},
        {"all-zero address never chosen", {link("en0", zero), link("eth0", b)}, WakeOnLanInterface{"10:20:30:40:50:60", "255.255.255.255"}},
        {"0.0.0.0 broadcast never reported", {link("eth0", b), ipv4("eth0", {0, 0, 0, 0})},
         WakeOnLanInterface{"10:20:30:40:50:60", "255.255.255.255"}},
        {"later broadcast wins", {link("eth0", b), ipv4("eth0", {10, 0, 0, 255}), ipv4("eth0", {10, 1, 0, 255})},
         WakeOnLanInterface{"10:20:30:40:50:60", "10.1.0.255"}},
        {"loopback and short addresses skipped", {link("lo0", a), link("lo", a), link("tun0", {1, 2, 3, 4})}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WakeOnLan::primaryInterface(c.entries), c.expected);
    }
}

TEST(WakeOnLanTest, MacBytesParsing) {
    const std::array<std::uint8_t, 6> expected{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    for (const char* ok : {"AA:bb:CC:dd:EE:ff", "aa-bb-cc-dd-ee-ff", "aa:bb-cc:dd-ee:ff", "aa:bb:cc:dd:ee:ff:zz", "::aa:bb:cc:dd:ee:ff"}) {
        SCOPED_TRACE(ok);
        EXPECT_EQ(WakeOnLan::macBytes(ok), expected);
    }
    for (const char* bad : {"aa:bb:cc:dd:ee", "aabbccddeeff", "aa:bb:cc:dd:ee:ff:11", "aa:bb:cc:dd:ee:1ff", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(WakeOnLan::macBytes(bad), std::nullopt);
    }
}

TEST(WakeOnLanTest, MagicPacketReachesEachPortOnLoopback) {
    // Two receivers on loopback: the packet is sent only there, never to a real broadcast address.
    std::vector<int> sockets;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        sockets.push_back(fd);
        ports.push_back(ntohs(addr.sin_port));
    }
    EXPECT_FALSE(WakeOnLan::sendMagicPacket("aa:bb:cc:dd:ee:ff", "127.0.0.1", {}));
    EXPECT_FALSE(WakeOnLan::sendMagicPacket("not a mac", "127.0.0.1", ports));
    ASSERT_TRUE(WakeOnLan::sendMagicPacket("AA-bb-cc-dd-ee-FF", "127.0.0.1", ports));

    std::string expected(6, '\xff');
    for (int i = 0; i < 16; ++i) expected += "\xaa\xbb\xcc\xdd\xee\xff";
    for (int fd : sockets) {
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        ASSERT_EQ(n, 102);
        EXPECT_EQ(std::string(buffer, 102), expected);
        EXPECT_EQ(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), -1);  // exactly one datagram each
        ::close(fd);
    }
}

TEST(WakeOnLanTest, UnreadableBroadcastTextMeansTheAllOnesAddress) {
    EXPECT_EQ(WakeOnLan::broadcastAddress("192.168.1.255"), 0xC0A801FFu);
    EXPECT_EQ(WakeOnLan::broadcastAddress("not an address"), 0xFFFFFFFFu);
}

TEST(WakeOnLanTest, StoreKeepsOneRecordPerHostAndWritesOnlyChanges) {
    auto defaults = UserDefaults::inMemory();
    EXPECT_TRUE(WakeOnLanStore::all(*defaults).empty());

    WakeOnLanStore::save(*defaults, "not a mac", "10.0.0.255", "h1");
    EXPECT_FALSE(defaults->contains(WakeOnLanStore::kDefaultsKey));

    WakeOnLanStore::save(*defaults, "AA:bb:cc:dd:ee:ff", std::nullopt, "h1");
    EXPECT_EQ(WakeOnLanStore::record(*defaults, "h1"), (WakeOnLanRecord{"AA:bb:cc:dd:ee:ff", "255.255.255.255"}));
    // Saving the same record again leaves the stored value alone (a rewrite would drop "seen").
    ASSERT_TRUE(defaults->setJson(WakeOnLanStore::kDefaultsKey,
                                  R"({"h1":{"mac":"AA:bb:cc:dd:ee:ff","broadcast":"255.255.255.255","seen":1}})"));
    WakeOnLanStore::save(*defaults, "AA:bb:cc:dd:ee:ff", "255.255.255.255", "h1");
    EXPECT_NE(defaults->jsonValue(WakeOnLanStore::kDefaultsKey)->find("seen"), std::string::npos);

    WakeOnLanStore::save(*defaults, "11:22:33:44:55:66", "10.0.0.255", "h2");
    auto all = WakeOnLanStore::all(*defaults);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all["h1"].mac, "AA:bb:cc:dd:ee:ff");
    EXPECT_EQ(all["h2"], (WakeOnLanRecord{"11:22:33:44:55:66", "10.0.0.255"}));

    ASSERT_TRUE(defaults->setJson(WakeOnLanStore::kDefaultsKey, R"({"h1":{"mac":1}})"));
    EXPECT_TRUE(WakeOnLanStore::all(*defaults).empty());
    EXPECT_EQ(WakeOnLanStore::record(*defaults, "h1"), std::nullopt);
}

}  // namespace
}  // namespace zorv
