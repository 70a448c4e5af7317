#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Clock.hpp"
#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/Connections/SSHVault.hpp"
#include "ZorvShared/Wire/Json.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

class SSHVaultRecords : public ::testing::Test {
protected:
    wire::CodingOptions options() const {
        wire::CodingOptions o = backendCoding;
        o.clock = &clock_;
        return o;
    }
    template <class T>
    Result<T, wire::DecodeError> decode(std::string_view json) const {
        return wire::decodeJson<T>(json, options());
    }
    template <class T>
    std::string encode(const T& v) const {
        auto text = wire::encodeJson(v, options());
        EXPECT_TRUE(text) << text.error().message();
        return text ? *text : std::string();
    }
    // The document's top-level keys, sorted.
    template <class T>
    std::vector<std::string> keysOf(const T& v) const {
        auto doc = wire::JsonDocument::parse(encode(v));
        std::vector<std::string> keys;
        doc->root().forEachMember([&](std::string_view k, wire::JsonView) { keys.emplace_back(k); });
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    VirtualClock clock_{wire::Date(1'800'000'000s)};
};

constexpr const char* kDate = "2026-03-01T10:00:00Z";

// The text the encoder writes for this JSON (it writes object keys in sorted order).
std::string canonical(std::string_view json) {
    auto doc = wire::JsonDocument::parse(json);
    EXPECT_TRUE(doc) << json;
    return doc ? doc->root().dump() : std::string();
}

SSHVault filledVault() {
    const wire::Date t(1'780'000'000s);
    SSHVault v;
    v.schemaVersion = 1;
    v.groups.push_back({"g", "Work", "g", "blue", 0, 1, t});
    v.identities.push_back({"ssh_identity_p", "me", "alice", "p", "ssh_key_p", std::nullopt, false, 1, t});
    v.keys.push_back({"ssh_key_p", "key", "ssh-ed25519 AAAA c", "SHA256:k", "ed25519", 256, "c", "p", 1, t});
    v.certificates.push_back(
        {"ssh_cert_p", "cert", "ssh_key_p", "cert-text", "7", {}, t, std::nullopt, 2, t});
    v.knownHosts.push_back({"ssh_known_host_p", "Host", 22, "ssh-ed25519", "ssh-ed25519 AAAA", "SHA256:h",
                            "trusted", t, t, 1, t});
    v.snippets.push_back({"ssh_snippet_p", "t", "uptime", std::nullopt, "ssh_package_p", 1, t});
    v.packages.push_back({"ssh_package_p", "pkg", {"ssh_snippet_p"}, 1, t});
    v.portForwardRules.push_back(
        {"ssh_forward_p", std::nullopt, "local", "127.0.0.1", 8080, "db", 5432, true, 1, t});
    SSHJumpHostHop bastion;
    bastion.host = "bastion";
    bastion.port = 22;
    v.jumpHostChains.push_back({"ssh_jump_chain_p", "jump", {SSHJumpHostHop{}, bastion}, 1, t});
    v.proxySettings.push_back(
        {"ssh_proxy_p", "proxy", "socks5", "px", 1080, std::nullopt, std::nullopt, 1, t});
    auto term = SSHTerminalDefaults::builtInDefault(t);
    term.environment = {{"LANG", "C"}};
    term.fontSize = 12.5;
    v.terminalDefaults.push_back(term);
    v.connectionHistory.push_back({"ssh_history_X", "p", t, std::nullopt, 0, 3, "E", std::nullopt, 1, t});
    return v;
}

TEST_F(SSHVaultRecords, FilledVaultSurvivesEncodeAndDecode) {
    const SSHVault v = filledVault();
    auto back = decode<SSHVault>(encode(v));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, v);
    EXPECT_EQ(std::hash<SSHVault>{}(*back), std::hash<SSHVault>{}(v));
}

TEST_F(SSHVaultRecords, EmptyObjectIsTheEmptyContainerWhichWritesEveryKey) {
    auto v = decode<SSHVault>("{}");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, SSHVault{});
    EXPECT_EQ(
        encode(*v),
        canonical(
            R"({"schemaVersion":1,"groups":[],"identities":[],"keys":[],"certificates":[],"knownHosts":[],)"
            R"("snippets":[],"packages":[],"portForwardRules":[],"jumpHostChains":[],"proxySettings":[],)"
            R"("terminalDefaults":[],"connectionHistory":[]})"));
}

// Each row is one "ssh" document; a failing row names the path its error must point at.
TEST_F(SSHVaultRecords, VaultDecodeAcceptsOrFailsAtTheFirstBadRecord) {
    const std::string d = std::string("\"updatedAt\":\"") + kDate + "\"";
    struct Row {
        std::string json;
        const char* failurePath;  // nullptr: decodes
    };
    const Row rows[] = {
        {R"({"knownHosts":null,"keys":[]})", nullptr},
        {R"({"schemaVersion":7})", nullptr},
        {R"({"identities":[{"id":"x"}]})", "identities[0].displayName"},
        {R"({"groups":{}})", "groups"},
        {R"({"schemaVersion":"1"})", "schemaVersion"},
        {R"({"identities":[{"id":"a","displayName":"A",)" + d + "}]}", "identities[0].version"},
        {R"({"identities":[{"id":"a","displayName":"A","version":1,)" + d +
             R"(},{"id":"b","displayName":"B","version":1,"updatedAt":"yesterday"}]})",
         "identities[1].updatedAt"},
        {R"({"certificates":[{"id":"c","displayName":"C","certificateOpenSSH":"x","version":1,)" + d + "}]}",
         "certificates[0].principals"},
        {R"({"keys":[{"id":"k","displayName":"K","bitLength":"256","version":1,)" + d + "}]}",
         "keys[0].bitLength"},
        {R"({"snippets":[{"id":"s","body":"b","version":1,)" + d + "}]}", "snippets[0].title"},
        {R"({"packages":[{"id":"p","name":"n","version":1,)" + d + "}]}", "packages[0].snippetIds"},
        {R"({"portForwardRules":[{"id":"f","direction":"local","bindPort":1,"version":1,)" + d + "}]}",
         "portForwardRules[0].enabled"},
        {R"({"portForwardRules":[{"id":"f","direction":"local","bindPort":"8080","enabled":true,"version":1,)" +
             d + "}]}",
         "portForwardRules[0].bindPort"},
        {R"({"groups":[{}]})", "groups[0].id"},
        {R"({"jumpHostChains":[{"id":"c","name":"n","version":1,)" + d + "}]}", "jumpHostChains[0].hops"},
        {R"({"jumpHostChains":[{"id":"c","name":"n","hops":[{"port":"22"}],"version":1,)" + d + "}]}",
         "jumpHostChains[0].hops[0].port"},
        {R"({"proxySettings":[{"id":"x","name":"n","version":1,)" + d + "}]}", "proxySettings[0].kind"},
        {R"({"terminalDefaults":[{"id":"t"}]})", "terminalDefaults[0].name"},
        {R"({"terminalDefaults":[{"id":"t","name":"n","cursorStyle":"Block"}]})",
         "terminalDefaults[0].cursorStyle"},
        {R"({"terminalDefaults":[{"id":"t","name":"n","bell":"none"}]})", "terminalDefaults[0].bell"},
        {R"({"terminalDefaults":[{"id":"t","name":"n","colorScheme":3}]})",
         "terminalDefaults[0].colorScheme"},
        {R"({"terminalDefaults":[{"id":"t","name":"n","fontSize":"13"}]})", "terminalDefaults[0].fontSize"},
        {R"({"terminalDefaults":[{"id":"t","name":"n","environment":[]}]})",
         "terminalDefaults[0].environment"},
        {R"({"terminalDefaults":[{"id":"t","name":"n","environment":{"A":1}}]})",
         "terminalDefaults[0].environment.A"},
        {R"({"connectionHistory":[{"id":"h","profileId":"p","version":1,)" + d + "}]}",
         "connectionHistory[0].connectionCount"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        auto v = decode<SSHVault>(row.json);
        if (!row.failurePath) {
            ASSERT_TRUE(v) << v.error().message();
            continue;
        }
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().pathText(), row.failurePath);
    }
}

TEST_F(SSHVaultRecords, OptionalNullsAndUnknownKeysLeaveNothingBehind) {
    const std::string d = std::string("\"updatedAt\":\"") + kDate + "\"";
    struct Row {
        const char* name;
        std::string json;
        std::string encoded;
    };
    const Row rows[] = {
        {"known host",
         R"({"knownHosts":[{"id":"k","host":"h","port":22,"fingerprintSHA256":"f","trustState":"trusted","firstSeenAt":")" +
             std::string(kDate) + R"(","lastVerifiedAt":null,"extra":1,"version":1,)" + d + "}]}",
         R"({"id":"k","host":"h","port":22,"fingerprintSHA256":"f","trustState":"trusted","firstSeenAt":")" +
             std::string(kDate) + R"(","version":1,)" + d + "}"},
        {"certificate with no principals",
         R"({"certificates":[{"id":"c","displayName":"C","certificateOpenSSH":"x","principals":[],"version":1,)" +
             d + "}]}",
         R"({"id":"c","displayName":"C","certificateOpenSSH":"x","principals":[],"version":1,)" + d + "}"},
        {"snippet",
         R"({"snippets":[{"id":"s","title":"t","body":"b","language":null,"packageId":"nowhere","version":1,)" +
             d + "}]}",
         R"({"id":"s","title":"t","body":"b","packageId":"nowhere","version":1,)" + d + "}"},
        {"remote forward",
         R"({"portForwardRules":[{"id":"f","direction":"remote","bindPort":1,"targetPort":null,"enabled":false,"version":1,)" +
             d + "}]}",
         R"({"id":"f","direction":"remote","bindPort":1,"enabled":false,"version":1,)" + d + "}"},
        {"group", R"({"groups":[{"id":"g","name":"Work","parentGroupId":"g","version":1,)" + d + "}]}",
         R"({"id":"g","name":"Work","parentGroupId":"g","version":1,)" + d + "}"},
        {"chain with an empty hop",
         R"({"jumpHostChains":[{"id":"c","name":"n","hops":[{"port":null,"x":1}],"y":2,"version":1,)" + d +
             "}]}",
         R"({"id":"c","name":"n","hops":[{}],"version":1,)" + d + "}"},
        {"proxy of another kind",
         R"({"proxySettings":[{"id":"x","name":"n","kind":"ftp","host":null,"port":null,"version":1,)" + d +
             "}]}",
         R"({"id":"x","name":"n","kind":"ftp","version":1,)" + d + "}"},
        {"history",
         R"({"connectionHistory":[{"id":"h","profileId":"p","connectionCount":0,"lastExitStatus":null,"version":1,)" +
             d + "}]}",
         R"({"id":"h","profileId":"p","connectionCount":0,"version":1,)" + d + "}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto v = decode<SSHVault>(row.json);
        ASSERT_TRUE(v) << v.error().message();
        const std::string out = encode(*v);
        EXPECT_NE(out.find(canonical(row.encoded)), std::string::npos) << out;
    }
}

TEST_F(SSHVaultRecords, TerminalDefaultsFillEveryMissingKeyAndDateItByTheClock) {
    auto a = decode<SSHTerminalDefaults>(R"({"id":"t","name":"n"})");
    ASSERT_TRUE(a) << a.error().message();
    SSHTerminalDefaults expected = SSHTerminalDefaults::builtInDefault(clock_.wall());
    expected.id = "t";
    expected.name = "n";
    EXPECT_EQ(*a, expected);
    EXPECT_EQ(keysOf(*a),
              (std::vector<std::string>{"agentForwardingDefault", "autoReconnect", "bell", "colorScheme",
                                        "connectTimeoutSeconds", "cursorBlink", "cursorStyle", "defaultPort",
                                        "environment", "id", "keepAliveSeconds", "name", "terminalType",
                                        "updatedAt", "version"}));

    clock_.jumpWall(1s);
    auto b = decode<SSHTerminalDefaults>(R"({"id":"t","name":"n"})");
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b);  // decoded at two times

    // No clock in the options: a missing date is refused, never taken from the system.
    auto noClock = wire::decodeJson<SSHTerminalDefaults>(R"({"id":"t","name":"n"})", backendCoding);
    ASSERT_FALSE(noClock);
    EXPECT_EQ(noClock.error().pathText(), "updatedAt");
    EXPECT_TRUE(wire::decodeJson<SSHTerminalDefaults>(
        std::string(R"({"id":"t","name":"n","updatedAt":")") + kDate + "\"}", backendCoding));
}

TEST_F(SSHVaultRecords, TerminalDefaultsNullsTakeDefaultsButPresentValuesStay) {
    auto v = decode<SSHTerminalDefaults>(
        R"({"id":"t","name":"n","version":null,"cursorBlink":null,"defaultPort":null,"cursorStyle":null,)"
        R"("bell":null,"environment":null,"fontSize":13})");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->version, 1);
    EXPECT_TRUE(v->cursorBlink);
    EXPECT_EQ(v->defaultPort, 22);
    EXPECT_EQ(v->cursorStyle, SSHTerminalCursorStyle::block);
    EXPECT_EQ(v->bell, SSHTerminalBell::off);
    EXPECT_EQ(v->fontSize, 13.0);
    EXPECT_NE(encode(*v).find(R"("environment":{})"), std::string::npos);

    auto kept = decode<SSHTerminalDefaults>(
        R"({"id":"t","name":"n","version":0,"cursorBlink":false,"environment":{"TERM_X":"1"}})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->version, 0);
    EXPECT_FALSE(kept->cursorBlink);
    EXPECT_NE(encode(*kept).find(R"("environment":{"TERM_X":"1"})"), std::string::npos);

    auto ab = decode<SSHTerminalDefaults>(std::string(R"({"id":"t","name":"n","updatedAt":")") + kDate +
                                          R"(","environment":{"A":"1","B":"2"}})");
    auto ba = decode<SSHTerminalDefaults>(std::string(R"({"id":"t","name":"n","updatedAt":")") + kDate +
                                          R"(","environment":{"B":"2","A":"1"}})");
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(*ab, *ba);
    EXPECT_EQ(std::hash<SSHTerminalDefaults>{}(*ab), std::hash<SSHTerminalDefaults>{}(*ba));
}

TEST_F(SSHVaultRecords, ColorSchemeReadsLeniently) {
    const std::pair<const char*, SSHTerminalColorScheme> rows[] = {
        {"solarizedLight", SSHTerminalColorScheme::solarizedLight},
        {"github", SSHTerminalColorScheme::github},
        {"Dark", SSHTerminalColorScheme::zorvDark},
        {"LIGHT", SSHTerminalColorScheme::zorvLight},
        {"System", SSHTerminalColorScheme::system},
        {"GitHub", SSHTerminalColorScheme::zorvDark},
        {"neon", SSHTerminalColorScheme::zorvDark},
        {"", SSHTerminalColorScheme::zorvDark},
    };
    for (const auto& [text, scheme] : rows) {
        SCOPED_TRACE(text);
        auto v = decode<SSHTerminalDefaults>(std::string(R"({"id":"t","name":"n","colorScheme":")") + text +
                                             "\"}");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->colorScheme, scheme);
    }
    EXPECT_EQ(displayName(SSHTerminalColorScheme::github), "GitHub");
    EXPECT_EQ(displayName(SSHTerminalCursorStyle::underline), "Underline");
    EXPECT_EQ(displayName(SSHTerminalBell::audible), "Audible");
    EXPECT_EQ(allCases<SSHTerminalColorScheme>().size(), 7u);
}

TEST_F(SSHVaultRecords, NonFiniteFontSizeFailsTheWholeEncode) {
    SSHVault v = filledVault();
    v.terminalDefaults[0].fontSize = std::numeric_limits<double>::infinity();
    auto text = wire::encodeJson(v, options());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().codingPath.size(), 3u);  // terminalDefaults[0].fontSize
    v.terminalDefaults[0].fontSize = std::nan("");
    EXPECT_FALSE(wire::encodeJson(v, options()));
}

TEST_F(SSHVaultRecords, EqualityCoversAbsenceOrderAndDuplicates) {
    SSHVault v = filledVault();
    SSHVault absentVsFalse = v;
    absentVsFalse.identities[0].agentForwardingEnabled.reset();
    EXPECT_NE(absentVsFalse, v);
    EXPECT_NE(std::hash<SSHVault>{}(absentVsFalse), std::hash<SSHVault>{}(v));

    SSHVault sortAbsent = v;
    sortAbsent.groups[0].sortOrder.reset();
    EXPECT_NE(sortAbsent, v);

    SSHVault twoIdentities = v;
    twoIdentities.identities.push_back(v.identities[0]);
    twoIdentities.identities.back().displayName = "second";
    SSHVault reordered = twoIdentities;
    std::swap(reordered.identities[0], reordered.identities[1]);
    EXPECT_NE(reordered, twoIdentities);
    auto back = decode<SSHVault>(encode(twoIdentities));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, twoIdentities);  // both records with one id, in order

    SSHVault hopsSwapped = v;
    std::swap(hopsSwapped.jumpHostChains[0].hops[0], hopsSwapped.jumpHostChains[0].hops[1]);
    EXPECT_NE(hopsSwapped, v);
}

TEST_F(SSHVaultRecords, EditorUpsertsReplaceInPlaceOrAppendAsGiven) {
    const wire::Date t(1'700'000'000s);
    SSHVault v;
    v.upsertProxy({"px_a", "A", "socks5", "a", 1080, {}, {}, 1, t});
    v.upsertProxy({"px_b", "B", "http", "b", 8080, {}, {}, 1, t});
    v.upsertProxy({"px_a", "A2", "socks5", "a2", 1081, {}, {}, 9, t + 1s});  // in place, as given
    ASSERT_EQ(v.proxySettings.size(), 2u);
    EXPECT_EQ(v.proxySettings[0].name, "A2");
    EXPECT_EQ(v.proxySettings[0].version, 9);
    EXPECT_EQ(v.proxySettings[1].id, "px_b");

    v.upsertJumpHostChain({"jc", "Chain", {}, 1, t});
    v.upsertJumpHostChain({"jc", "Chain 2", {}, 2, t});
    v.upsertPackage({"pk", "Pack", {"s1"}, 1, t});
    v.upsertSnippet({"s1", "Up", "uptime", {}, "pk", 1, t});
    v.upsertSnippet({"s2", "Df", "df -h", {}, {}, 1, t});
    v.upsertPortForward({"pf", {}, "local", {}, 8080, "db", 5432, true, 1, t});
    EXPECT_EQ(v.jumpHostChains.size(), 1u);
    EXPECT_EQ(v.jumpHostChains[0].name, "Chain 2");
    EXPECT_EQ(v.packages.size(), 1u);
    EXPECT_EQ(v.snippets.size(), 2u);
    EXPECT_EQ(v.portForwardRules.size(), 1u);
}

}  // namespace
}  // namespace zorv
