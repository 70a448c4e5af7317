#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ZorvShared/Connections/SSHVault.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using ValidationKind = SSHKnownHostValidation::Kind;

const wire::Date kThen(1'700'000'000s);
const wire::Date kNow(1'800'000'000s);

ConnectionProfile sshProfile(const std::string& id, const std::string& host, std::int64_t port,
                             std::optional<SSHProfileSettings> ssh = std::nullopt,
                             std::optional<std::string> legacyFingerprint = std::nullopt) {
    ConnectionProfile::Options options;
    options.ssh = std::move(ssh);
    options.sshKnownHostFingerprint = std::move(legacyFingerprint);
    return ConnectionProfile(id, "Server", ConnectionProfile::Kind::ssh, host, port, std::nullopt, options, 1,
                             kThen, {});
}

SSHKnownHost knownHost(const std::string& id, const std::string& host, std::int64_t port,
                       const std::string& fingerprint, const std::string& trust = "trusted") {
    return {id,    host,         port, "ssh-ed25519", "ssh-ed25519 AAAA", fingerprint, trust,
            kThen, std::nullopt, 3,    kThen};
}

SSHProfileSettings namingKnownHost(const std::string& id) {
    SSHProfileSettings s;
    s.knownHostId = id;
    return s;
}

TEST(SSHVaultLookups, TakeTheFirstExactIdMatch) {
    SSHVault v;
    v.knownHosts = {knownHost("ssh_known_host_p", "a", 22, "first"),
                    knownHost("ssh_known_host_p", "b", 22, "second"),
                    knownHost("SSH_KNOWN_HOST_P", "c", 22, "other case")};
    v.identities.push_back(
        {"i", "I", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, kThen});
    v.terminalDefaults.push_back(SSHTerminalDefaults::builtInDefault(kThen));

    ASSERT_NE(v.knownHost(SSHVault::stableKnownHostId("p")), nullptr);
    EXPECT_EQ(v.knownHost(SSHVault::stableKnownHostId("p"))->fingerprintSHA256, "first");
    EXPECT_EQ(v.knownHost(std::optional<std::string>()), nullptr);
    EXPECT_EQ(v.knownHost(std::optional<std::string>(" ssh_known_host_p")), nullptr);
    EXPECT_NE(v.identity("i"), nullptr);
    EXPECT_EQ(v.identity("I"), nullptr);
    EXPECT_EQ(v.key("i"), nullptr);
    EXPECT_NE(v.terminalDefaultsRecord(std::string("ssh_terminal_default")), nullptr);
    EXPECT_EQ(v.terminalDefaultsRecord(std::nullopt), nullptr);
}

TEST(SSHVaultLookups, EndpointMatchNormalisesHostsButNotPorts) {
    SSHVault v;
    v.knownHosts = {knownHost("x", "db.example.org", 2222, "other port"),
                    knownHost("y", " DB.example.org\n", 22, "f")};
    ASSERT_NE(v.knownHost("Db.Example.ORG ", 22), nullptr);
    EXPECT_EQ(v.knownHost("Db.Example.ORG ", 22)->id, "y");
    EXPECT_EQ(v.knownHost("db.example.org.", 22), nullptr);  // no trailing-dot rule
    EXPECT_EQ(v.knownHost("db.example.org", 23), nullptr);
    EXPECT_EQ(SSHVault::normalizedHost("\t Host.Example\u2028"), "host.example");
}

TEST(SSHVaultLookups, KeyTypeIsTheFirstSpaceSeparatedWord) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"ssh-ed25519 AAAAC3 user@host", "ssh-ed25519"},
        {"  ecdsa-sha2-nistp256 AAAA", "ecdsa-sha2-nistp256"},
        {"ssh-rsa", "ssh-rsa"},
        {"ssh-rsa\tAAAA", "ssh-rsa\tAAAA"},  // only the space character separates
    };
    for (const auto& [line, type] : rows) {
        SCOPED_TRACE(line.value_or("<absent>"));
        EXPECT_EQ(SSHVault::keyType(line), type);
    }
}

TEST(SSHKnownHostResolution, NamedRecordThenEndpointThenLegacyFingerprint) {
    SSHVault v;
    v.knownHosts = {knownHost("endpoint", "HOST", 22, "by endpoint"),
                    knownHost("named", "elsewhere", 1, "by id")};
    struct Row {
        const char* name;
        ConnectionProfile profile;
        std::optional<std::string> fingerprint;  // of the resolved record; none: no record
    };
    const Row rows[] = {
        {"named record", sshProfile("p", "host", 22, namingKnownHost("named")), "by id"},
        {"named record missing: endpoint", sshProfile("p", " host ", 22, namingKnownHost("gone")),
         "by endpoint"},
        {"nothing on this port: legacy", sshProfile("p", "host", 2200, std::nullopt, "SHA256:legacy"),
         "SHA256:legacy"},
        {"empty legacy fingerprint", sshProfile("p", "host", 2200, std::nullopt, ""), std::nullopt},
        {"a single space is a fingerprint", sshProfile("p", "host", 2200, std::nullopt, " "), " "},
        {"nothing at all", sshProfile("p", "other", 22), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto resolved = v.resolvedKnownHost(row.profile);
        ASSERT_EQ(resolved.has_value(), row.fingerprint.has_value());
        if (resolved) {
            EXPECT_EQ(resolved->fingerprintSHA256, *row.fingerprint);
        }
    }
    const auto legacy = v.resolvedKnownHost(sshProfile("p", "Host", 2200, std::nullopt, "SHA256:legacy"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(*legacy, (SSHKnownHost{"ssh_known_host_p", "Host", 2200, std::nullopt, std::nullopt,
                                     "SHA256:legacy", "trusted", kThen, std::nullopt, 1, kThen}));
    EXPECT_EQ(v.knownHosts.size(), 2u);  // the legacy record is not stored
}

TEST(SSHKnownHostUpsert, AppendsThenUpdatesInPlaceKeepingIdAndFirstSeen) {
    SSHVault v;
    v.knownHosts = {knownHost("unrelated", "other", 22, "o")};
    const auto profile = sshProfile("p", "Host", 22);
    const auto added =
        v.upsertKnownHost(profile, "SHA256:a", "ssh-ed25519 AAAA", "ssh-ed25519", "trusted", kThen);
    EXPECT_EQ(added, (SSHKnownHost{"ssh_known_host_p", "Host", 22, "ssh-ed25519", "ssh-ed25519 AAAA",
                                   "SHA256:a", "trusted", kThen, kThen, 1, kThen}));
    ASSERT_EQ(v.knownHosts.size(), 2u);
    EXPECT_EQ(v.knownHosts[1], added);

    v.knownHosts[1].version = 9;
    const auto updated = v.upsertKnownHost(profile, "SHA256:b", std::nullopt, std::nullopt, "revoked", kNow);
    EXPECT_EQ(updated, (SSHKnownHost{"ssh_known_host_p", "Host", 22, std::nullopt, std::nullopt, "SHA256:b",
                                     "revoked", kThen, kNow, 1, kNow}));
    ASSERT_EQ(v.knownHosts.size(), 2u);
    EXPECT_EQ(v.knownHosts[1], updated);
}

TEST(SSHKnownHostUpsert, EarlierEndpointMatchWinsOverLaterIdMatch) {
    SSHVault v;
    v.knownHosts = {knownHost("by-endpoint", "host", 22, "e"),
                    knownHost("ssh_known_host_p", "elsewhere", 1, "i")};
    const SSHKnownHost untouched = v.knownHosts[1];
    const auto stored =
        v.upsertKnownHost(sshProfile("p", "HOST ", 22), "new", std::nullopt, std::nullopt, "trusted", kNow);
    EXPECT_EQ(stored.id, "by-endpoint");
    EXPECT_EQ(stored.host, "HOST ");  // stored as the profile holds it
    EXPECT_EQ(v.knownHosts[0], stored);
    EXPECT_EQ(v.knownHosts[1], untouched);

    // A named id, the empty text too, is the target.
    SSHVault named;
    const auto byName = named.upsertKnownHost(sshProfile("p", "h", 22, namingKnownHost("")), "f",
                                              std::nullopt, std::nullopt, "trusted", kNow);
    EXPECT_EQ(byName.id, "");
}

TEST(SSHKnownHostValidation, VerdictsForEachSavedState) {
    const auto profile = sshProfile("p", "host", 22);
    SSHProfileSettings strictSettings;
    strictSettings.strictHostKeyChecking = true;
    const auto strict = sshProfile("p", "host", 22, strictSettings);
    const SSHKnownHost presented{"ssh_known_host_p",
                                 "host",
                                 22,
                                 "ssh-rsa",
                                 "ssh-rsa BBBB",
                                 "SHA256:f",
                                 "trusted",
                                 kNow,
                                 kNow,
                                 1,
                                 kNow};

    SSHVault empty;
    EXPECT_EQ(empty.validateKnownHost(profile, "SHA256:f", "ssh-rsa BBBB", "ssh-rsa", kNow),
              (SSHKnownHostValidation{ValidationKind::firstUse, presented, std::nullopt}));
    EXPECT_EQ(empty.validateKnownHost(strict, "SHA256:f", "ssh-rsa BBBB", "ssh-rsa", kNow),
              (SSHKnownHostValidation{ValidationKind::missingRequired, presented, std::nullopt}));

    struct Row {
        const char* name;
        SSHKnownHost saved;
        ValidationKind kind;
    };
    const Row rows[] = {
        {"match", knownHost("saved", "host", 22, "SHA256:f"), ValidationKind::trusted},
        {"revoked though matching", knownHost("saved", "host", 22, "SHA256:f", " Revoked\n"), ValidationKind::revoked},
        {"any other state is a pin", knownHost("saved", "host", 22, "SHA256:f", "pinned"), ValidationKind::trusted},
        {"fingerprint differs in case", knownHost("saved", "host", 22, "sha256:f"), ValidationKind::mismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SSHVault v;
        v.knownHosts = {row.saved};
        const SSHVault before = v;
        const auto verdict = v.validateKnownHost(profile, "SHA256:f", "ssh-rsa BBBB", "ssh-rsa", kNow);
        EXPECT_EQ(v, before);  // judging changes nothing
        EXPECT_EQ(verdict.kind, row.kind);
        EXPECT_EQ(verdict.permitsSessionOpen(), row.kind == ValidationKind::trusted);
        if (row.kind == ValidationKind::mismatch) {
            EXPECT_EQ(verdict.expected(), row.saved);
            SSHKnownHost actual = presented;
            actual.id = "saved";
            EXPECT_EQ(verdict.actual, actual);
        } else if (row.kind == ValidationKind::revoked) {
            EXPECT_EQ(verdict.host, row.saved);
        } else {
            SSHKnownHost refreshed = row.saved;
            refreshed.keyType = "ssh-rsa";
            refreshed.publicKeyOpenSSH = "ssh-rsa BBBB";
            refreshed.lastVerifiedAt = kNow;
            refreshed.updatedAt = kNow;
            EXPECT_EQ(verdict.host, refreshed);
        }
    }
}

TEST(SSHKnownHostValidation, MatchWithoutPresentedKeyKeepsTheStoredOnes) {
    SSHVault v;
    v.knownHosts = {knownHost("saved", "host", 22, "SHA256:f")};
    const auto verdict =
        v.validateKnownHost(sshProfile("p", "host", 22), "SHA256:f", std::nullopt, std::nullopt, kNow);
    SSHKnownHost expected = v.knownHosts[0];
    expected.lastVerifiedAt = kNow;
    expected.updatedAt = kNow;
    EXPECT_EQ(verdict, (SSHKnownHostValidation{ValidationKind::trusted, expected, std::nullopt}));

    // A flat fingerprint of an older profile is judged like a stored record.
    SSHVault none;
    const auto legacy = sshProfile("p", "host", 22, std::nullopt, "SHA256:old");
    EXPECT_EQ(none.validateKnownHost(legacy, "SHA256:old", std::nullopt, std::nullopt, kNow).kind,
              ValidationKind::trusted);
    EXPECT_EQ(none.validateKnownHost(legacy, "SHA256:new", std::nullopt, std::nullopt, kNow).kind,
              ValidationKind::mismatch);
}

}  // namespace
}  // namespace zorv
