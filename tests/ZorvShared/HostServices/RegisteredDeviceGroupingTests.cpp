// The folding of the account's registered devices into one row per machine, over JSON device lists
// as the backend sends them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/HostServices/RegisteredDeviceGrouping.hpp"

namespace zorv {
namespace {

// Each fixture record is completed with these fields where it leaves them out.
std::vector<Device> devicesFromJson(const char* text) {
    auto list = nlohmann::json::parse(text);
    const nlohmann::json defaults = {{"userId", "u1"},     {"kind", "hostMac"}, {"name", "Mac"},
                                     {"publicKey", ""},     {"online", false},   {"trustStatus", "trusted"}};
    for (auto& record : list)
        for (const auto& [key, value] : defaults.items())
            if (!record.contains(key)) record[key] = value;
    auto decoded = wire::decodeJson<std::vector<Device>>(list.dump(), backendCoding);
    EXPECT_TRUE(decoded) << text;
    return decoded ? *decoded : std::vector<Device>{};
}

// "key=[id,id]@representative; ..." in result order.
std::string describe(const std::vector<RegisteredDeviceDisplayGroup>& groups) {
    std::string out;
    for (const auto& g : groups) {
        if (!out.empty()) out += "; ";
        out += g.id + "=[";
        for (std::size_t i = 0; i < g.devices.size(); ++i) out += (i ? "," : "") + g.devices[i].id;
        out += "]@" + g.representative.id;
    }
    return out;
}

std::string idsOf(const std::vector<Device>& devices) {
    std::string out;
    for (const auto& d : devices) out += (out.empty() ? "" : ",") + d.id;
    return out;
}

TEST(RegisteredDeviceGrouping, GroupsTable) {
    struct Row {
        const char* name;
        const char* devices;
        std::optional<std::string> preferred;
        const char* groups;
    };
    const Row rows[] = {
        {"empty list", "[]", std::nullopt, ""},
        {"host and client of one Mac share the public key",
         R"([{"id":"h1","publicKey":" K1 "},{"id":"c1","kind":"clientMac","publicKey":"K1"}])", std::nullopt,
         "mac-physical:u1:K1=[h1,c1]@h1"},
        {"client listed first still sorts after the host",
         R"([{"id":"c1","kind":"clientMac","publicKey":"K1","online":true},{"id":"h1","publicKey":"K1"}])",
         std::nullopt, "mac-physical:u1:K1=[h1,c1]@c1"},
        {"a padded physical key is the group id itself",
         R"([{"id":"h1","publicKey":"K1","physicalDeviceKey":"  PK-1 \n"},
             {"id":"c1","kind":"clientMac","publicKey":"K2","physicalDeviceKey":"PK-1"}])",
         std::nullopt, "PK-1=[h1,c1]@h1"},
        {"registered twice: the preferred id wins even offline and blocked",
         R"([{"id":"a","publicKey":"K","trustStatus":"blocked"},{"id":"b","publicKey":"K","online":true}])", "a",
         "mac-physical:u1:K=[a]@a"},
        {"registered twice: the online one without a preferred id",
         R"([{"id":"a","publicKey":"K","online":true},{"id":"b","publicKey":"K"}])", std::nullopt,
         "mac-physical:u1:K=[a]@a"},
        {"registered twice: both offline, the one seen later",
         R"([{"id":"a","publicKey":"K","lastSeenAt":"2026-01-02T00:00:00Z"},
             {"id":"b","publicKey":"K","lastSeenAt":"2026-01-01T00:00:00Z"}])",
         std::nullopt, "mac-physical:u1:K=[a]@a"},
        {"registered twice: a known time beats none",
         R"([{"id":"a","publicKey":"K"},{"id":"b","publicKey":"K","lastSeenAt":"2026-01-01T00:00:00Z"}])",
         std::nullopt, "mac-physical:u1:K=[b]@b"},
        {"registered twice: never seen, trusted over pending",
         R"([{"id":"b","publicKey":"K","trustStatus":"pending"},{"id":"a","publicKey":"K"}])", std::nullopt,
         "mac-physical:u1:K=[a]@a"},
        {"registered twice: all else equal, the larger id",
         R"([{"id":"b","publicKey":"K"},{"id":"a","publicKey":"K"}])", std::nullopt, "mac-physical:u1:K=[b]@b"},
        {"generic Windows names keep the public keys apart",
         R"([{"id":"w1","kind":"hostWindows","name":"Windows PC","publicKey":"K1"},
             {"id":"w2","kind":"clientWindows","name":" windows   pc\n","publicKey":"K2"}])",
         std::nullopt, "windows-physical:u1:publicKey:K1=[w1]@w1; windows-physical:u1:publicKey:K2=[w2]@w2"},
        {"a specific Windows name joins host and client",
         R"([{"id":"w2","kind":"clientWindows","name":"studio tower","publicKey":"K2"},
             {"id":"w1","kind":"hostWindows","name":"Studio Tower","publicKey":"K1"}])",
         std::nullopt, "windows-physical:u1:name:studio tower=[w1,w2]@w2"},
        {"the same Windows name under two users stays apart",
         R"([{"id":"w1","kind":"hostWindows","name":"Studio Tower","publicKey":"K1"},
             {"id":"w2","kind":"hostWindows","name":"Studio Tower","publicKey":"K2","userId":"u2"}])",
         std::nullopt, "windows-physical:u1:name:studio tower=[w1]@w1; windows-physical:u2:name:studio tower=[w2]@w2"},
        {"Unicode white space, case and composition fold into one name",
         "[{\"id\":\"w1\",\"kind\":\"hostWindows\",\"name\":\"\\u3000\\u00C9COLE\\u00A0 Caf\\u00E9\\u2028\",\"publicKey\":\"K1\"},"
         "{\"id\":\"w2\",\"kind\":\"clientWindows\",\"name\":\"e\\u0301cole cafe\\u0301\",\"publicKey\":\"K2\"}]",
         std::nullopt, "windows-physical:u1:name:\u00E9cole caf\u00E9=[w1,w2]@w2"},
        {"canonically equal physical keys are one machine",
         "[{\"id\":\"h1\",\"physicalDeviceKey\":\"Caf\\u00E9\"},"
         "{\"id\":\"c1\",\"kind\":\"clientMac\",\"physicalDeviceKey\":\"Cafe\\u0301\"}]",
         std::nullopt, "Caf\u00E9=[h1,c1]@h1"},
        {"an iPhone registered twice with the same model and screen",
         R"([{"id":"p1","kind":"clientIOS","name":"Ana's iPhone","publicKey":"K1","modelIdentifier":"iPhone15,2",
              "nativeWidth":1179,"nativeHeight":2556,"nativeScale":3.0},
             {"id":"p2","kind":"clientIOS","name":" ana's  IPHONE","publicKey":"K2","modelIdentifier":"IPHONE15,2",
              "nativeWidth":2556,"nativeHeight":1179,"nativeScale":3.0}])",
         std::nullopt, "device:p2=[p2]@p2"},
        {"an iPhone without model or screen has no apparent key",
         R"([{"id":"p1","kind":"clientIOS","name":"Phone","publicKey":"K1"},
             {"id":"p2","kind":"clientIOS","name":"Phone","publicKey":"K2"}])",
         std::nullopt, "device:p1=[p1]@p1; device:p2=[p2]@p2"},
        {"an iPhone and an iPad of one name and model stay apart",
         R"([{"id":"p1","kind":"clientIOS","name":"Tab","modelIdentifier":"M","publicKey":"K1"},
             {"id":"p2","kind":"clientIPadOS","name":"Tab","modelIdentifier":"M","publicKey":"K2"}])",
         std::nullopt, "device:p1=[p1]@p1; device:p2=[p2]@p2"},
        {"a blank public key merges only by id",
         R"([{"id":"x","publicKey":" \t "},{"id":"y","publicKey":""},{"id":"x","publicKey":" ","online":true}])",
         std::nullopt, "device:x=[x]@x; device:y=[y]@y"},
        {"kind order puts the iPad before the iPhone",
         R"([{"id":"a","kind":"clientIOS","physicalDeviceKey":"P","publicKey":"K1"},
             {"id":"b","kind":"clientIPadOS","physicalDeviceKey":"P","publicKey":"K2"}])",
         std::nullopt, "P=[b,a]@b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto devices = devicesFromJson(row.devices);
        EXPECT_EQ(describe(registeredDeviceDisplayGroups(devices, row.preferred)), row.groups);
    }

    // The blank-key record that came back online replaced its earlier self.
    const auto again = devicesFromJson(R"([{"id":"x","publicKey":" "},{"id":"x","publicKey":" ","online":true}])");
    ASSERT_EQ(deduplicatedDevices(again, std::nullopt).size(), 1u);
    EXPECT_TRUE(deduplicatedDevices(again, std::nullopt)[0].online);

    const auto mac = registeredDeviceDisplayGroups(
        devicesFromJson(R"([{"id":"c1","kind":"clientMac","publicKey":"K"},{"id":"h1","publicKey":"K"}])"),
        std::nullopt);
    ASSERT_EQ(mac.size(), 1u);
    EXPECT_EQ(mac[0].kinds, (std::vector<DeviceKind>{DeviceKind::hostMac, DeviceKind::clientMac}));
    EXPECT_EQ(mac[0].primaryKind(), DeviceKind::hostMac);
}

TEST(RegisteredDeviceGrouping, GroupSummaries) {
    struct Row {
        const char* name;
        const char* devices;  // all share one physical key
        RegisteredDeviceTrustSummary trust;
        RegisteredDeviceAuthSummary auth;
        bool online;
        std::optional<std::string> model;
        const char* lastSeen;  // "" for none
    };
    using T = RegisteredDeviceTrustSummary;
    using A = RegisteredDeviceAuthSummary;
    const Row rows[] = {
        {"both trusted, one online, the model from the other record",
         R"([{"id":"h","online":true},{"id":"c","kind":"clientMac","modelIdentifier":"Mac14,2",
             "lastSeenAt":"2026-03-01T10:00:00Z"}])",
         T::trusted, A::active, true, "Mac14,2", "2026-03-01T10:00:00Z"},
        {"trusted and pending, one signed out",
         R"([{"id":"h","authRevokedAt":"2026-03-01T00:00:00Z","lastSeenAt":"2026-03-01T10:00:00Z"},
             {"id":"c","kind":"clientMac","trustStatus":"pending","lastSeenAt":"2026-03-02T10:00:00Z"}])",
         T::mixed, A::mixed, false, std::nullopt, "2026-03-02T10:00:00Z"},
        {"both blocked and signed out; the representative's empty model counts",
         R"([{"id":"h","trustStatus":"blocked","modelIdentifier":"","authRevokedAt":"2026-03-01T00:00:00Z"},
             {"id":"c","kind":"clientMac","trustStatus":"blocked","modelIdentifier":"M",
              "authRevokedAt":"2026-03-01T00:00:00Z"}])",
         T::blocked, A::signedOut, false, "", ""},
        {"pending alone", R"([{"id":"h","trustStatus":"pending"}])", T::pending, A::active, false, std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto devices = devicesFromJson(row.devices);
        for (auto& d : devices) d.physicalDeviceKey = "P";
        const auto groups = registeredDeviceDisplayGroups(devices, std::nullopt);
        ASSERT_EQ(groups.size(), 1u);
        const auto& g = groups[0];
        EXPECT_EQ(g.trustSummary(), row.trust);
        EXPECT_EQ(g.authSummary(), row.auth);
        EXPECT_EQ(g.online(), row.online);
        EXPECT_EQ(g.modelIdentifier(), row.model);
        EXPECT_EQ(g.lastSeenAt().has_value(), *row.lastSeen != 0);
        if (*row.lastSeen) {
            EXPECT_EQ(wire::decodeJson<wire::Date>(std::string("\"") + row.lastSeen + "\"", backendCoding).value(),
                      *g.lastSeenAt());
        }
        EXPECT_TRUE(g.containsDevice(std::string("h")));
        EXPECT_FALSE(g.containsDevice(std::nullopt));
        EXPECT_FALSE(g.containsDevice(std::string("zz")));
    }
}

TEST(RegisteredDeviceGrouping, ConnectableRemoteHosts) {
    const auto devices = devicesFromJson(R"([
        {"id":"mh","publicKey":" MK ","name":"Studio"},
        {"id":"mc","kind":"clientMac","publicKey":"MK"},
        {"id":"wh","kind":"hostWindows","name":"Tower","publicKey":"WK"},
        {"id":"other","publicKey":"OK","name":"Office","modelIdentifier":"Mac15,1"},
        {"id":"twin","publicKey":"TK","name":" studio ","modelIdentifier":"mac14,2"},
        {"id":"foreign","publicKey":"MK","userId":"u2"}
    ])");
    const auto byId = [&](const std::string& id) {
        for (const auto& d : devices)
            if (d.id == id) return d;
        return Device{};
    };
    Device localMac = byId("mc");
    localMac.modelIdentifier = "Mac14,2";
    localMac.name = "STUDIO";
    Device localWindows = devicesFromJson(R"([{"id":"wc","kind":"clientWindows","name":"tower","publicKey":"X"}])")[0];
    struct Row {
        const char* name;
        std::vector<Device> current;
        const char* hosts;
    };
    const Row rows[] = {
        {"no current devices: every host", {}, "mh,wh,other,twin,foreign"},
        {"this Mac's client: its host by key, a look-alike by name and model; Windows stays",
         {localMac}, "wh,other,foreign"},
        {"a Windows client of the same specific name", {localWindows}, "mh,other,twin,foreign"},
        {"the same id", {byId("other")}, "mh,wh,twin,foreign"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(idsOf(connectableRemoteHosts(devices, row.current)), row.hosts);
    }
    EXPECT_EQ(idsOf(connectableRemoteHosts(devices, std::optional<Device>{})), "mh,wh,other,twin,foreign");
    EXPECT_EQ(idsOf(connectableRemoteHosts(devices, std::optional<Device>(byId("mc")))), "wh,other,twin,foreign");
    EXPECT_TRUE(connectableRemoteHosts({}, std::vector<Device>{localMac}).empty());
}

TEST(RegisteredDeviceGrouping, DisplaySignatureAndNames) {
    struct Row {
        std::optional<std::int64_t> w, h;
        std::optional<double> scale;
        std::optional<std::string> signature;
    };
    const Row rows[] = {
        {2556, 1179, 3.0, "1179x2556@300"}, {1179, 2556, 3.0, "1179x2556@300"}, {100, 200, 2.125, "100x200@213"},
        {0, 200, 2.0, std::nullopt},         {100, -1, 2.0, std::nullopt},      {100, 200, std::nullopt, std::nullopt},
        {100, 200, 0.0, std::nullopt},       {100, 200, 1e300, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(deviceDisplaySignature(row.w, row.h, row.scale), row.signature);

    EXPECT_EQ(normalizedDeviceNameComponent(" Studio  Tower\n"), "studio tower");
    EXPECT_EQ(normalizedDeviceNameComponent("\u2003\u00C9\u0301\t"), normalizedDeviceNameComponent("\u00E9\u0301"));
    EXPECT_EQ(normalizedDeviceNameComponent(" \n "), "");
}

}  // namespace
}  // namespace zorv
