#include <sstream>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"

namespace zorv {
namespace {

using Kind = ConnectionProfile::Kind;
using ErrorKind = wire::DecodeError::Kind;

Result<ConnectionProfile, wire::DecodeError> read(const std::string& json) {
    return wire::decodeJson<ConnectionProfile>(json, backendCoding);
}

std::string write(const ConnectionProfile& p) {
    return *wire::encodeJson(p, backendCoding);
}

LosslessJSONValue json(const std::string& text) {
    return *LosslessJSONValue::parse(text);
}

TEST(ConnectionProfile, MinimalObjectReadsWithDefaultsAndWritesThemBack) {
    auto rdp = read(R"({"id":"a","name":"Office","kind":"rdp","host":"h","port":3389})");
    ASSERT_TRUE(rdp.ok()) << rdp.error();
    EXPECT_EQ(rdp->username, std::nullopt);
    EXPECT_EQ(rdp->options, ConnectionProfile::Options{});
    EXPECT_EQ(rdp->version, 1);
    EXPECT_EQ(rdp->updatedAt, wire::Date{});
    EXPECT_TRUE(rdp->unknownFields.empty());
    EXPECT_EQ(
        json(write(*rdp)),
        json(R"({"id":"a","name":"Office","kind":"rdp","host":"h","port":3389,"options":{},"version":1,)"
             R"("updatedAt":"1970-01-01T00:00:00Z"})"));

    auto ssh = read(R"({"id":"s","name":"Box","kind":"ssh","host":"h","port":22})");
    ASSERT_TRUE(ssh.ok());
    ASSERT_TRUE(ssh->options.ssh);
    EXPECT_EQ(*ssh->options.ssh, SSHProfileSettings{});  // no flat fields: credentialId stays absent
    EXPECT_EQ(json(write(*ssh)).objectValue().at("options"),
              json(R"({"ssh":{"schemaVersion":1,"portForwardRuleIds":[],"snippetPackageIds":[]}})"));

    auto nulls = read(
        R"({"id":"a","name":"n","kind":"vnc","host":"h","port":1,"username":null,"options":null,"version":null,)"
        R"("updatedAt":null})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, *read(R"({"id":"a","name":"n","kind":"vnc","host":"h","port":1})"));

    auto dated = read(R"({"id":"a","name":"n","kind":"vnc","host":"h","port":1,"version":4,)"
                      R"("updatedAt":"2024-05-01T12:30:00.250Z","username":"u"})");
    ASSERT_TRUE(dated.ok());
    EXPECT_EQ(dated->version, 4);
    EXPECT_EQ(dated->updatedAt, *parseISO8601("2024-05-01T12:30:00.250Z"));
}

TEST(ConnectionProfile, ReadFailuresInReadingOrder) {
    struct Row {
        const char* name;
        std::string json;
        ErrorKind kind;
        const char* path;
    };
    const std::string ok = R"("id":"a","name":"n","kind":"ssh","host":"h","port":22)";
    const Row rows[] = {
        {"kind in capitals", R"({"id":"a","name":"n","kind":"SSH","host":"h","port":22})",
         ErrorKind::dataCorrupted, "kind"},
        {"other word", R"({"id":"a","name":"n","kind":"telnet","host":"h","port":22})",
         ErrorKind::dataCorrupted, "kind"},
        {"id first", R"({"kind":"rdp"})", ErrorKind::keyNotFound, "id"},
        {"kind before name", R"({"id":"a","host":"h","port":1})", ErrorKind::keyNotFound, "kind"},
        {"options before name", R"({"id":"a","kind":"rdp","options":{"rdpColorDepth":"16"}})",
         ErrorKind::typeMismatch, "options.rdpColorDepth"},
        {"name null", R"({"id":"a","kind":"rdp","name":null,"host":"h","port":1})", ErrorKind::valueNotFound,
         "name"},
        {"host missing", R"({"id":"a","kind":"rdp","name":"n","port":1})", ErrorKind::keyNotFound, "host"},
        {"port text", R"({"id":"a","kind":"rdp","name":"n","host":"h","port":"22"})", ErrorKind::typeMismatch,
         "port"},
        {"port fraction", "{" + ok + R"(,"port":22.5})", ErrorKind::dataCorrupted, "port"},
        {"username number", "{" + ok + R"(,"username":5})", ErrorKind::typeMismatch, "username"},
        {"version text", "{" + ok + R"(,"version":"2"})", ErrorKind::typeMismatch, "version"},
        {"date not ISO", "{" + ok + R"(,"updatedAt":"yesterday"})", ErrorKind::dataCorrupted, "updatedAt"},
        {"date out of range", "{" + ok + R"(,"updatedAt":"0242-05-01T12:30:00.250Z"})",
         ErrorKind::dataCorrupted, "updatedAt"},
        {"inside ssh", "{" + ok + R"(,"options":{"ssh":{"strictHostKeyChecking":"yes"}}})",
         ErrorKind::typeMismatch, "options.ssh.strictHostKeyChecking"},
        {"fingerprint map", "{" + ok + R"(,"options":{"rdpAcceptedCertFingerprints":{"h:1":2}}})",
         ErrorKind::typeMismatch, "options.rdpAcceptedCertFingerprints.h:1"},
        {"options array", "{" + ok + R"(,"options":[]})", ErrorKind::typeMismatch, "options"},
        {"not an object", "[]", ErrorKind::typeMismatch, ""},
        {"not JSON", "{\"id\":", ErrorKind::dataCorrupted, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = read(row.json);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, row.kind) << r.error();
        EXPECT_EQ(r.error().pathText(), row.path);
    }
    EXPECT_EQ(read("{" + ok + R"(,"updatedAt":1.5})").error().description, "Expected ISO-8601 date string.");
}

TEST(ConnectionProfile, SSHSettingsResolveFromFlatOptionsOnReadAndConstruction) {
    auto flat = read(
        R"({"id":"p9","name":"n","kind":"ssh","host":"h","port":22,"options":{"sshUsePrivateKey":true}})");
    ASSERT_TRUE(flat.ok());
    ASSERT_TRUE(flat->options.ssh);
    EXPECT_EQ(flat->options.ssh->schemaVersion, 1);
    EXPECT_EQ(flat->options.ssh->credentialId, "p9");
    EXPECT_EQ(flat->options.ssh->authenticationMethod, "privateKey");
    EXPECT_EQ(flat->options.sshUsePrivateKey, true);
    const auto options = json(write(*flat)).objectValue().at("options").objectValue();
    EXPECT_EQ(options.at("sshUsePrivateKey"), LosslessJSONValue::boolean(true));
    EXPECT_EQ(options.at("ssh").objectValue().at("credentialId"), LosslessJSONValue::string("p9"));
    auto again = read(write(*flat));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *flat);

    auto owned =
        read(R"({"id":"p","name":"n","kind":"ssh","host":"h","port":22,"options":{"sshUsePrivateKey":false,)"
             R"("sshInitialCommand":"ls","ssh":{"credentialId":"k","unknownInside":1}}})");
    ASSERT_TRUE(owned.ok());
    EXPECT_EQ(owned->options.ssh->credentialId, "k");
    EXPECT_EQ(owned->options.ssh->authenticationMethod, "password");
    EXPECT_EQ(owned->options.ssh->initialCommand, "ls");
    EXPECT_EQ(write(*owned).find("unknownInside"), std::string::npos);  // the SSH record keeps no strangers

    for (const char* kind : {"rdp", "vnc"}) {
        SCOPED_TRACE(kind);
        auto other = read(std::string(R"({"id":"p","name":"n","host":"h","port":1,"kind":")") + kind +
                          R"(","options":{"sshUsePrivateKey":true}})");
        ASSERT_TRUE(other.ok());
        EXPECT_FALSE(other->options.ssh);
    }

    ConnectionProfile::Options legacy;
    legacy.sshInitialCommand = "uptime";
    const ConnectionProfile built("p2", "n", Kind::ssh, "h", 22, std::nullopt, legacy, 1, {}, {});
    ASSERT_TRUE(built.options.ssh);
    EXPECT_EQ(built.options.ssh->credentialId, "p2");
    EXPECT_EQ(built.options.ssh->initialCommand, "uptime");
    EXPECT_FALSE(
        ConnectionProfile("p3", "n", Kind::vnc, "h", 1, std::nullopt, legacy, 1, {}, {}).options.ssh);

    ConnectionProfile assigned = built;
    assigned.options.ssh.reset();  // writing a field resolves nothing
    EXPECT_FALSE(assigned.options.ssh);
}

TEST(ConnectionProfile, UnknownKeysOfEveryKindRoundTripInProfileOptionsAndCredential) {
    const std::string strangers =
        R"("obj":{"a":[1,{"b":null}]},"arr":[true,"x",2.5],"str":"s","yes":false,"nil":null,"num":-3,"unknownFields":7)";
    auto profile = read(R"({"id":"a","name":"n","kind":"rdp","host":"h","port":1,)" + strangers +
                        R"(,"options":{"rdpDomain":"D",)" + strangers + "}}");
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ(profile->unknownFields.size(), 7u);
    EXPECT_EQ(profile->options.unknownFields.size(), 7u);
    EXPECT_EQ(profile->unknownFields.at("unknownFields"), LosslessJSONValue::number(7));
    EXPECT_EQ(profile->unknownFields.at("arr"), json(R"([true,"x",2.5])"));
    auto back = read(write(*profile));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *profile);
    EXPECT_EQ(std::hash<ConnectionProfile>{}(*back), std::hash<ConnectionProfile>{}(*profile));

    auto credential = wire::decodeJson<ConnectionCredential>(R"({"password":"pw",)" + strangers + "}");
    ASSERT_TRUE(credential.ok());
    EXPECT_EQ(credential->unknownFields.size(), 7u);
    auto credentialBack = wire::decodeJson<ConnectionCredential>(*wire::encodeJson(*credential));
    ASSERT_TRUE(credentialBack.ok());
    EXPECT_EQ(*credentialBack, *credential);

    ConnectionProfile changed = *profile;
    changed.unknownFields["str"] = LosslessJSONValue::string("t");
    EXPECT_NE(changed, *profile);
    std::unordered_set<ConnectionProfile> set{*profile, *back, changed};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ConnectionProfile, OwnKeysStandOverKeptOnesOfTheSameName) {
    ConnectionProfile p("a", "n", Kind::vnc, "h", 5900, std::nullopt, {}, 2, {},
                        {{"port", LosslessJSONValue::number(1)}});
    p.options.unknownFields["vncViewOnly"] = LosslessJSONValue::string("no");
    auto back = read(write(p));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->port, 5900);
    EXPECT_FALSE(back->options.vncViewOnly);
    EXPECT_TRUE(back->unknownFields.empty());
}

TEST(ConnectionProfile, EndpointAndIdentityKeys) {
    struct Row {
        Kind kind;
        std::string host;
        std::int64_t port;
        std::optional<std::string> username;
        const char* endpoint;
        const char* identity;
    };
    const Row rows[] = {
        {Kind::rdp, " Server01 ", 3389, std::nullopt, "rdp|server01|3389", "rdp|server01|3389|"},
        {Kind::rdp, "server01", 3389, " Admin\t", "rdp|server01|3389", "rdp|server01|3389|admin"},
        {Kind::rdp, "server01", 3389, "", "rdp|server01|3389", "rdp|server01|3389|"},
        {Kind::ssh, "\u00a0\u2028Ä-Host.LAN\u3000\n", 22, "ÜSER", "ssh|ä-host.lan|22",
         "ssh|ä-host.lan|22|üser"},
        {Kind::vnc, "h", -1, std::nullopt, "vnc|h|-1", "vnc|h|-1|"},
        {Kind::vnc, "a b", 0, "x y", "vnc|a b|0", "vnc|a b|0|x y"},
        {Kind::vnc, "\u200bh", 1, std::nullopt, "vnc|\u200bh|1",
         "vnc|\u200bh|1|"},  // a format character stays
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(ConnectionProfile::endpointKey(row.kind, row.host, row.port), row.endpoint);
        EXPECT_EQ(ConnectionProfile::identityKey(row.kind, row.host, row.port, row.username), row.identity);
        const ConnectionProfile p("id", "n", row.kind, row.host, row.port, row.username, {}, 1, {}, {});
        EXPECT_EQ(p.endpointKey(), row.endpoint);
        EXPECT_EQ(p.identityKey(), row.identity);
    }
}

TEST(ConnectionProfile, UnverifiedRDPCertificate) {
    ConnectionProfile::Options ignore;
    ignore.rdpIgnoreCert = true;
    ConnectionProfile::Options verify;
    verify.rdpIgnoreCert = false;
    EXPECT_TRUE(ConnectionProfile("a", "n", Kind::rdp, "h", 1, std::nullopt, ignore, 1, {}, {})
                    .usesUnverifiedRDPCertificate());
    EXPECT_FALSE(ConnectionProfile("a", "n", Kind::rdp, "h", 1, std::nullopt, verify, 1, {}, {})
                     .usesUnverifiedRDPCertificate());
    EXPECT_FALSE(ConnectionProfile("a", "n", Kind::rdp, "h", 1, std::nullopt, {}, 1, {}, {})
                     .usesUnverifiedRDPCertificate());
    EXPECT_FALSE(ConnectionProfile("a", "n", Kind::vnc, "h", 1, std::nullopt, ignore, 1, {}, {})
                     .usesUnverifiedRDPCertificate());
}

TEST(ConnectionProfile, KindTexts) {
    EXPECT_EQ(allCases<Kind>(), (std::array{Kind::rdp, Kind::ssh, Kind::vnc}));
    EXPECT_EQ(defaultPort(Kind::rdp), 3389);
    EXPECT_EQ(defaultPort(Kind::ssh), 22);
    EXPECT_EQ(defaultPort(Kind::vnc), 5900);
    EXPECT_EQ(displayName(Kind::rdp), "Windows (RDP — legacy)");
    EXPECT_EQ(subtitle(Kind::vnc), "VNC server (macOS Screen Sharing, TigerVNC, RealVNC…)");
    EXPECT_EQ(systemImage(Kind::ssh), SymbolName("terminal.fill"));
    EXPECT_EQ(voiceOverName(Kind::ssh), "SSH");
    EXPECT_EQ(cardBadgeLabel(Kind::rdp), "RDP");
    EXPECT_EQ(enumFromString<Kind>("Vnc"), std::nullopt);
}

TEST(ConnectionCredential, AuthMaterial) {
    struct Row {
        const char* name;
        ConnectionCredential credential;
        bool expected;
    };
    Row rows[] = {
        {"nothing", {}, false},       {"passphrase only", {}, false}, {"empty password", {}, false},
        {"blank password", {}, true}, {"private key", {}, true},      {"certificate", {}, true},
        {"vnc password", {}, true},   {"unknown only", {}, false},
    };
    rows[1].credential.sshPrivateKeyPassphrase = SecretBytes("pp");
    rows[2].credential.password = SecretBytes("");
    rows[3].credential.password = SecretBytes(" ");
    rows[4].credential.sshPrivateKeyPEM = SecretBytes("-----BEGIN");
    rows[5].credential.sshCertificatePEM = SecretBytes("c");
    rows[6].credential.vncPassword = SecretBytes("v");
    rows[7].credential.unknownFields["password2"] = LosslessJSONValue::string("x");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.credential.hasAuthMaterial(), row.expected);
    }
}

TEST(ConnectionCredential, PrintsWhichFieldsArePresentNeverTheSecrets) {
    auto credential = wire::decodeJson<ConnectionCredential>(
        R"({"password":"hunter2","vncPassword":"","totp":"123456","sshPrivateKeyPassphrase":null})");
    ASSERT_TRUE(credential.ok());
    std::ostringstream os;
    os << *credential;
    EXPECT_EQ(os.str(), "ConnectionCredential{password, vncPassword, +1 unknown}");
    EXPECT_EQ(*wire::encodeJson(*credential), R"({"password":"hunter2","totp":"123456","vncPassword":""})");
    EXPECT_FALSE(wire::decodeJson<ConnectionCredential>(R"({"password":1})").ok());
}

}  // namespace
}  // namespace zorv
