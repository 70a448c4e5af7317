// Merging snapshots from other devices, folding duplicate profiles, and the sealed sync form.

#include <functional>
#include <sstream>

#include "VaultTestSupport.hpp"
#include "ZorvShared/Connections/RecordVersion.hpp"

namespace zorv {
namespace {

using namespace vaulttest;
using Snapshot = CredentialVault::Snapshot;
using MergeReport = CredentialVault::MergeReport;
using Kind = ConnectionProfile::Kind;

ConnectionProfile rev(std::string id, std::int64_t version, std::int64_t updated, std::string host = "",
                      std::optional<std::string> user = std::nullopt) {
    ConnectionProfile p;
    p.id = id;
    p.name = "n-" + id;
    p.kind = Kind::rdp;
    p.host = host.empty() ? "host-" + id : host;
    p.port = 3389;
    p.username = std::move(user);
    p.version = version;
    p.updatedAt = at(updated);
    return p;
}

SSHKnownHost knownHost(std::string id, std::string host, std::int64_t port, std::int64_t version,
                       std::int64_t updated, std::string trust = "trusted") {
    return {id, host, port, {}, {}, "SHA256:" + id, trust, at(1), {}, version, at(updated)};
}

SSHIdentity identity(std::string id, std::int64_t version, std::int64_t updated) {
    return {id, "Identity " + id, "root", "cred_" + id, {}, {}, {}, version, at(updated)};
}

Snapshot snapshot(std::vector<ConnectionProfile> profiles,
                  std::map<std::string, ConnectionCredential> credentials = {}) {
    Snapshot s;
    s.profiles = std::move(profiles);
    s.credentials = std::move(credentials);
    return s;
}

std::vector<std::string> ids(const std::vector<ConnectionProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.id);
    return out;
}

class VaultMergeTest : public VaultFixture {
protected:
    SecretBytes key() const { return *keychain->itemData(randomKeyItem()); }
    std::string seal(const Snapshot& s) const { return *CredentialVault::sealSnapshot(s, key()); }
    std::shared_ptr<CredentialVault> openVaultIn(const std::filesystem::path& where) {
        auto env = environment();
        env.folder = where;
        return run(CredentialVault::open(io.get_executor(), env));
    }
    // Replaces the vault's whole state and saves it.
    void setState(CredentialVault& vault, Snapshot s) {
        CredentialVaultTestAccess::setSSH(vault, s.ssh);
        CredentialVaultTestAccess::replaceAndSave(vault, s.profiles, s.credentials, s.tombstones);
        run(vault.flush());
    }
};

TEST_F(VaultMergeTest, ProfilesFollowTombstonesAndTheNewerRevision) {
    struct Row {
        const char* name;
        std::vector<ConnectionProfile> local;
        std::map<std::string, wire::Date> localTombstones;
        std::vector<ConnectionProfile> remote;
        std::map<std::string, wire::Date> remoteTombstones;
        std::vector<std::string> expectedIds;
        MergeReport expected;
        bool saved = true;  // false: the merge comes before the local state's save has landed
    };
    MergeReport added;
    added.addedProfiles = 1;
    added.profilesMissingRemotely = 0;
    MergeReport removed;
    removed.removedProfiles = 1;
    removed.mergedTombstones = 1;
    MergeReport updated;
    updated.updatedProfiles = 1;
    MergeReport localWins;
    localWins.localWinsCount = 1;
    MergeReport blockedAdd;
    blockedAdd.tombstonesMissingRemotely = 1;
    MergeReport olderTombstone;
    olderTombstone.tombstonesMissingRemotely = 1;
    MergeReport nothing;
    // Changed here within a second, not saved yet: its fraction is still held.
    auto unsaved = rev("a", 3, 100);
    unsaved.updatedAt += std::chrono::milliseconds(400);
    const Row rows[] = {
        {"new remote profile", {}, {}, {rev("a", 1, 10)}, {}, {"a"}, added},
        {"tombstone at the same time blocks the add", {}, {{"a", at(10)}}, {rev("a", 1, 10)}, {}, {}, blockedAdd},
        {"remote tombstone at the same time removes", {rev("a", 1, 10)}, {}, {}, {{"a", at(10)}}, {}, removed},
        {"higher version, earlier time wins", {rev("a", 1, 50)}, {}, {rev("a", 2, 10)}, {}, {"a"}, updated},
        {"lower version, later time loses", {rev("a", 2, 10)}, {}, {rev("a", 1, 50)}, {}, {"a"}, localWins},
        {"equal revision: nothing moves", {rev("a", 1, 10)}, {}, {rev("a", 1, 10)}, {}, {"a"}, nothing},
        {"its copy in whole seconds loses to a change not yet saved",
         {unsaved},
         {},
         {rev("a", 3, 100)},
         {},
         {"a"},
         localWins,
         false},
        {"older remote tombstone is not taken",
         {},
         {{"x", at(20)}},
         {},
         {{"x", at(10)}},
         {},
         olderTombstone},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto vault = openVault();
        Snapshot local;
        local.profiles = r.local;
        local.tombstones = r.localTombstones;
        for (const auto& p : r.local) local.credentials.emplace(p.id, password("local"));
        if (r.saved) {
            setState(*vault, local);
        } else {
            CredentialVaultTestAccess::replaceAndSave(*vault, local.profiles, local.credentials,
                                                      local.tombstones);
        }
        const auto counter = vault->changeCounter();

        Snapshot remote;
        remote.profiles = r.remote;
        remote.tombstones = r.remoteTombstones;
        for (const auto& p : r.remote) remote.credentials.emplace(p.id, password("local"));
        auto report = vault->mergeRemoteSealed(seal(remote));
        ASSERT_TRUE(report) << report.error().description();
        EXPECT_EQ(*report, r.expected);
        EXPECT_EQ(ids(vault->profiles()), r.expectedIds);
        // A local revision that won is held as it was.
        for (const auto& p : r.local) {
            if (r.expected.localWinsCount > 0) {
                EXPECT_EQ(vault->profile(p.id)->updatedAt, p.updatedAt);
            }
        }
        // A profile taken out by a tombstone takes its credential with it.
        for (const auto& p : r.local)
            EXPECT_EQ(vault->credential(p.id).has_value(), vault->profile(p.id).has_value());
        EXPECT_EQ(vault->changeCounter(), counter + 1);  // saved also when nothing changed
        run(vault->flush());
        std::filesystem::remove_all(folder);
    }
}

// Every counter of a merge report, for failure messages.
std::string counters(const MergeReport& r) {
    std::ostringstream out;
    out << "added " << r.addedProfiles << ", updated " << r.updatedProfiles << ", removed "
        << r.removedProfiles << ", ssh " << r.updatedSSHRecords << ", tombstones " << r.mergedTombstones
        << ", localWins " << r.localWinsCount << ", missing profiles " << r.profilesMissingRemotely
        << ", missing tombstones " << r.tombstonesMissingRemotely << ", missing known hosts "
        << r.knownHostsMissingRemotely << ", newer local known hosts " << r.newerLocalKnownHosts
        << ", newer local ssh " << r.newerLocalSSHRecords << ", secrets missing " << r.secretsMissingRemotely;
    return out.str();
}

// The file and the sync form keep whole seconds. A change stamped inside a second, once saved, is
// held as saved: a vault opened on the file holds the same, and the vault's own sync form coming
// back (its upload, pulled again) is the same revision of everything, so the merge asks for no upload.
TEST_F(VaultMergeTest, ASaveLeavesInMemoryWhatItStoredSoTheVaultsOwnSnapshotAsksForNoUpload) {
    for (const auto& edit : clockStampedEdits()) {
        SCOPED_TRACE(edit.name);
        const auto where = root / edit.name;
        auto vault = openVaultIn(where);
        seedForEdits(*vault);
        run(vault->flush());
        clock->jumpWall(1s - clock->wall().time_since_epoch() % 1s + 437ms);
        edit.apply(*vault, clock->wall());
        run(vault->flush());

        auto reopened = openVaultIn(where);
        EXPECT_EQ(vault->profiles(), reopened->profiles());
        EXPECT_EQ(vault->sshVault(), reopened->sshVault());
        EXPECT_EQ(vault->tombstones(), reopened->tombstones());
        for (const bool includeCredentials : {false, true}) {
            SCOPED_TRACE(includeCredentials ? "credentials included" : "metadata only");
            auto own = vault->sealedSnapshotForSync(includeCredentials);
            ASSERT_TRUE(own);
            auto report = vault->mergeRemoteSealed(*own);
            ASSERT_TRUE(report) << report.error().description();
            const auto scope =
                includeCredentials ? SyncPayloadScope::credentialsIncluded : SyncPayloadScope::metadataOnly;
            EXPECT_FALSE(report->hasLocalChangesToUpload(scope)) << counters(*report);
            EXPECT_FALSE(report->hadChanges()) << counters(*report);
            run(vault->flush());
        }
    }
}

// Copies of one connection folded when the vault opens, inside a second: the fold is not saved until
// the next change, and its tombstone is already in whole seconds, as the sync form carries it.
TEST_F(VaultMergeTest, ACopyFoldedAtOpeningIsTombstonedAsTheSyncFormCarriesIt) {
    {
        auto vault = openVault();
        save(*vault, {rev("a", 2, 100, "same-host"), rev("b", 1, 90, "same-host")});
    }
    clock->jumpWall(437ms);
    auto vault = openVault();
    ASSERT_EQ(ids(vault->profiles()), std::vector<std::string>{"a"});
    ASSERT_EQ(vault->tombstones().count("b"), 1u);
    EXPECT_EQ(vault->tombstones().at("b"), storedTime(clock->wall()));
    auto report = vault->mergeRemoteSealed(*vault->sealedSnapshotForSync(false));
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->hasLocalChangesToUpload(SyncPayloadScope::metadataOnly)) << counters(*report);
}

// After a merge, an upload follows when the snapshot lacks something that this device's own upload
// would carry: a device that sends no credentials is never asked to upload because a snapshot holds
// more than it would send, and one that sends them uploads after a snapshot sealed without them.
TEST_F(VaultMergeTest, AnUploadFollowsWhatTheSnapshotLacksOfWhatThisDeviceSends) {
    struct Row {
        const char* name;
        std::function<void(Snapshot&)> there;  // the snapshot, made from this vault's state
        bool metadataDeviceUploads;
        bool credentialsDeviceUploads;
    };
    Snapshot local;
    local.profiles = {rev("a", 1, 100)};
    local.credentials = {{"a", password("a here")}};
    local.ssh.identities = {identity("i1", 2, 100)};
    local.ssh.knownHosts = {knownHost("h1", "build", 22, 2, 100)};
    const Row rows[] = {
        {"the same", [](Snapshot&) {}, false, false},
        {"the same without credentials", [](Snapshot& s) { s = s.sanitizedForSync(false); }, false, true},
        {"an older identity", [](Snapshot& s) { s.ssh.identities = {identity("i1", 1, 100)}; }, false, true},
        {"an older known host",
         [](Snapshot& s) { s.ssh.knownHosts = {knownHost("h1", "build", 22, 1, 100)}; }, true, true},
        {"an older profile, without credentials",
         [](Snapshot& s) {
             s = s.sanitizedForSync(false);
             s.profiles = {rev("a", 0, 100)};
         },
         true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto vault = openVault();
        setState(*vault, local);
        Snapshot there = local;
        r.there(there);
        auto report = vault->mergeRemoteSealed(seal(there));
        ASSERT_TRUE(report) << report.error().description();
        EXPECT_EQ(report->hasLocalChangesToUpload(SyncPayloadScope::metadataOnly), r.metadataDeviceUploads)
            << counters(*report);
        EXPECT_EQ(report->hasLocalChangesToUpload(SyncPayloadScope::credentialsIncluded),
                  r.credentialsDeviceUploads)
            << counters(*report);
        EXPECT_EQ(vault->sshVault(), local.ssh) << "nothing of this vault's is lost";
        EXPECT_EQ(CredentialVaultTestAccess::credentials(*vault), local.credentials);
        run(vault->flush());
        std::filesystem::remove_all(folder);
    }
}

TEST_F(VaultMergeTest, CredentialsArriveOnlyWithTheirScopeAndANewerProfile) {
    auto vault = openVault();
    Snapshot local;
    local.profiles = {rev("older", 1, 10), rev("newer", 5, 10), rev("bare", 9, 10), rev("absent", 1, 10)};
    local.credentials = {{"older", password("local-older")},
                         {"newer", password("local-newer")},
                         {"absent", password("local-absent")}};
    setState(*vault, local);

    Snapshot remote;
    remote.profiles = {rev("older", 2, 10), rev("newer", 1, 10), rev("bare", 1, 10)};
    remote.credentials = {{"older", password("remote-older")},
                          {"newer", password("remote-newer")},
                          {"bare", password("remote-bare")},
                          {"absent", password("remote-absent")},
                          {"ssh_cred_x", password("not a profile")}};
    remote.ssh.identities = {identity("i1", 1, 10)};

    // metadataOnly: no credential and no SSH record but known hosts, whatever the snapshot holds.
    remote.syncScope = SyncPayloadScope::metadataOnly;
    ASSERT_TRUE(vault->mergeRemoteSealed(seal(remote)));
    EXPECT_EQ(vault->credential("older")->password->view(), "local-older");
    EXPECT_FALSE(vault->credential("bare"));
    EXPECT_TRUE(vault->sshVault().identities.empty());

    setState(*vault, local);
    remote.syncScope = SyncPayloadScope::credentialsIncluded;
    ASSERT_TRUE(vault->mergeRemoteSealed(seal(remote)));
    EXPECT_EQ(vault->credential("older")->password->view(), "remote-older");   // remote profile newer
    EXPECT_EQ(vault->credential("newer")->password->view(), "local-newer");    // local profile newer
    EXPECT_EQ(vault->credential("bare")->password->view(), "remote-bare");     // none stored here
    EXPECT_EQ(vault->credential("absent")->password->view(), "local-absent");  // not in the snapshot
    EXPECT_FALSE(vault->credential("ssh_cred_x"));                             // names no profile
}

TEST_F(VaultMergeTest, SSHRecordsFollowTheNewerSetAndNeverDropNewerLocalWork) {
    auto vault = openVault();
    Snapshot local;
    local.ssh.identities = {identity("shared", 1, 100), identity("gone-there", 1, 100)};
    setState(*vault, local);

    // The snapshot is newer everywhere: it replaces the set, deletions included.
    Snapshot remote;
    auto changed = identity("shared", 2, 200);
    changed.displayName = "Renamed";
    remote.ssh.identities = {changed};
    remote.ssh.keys = {SSHKey{"k1", "Key", {}, {}, {}, {}, {}, {}, 1, at(150)}};
    auto report = vault->mergeRemoteSealed(seal(remote));
    ASSERT_TRUE(report);
    EXPECT_EQ(vault->sshVault(), remote.ssh);
    EXPECT_EQ(report->updatedSSHRecords, 3);  // one replaced, one deleted, one added
    EXPECT_EQ(report->newerLocalSSHRecords, 0);

    // Work done here after that snapshot was made survives the same snapshot arriving again.
    vault->updateSSHVault([](SSHVault& ssh) {
        ssh.identities.push_back(identity("made-here", 1, 300));
        ssh.identities[0].version = 3;  // "shared" edited here
        ssh.identities[0].updatedAt = at(300);
    });
    const SSHVault mine = vault->sshVault();
    report = vault->mergeRemoteSealed(seal(remote));
    ASSERT_TRUE(report);
    EXPECT_EQ(vault->sshVault(), mine);
    EXPECT_EQ(report->updatedSSHRecords, 0);
    EXPECT_EQ(report->newerLocalSSHRecords, 2);
    EXPECT_TRUE(report->hasLocalChangesToUpload(SyncPayloadScope::credentialsIncluded));
    EXPECT_FALSE(report->hasLocalChangesToUpload(SyncPayloadScope::metadataOnly))
        << "a device that sends no identities has none to send";

    // Equal sets: nothing counted.
    Snapshot same;
    same.ssh = mine;
    report = vault->mergeRemoteSealed(seal(same));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->updatedSSHRecords, 0);
    EXPECT_FALSE(report->hadChanges());
}

// A key or identity and the credential that holds its private key, under the scope that carries
// both: they arrive together, the newer revision of the record brings its private key, and the
// private key leaves with a record the snapshot's newer set deleted. A credential that no record
// names is none of this.
TEST_F(VaultMergeTest, PrivateKeysOfKeysAndIdentitiesGoWhereTheirRecordsGo) {
    using Passwords = std::map<std::string, std::optional<std::string>>;
    struct Row {
        const char* name;
        std::function<void(Snapshot&)> there;  // the snapshot, made from this vault's state
        std::vector<std::string> keys;
        Passwords after;
    };
    const SSHKey k1{"k1", "Key one", {}, {}, {}, {}, {}, "ssh_cred_k1", 1, at(100)};
    const SSHKey k2{"k2", "Key two", {}, {}, {}, {}, {}, "ssh_cred_k2", 1, at(150)};
    Snapshot local;
    local.ssh.keys = {k1};
    local.ssh.identities = {SSHIdentity{"i1", "Identity", "root", "ssh_cred_i1", {}, {}, {}, 1, at(100)}};
    local.credentials = {{"ssh_cred_k1", password("k1 here")},
                         {"ssh_cred_i1", password("i1 here")},
                         {"ssh_cred_x", password("named by nothing")}};
    const Row rows[] = {
        {"key deleted there with its private key",
         [](Snapshot& s) {
             s.ssh.keys.clear();
             s.credentials.erase("ssh_cred_k1");
         },
         {},
         {{"ssh_cred_k1", std::nullopt}, {"ssh_cred_i1", "i1 here"}}},
        {"identity deleted there with its private key",
         [](Snapshot& s) {
             s.ssh.identities.clear();
             s.credentials.erase("ssh_cred_i1");
         },
         {"k1"},
         {{"ssh_cred_k1", "k1 here"}, {"ssh_cred_i1", std::nullopt}}},
        {"key newer here, deleted there with its private key",
         [](Snapshot& s) {
             s.ssh.keys.clear();
             s.ssh.identities[0].updatedAt = at(50);  // everything there is older than k1
             s.credentials.erase("ssh_cred_k1");
         },
         {"k1"},
         {{"ssh_cred_k1", "k1 here"}}},
        {"key added there with its private key",
         [&](Snapshot& s) {
             s.ssh.keys.push_back(k2);
             s.credentials["ssh_cred_k2"] = password("k2 there");
         },
         {"k1", "k2"},
         {{"ssh_cred_k1", "k1 here"}, {"ssh_cred_k2", "k2 there"}}},
        {"key newer there with a new private key",
         [](Snapshot& s) {
             s.ssh.keys[0].version = 2;
             s.credentials["ssh_cred_k1"] = password("k1 there");
         },
         {"k1"},
         {{"ssh_cred_k1", "k1 there"}}},
        {"key older there with another private key",
         [](Snapshot& s) {
             s.ssh.keys[0].updatedAt = at(50);
             s.credentials["ssh_cred_k1"] = password("k1 there");
         },
         {"k1"},
         {{"ssh_cred_k1", "k1 here"}}},
    };
    auto vault = openVault();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setState(*vault, local);
        Snapshot remote = local;
        row.there(remote);
        ASSERT_TRUE(vault->mergeRemoteSealed(seal(remote)));

        std::vector<std::string> keys;
        for (const auto& k : vault->sshVault().keys) {
            keys.push_back(k.id);
            EXPECT_TRUE(vault->credential(*k.credentialId)) << k.id << " without its private key";
        }
        EXPECT_EQ(keys, row.keys);
        for (const auto& i : vault->sshVault().identities)
            EXPECT_TRUE(vault->credential(*i.credentialId)) << i.id << " without its private key";
        Passwords after = row.after;
        after.emplace("ssh_cred_x", "named by nothing");
        for (const auto& [id, expected] : after) {
            const auto stored = vault->credential(id);
            EXPECT_EQ(
                stored ? std::optional<std::string>(std::string(stored->password->view())) : std::nullopt,
                expected)
                << id;
        }
    }
}

TEST_F(VaultMergeTest, MetadataOnlyMergesKnownHostsByRevisionAndSortsOnlyOnChange) {
    auto vault = openVault();
    Snapshot local;
    local.ssh.knownHosts = {knownHost("z", "zeta", 22, 1, 10), knownHost("a", "Alpha", 2222, 2, 10),
                            knownHost("b", "alpha", 22, 1, 10)};
    setState(*vault, local);

    Snapshot remote;
    remote.syncScope = SyncPayloadScope::metadataOnly;
    remote.ssh.knownHosts = {knownHost("a", "Alpha", 2222, 1, 99)};  // older: local wins
    auto report = vault->mergeRemoteSealed(seal(remote));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->updatedSSHRecords, 0);
    EXPECT_EQ(report->localWinsCount, 1);
    EXPECT_EQ(report->knownHostsMissingRemotely, 2);
    EXPECT_EQ(vault->sshVault().knownHosts, local.ssh.knownHosts);  // order untouched

    remote.ssh.knownHosts = {knownHost("z", "zeta", 22, 2, 10, "revoked")};  // newer, revoked
    report = vault->mergeRemoteSealed(seal(remote));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->updatedSSHRecords, 1);
    std::vector<std::string> order;
    for (const auto& h : vault->sshVault().knownHosts) order.push_back(h.id);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "z"}));  // host, then port
    EXPECT_EQ(vault->sshVault().knownHost(std::optional<std::string>("z"))->trustState, "revoked");
}

TEST_F(VaultMergeTest, BadSnapshotsChangeNothing) {
    auto vault = openVault();
    setState(*vault, snapshot({rev("a", 1, 10)}, {{"a", password("pw")}}));
    const std::string fileBefore = readBytes(file("vault.enc"));
    const auto counter = vault->changeCounter();

    Snapshot twice;
    twice.profiles = {rev("b", 1, 10), rev("b", 2, 10)};
    Snapshot twiceHosts;
    twiceHosts.ssh.knownHosts = {knownHost("h", "x", 22, 1, 1), knownHost("h", "y", 22, 1, 1)};
    const SecretBytes otherKey(std::string(32, 'o'));
    const std::string good = seal(snapshot({rev("c", 1, 10)}));
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"27 bytes", good.substr(0, 27)},
        {"another key", *CredentialVault::sealSnapshot(snapshot({rev("c", 1, 10)}), otherKey)},
        {"not a snapshot", *sealAESGCM(key(), R"({"profiles":7})")},
        {"not JSON", *sealAESGCM(key(), "hello")},
        {"a profile id twice", seal(twice)},
        {"a known-host id twice", seal(twiceHosts)},
        {"over the size limit", std::string(64u << 20 | 1u, 'x')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto result = vault->mergeRemoteSealed(r.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, VaultError::Kind::decryptFailed);
        EXPECT_EQ(ids(vault->profiles()), std::vector<std::string>{"a"});
        EXPECT_EQ(vault->changeCounter(), counter);
        EXPECT_TRUE(vault->isUnlocked());
    }
    run(vault->flush());
    EXPECT_EQ(readBytes(file("vault.enc")), fileBefore);
}

TEST_F(VaultMergeTest, SyncFormCarriesWhatItsScopeAllows) {
    auto vault = openVault();
    using Unavailable = CredentialVault::SyncFormUnavailable;
    // Only SSH identities and keys: nothing either way.
    Snapshot s;
    s.ssh.identities = {identity("i", 1, 1)};
    s.ssh.keys = {SSHKey{"k", "Key", {}, {}, {}, {}, {}, {}, 1, at(1)}};
    setState(*vault, s);
    EXPECT_EQ(vault->sealedSnapshotForSync(true).error(), Unavailable::nothingToSync);
    EXPECT_EQ(vault->sealedSnapshotForSync(false).error(), Unavailable::nothingToSync);
    EXPECT_FALSE(vault->hasSyncableLocalMetadata());

    // With a credential: only the form with credentials has something.
    s.credentials = {{"lw", password("vnc")}};
    setState(*vault, s);
    EXPECT_EQ(vault->sealedSnapshotForSync(false).error(), Unavailable::nothingToSync);
    const auto counter = vault->changeCounter();
    auto first = vault->sealedSnapshotForSync(true);
    auto second = vault->sealedSnapshotForSync(true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);  // a fresh nonce each time
    auto opened = CredentialVault::openSealedSnapshot(*first, key());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->ssh, s.ssh);
    EXPECT_EQ(opened->credentials.size(), 1u);
    EXPECT_EQ(opened->syncScope, SyncPayloadScope::credentialsIncluded);
    EXPECT_EQ(CredentialVault::openSealedSnapshot(*second, key())->ssh, opened->ssh);
    EXPECT_EQ(vault->changeCounter(), counter);

    // A known host alone is metadata worth syncing.
    s.ssh.knownHosts = {knownHost("h", "x", 22, 1, 1)};
    setState(*vault, s);
    EXPECT_TRUE(vault->hasSyncableLocalMetadata());
    auto metadata = vault->sealedSnapshotForSync(false);
    ASSERT_TRUE(metadata);
    auto form = CredentialVault::openSealedSnapshot(*metadata, key());
    EXPECT_EQ(form->syncScope, SyncPayloadScope::metadataOnly);
    EXPECT_TRUE(form->credentials.empty());
    EXPECT_TRUE(form->ssh.identities.empty() && form->ssh.keys.empty());
    EXPECT_EQ(form->ssh.knownHosts, s.ssh.knownHosts);
}

TEST_F(VaultMergeTest, LoadFoldsCopiesOfAConnectionButKeepsEachUser) {
    auto vault = openVault();
    Snapshot s;
    // Two users of one server are two connections; the same user twice is one.
    s.profiles = {rev("alice", 1, 10, "srv", "alice"), rev("bob", 1, 10, "srv", "bob"),
                  rev("bob-copy", 2, 10, "SRV ", "Bob"), rev("dup", 1, 10), rev("dup", 5, 99)};
    s.credentials = {{"bob", password("bob's")}};
    s.ssh.identities = {identity("i", 1, 1)};
    s.ssh.identities[0].id = "ssh_identity_bob";
    setState(*vault, s);
    clock->jumpWall(std::chrono::hours(5));

    auto reopened = openVault();
    // "dup" is read once (the first), "bob" folds into its newer copy, taking its password.
    EXPECT_EQ(ids(reopened->profiles()), (std::vector<std::string>{"alice", "bob-copy", "dup"}));
    EXPECT_EQ(reopened->profile("dup")->version, 1);
    EXPECT_EQ(reopened->credential("bob-copy")->password->view(), "bob's");
    EXPECT_FALSE(reopened->credential("bob"));
    EXPECT_EQ(reopened->tombstones().at("bob"), clock->wall());
    EXPECT_TRUE(reopened->sshVault().identities.empty());

    // A merge folds too, and counts the folded profile as removed.
    Snapshot remote;
    remote.profiles = {rev("alice-again", 1, 10, "srv", "ALICE")};
    auto report = reopened->mergeRemoteSealed(seal(remote));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->addedProfiles, 1);
    EXPECT_EQ(report->removedProfiles, 1);
    EXPECT_EQ(reopened->profiles().size(), 3u);
}

TEST_F(VaultMergeTest, TwoVaultsExchangingSyncFormsConverge) {
    for (bool includeCredentials : {true, false}) {
        SCOPED_TRACE(includeCredentials ? "credentialsIncluded" : "metadataOnly");
        auto one = openVaultIn(root / "one");
        auto two = openVaultIn(root / "two");  // same keychain: the same key
        one->upsert(rev("office", 1, 10), password("office pw"));
        one->updateSSHVault([](SSHVault& ssh) { ssh.identities.push_back(identity("i1", 1, 10)); });
        one->rememberSSHKnownHost(ConnectionProfile("s1", "S", Kind::ssh, "git.example", 22, {}, {}, 1, at(5), {}),
                                  "SHA256:one", std::nullopt, at(20));
        two->upsert(rev("lab", 1, 10), password("lab pw"));
        two->upsert(rev("shared", 1, 10));
        one->upsert(rev("shared", 1, 10));  // both have it; one edits it later
        one->upsert(rev("shared", 1, 10));
        two->remove("lab-old");

        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(two->mergeRemoteSealed(*one->sealedSnapshotForSync(includeCredentials)));
            ASSERT_TRUE(one->mergeRemoteSealed(*two->sealedSnapshotForSync(includeCredentials)));
        }
        EXPECT_EQ(one->profiles(), two->profiles());
        EXPECT_EQ(one->tombstones(), two->tombstones());
        EXPECT_EQ(one->sshVault().knownHosts, two->sshVault().knownHosts);
        EXPECT_EQ(two->profile("shared")->version, 2);
        if (includeCredentials) {
            EXPECT_EQ(one->sshVault(), two->sshVault());
            EXPECT_EQ(two->credential("office")->password->view(), "office pw");
            EXPECT_EQ(one->credential("lab")->password->view(), "lab pw");
        } else {
            EXPECT_TRUE(two->sshVault().identities.empty());
            EXPECT_FALSE(two->credential("office"));
        }
        // In step: a further exchange changes nothing and asks for no upload.
        auto settled = two->mergeRemoteSealed(*one->sealedSnapshotForSync(includeCredentials));
        ASSERT_TRUE(settled);
        EXPECT_FALSE(settled->hadChanges());
        run(one->flush());
        run(two->flush());
        std::filesystem::remove_all(root / "one");
        std::filesystem::remove_all(root / "two");
    }
}

TEST_F(VaultMergeTest, AnUncheckedPassphraseThatOpensNoSnapshotLocksAgain) {
    // This device learnt the salt from sync and has no vault file: any passphrase unlocks.
    const std::string salt(16, '\x2a');
    auto vault = openVault();
    ASSERT_TRUE(run(vault->installRemoteSalt(salt)));
    const SecretBytes right = *CredentialVault::deriveKey("right", salt, iterations);
    Snapshot theirs;
    theirs.profiles = {rev("a", 1, 10)};
    const std::string sealed = *CredentialVault::sealSnapshot(theirs, right);

    using Unavailable = CredentialVault::SyncFormUnavailable;
    EXPECT_EQ(vault->sealedSnapshotForSync(true).error(), Unavailable::keyUnavailable);
    EXPECT_EQ(vault->mergeRemoteSealed(sealed).error().kind, VaultError::Kind::keyUnavailable);

    ASSERT_TRUE(run(vault->unlock(SecretBytes("wrong"))));
    auto failed = vault->mergeRemoteSealed(sealed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, VaultError::Kind::decryptFailed);
    EXPECT_FALSE(vault->isUnlocked());
    drive([&] { return !keychain->itemData(passphraseKeyItem()); });

    ASSERT_TRUE(run(vault->unlock(SecretBytes("right"))));
    ASSERT_TRUE(vault->mergeRemoteSealed(sealed));
    EXPECT_EQ(ids(vault->profiles()), std::vector<std::string>{"a"});

    // A key that has sealed the vault's own state is not given up on a snapshot from elsewhere.
    const SecretBytes stranger = *CredentialVault::deriveKey("someone else", salt, iterations);
    EXPECT_FALSE(vault->mergeRemoteSealed(*CredentialVault::sealSnapshot(theirs, stranger)));
    EXPECT_TRUE(vault->isUnlocked());
    run(vault->flush());
}

TEST_F(VaultMergeTest, AnUncheckedPassphraseCachedAtStartLocksAgainToo) {
    const std::string salt(16, '\x2a');
    {
        auto first = openVault();
        ASSERT_TRUE(run(first->installRemoteSalt(salt)));
        ASSERT_TRUE(run(first->unlock(SecretBytes("wrong"))));
        run(first->flush());
    }
    ASSERT_FALSE(std::filesystem::exists(file("vault.enc")));
    Snapshot theirs;
    theirs.profiles = {rev("a", 1, 10)};
    const std::string sealed =
        *CredentialVault::sealSnapshot(theirs, *CredentialVault::deriveKey("right", salt, iterations));

    // The next start takes the cached key, which nothing has checked yet.
    auto vault = openVault();
    ASSERT_TRUE(vault->isUnlocked());
    auto failed = vault->mergeRemoteSealed(sealed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, VaultError::Kind::decryptFailed);
    EXPECT_FALSE(vault->isUnlocked());
    drive([&] { return !keychain->itemData(passphraseKeyItem()); });
}

// A password keeps when it was set and what its device knew then (its connection's revision). Where
// both sides say, the one set knowing the newer revision stays, whatever the clocks, and the time
// decides only between passwords set at the same revision; a password that says stays over one that
// does not (a writer that keeps no such times, or a time made for another secret), whatever revision
// either rides on; where neither says, the connection's newer revision decides. This vault's time
// comes back from its file. A device sending credentials uploads when its password stays.
TEST_F(VaultMergeTest, APasswordSetKnowingMoreStaysWhateverRevisionItRidesOn) {
    struct Row {
        const char* name;
        bool mineSaid;                            // set here at version 2, or written without a time
        std::int64_t remoteVersion;               // this vault's connection is at version 2
        std::optional<std::int64_t> remoteSetAt;  // seconds after this vault's set; none: not said
        bool timeOfAnotherSecret;
        const char* expected;
        bool uploads;  // a device sending credentials answers: its password stays, or its newer profile
    };
    const Row rows[] = {
        {"newer revision, set earlier by the clock", true, 5, -60, false, "theirs", false},
        {"same revision, set earlier", true, 2, -60, false, "mine", true},
        {"same revision, set later", true, 2, 60, false, "theirs", true},  // this vault's time won
        {"newer revision, set later", true, 5, 60, false, "theirs", false},
        {"older revision, set later by the clock", true, 1, 3600, false, "mine", true},
        {"newer revision, not said", true, 5, std::nullopt, false, "mine", true},
        {"older revision, not said", true, 1, std::nullopt, false, "mine", true},
        {"newer revision, set earlier but for another secret", true, 5, -60, true, "mine", true},
        {"not said here, newer revision not said", false, 5, std::nullopt, false, "theirs", false},
        {"not said here, older revision not said", false, 1, std::nullopt, false, "mine", true},
        {"not said here, older revision said", false, 1, -60, false, "theirs", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            auto first = openVault();
            if (r.mineSaid) {
                first->upsert(rev("p1", 1, 100));
                first->upsert(*first->profile("p1"), password("mine"));
            } else {
                setState(*first, snapshot({rev("p1", 2, 100)}, {{"p1", password("mine")}}));
            }
            run(first->flush());
        }
        auto vault = openVault();
        ASSERT_EQ(vault->profile("p1")->version, 2);
        const wire::Date setHere = storedTime(clock->wall());

        Snapshot there;
        there.profiles = {rev("p1", r.remoteVersion, 100)};
        there.credentials = {{"p1", password("theirs")}};
        if (r.remoteSetAt) {
            const auto secret = password(r.timeOfAnotherSecret ? "another" : "theirs");
            there.credentialStamps = std::map<std::string, CredentialStamp>{
                {"p1", CredentialStamp::of(secret, setHere + std::chrono::seconds(*r.remoteSetAt), r.remoteVersion)}};
        }
        auto report = vault->mergeRemoteSealed(seal(there));
        ASSERT_TRUE(report) << report.error().description();
        EXPECT_EQ(vault->credential("p1")->password->view(), std::string_view(r.expected));
        EXPECT_EQ(report->hasLocalChangesToUpload(SyncPayloadScope::credentialsIncluded), r.uploads)
            << counters(*report);

        // The sync form carries the time of what it carries; without credentials, no time either.
        auto form = CredentialVault::openSealedSnapshot(*vault->sealedSnapshotForSync(true), key());
        ASSERT_TRUE(form);
        const bool keptMine = std::string_view(r.expected) == "mine";
        if (keptMine ? r.mineSaid : (r.remoteSetAt && !r.timeOfAnotherSecret)) {
            ASSERT_TRUE(form->credentialStamps);
            EXPECT_EQ(form->credentialStamps->at("p1").setAt,
                      keptMine ? setHere : setHere + std::chrono::seconds(*r.remoteSetAt));
            EXPECT_TRUE(form->credentialStamps->at("p1").isFor(password(r.expected)));
        } else {
            EXPECT_FALSE(form->credentialStamps) << "a secret without a time has none";
        }
        auto metadata = CredentialVault::openSealedSnapshot(*vault->sealedSnapshotForSync(false), key());
        ASSERT_TRUE(metadata);
        EXPECT_FALSE(metadata->credentialStamps);
        run(vault->flush());
        vault.reset();
        std::filesystem::remove_all(folder);
    }
}

// Two vaults that hold different secrets under one id on the same revision of what they belong to
// (a connection's password, an SSH key's private key), neither saying when it was set (vaults of a
// build that kept no such times): each merging the other's sync form ends with the same one, and
// only the vault that keeps its own has something to send, so devices never stay apart. A secret
// set here stays over one that does not say, and is sent.
TEST_F(VaultMergeTest, DifferentSecretsOnOneRevisionEndAlikeBothWays) {
    const SSHKey k1{"k1", "Key one", {}, {}, {}, {}, {}, "ssh_cred_k1", 1, at(100)};
    struct Row {
        const char* name;
        std::string id;
        std::function<Snapshot(const std::string& secret)> state;
    };
    const Row rows[] = {
        {"password", "p1",
         [](const std::string& secret) { return snapshot({rev("p1", 3, 100)}, {{"p1", password(secret)}}); }},
        {"private key", "ssh_cred_k1",
         [&](const std::string& secret) {
             Snapshot s = snapshot({rev("p1", 3, 100)});
             s.ssh.keys = {k1};
             s.credentials = {{"ssh_cred_k1", password(secret)}};
             return s;
         }},
    };
    for (const Row& row : rows) {
        for (bool leftSetHere : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (leftSetHere ? ", set on a" : ", set nowhere"));
            const auto where = root / (std::string(row.name) + (leftSetHere ? " set" : " unset"));
            auto a = openVaultIn(where / "a");
            auto b = openVaultIn(where / "b");
            setState(*a, row.state("left"));
            setState(*b, row.state("right"));
            if (leftSetHere) {
                // The same secret set again here: now it says when.
                CredentialVaultTestAccess::replaceAndSave(*a, a->profiles(), {});
                if (row.id == "p1") {
                    a->updateCredential("p1", password("left"), std::nullopt, std::nullopt);
                } else {
                    a->upsertSSHKeyCredential(row.id, password("left"));
                }
                run(a->flush());
            }
            const std::string formOfA = *a->sealedSnapshotForSync(true);
            const std::string formOfB = *b->sealedSnapshotForSync(true);
            auto intoA = a->mergeRemoteSealed(formOfB);
            auto intoB = b->mergeRemoteSealed(formOfA);
            ASSERT_TRUE(intoA && intoB);
            const std::string kept(a->credential(row.id)->password->view());
            EXPECT_EQ(b->credential(row.id)->password->view(), kept);
            if (leftSetHere) {
                EXPECT_EQ(kept, "left");
            }
            EXPECT_EQ(intoA->hasLocalChangesToUpload(SyncPayloadScope::credentialsIncluded), kept == "left")
                << counters(*intoA);
            EXPECT_EQ(intoB->hasLocalChangesToUpload(SyncPayloadScope::credentialsIncluded), kept == "right")
                << counters(*intoB);
            run(a->flush());
            run(b->flush());
        }
    }
}

// The vault file and the sync form of the build before set times (vaulttest::vaultWithoutSetTimes)
// still read: opened from the file, merged as a snapshot, and their secrets merge by revision.
// What this build writes keeps those five keys as they were and adds "credentialStamps" only beside
// a stamped secret, a key that such a reader skips.
TEST_F(VaultMergeTest, TheFormsOfTheBuildBeforeSetTimesRead) {
    {
        auto first = openVault();  // makes the key
        run(first->flush());
    }
    writeBytes(file("vault.enc"), *sealAESGCM(key(), vaulttest::vaultWithoutSetTimes));
    auto vault = openVault();
    ASSERT_EQ(vault->profiles().size(), 1u);
    EXPECT_EQ(vault->profile("p1")->name, "Office");
    EXPECT_EQ(vault->profile("p1")->version, 1);
    EXPECT_EQ(vault->credential("p1")->password->view(), "PW0");
    auto form = CredentialVault::openSealedSnapshot(*vault->sealedSnapshotForSync(true), key());
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->credentialStamps);

    // The same form as another device's snapshot, on a newer revision: taken as before.
    std::string text(vaulttest::vaultWithoutSetTimes);
    const auto at = text.find("\"version\":1");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "\"version\":4");
    const auto pw = text.find("PW0");
    text.replace(pw, 3, "PW4");
    auto report = vault->mergeRemoteSealed(*sealAESGCM(key(), text));
    ASSERT_TRUE(report) << report.error().description();
    EXPECT_EQ(vault->profile("p1")->version, 4);
    EXPECT_EQ(vault->credential("p1")->password->view(), "PW4");

    // Set here: the file and the form carry the five keys and the stamp beside them.
    vault->upsert(*vault->profile("p1"), password("PW5"));
    run(vault->flush());
    auto plain = openAESGCM(key(), readBytes(file("vault.enc")));
    ASSERT_TRUE(plain);
    const std::string written(plain->view());
    for (const char* part : {"\"profiles\":[{", "\"ssh\":{", "\"credentials\":{\"p1\":{\"password\":\"PW5\"}}",
                             "\"tombstones\":{}", "\"syncScope\":\"credentialsIncluded\"", "\"credentialStamps\":{\"p1\":{"})
        EXPECT_NE(written.find(part), std::string::npos) << part;
    run(vault->flush());
}

// A vault without times for its secrets writes none: its file and sync form read as before.
TEST_F(VaultMergeTest, AVaultWithoutSetTimesWritesNone) {
    auto vault = openVault();
    setState(*vault, snapshot({rev("p1", 1, 100)}, {{"p1", password("old")}}));
    auto json = CredentialVault::encodeSnapshot(
        *CredentialVault::openSealedSnapshot(*vault->sealedSnapshotForSync(true), key()));
    ASSERT_TRUE(json);
    EXPECT_EQ(std::string(json->view()).find("credentialStamps"), std::string::npos);
    // The same secret saved again with its connection keeps having no time: it was not set again.
    // A new one has one.
    vault->upsert(*vault->profile("p1"), password("old"));
    auto same = CredentialVault::openSealedSnapshot(*vault->sealedSnapshotForSync(true), key());
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->credentialStamps);
    vault->upsert(*vault->profile("p1"), password("new"));
    auto form = CredentialVault::openSealedSnapshot(*vault->sealedSnapshotForSync(true), key());
    ASSERT_TRUE(form && form->credentialStamps);
    EXPECT_EQ(form->credentialStamps->at("p1").version, 3);
    // Changed again without a new revision of the connection: set knowing the one it replaced.
    vault->updateCredential("p1", password("newer"), std::nullopt, std::nullopt);
    ASSERT_EQ(vault->profile("p1")->version, 3);
    form = CredentialVault::openSealedSnapshot(*vault->sealedSnapshotForSync(true), key());
    ASSERT_TRUE(form && form->credentialStamps);
    EXPECT_EQ(form->credentialStamps->at("p1").version, 4);
    run(vault->flush());
}

}  // namespace
}  // namespace zorv
