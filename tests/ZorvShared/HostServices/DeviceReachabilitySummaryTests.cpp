#include <gtest/gtest.h>

#include "ZorvShared/HostServices/DeviceConnectHomeOrdering.hpp"
#include "ZorvShared/HostServices/DeviceReachabilitySummary.hpp"

namespace zorv {
namespace {

using std::chrono::seconds;
const wire::Date kSummaryNow = wire::Date(seconds(1'800'000'000));

TEST(DeviceReachabilitySummary, AgeText) {
    const std::pair<long, const char*> rows[] = {
        {59, "just now"}, {60, "1m ago"},     {330, "5m ago"},  {3599, "59m ago"}, {3600, "1h ago"},
        {86399, "23h ago"}, {86400, "1d ago"}, {200000, "2d ago"}, {-30, "just now"},
    };
    for (const auto& [age, text] : rows) {
        SCOPED_TRACE(age);
        EXPECT_EQ(reachabilityAge(kSummaryNow - seconds(age), kSummaryNow), text);
    }
    // A fraction of a second is dropped, never rounded up.
    EXPECT_EQ(reachabilityAge(kSummaryNow - std::chrono::milliseconds(59'999), kSummaryNow), "just now");
}

TEST(DeviceReachabilitySummary, FromOnlineFlagTrustDecidesFirst) {
    struct Row {
        DeviceTrustStatus trust;
        bool online;
        std::optional<long> seenAgo;
        DeviceReachabilitySummary expected;
    };
    const Row rows[] = {
        {DeviceTrustStatus::pending, true, std::nullopt,
         {"Pending trust", "Approve in Devices & Trust",
          "Studio must be approved in Devices & Trust before it can accept a Zorv session."}},
        {DeviceTrustStatus::blocked, false, 90,
         {"Blocked", "Unblock in Devices & Trust", "Studio is blocked. Unblock it in Devices & Trust before connecting."}},
        {DeviceTrustStatus::trusted, true, 90, {"Online", "Ready to connect", "Connect to Studio"}},
        {DeviceTrustStatus::trusted, false, std::nullopt,
         {"Offline", "Waiting for first check-in",
          "Studio is offline, asleep, restarting, or Zorv Host has not checked in yet."}},
        {DeviceTrustStatus::trusted, false, 90,
         {"Offline", "Last seen 1m ago",
          "Studio is offline, asleep, restarting, or Zorv Host is not running. Last seen 1m ago."}},
        {DeviceTrustStatus::trusted, false, 86400,
         {"Offline", "Last seen 1d ago",
          "Studio is offline, asleep, restarting, or Zorv Host is not running. Last seen 1d ago."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected.detail);
        std::optional<wire::Date> seen;
        if (row.seenAgo) seen = kSummaryNow - seconds(*row.seenAgo);
        EXPECT_EQ(DeviceReachabilitySummary::make("Studio", row.online, seen, row.trust, kSummaryNow), row.expected);
    }
}

TEST(DeviceReachabilitySummary, FromPresenceAndTrustStates) {
    struct Row {
        DevicePresenceState presence;
        DeviceTrustState trust;
        bool seen;
        const char* label;
        const char* detail;
        const char* hint;
    };
    const Row rows[] = {
        {DevicePresenceState::online, DeviceTrustState::untrusted, false, "New device \u2014 verify to trust",
         "Approve in Devices & Trust", "Lab must be approved in Devices & Trust before it can accept a Zorv session."},
        {DevicePresenceState::online, DeviceTrustState::revoked, false, "Trust revoked \u2014 re-verify to restore",
         "Re-verify in Devices & Trust", "Lab trust was revoked. Re-verify it in Devices & Trust before connecting."},
        {DevicePresenceState::asleep, DeviceTrustState::pendingVerification, false, "Verifying device...",
         "Verification in progress", "Lab is being verified. Wait for verification to complete before connecting."},
        {DevicePresenceState::online, DeviceTrustState::trusted, true, "Online", "Ready to connect", "Connect to Lab"},
        {DevicePresenceState::asleep, DeviceTrustState::trusted, true, "Asleep", "Wake to connect",
         "Lab is asleep. Wake it to connect."},
        {DevicePresenceState::offline, DeviceTrustState::trusted, false, "Host is offline",
         "Waiting for first check-in", "Lab is offline and has not checked in yet."},
        {DevicePresenceState::offline, DeviceTrustState::trusted, true, "Host is offline", "Last seen 2h ago",
         "Lab is offline. Last seen 2h ago."},
        {DevicePresenceState::missingGrant, DeviceTrustState::trusted, false, "Action Required",
         "Host needs permissions", "Lab needs permissions granted. Open the Needs setup checklist on the host."},
        {DevicePresenceState::unreachable, DeviceTrustState::trusted, true, "Unreachable", "Check network or VPN",
         "Lab is unreachable. Check network, firewall, and VPN settings."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::optional<wire::Date> seen;
        if (row.seen) seen = kSummaryNow - seconds(7200);
        EXPECT_EQ(DeviceReachabilitySummary::make("Lab", row.presence, row.trust, seen, kSummaryNow),
                  (DeviceReachabilitySummary{row.label, row.detail, row.hint}));
    }
}

Device orderedHost(std::string id, std::string name, bool online, std::optional<long> seenAgo) {
    Device d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.online = online;
    if (seenAgo) d.lastSeenAt = kSummaryNow - seconds(*seenAgo);
    return d;
}

std::vector<std::string> orderedIds(const std::vector<Device>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.id);
    return out;
}

TEST(DeviceConnectHomeOrdering, OnlineFirstThenRecencyThenNameThenId) {
    const auto online = [](const Device& d) { return d.online; };
    const std::vector<Device> four = {orderedHost("c", "C", false, 3600), orderedHost("b", "B", false, std::nullopt),
                                      orderedHost("a", "A", true, std::nullopt), orderedHost("d", "d", true, std::nullopt)};
    EXPECT_EQ(orderedIds(DeviceConnectHomeOrdering::sortedHosts(four, online)), (std::vector<std::string>{"a", "d", "c", "b"}));
    EXPECT_EQ(orderedIds(four), (std::vector<std::string>{"c", "b", "a", "d"}));  // the input is left alone

    const std::vector<Device> ties = {orderedHost("z", "Host 10", false, 60), orderedHost("y", "Host 9", false, 60),
                                      orderedHost("x2", "same", true, 5), orderedHost("x1", "SAME", true, 900)};
    EXPECT_EQ(orderedIds(DeviceConnectHomeOrdering::sortedHosts(ties, online)),
              (std::vector<std::string>{"x1", "x2", "y", "z"}));
    EXPECT_TRUE(DeviceConnectHomeOrdering::sortedHosts({}, online).empty());
}

}  // namespace
}  // namespace zorv
