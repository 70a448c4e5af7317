// The pure rules under the host tiles and rows: platform marks, reachability, tile status and the
// texts of tiles and rows.

#include <gtest/gtest.h>

#include "ZorvShared/Hosts/HostConnectReachability.hpp"
#include "ZorvShared/Hosts/HostDetailMode.hpp"
#include "ZorvShared/Hosts/HostPresentation.hpp"
#include "ZorvShared/Hosts/HostTileStatus.hpp"
#include "ZorvShared/Hosts/ZorvPlatformIdentityKind.hpp"

namespace zorv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using MarkKind = ZorvPlatformIdentityKind;
const wire::Date kHostNow = wire::Date(seconds(1'800'000'000));

TEST(ZorvPlatformIdentityKind, MappingsAndDrawing) {
    const std::pair<DeviceKind, MarkKind> devices[] = {
        {DeviceKind::hostMac, MarkKind::mac},           {DeviceKind::hostWindows, MarkKind::windows},
        {DeviceKind::clientMac, MarkKind::mac},         {DeviceKind::clientIOS, MarkKind::iphone},
        {DeviceKind::clientIPadOS, MarkKind::ipad},     {DeviceKind::clientAndroid, MarkKind::android},
        {DeviceKind::clientWindows, MarkKind::windows},
    };
    for (const auto& [device, kind] : devices) EXPECT_EQ(platformIdentityKind(device), kind) << enumName(device);
    EXPECT_EQ(platformIdentityKind(ConnectionProfile::Kind::rdp), MarkKind::windows);
    EXPECT_EQ(platformIdentityKind(ConnectionProfile::Kind::ssh), MarkKind::ssh);
    EXPECT_EQ(platformIdentityKind(ConnectionProfile::Kind::vnc), MarkKind::vnc);
    // Read out, a registered device's mark is its platform, a host of the account a host: every host
    // of this build registers as "hostMac", whatever computer it runs on.
    const std::pair<DeviceKind, const char*> heard[] = {
        {DeviceKind::hostMac, "Host"}, {DeviceKind::clientMac, "Mac"}, {DeviceKind::hostWindows, "Windows"}};
    for (const auto& [device, label] : heard) EXPECT_EQ(platformAccessibilityLabel(device), label);

    struct Row {
        MarkKind kind;
        const char* symbol;
        double factor;
        const char* label;
    };
    const Row rows[] = {{MarkKind::mac, "apple.logo", 0.76, "Mac"},          {MarkKind::windows, "", 0.74, "Windows"},
                        {MarkKind::iphone, "iphone", 0.82, "iPhone"},         {MarkKind::ipad, "ipad", 0.82, "iPad"},
                        {MarkKind::android, "smartphone", 0.78, "Android"},   {MarkKind::ssh, "terminal.fill", 0.70, "SSH"},
                        {MarkKind::vnc, "rectangle.inset.filled", 0.76, "VNC"}, {MarkKind::genericDesktop, "display", 0.76, "Desktop"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto symbol = platformSymbolName(row.kind);
        EXPECT_EQ(symbol ? symbol->str() : "", row.symbol);
        EXPECT_DOUBLE_EQ(platformSymbolFactor(row.kind), row.factor);
        EXPECT_EQ(platformAccessibilityLabel(row.kind), row.label);
    }
}

TEST(ZorvPlatformIdentityKind, WindowsLogoGeometryKeepsItsFloors) {
    struct Row {
        double markSize, gap, pane, radius;
    };
    // 40: a 29.6-point logo; 24: a 17.76-point logo whose gap and radius sit on their floors.
    const Row rows[] = {{40, 3.256, 13.172, 1.05376}, {24, 2, 7.88, 1}, {100, 8.14, 32.93, 2.6344}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.markSize);
        const auto g = WindowsLogoGeometry::forWidth(0.74 * row.markSize);
        EXPECT_NEAR(g.gap, row.gap, 1e-9);
        EXPECT_NEAR(g.pane, row.pane, 1e-9);
        EXPECT_NEAR(g.cornerRadius, row.radius, 1e-9);
        EXPECT_NEAR(2 * g.pane + g.gap, 0.74 * row.markSize, 1e-9);
    }
}

Device reachDevice(bool online, std::optional<wire::Date> lastSeenAt) {
    Device d;
    d.id = "host-1";
    d.name = "Studio";
    d.online = online;
    d.lastSeenAt = lastSeenAt;
    return d;
}

TEST(HostConnectReachability, Table) {
    using S = SignalChannel::State;
    const std::set<std::string> none, mine{"host-1"};
    struct Row {
        const char* name;
        bool refreshFailed;
        S state;
        const std::set<std::string>* online;
        const std::set<std::string>* relay;
        bool recordOnline;
        std::optional<milliseconds> seenAgo;
        bool expected;
    };
    const Row rows[] = {
        {"failed refresh beats the relay set", true, S::connected(), &mine, &mine, true, std::nullopt, false},
        {"relay while connecting", false, S::connecting(), &none, &mine, false, std::nullopt, true},
        {"disconnected trusts the flag", false, S::disconnected(), &none, &none, true, seconds(7 * 86400), true},
        {"disconnected, offline flag", false, S::disconnected(), &mine, &none, false, seconds(1), false},
        {"failed channel trusts the flag", false, S::failed("x"), &none, &none, true, seconds(500), true},
        {"auth revoked trusts the flag", false, S::authRevoked(), &none, &none, false, std::nullopt, false},
        {"connected, fresh", false, S::connected(), &none, &none, true, milliseconds(119'900), true},
        {"connected, exactly stale", false, S::connected(), &none, &none, true, seconds(120), false},
        {"connected, never seen", false, S::connected(), &none, &none, true, std::nullopt, true},
        {"connected, offline record", false, S::connected(), &none, &none, false, seconds(1), false},
        {"connected, seen in the future", false, S::connected(), &none, &none, true, seconds(-300), true},
        {"connected, in the online set", false, S::connected(), &mine, &none, false, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<wire::Date> seen;
        if (row.seenAgo) seen = kHostNow - *row.seenAgo;
        EXPECT_EQ(HostConnectReachability::isReachable(reachDevice(row.recordOnline, seen), row.refreshFailed,
                                                       row.state, *row.online, *row.relay, kHostNow),
                  row.expected);
    }
}

TEST(HostTileStatus, ToneSessionPermissionAndEquality) {
    struct Row {
        DeviceTrustStatus trust;
        bool online;
        ZorvStatusTone tone;
        bool canStart;
        const char* label;
    };
    const Row rows[] = {
        {DeviceTrustStatus::pending, true, ZorvStatusTone::warning, false, "Pending trust"},
        {DeviceTrustStatus::pending, false, ZorvStatusTone::warning, false, "Pending trust"},
        {DeviceTrustStatus::trusted, true, ZorvStatusTone::success, true, "Online"},
        {DeviceTrustStatus::trusted, false, ZorvStatusTone::offline, false, "Offline"},
        {DeviceTrustStatus::blocked, true, ZorvStatusTone::danger, false, "Blocked"},
        {DeviceTrustStatus::blocked, false, ZorvStatusTone::danger, false, "Blocked"},
    };
    for (const auto& row : rows) {
        const HostTileStatus status(row.online, std::nullopt, false, false, false, row.trust);
        SCOPED_TRACE(std::string(enumName(row.trust)) + (row.online ? " online" : " offline"));
        EXPECT_EQ(status.reachabilityTone(), row.tone);
        EXPECT_EQ(status.canStartSession(), row.canStart);
        EXPECT_EQ(status.summary("Studio", kHostNow).label, row.label);
    }
    HostTileStatus a(true, kHostNow, false, true, false, DeviceTrustStatus::trusted), b = a;
    EXPECT_EQ(a, b);
    b.pushSubscribed = true;
    EXPECT_NE(a, b);  // drawn alike, but not the same status
    b = a;
    b.lastSeenAt.reset();
    EXPECT_NE(a, b);
}

TEST(HostDetailMode, RawValuesAndOfferedModes) {
    EXPECT_EQ(HostDetailModes::fromRawValue("edit"), HostDetailMode::edit);
    EXPECT_EQ(HostDetailModes::fromRawValue("file"), HostDetailMode::file);
    EXPECT_EQ(HostDetailModes::fromRawValue("Files"), std::nullopt);
    EXPECT_EQ(HostDetailModes::fromRawValue("App"), std::nullopt);
    ASSERT_EQ(HostDetailModes::allCases.size(), 2u);
    EXPECT_EQ(HostDetailModes::allCases[0], HostDetailMode::app);
    EXPECT_EQ(HostDetailModes::allCases[1], HostDetailMode::file);
    EXPECT_EQ(HostDetailModes::label(HostDetailMode::file), "Files");
    EXPECT_EQ(HostDetailModes::systemImage(HostDetailMode::edit), SymbolName("pencil.tip.crop.circle"));
}

TEST(HostPresentation, CaptionsSubtitlesAndHints) {
    Device mac;
    mac.id = "m1";
    mac.name = "Studio Mac";
    mac.kind = DeviceKind::hostMac;
    mac.modelIdentifier = "Mac14,2";
    // A host of the account, registered as "hostMac" as every host of this build is, is a host
    // computer; a Mac client stays a Mac.
    EXPECT_EQ(HostPresentation::tileCaption(mac), "Host computer \u00B7 Mac14,2");
    mac.modelIdentifier = "";
    EXPECT_EQ(HostPresentation::tileCaption(mac), "Host computer");
    mac.modelIdentifier.reset();
    EXPECT_EQ(HostPresentation::tileCaption(mac), "Host computer");
    const std::pair<DeviceKind, const char*> kinds[] = {
        {DeviceKind::hostMac, "Host computer"}, {DeviceKind::hostWindows, "Host Windows"},
        {DeviceKind::clientMac, "Mac"},         {DeviceKind::clientIOS, "iPhone"},
        {DeviceKind::clientIPadOS, "iPad"},     {DeviceKind::clientAndroid, "Android"},
        {DeviceKind::clientWindows, "Windows"}};
    for (const auto& [kind, label] : kinds) EXPECT_EQ(HostPresentation::kindLabel(kind), label);

    const HostTileStatus neverSeen(false, std::nullopt, false, false, false, DeviceTrustStatus::trusted);
    const auto summary = neverSeen.summary(mac.name, kHostNow);
    EXPECT_EQ(HostPresentation::rowSubtitle(summary, mac.kind),
              "Offline \u00B7 Waiting for first check-in \u00B7 Host computer");
    EXPECT_EQ(HostPresentation::rowActionAccessibilityLabel("Files", mac.name), "Files to Studio Mac");
    EXPECT_EQ(HostPresentation::rowActionAccessibilityHint("Files", summary), "Opens a Zorv session in Files mode.");
    EXPECT_EQ(HostPresentation::rowActionAccessibilityHint("Connect", summary), summary.accessibilityHint);

    const std::pair<double, double> widths[] = {{100, 236}, {300, 260}, {248, 248}, {236, 236}};
    for (const auto& [given, kept] : widths) EXPECT_EQ(HostPresentation::clampedCardWidth(given), kept);
}

}  // namespace
}  // namespace zorv
