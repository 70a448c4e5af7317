// The vault's single-record operations: what each changes, how versions and times move, which
// observers hear it in which order, and how many saves it makes.

#include <limits>

#include "VaultTestSupport.hpp"

namespace zorv {
namespace {

using namespace vaulttest;
using Property = CredentialVault::Property;
using Kind = ConnectionProfile::Kind;

ConnectionProfile sshProfile(std::string id, std::string host, std::int64_t port = 22) {
    ConnectionProfile p(id, "ssh " + id, Kind::ssh, std::move(host), port, std::string("root"), {}, 1, at(100), {});
    return p;
}

class VaultRecordTest : public VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        vault = openVault();
        vault->addObserver([this](Property p) { heard.push_back(p); });
    }
    // What observers heard since the last call.
    std::vector<Property> heardSince() { return std::exchange(heard, {}); }
    wire::Date clockNow() const { return clock->wall(); }

    std::shared_ptr<CredentialVault> vault;
    std::vector<Property> heard;
};

TEST_F(VaultRecordTest, ConflictingProfileComparesTheIdentityKey) {
    auto stored = profile("a", "Office");
    stored.host = "Server.Example";
    stored.username = "Admin";
    auto other = profile("b", "Office copy");
    other.host = "server.example";
    other.username = "admin";
    vault->upsert(stored);
    vault->upsert(other);
    struct Row {
        const char* name;
        Kind kind;
        const char* host;
        std::int64_t port;
        std::optional<std::string> user;
        std::optional<std::string> excluding;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"case and blanks", Kind::rdp, " SERVER.example\n", 3389, " admin ", std::nullopt, "a"},
        {"another port", Kind::rdp, "server.example", 3390, "admin", std::nullopt, std::nullopt},
        {"another kind", Kind::vnc, "server.example", 3389, "admin", std::nullopt, std::nullopt},
        {"another user", Kind::rdp, "server.example", 3389, "root", std::nullopt, std::nullopt},
        {"excluded one passed over", Kind::rdp, "server.example", 3389, "admin", "a", "b"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto found = vault->conflictingProfile(r.kind, r.host, r.port, r.user, r.excluding);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, r.expected);
    }
    // A missing user name and an empty one are the same.
    vault->upsert(profile("c", "No user", 5000));
    EXPECT_EQ(vault->conflictingProfile(Kind::rdp, "10.0.0.5", 5000, std::string(""), std::nullopt)->id, "c");
}

TEST_F(VaultRecordTest, UpsertAddsAsGivenThenRaisesTheStoredVersion) {
    CredentialVaultTestAccess::replaceAndSave(*vault, {}, {}, {{"p1", at(50)}});
    heardSince();
    const auto before = vault->changeCounter();

    auto p = profile("p1", "Office");
    p.version = 7;
    vault->upsert(p, password("one"));
    EXPECT_EQ(vault->profile("p1")->version, 7);
    EXPECT_EQ(vault->profile("p1")->updatedAt, p.updatedAt);
    EXPECT_TRUE(vault->tombstones().empty());
    EXPECT_EQ(heardSince(), (std::vector{Property::profiles, Property::tombstones, Property::changeCounter}));

    p.version = 1;  // whatever the caller sends
    p.name = "Office 2";
    clock->jumpWall(std::chrono::hours(1));
    vault->upsert(p);
    EXPECT_EQ(vault->profile("p1")->version, 8);
    EXPECT_EQ(vault->profile("p1")->updatedAt, clockNow());
    EXPECT_EQ(vault->profile("p1")->name, "Office 2");
    EXPECT_EQ(vault->credential("p1")->password->view(), "one");  // no credential given: kept
    EXPECT_EQ(vault->changeCounter(), before + 2);

    // The largest version stays the largest rather than wrapping to the oldest.
    p.version = std::numeric_limits<std::int64_t>::max();
    CredentialVaultTestAccess::replaceAndSave(*vault, {p});
    vault->upsert(p);
    EXPECT_EQ(vault->profile("p1")->version, std::numeric_limits<std::int64_t>::max());
}

TEST_F(VaultRecordTest, RemoveTombstonesTheIdAndTakesItsScopedRecordsButNotOtherCredentials) {
    vault->upsert(sshProfile("p1", "h"), password("pw"));
    vault->upsertSSHKeyCredential("ssh_cred_1", password("key secret"));
    vault->updateSSHVault([](SSHVault& ssh) {
        ssh.identities.push_back({"ssh_identity_p1", "Mine", "root", "ssh_cred_1", {}, {}, {}, 1, at(1)});
        ssh.identities.push_back({"other", "Other", "root", "ssh_cred_2", {}, {}, {}, 1, at(1)});
    });
    heardSince();
    const auto before = vault->changeCounter();
    clock->jumpWall(std::chrono::hours(2));

    vault->remove("p1");
    EXPECT_FALSE(vault->profile("p1"));
    EXPECT_FALSE(vault->credential("p1"));
    EXPECT_TRUE(vault->credential("ssh_cred_1"));
    ASSERT_EQ(vault->sshVault().identities.size(), 1u);
    EXPECT_EQ(vault->sshVault().identities[0].id, "other");
    EXPECT_EQ(vault->tombstones().at("p1"), clockNow());
    EXPECT_EQ(heardSince(), (std::vector{Property::profiles, Property::sshVault, Property::tombstones,
                                         Property::changeCounter}));

    vault->remove("never-stored");  // still tombstoned and saved
    EXPECT_TRUE(vault->tombstones().contains("never-stored"));
    EXPECT_EQ(vault->changeCounter(), before + 2);
}

TEST_F(VaultRecordTest, CredentialAndCertificateChangesRaiseTheProfileRevision) {
    auto p = profile("p1", "Office");
    p.username = "admin";
    p.options.rdpDomain = "CORP";
    vault->upsert(p);
    const auto stored = *vault->profile("p1");
    clock->jumpWall(std::chrono::hours(3));
    auto counter = vault->changeCounter();

    // No user name and no domain: the domain is cleared, the user stays; a new revision.
    vault->updateCredential("p1", password("new"), std::nullopt, std::nullopt);
    auto now = *vault->profile("p1");
    EXPECT_EQ(now.username, "admin");
    EXPECT_FALSE(now.options.rdpDomain);
    EXPECT_EQ(now.version, stored.version + 1);
    EXPECT_EQ(now.updatedAt, clockNow());
    EXPECT_EQ(vault->credential("p1")->password->view(), "new");
    EXPECT_EQ(vault->changeCounter(), counter + 2);  // one for the change, one for the save

    // Nothing of the profile changes: its revision stays; the credential is stored all the same.
    vault->updateCredential("p1", password("newer"), std::string("admin"), std::nullopt);
    EXPECT_EQ(vault->profile("p1")->version, stored.version + 1);
    vault->updateCredential("ssh_cred_9", password("identity"), std::nullopt, std::nullopt);
    EXPECT_EQ(vault->credential("ssh_cred_9")->password->view(), "identity");
    EXPECT_EQ(vault->changeCounter(), counter + 6);

    // A certificate fingerprint: a new revision once, nothing at all the second time.
    counter = vault->changeCounter();
    heardSince();
    vault->updateCertFingerprint("p1", "10.0.0.5:3389", "AB:CD");
    EXPECT_EQ(vault->profile("p1")->options.rdpAcceptedCertFingerprints,
              (std::map<std::string, std::string>{{"10.0.0.5:3389", "AB:CD"}}));
    EXPECT_EQ(vault->profile("p1")->version, stored.version + 2);
    EXPECT_EQ(vault->changeCounter(), counter + 2);
    EXPECT_EQ(heardSince(), (std::vector{Property::profiles, Property::changeCounter, Property::changeCounter}));
    vault->updateCertFingerprint("p1", "10.0.0.5:3389", "AB:CD");
    vault->updateCertFingerprint("unknown", "10.0.0.5:3389", "AB:CD");
    EXPECT_EQ(vault->changeCounter(), counter + 2);
    EXPECT_TRUE(heardSince().empty());

    // The revision travels: it is on disk.
    run(vault->flush());
    EXPECT_EQ(openVault()->profile("p1")->version, stored.version + 2);
}

TEST_F(VaultRecordTest, CredentialsKeptByIdAndWhenTheySave) {
    struct Row {
        const char* name;
        std::function<void(CredentialVault&)> change;
        std::int64_t saves;
    };
    const Row rows[] = {
        {"login window set", [](auto& v) { v.setLoginWindowCredential("lw", SecretBytes("vnc")); }, 1},
        {"login window removed", [](auto& v) { v.removeLoginWindowCredential("lw"); }, 1},
        {"login window absent", [](auto& v) { v.removeLoginWindowCredential("lw"); }, 0},
        {"ssh key absent", [](auto& v) { v.removeSSHKeyCredential("nothing"); }, 1},
        {"AI token", [](auto& v) { v.setZorvAIEndpointToken(SecretBytes("tok"), "e1", "openclaw"); }, 1},
        {"AI token emptied", [](auto& v) { v.setZorvAIEndpointToken(SecretBytes(""), "e1", "openclaw"); }, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto before = vault->changeCounter();
        r.change(*vault);
        EXPECT_EQ(vault->changeCounter(), before + r.saves);
        if (std::string_view(r.name) == "login window set") {
            auto c = vault->credential("lw");
            ASSERT_TRUE(c);
            EXPECT_EQ(c->vncPassword->view(), "vnc");
            EXPECT_FALSE(c->password);
        }
        if (std::string_view(r.name) == "AI token") {
            EXPECT_TRUE(vault->credential("zorvAI:e1:openclaw"));
            EXPECT_EQ(vault->zorvAIEndpointToken("e1", "openclaw")->view(), "tok");
        }
    }
    EXPECT_FALSE(vault->zorvAIEndpointToken("e1", "openclaw"));
    EXPECT_FALSE(vault->credential("lw"));
}

TEST_F(VaultRecordTest, SSHCredentialTakesTheFirstCandidateThatHoldsOne) {
    vault->updateSSHVault([](SSHVault& ssh) {
        ssh.identities.push_back({"id1", "Identity", "root", "cred_identity", "key_of_identity", {}, {}, 1, at(1)});
        ssh.keys.push_back({"key_of_identity", "K", {}, {}, {}, {}, {}, "cred_key", 1, at(1)});
    });
    struct Row {
        const char* name;
        std::optional<std::string> settingsCredential;
        std::optional<std::string> keyId;
        std::vector<const char*> stored;
        std::optional<std::string> expected;  // the password of the credential found
    };
    const Row rows[] = {
        {"settings' credential", "cred_settings", {}, {"cred_settings", "cred_identity", "p"}, "cred_settings"},
        {"settings' is empty: identity's", "cred_settings", {}, {"cred_identity", "p"}, "cred_identity"},
        {"unknown key: the identity's key", {}, "no_such_key", {"cred_key", "p"}, "cred_key"},
        {"nothing named: the profile's own", "cred_settings", {}, {"p"}, "p"},
        {"none at all", {}, {}, {}, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* id : {"cred_settings", "cred_identity", "cred_key", "p"}) vault->removeSSHKeyCredential(id);
        for (const char* id : r.stored) vault->upsertSSHKeyCredential(id, password(id));
        auto p = sshProfile("p", "h");
        SSHProfileSettings s = p.resolvedSSHSettings();
        s.identityId = "id1";
        s.credentialId = r.settingsCredential;
        s.keyId = r.keyId;
        p.options.ssh = s;
        auto found = vault->sshCredential(p);
        EXPECT_EQ(found ? std::optional(std::string(found->password->view())) : std::nullopt, r.expected);
    }
}

TEST_F(VaultRecordTest, GlobalTerminalDefaultsAreBuiltInUntilTheFirstChange) {
    const auto counter = vault->changeCounter();
    auto builtIn = vault->globalSSHDefaults();
    EXPECT_EQ(builtIn.id, "ssh_terminal_default");
    EXPECT_EQ(builtIn.version, 1);
    EXPECT_EQ(builtIn.updatedAt, clockNow());
    EXPECT_TRUE(vault->sshVault().terminalDefaults.empty());
    EXPECT_EQ(vault->changeCounter(), counter);

    vault->updateSSHVault([](SSHVault& ssh) {
        SSHTerminalDefaults other = SSHTerminalDefaults::builtInDefault(at(1));
        other.id = "ssh_terminal_p9";
        ssh.terminalDefaults.push_back(other);
    });
    // A list holding another record: the first one is the global one.
    EXPECT_EQ(vault->globalSSHDefaults().id, "ssh_terminal_p9");
    vault->replaceSSHVault(SSHVault{});
    vault->updateGlobalSSHDefaults([](SSHTerminalDefaults& d) { d.fontSize = 14; });
    ASSERT_EQ(vault->sshVault().terminalDefaults.size(), 1u);
    EXPECT_EQ(vault->sshVault().terminalDefaults[0].version, 2);
    EXPECT_EQ(vault->sshVault().terminalDefaults[0].fontSize, 14);
    vault->updateGlobalSSHDefaults([](SSHTerminalDefaults& d) { d.cursorBlink = false; });
    EXPECT_EQ(vault->sshVault().terminalDefaults.size(), 1u);
    EXPECT_EQ(vault->globalSSHDefaults().version, 3);
    EXPECT_EQ(vault->changeCounter(), counter + 4);
}

TEST_F(VaultRecordTest, RememberingAHostKeyTakesOverTheEndpointRecordAndPointsTheProfileAtIt) {
    auto p = sshProfile("p1", "Build.Example");
    vault->upsert(p);
    vault->updateSSHVault([](SSHVault& ssh) {
        ssh.knownHosts.push_back({"older", "build.example ", 22, {}, {}, "SHA256:old", "revoked", at(5), {}, 4, at(5)});
    });
    heardSince();
    const auto counter = vault->changeCounter();
    const wire::Date when = at(2'000'000'000);

    auto pointed = vault->rememberSSHKnownHost(p, "SHA256:new", std::string("ssh-ed25519 AAAA me@h"), when);
    ASSERT_EQ(vault->sshVault().knownHosts.size(), 1u);
    const auto& record = vault->sshVault().knownHosts[0];
    EXPECT_EQ(record.id, "older");
    EXPECT_EQ(record.trustState, "trusted");
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.firstSeenAt, at(5));
    EXPECT_EQ(record.keyType, "ssh-ed25519");
    EXPECT_EQ(pointed.options.ssh->knownHostId, "older");
    EXPECT_EQ(pointed.options.sshKnownHostFingerprint, "SHA256:new");
    EXPECT_EQ(pointed.version, p.version);  // the returned copy keeps the caller's revision
    EXPECT_EQ(vault->profile("p1")->version, p.version + 1);
    EXPECT_EQ(vault->profile("p1")->updatedAt, when);
    EXPECT_EQ(vault->changeCounter(), counter + 1);
    EXPECT_EQ(heardSince(), (std::vector{Property::sshVault, Property::profiles, Property::changeCounter}));

    // Other kinds are not SSH hosts.
    auto rdp = profile("r", "RDP");
    EXPECT_EQ(vault->rememberSSHKnownHost(rdp, "SHA256:x", std::nullopt, when), rdp);
    EXPECT_EQ(vault->changeCounter(), counter + 1);
}

TEST_F(VaultRecordTest, LegacyFingerprintsMigrateOnce) {
    auto legacy = sshProfile("p2", "old.example");
    legacy.options.ssh.reset();
    legacy.options.sshKnownHostFingerprint = "SHA256:legacy";
    const auto counter = vault->changeCounter();

    auto migrated = vault->migrateLegacySSHKnownHostIfNeeded(legacy, at(1000));
    EXPECT_EQ(migrated.options.ssh->knownHostId, "ssh_known_host_p2");
    ASSERT_TRUE(vault->sshVault().knownHost(std::optional<std::string>("ssh_known_host_p2")));
    EXPECT_FALSE(vault->sshVault().knownHosts[0].publicKeyOpenSSH);
    EXPECT_EQ(vault->changeCounter(), counter + 1);

    EXPECT_EQ(vault->migrateLegacySSHKnownHostIfNeeded(migrated, at(2000)), migrated);
    auto empty = sshProfile("p3", "x");
    empty.options.ssh->knownHostFingerprint = "";
    EXPECT_EQ(vault->migrateLegacySSHKnownHostIfNeeded(empty, at(2000)), empty);
    EXPECT_EQ(vault->changeCounter(), counter + 1);
}

}  // namespace
}  // namespace zorv
