#include <gtest/gtest.h>

#include <cmath>

#include "ZorvShared/Viewers/RDPSessionTypes.hpp"
#include "ZorvShared/Viewers/RemoteViewportPolicy.hpp"

namespace zorv {
namespace {

using RDPErrorKind = RDPError::Kind;

TEST(RDPErrorTest, UserMessagesShowThePayloadOnlyWhereTheyShould) {
    struct Case {
        RDPError error;
        std::string text;
    };
    const Case cases[] = {
        {{RDPErrorKind::frameworkNotLinked, "x"},
         "RDP support is being built \u2014 try again after the next release."},
        {{RDPErrorKind::invalidConfiguration, "x"}, "Invalid configuration: x"},
        {{RDPErrorKind::connectionFailed, "x"}, "Could not reach the RDP server: x"},
        {{RDPErrorKind::authenticationFailed, "secret detail"},
         "Authentication failed. Check your username, password, and domain."},
        {{RDPErrorKind::tlsFailed, "x"}, "TLS handshake failed: x"},
        {{RDPErrorKind::certificateRejected, "x"}, "Server certificate rejected: x"},
        {{RDPErrorKind::protocolError, "x"}, "RDP protocol error: x"},
        {{RDPErrorKind::io, "x"}, "I/O error: x"},
        {{RDPErrorKind::timeout, ""}, "The RDP server did not respond in time."},
        {{RDPErrorKind::timeout, "Server took too long."}, "Server took too long."},
        {{RDPErrorKind::internalFailure, "x"}, "RDP session failed: x"},
        {{RDPErrorKind::cancelled, ""}, "Connection cancelled."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.userMessage(), c.text) << static_cast<int>(c.error.kind);
}

TEST(RDPErrorTest, EngineStatusesMapToCasesAndStoredTexts) {
    struct Case {
        int status;
        std::optional<std::string> message;
        RDPError error;
        std::string storedText;  // what the session stores for the status without a message
    };
    const Case cases[] = {
        {-1, "m", {RDPErrorKind::frameworkNotLinked, "m"}, "RDP framework not bundled."},
        {-2, "m", {RDPErrorKind::invalidConfiguration, "m"}, "Invalid configuration."},
        {-3, std::nullopt, {RDPErrorKind::connectionFailed, "Could not resolve host."}, "Could not resolve host."},
        {-3, "dns", {RDPErrorKind::connectionFailed, "dns"}, "Could not resolve host."},
        {-4, "", {RDPErrorKind::connectionFailed, ""}, "TCP connect refused or transport failure."},
        {-5,
         "m",
         {RDPErrorKind::authenticationFailed, "m"},
         "Authentication failed \u2014 check username / password / domain."},
        {-6, "m", {RDPErrorKind::tlsFailed, "m"}, "TLS handshake failed."},
        {-7, "m", {RDPErrorKind::internalFailure, "m"}, "RDP session ended (status -7)."},
        {-8, "m", {RDPErrorKind::internalFailure, "m"}, "RDP session ended (status -8)."},
        {-9, "m", {RDPErrorKind::io, "m"}, "RDP session ended (status -9)."},
        {-10, "", {RDPErrorKind::internalFailure, "Out of memory."}, "RDP session ended (status -10)."},
        {-11, "m", {RDPErrorKind::cancelled, ""}, "Cancelled."},
        {-12,
         "m",
         {RDPErrorKind::timeout, "m"},
         "RDP server accepted the connection but did not finish the handshake in time."},
        {0, "m", {RDPErrorKind::internalFailure, "m"}, "RDP session ended (status 0)."},
        {-99, "m", {RDPErrorKind::internalFailure, "m"}, "RDP session ended (status -99)."},
        {-13, "m", {RDPErrorKind::internalFailure, "m"}, "RDP session ended (status -13)."},
        {7, std::nullopt, {RDPErrorKind::internalFailure, ""}, "RDP session ended (status 7)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RDPError::fromBridgeStatus(c.status, c.message), c.error) << c.status;
        EXPECT_EQ(rdpStatusText(c.status), c.storedText) << c.status;
    }
    EXPECT_EQ(RDPError::fromBridgeStatus(-3, std::nullopt).userMessage(),
              "Could not reach the RDP server: Could not resolve host.");
}

TEST(RDPScancodeTest, FourteenKeysHaveScancodesAndNothingElse) {
    const std::pair<std::uint16_t, std::uint32_t> table[] = {
        {36, 0x1C},    {48, 0x0F},    {49, 0x39},    {51, 0x0E},    {53, 0x01},
        {123, 0xE04B}, {124, 0xE04D}, {125, 0xE050}, {126, 0xE048}, {117, 0xE053},
        {115, 0xE047}, {119, 0xE04F}, {116, 0xE049}, {121, 0xE051},
    };
    int mapped = 0;
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code)
        if (rdpScancode(static_cast<std::uint16_t>(code))) ++mapped;
    EXPECT_EQ(mapped, 14);
    for (auto [key, scancode] : table) EXPECT_EQ(rdpScancode(key), scancode) << key;
    EXPECT_EQ(rdpScancode(0), std::nullopt);  // the A key
}

TEST(RDPModifiersTest, OptionSetOperations) {
    const auto shiftAlt = RDPModifiers::of({RDPModifiers::shift(), RDPModifiers::alt()});
    EXPECT_EQ(shiftAlt.rawValue, 5u);
    EXPECT_EQ(RDPModifiers::meta().rawValue, 8u);
    EXPECT_TRUE(shiftAlt.contains(RDPModifiers::alt()));
    EXPECT_FALSE(shiftAlt.contains(RDPModifiers::control()));
    EXPECT_TRUE(RDPModifiers::shift().isSubset(shiftAlt));
    EXPECT_TRUE(shiftAlt.isDisjoint(RDPModifiers::control() | RDPModifiers::meta()));
    EXPECT_EQ((shiftAlt ^ RDPModifiers::of({RDPModifiers::alt(), RDPModifiers::meta()})).rawValue, 9u);
    EXPECT_EQ((shiftAlt & RDPModifiers::alt()).rawValue, 4u);
    auto set = shiftAlt;
    set.remove(RDPModifiers::shift());
    set.remove(RDPModifiers::alt());
    EXPECT_TRUE(set.isEmpty());
    set.insert(RDPModifiers::control());
    EXPECT_EQ(set, RDPModifiers::control());
}

TEST(RDPCertChallengeTest, PinKeysAndFingerprintMatching) {
    RDPCertChallenge c;
    c.host = "ExampleHost";
    c.port = 3389;
    EXPECT_EQ(c.pinKey(), "examplehost:3389");

    const auto pins = rdpPinMap({{"SERVER:3389", "AA"}, {"Other.Host", "BB"}, {"Mixed:Port:X", "CC"}});
    EXPECT_EQ(pins.at("server:3389"), "AA");
    EXPECT_EQ(pins.at("other.host"), "BB");
    EXPECT_EQ(pins.at("mixed:Port:X"), "CC");  // only the host part is lower-cased

    EXPECT_TRUE(rdpFingerprintsMatch("ab:cd:EF:01", "AB CD ef 01"));
    EXPECT_TRUE(rdpFingerprintsMatch("abcdef01", "AB:CD:EF:01"));
    EXPECT_FALSE(rdpFingerprintsMatch("AB:CD:EF:01", "AB:CD:EF:02"));
    EXPECT_FALSE(rdpFingerprintsMatch("AB:CD", "AB:CD:EF"));
}

TEST(RemoteViewportPolicyTest, RequestsAndScalingPerHostClientAndViewport) {
    using P = RemoteViewportPolicy;
    using S = P::RendererScaling;
    const auto win = DeviceKind::hostWindows, mac = DeviceKind::hostMac;
    const auto iphone = DeviceKind::clientIOS, ipad = DeviceKind::clientIPadOS;
    struct Case {
        DeviceKind host, client;
        std::int64_t w, h;
        std::optional<std::int64_t> ow, oh;
        std::optional<double> os;
        P::Request expected;
        S scaling;
    };
    const Case cases[] = {
        {win, iphone, 390, 844, {}, {}, {}, {1600, 900, 3}, S::aspectFit},
        {win, iphone, 844, 390, {}, {}, {}, {844, 390, 3}, S::stretchToFill},
        {win, iphone, 500, 500, {}, {}, {}, {500, 500, 3}, S::aspectFit},
        {win, iphone, 0, 0, {}, {}, {}, {1, 1, 3}, S::aspectFit},
        {mac, iphone, 390, 844, {}, {}, {}, {390, 844, 3}, S::aspectFit},
        {win, ipad, 390, 844, {}, {}, {}, {390, 844, 3}, S::aspectFit},
        {mac, iphone, 844, 390, {}, {}, {}, {844, 390, 3}, S::aspectFit},
        {win, iphone, 390, 844, 1200, {}, {}, {1200, 844, 3}, S::aspectFit},
        {win, iphone, 390, 844, {}, 700, {}, {390, 700, 3}, S::aspectFit},
        {win, iphone, 390, 844, {}, {}, 2.0, {1600, 900, 2}, S::aspectFit},
        {mac, ipad, 800, 600, -5, 0, 1.5, {1, 1, 1.5}, S::aspectFit},
    };
    for (const auto& c : cases) {
        const auto r = P::request(c.host, c.client, c.w, c.h, 3, c.ow, c.oh, c.os);
        EXPECT_EQ(r, c.expected) << c.w << "x" << c.h;
        EXPECT_EQ(P::rendererScaling(c.host, c.client, c.w, c.h), c.scaling) << c.w << "x" << c.h;
        // The same rules applied to a resolution change, judged on the message's own size.
        const auto m = P::normalizeResolutionChange(control::ResolutionChange{c.w, c.h, 3}, c.host, c.client,
                                                    c.ow, c.oh, c.os);
        EXPECT_EQ(m.width, c.expected.width);
        EXPECT_EQ(m.height, c.expected.height);
        EXPECT_EQ(m.scale, c.expected.scale);
    }
    EXPECT_TRUE(P::usesCompactIPhoneWindowsDesktop(win, iphone, 390, 844));
    EXPECT_FALSE(P::usesLandscapeIPhoneWindowsStretchToFill(win, iphone, 390, 844));
    EXPECT_TRUE(P::usesLandscapeIPhoneWindowsStretchToFill(win, iphone, 844, 390));

    const P::Request flat(1200, 0, 2);
    EXPECT_EQ(flat.height, 1);
    EXPECT_EQ(flat.aspectRatio(), 1200.0);
    EXPECT_EQ(enumFromString<S>("stretchToFill"), S::stretchToFill);
    EXPECT_EQ(enumFromString<S>("fill"), std::nullopt);
    EXPECT_EQ(enumName(S::aspectFit), "aspectFit");
}

}  // namespace
}  // namespace zorv
