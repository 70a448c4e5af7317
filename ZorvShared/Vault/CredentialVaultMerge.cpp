// The vault's side of multi-device sync: its sealed sync form, the merge of a snapshot that another
// device sealed, and the folding of duplicate profiles after every merge and load.

#include <algorithm>
#include <functional>
#include <numeric>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ZorvShared/Connections/ConnectionProfileDedupe.hpp"
#include "ZorvShared/Connections/RecordVersion.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"
#include "ZorvShared/Vault/VaultFileQueue.hpp"

namespace zorv {

namespace {

// The newest change a set of SSH records carries; min() for an empty set.
wire::Date newestSSHChange(const SSHVault& ssh) {
    wire::Date newest = wire::Date::min();
    SSHVault::forEachList(
        [&](const auto& list) {
            for (const auto& record : list) newest = std::max(newest, record.updatedAt);
        },
        ssh);
    return newest;
}

struct SSHListTally {
    std::int64_t changed = 0;    // records added, replaced or removed here
    std::int64_t localKept = 0;  // local records newer than the snapshot's, kept
};

// The snapshot's list, except where this vault holds newer work: a record of the same id with a
// newer revision, or a record the snapshot lacks that changed after everything in the snapshot.
// When the snapshot is at least as new as every local record this is the snapshot's list as it is,
// so deletions travel; a newer local identity or key is never deleted by an older snapshot.
template <class T>
std::vector<T> mergedSSHList(const std::vector<T>& local, const std::vector<T>& remote, wire::Date remoteNewest,
                             SSHListTally& tally) {
    std::unordered_map<std::string_view, const T*> localById;
    localById.reserve(local.size());
    for (const T& record : local) localById.try_emplace(record.id, &record);
    std::unordered_set<std::string_view> remoteIds;
    remoteIds.reserve(remote.size());

    std::vector<T> merged;
    merged.reserve(remote.size());
    for (const T& record : remote) {
        remoteIds.insert(record.id);
        auto it = localById.find(record.id);
        if (it != localById.end() && isNewerRecord(*it->second, record)) {
            merged.push_back(*it->second);
            ++tally.localKept;
            continue;
        }
        if (it == localById.end() || !(*it->second == record)) ++tally.changed;
        merged.push_back(record);
    }
    for (const T& record : local) {
        if (remoteIds.contains(record.id)) continue;
        if (record.updatedAt > remoteNewest) {
            merged.push_back(record);
            ++tally.localKept;
        } else {
            ++tally.changed;  // deleted on the other device
        }
    }
    return merged;
}

// The first id that the list holds twice, or none.
template <class T>
std::optional<std::string> repeatedId(const std::vector<T>& list) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(list.size());
    for (const T& record : list)
        if (!seen.insert(record.id).second) return record.id;
    return std::nullopt;
}

// Known hosts by host (the order of profile names) and then port; stable.
void sortKnownHosts(std::vector<SSHKnownHost>& hosts) {
    std::vector<std::string_view> names;
    names.reserve(hosts.size());
    for (const auto& h : hosts) names.push_back(h.host);
    const std::vector<std::string> keys = ConnectionProfileDedupe::sortKeys(names);
    std::vector<std::size_t> order(hosts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        return hosts[a].port < hosts[b].port;
    });
    std::vector<SSHKnownHost> sorted;
    sorted.reserve(hosts.size());
    for (std::size_t i : order) sorted.push_back(std::move(hosts[i]));
    hosts = std::move(sorted);
}

// One side's secret, for the rule between two different ones stored under one id.
struct SecretSide {
    const CredentialStamp* stamp;  // one made for this very secret, or none
    std::string_view digest;       // CredentialStamp::digestOf the secret
};

// How the revisions of the records the two secrets ride on compare.
enum class RevisionOrder { unknown, theirsNewer, mineNewer, same };

template <class T>
RevisionOrder revisionOrder(const T* theirs, const T* mine) {
    if (!theirs || !mine) return RevisionOrder::unknown;
    if (isNewerRecord(*theirs, *mine)) return RevisionOrder::theirsNewer;
    if (isNewerRecord(*mine, *theirs)) return RevisionOrder::mineNewer;
    return RevisionOrder::same;
}

// Whether `theirs` replaces `mine`. Every device answers alike, so devices that differ end with the
// same one. Two stamps: the one set knowing more, then later, then by digest
// (CredentialStamp::isSetAfter). A stamped secret stays over one without: a device that sends no
// credentials moves a connection's revision on without its password, so a revision says nothing of
// when a secret was set once a stamp can. Without stamps on either side the newer revision decides
// and, on the same one, the digest.
bool replacesSecret(const SecretSide& theirs, const SecretSide& mine, RevisionOrder order) {
    if (theirs.stamp && mine.stamp) return theirs.stamp->isSetAfter(*mine.stamp);
    if (theirs.stamp || mine.stamp) return theirs.stamp != nullptr;
    switch (order) {
        case RevisionOrder::unknown: return false;
        case RevisionOrder::theirsNewer: return true;
        case RevisionOrder::mineNewer: return false;
        case RevisionOrder::same: break;
    }
    return theirs.digest > mine.digest;
}

// The snapshot's stamp for the secret it carries under the id, when made for that secret.
const CredentialStamp* carriedStamp(const CredentialVault::Snapshot& remote, const std::string& id,
                                    std::string_view digest) {
    if (!remote.credentialStamps) return nullptr;
    auto stamp = remote.credentialStamps->find(id);
    if (stamp == remote.credentialStamps->end() || stamp->second.digest != digest) return nullptr;
    return &stamp->second;
}

}  // namespace

// ---- the sync form

CredentialVault::Snapshot CredentialVault::Snapshot::sanitizedForSync(bool includeCredentials) const& {
    return Snapshot(*this).sanitizedForSync(includeCredentials);
}

CredentialVault::Snapshot CredentialVault::Snapshot::sanitizedForSync(bool includeCredentials) && {
    syncScope = includeCredentials ? SyncPayloadScope::credentialsIncluded : SyncPayloadScope::metadataOnly;
    if (!includeCredentials) {
        credentials.clear();
        credentialStamps.reset();
        SSHVault metadata;
        metadata.schemaVersion = ssh.schemaVersion;
        metadata.knownHosts = std::move(ssh.knownHosts);
        ssh = std::move(metadata);
    }
    return std::move(*this);
}

bool CredentialVault::Snapshot::hasSyncableContent() const {
    return !profiles.empty() || !tombstones.empty() || !ssh.knownHosts.empty() || !credentials.empty();
}

bool CredentialVault::hasSyncableLocalMetadata() const {
    return !profiles_.empty() || !tombstones_.empty() || !sshVault_.knownHosts.empty();
}

Result<std::string, CredentialVault::SyncFormUnavailable> CredentialVault::sealedSnapshotForSync(
    bool includeCredentials) const {
    const SecretBytes* key = keyInForce();
    if (key == nullptr) return fail(SyncFormUnavailable::keyUnavailable);
    const Snapshot form = currentSnapshot().sanitizedForSync(includeCredentials);
    if (!form.hasSyncableContent()) return fail(SyncFormUnavailable::nothingToSync);
    auto sealed = sealSnapshot(form, *key);
    if (!sealed) {
        log_.error("sync form not sealed: {}", pub(sealed.error().description()));
        return fail(SyncFormUnavailable::sealFailed);
    }
    // Another device would refuse it, as this one refuses larger snapshots.
    if (sealed->size() > env_.maxFileBytes) return fail(SyncFormUnavailable::sealFailed);
    return std::move(*sealed);
}

Task<std::optional<std::string>> CredentialVault::sealedSnapshot() {
    co_await flush();
    auto bytes = co_await readFile(env_.folder / "vault.enc", env_.maxFileBytes);
    if (!bytes) co_return std::nullopt;
    co_return std::move(*bytes);
}

// ---- merge

Result<CredentialVault::MergeReport, VaultError> CredentialVault::mergeRemoteSealed(std::string_view sealed) {
    const SecretBytes* key = keyInForce();
    if (key == nullptr) return fail(VaultError{VaultError::Kind::keyUnavailable, {}});
    if (sealed.size() > env_.maxFileBytes) {
        return fail(VaultError{VaultError::Kind::decryptFailed,
                               "the snapshot is larger than " + std::to_string(env_.maxFileBytes) + " bytes"});
    }
    auto plain = openAESGCM(*key, sealed);
    if (!plain) {
        VaultError error{VaultError::Kind::decryptFailed, std::string(description(plain.error()))};
        if (plain.error() == VaultCryptoError::authenticationFailed && passphraseKeyUnverified_ &&
            keyMode_ == KeyMode::passphrase) {
            dropUnverifiedPassphraseKey();
        }
        return fail(std::move(error));
    }
    auto snapshot = decodeSnapshot(plain->view(), env_.clock.get());
    if (!snapshot) return fail(VaultError{VaultError::Kind::decryptFailed, snapshot.error().message()});
    // The merge matches records by id: a snapshot that names one record twice is not a vault's.
    if (auto id = repeatedId(snapshot->profiles))
        return fail(VaultError{VaultError::Kind::decryptFailed, "the snapshot holds a profile id twice"});
    if (auto id = repeatedId(snapshot->ssh.knownHosts))
        return fail(VaultError{VaultError::Kind::decryptFailed, "the snapshot holds a known-host id twice"});

    passphraseKeyUnverified_ = false;  // it opened a snapshot sealed elsewhere
    MergeReport report = mergeInMemory(std::move(*snapshot));
    persist();
    return report;
}

CredentialVault::MergeReport CredentialVault::mergeInMemory(Snapshot remote, SSHRecordsInSnapshot ssh) {
    MergeReport report;

    // 1. Tombstones: the union, the later date winning.
    for (const auto& [id, date] : remote.tombstones) {
        auto [it, inserted] = tombstones_.try_emplace(id, date);
        if (!inserted) {
            if (date <= it->second) continue;
            it->second = date;
        }
        ++report.mergedTombstones;
        notify(Property::tombstones);
    }

    // 2. The working set: the vault's profiles, then the remote ones it lacks, by id.
    const std::vector<ConnectionProfile> before = profiles_;
    std::unordered_map<std::string_view, const ConnectionProfile*> beforeById;
    beforeById.reserve(before.size());
    for (const auto& p : before) beforeById.try_emplace(p.id, &p);
    std::unordered_map<std::string_view, const ConnectionProfile*> remoteById;
    remoteById.reserve(remote.profiles.size());
    for (const auto& p : remote.profiles) remoteById.try_emplace(p.id, &p);

    std::vector<std::optional<ConnectionProfile>> working(before.begin(), before.end());
    std::unordered_map<std::string, std::size_t> slot;
    slot.reserve(before.size() + remote.profiles.size());
    for (std::size_t i = 0; i < before.size(); ++i) slot.try_emplace(before[i].id, i);

    // 3. Remote profiles: tombstoned ones skipped, new ones added, newer ones replacing.
    for (const auto& incoming : remote.profiles) {
        auto tomb = tombstones_.find(incoming.id);
        if (tomb != tombstones_.end() && tomb->second >= incoming.updatedAt) continue;
        auto it = slot.find(incoming.id);
        if (it == slot.end()) {
            slot.emplace(incoming.id, working.size());
            working.emplace_back(incoming);
            ++report.addedProfiles;
            continue;
        }
        const ConnectionProfile& held = *working[it->second];
        if (isNewerRecord(incoming, held)) {
            working[it->second] = incoming;
            ++report.updatedProfiles;
        } else if (isNewerRecord(held, incoming)) {
            ++report.localWinsCount;
        }
    }

    // 4. Tombstones delete the profiles (and credentials) they are not older than.
    for (const auto& [id, date] : tombstones_) {
        auto it = slot.find(id);
        if (it == slot.end() || !working[it->second] || working[it->second]->updatedAt > date) continue;
        working[it->second].reset();
        credentials_.erase(id);
        ++report.removedProfiles;
    }
    // A profile that outlived its tombstone by less than a second would lose to it wherever the file
    // or the sync form is read, both of which keep whole seconds: its time moves into the next one.
    for (const auto& [id, date] : tombstones_) {
        auto it = slot.find(id);
        if (it == slot.end() || !working[it->second]) continue;
        ConnectionProfile& kept = *working[it->second];
        if (storedTime(kept.updatedAt) <= storedTime(date)) kept.updatedAt = firstStoredTimeAfter(date);
    }

    // 5. Credentials travel with the scope that carries them, and only for profiles still here.
    // What the snapshot carried of each, for the count of what it lacks (after the merge).
    struct CarriedSecret {
        std::string digest;
        std::optional<CredentialStamp> stamp;  // one made for this very secret
    };
    std::map<std::string, CarriedSecret, std::less<>> carried;
    if (remote.syncScope == SyncPayloadScope::credentialsIncluded) {
        for (auto& carriedEntry : remote.credentials) {
            const std::string& id = carriedEntry.first;
            ConnectionCredential& incoming = carriedEntry.second;
            CarriedSecret secret{CredentialStamp::digestOf(incoming), std::nullopt};
            if (const CredentialStamp* stamp = carriedStamp(remote, id, secret.digest)) secret.stamp = *stamp;
            auto& entry = carried.insert_or_assign(id, std::move(secret)).first->second;
            auto it = slot.find(id);
            if (it == slot.end() || !working[it->second]) continue;
            auto take = [&] {
                credentials_.insert_or_assign(id, std::move(incoming));
                if (entry.stamp)
                    credentialStamps_.insert_or_assign(id, *entry.stamp);
                else
                    credentialStamps_.erase(id);
            };
            auto stored = credentials_.find(id);
            if (stored == credentials_.end()) {
                take();
                continue;
            }
            const CredentialStamp* own = stampFor(id);
            const std::string ownDigest = CredentialStamp::digestOf(stored->second);
            if (ownDigest == entry.digest) {
                // The same secret: the stamp of the later setting stays with it, as on the other side.
                if (entry.stamp && (!own || entry.stamp->isSetAfter(*own)))
                    credentialStamps_.insert_or_assign(id, *entry.stamp);
                continue;
            }
            auto theirs = remoteById.find(id);
            auto ours = beforeById.find(id);
            const RevisionOrder order = revisionOrder(theirs != remoteById.end() ? theirs->second : nullptr,
                                                      ours != beforeById.end() ? ours->second : nullptr);
            if (replacesSecret({entry.stamp ? &*entry.stamp : nullptr, entry.digest}, {own, ownDigest}, order))
                take();
        }
    }

    // 6. The profiles, by name.
    std::vector<ConnectionProfile> merged;
    merged.reserve(working.size());
    for (auto& p : working)
        if (p) merged.push_back(std::move(*p));
    ConnectionProfileDedupe::sortByName(merged);
    profiles_ = std::move(merged);
    notify(Property::profiles);

    // 7. SSH records.
    if (ssh == SSHRecordsInSnapshot::alreadyMerged) {
        // Decided record by record before this merge.
    } else if (remote.syncScope == SyncPayloadScope::credentialsIncluded) {
        const wire::Date remoteNewest = newestSSHChange(remote.ssh);
        SSHVault next;
        next.schemaVersion = remote.ssh.schemaVersion;
        SSHListTally tally;
        SSHListTally knownHostTally;  // known hosts travel without credentials too: counted apart
        const SSHVault& local = sshVault_;
        SSHVault::forEachList(
            [&](auto& out, const auto& mine, const auto& theirs) {
                using Record = typename std::decay_t<decltype(mine)>::value_type;
                SSHListTally& counted = std::is_same_v<Record, SSHKnownHost> ? knownHostTally : tally;
                out = mergedSSHList(mine, theirs, remoteNewest, counted);
            },
            next, local, remote.ssh);
        carrySSHPrivateKeys(next, remote, [&](const std::string& id) {
            return beforeById.contains(id) || remoteById.contains(id) || tombstones_.contains(id);
        });
        if (!(next == sshVault_)) {
            // A change of order or schema version alone still counts as one change.
            report.updatedSSHRecords = std::max<std::int64_t>(tally.changed + knownHostTally.changed, 1);
            sshVault_ = std::move(next);
            notify(Property::sshVault);
        }
        report.newerLocalSSHRecords = tally.localKept;
        report.newerLocalKnownHosts = knownHostTally.localKept;
    } else {
        report.updatedSSHRecords = mergeKnownHostsFromMetadataSnapshot(remote.ssh.knownHosts, report);
    }

    // 8. Copies of one connection fold into its newest revision.
    report.removedProfiles += dedupeProfiles();

    // What the snapshot lacks of this vault: the sync service uploads when there is any.
    for (const auto& p : profiles_)
        if (!remoteById.contains(p.id)) ++report.profilesMissingRemotely;
    for (const auto& [id, date] : tombstones_) {
        auto theirs = remote.tombstones.find(id);
        if (theirs == remote.tombstones.end() || theirs->second < date) ++report.tombstonesMissingRemotely;
    }
    std::unordered_set<std::string_view> remoteHosts;
    for (const auto& h : remote.ssh.knownHosts) remoteHosts.insert(h.id);
    for (const auto& h : sshVault_.knownHosts)
        if (!remoteHosts.contains(h.id)) ++report.knownHostsMissingRemotely;
    if (remote.syncScope == SyncPayloadScope::credentialsIncluded) {
        // The snapshot lacks a secret of this vault that would replace its own there: absent, or a
        // different one that the rule above keeps. The side whose secret stays sends it, so devices
        // that differ never stay apart.
        auto lacks = [&](const ConnectionProfile& p, const ConnectionCredential& mine) {
            auto there = carried.find(p.id);
            if (there == carried.end()) return true;
            const std::string ownDigest = CredentialStamp::digestOf(mine);
            if (there->second.digest == ownDigest) return false;
            const SecretSide remoteSide{there->second.stamp ? &*there->second.stamp : nullptr, there->second.digest};
            // Asked as the other device will ask it, of this vault's revision against its own.
            return replacesSecret({stampFor(p.id), ownDigest}, remoteSide, revisionOrder(&p, remoteById.at(p.id)));
        };
        for (const auto& p : profiles_) {
            auto held = credentials_.find(p.id);
            if (held != credentials_.end() && remoteById.contains(p.id) && lacks(p, held->second))
                ++report.secretsMissingRemotely;
        }
        // The private key of an SSH key or identity that both hold, where the other device holds
        // none, or a different one on the same revision of the record that this vault's replaces
        // (on a newer one this vault's record, counted above, carries it).
        const auto isProfileId = [&](const std::string& id) {
            return beforeById.contains(id) || remoteById.contains(id) || tombstones_.contains(id);
        };
        SSHVault::forEachListWithPrivateKeys(
            [&](const auto& mine, const auto& theirs) {
                for (const auto& record : mine) {
                    const std::string* id = SSHVault::privateKeyCredentialId(record, isProfileId);
                    const auto* there = SSHVault::firstWithId(theirs, record.id);
                    auto held = id ? credentials_.find(*id) : credentials_.end();
                    if (!there || held == credentials_.end()) continue;
                    auto sent = carried.find(*id);
                    if (sent == carried.end()) {
                        ++report.secretsMissingRemotely;
                        continue;
                    }
                    const std::string ownDigest = CredentialStamp::digestOf(held->second);
                    if (sent->second.digest == ownDigest) continue;
                    const SecretSide remoteSide{sent->second.stamp ? &*sent->second.stamp : nullptr,
                                                sent->second.digest};
                    if (revisionOrder(&record, there) == RevisionOrder::same &&
                        replacesSecret({stampFor(*id), ownDigest}, remoteSide, RevisionOrder::same))
                        ++report.secretsMissingRemotely;
                }
            },
            std::as_const(sshVault_), std::as_const(remote.ssh));
    } else {
        report.secretsMissingRemotely = static_cast<std::int64_t>(credentials_.size());
        SSHVault::forEachList(
            [&](const auto& list) {
                using Record = typename std::decay_t<decltype(list)>::value_type;
                if constexpr (!std::is_same_v<Record, SSHKnownHost>)
                    report.secretsMissingRemotely += static_cast<std::int64_t>(list.size());
            },
            std::as_const(sshVault_));
    }
    return report;
}

void CredentialVault::carrySSHPrivateKeys(const SSHVault& merged, const Snapshot& remote,
                                          const std::function<bool(const std::string&)>& isProfileId) {
    auto privateKeyId = [&](const auto& record) { return SSHVault::privateKeyCredentialId(record, isProfileId); };
    // Arriving: the snapshot's private key of a record that stays, where this vault holds none, or
    // where the record is the snapshot's newer revision of one this vault holds (a private key goes
    // with its record, which a device that sends no credentials never sends), or, on the same
    // revision, where the snapshot's replaces this vault's by the rule of passwords.
    SSHVault::forEachListWithPrivateKeys(
        [&](const auto& kept, const auto& mine, const auto& theirs) {
            for (const auto& record : kept) {
                const std::string* id = privateKeyId(record);
                if (!id) continue;
                auto incoming = remote.credentials.find(*id);
                if (incoming == remote.credentials.end()) continue;
                const std::string digest = CredentialStamp::digestOf(incoming->second);
                const CredentialStamp* stamp = carriedStamp(remote, *id, digest);
                auto take = [&] {
                    credentials_.insert_or_assign(*id, incoming->second);
                    if (stamp)
                        credentialStamps_.insert_or_assign(*id, *stamp);
                    else
                        credentialStamps_.erase(*id);
                };
                auto stored = credentials_.find(*id);
                if (stored == credentials_.end()) {
                    take();
                    continue;
                }
                const std::string ownDigest = CredentialStamp::digestOf(stored->second);
                const CredentialStamp* own = stampFor(*id);
                if (ownDigest == digest) {
                    if (stamp && (!own || stamp->isSetAfter(*own))) credentialStamps_.insert_or_assign(*id, *stamp);
                    continue;
                }
                const RevisionOrder order =
                    revisionOrder(SSHVault::firstWithId(theirs, record.id), SSHVault::firstWithId(mine, record.id));
                if (order == RevisionOrder::theirsNewer ||
                    (order == RevisionOrder::same && replacesSecret({stamp, digest}, {own, ownDigest}, order)))
                    take();
            }
        },
        merged, sshVault_, remote.ssh);
    // Leaving: the private key of a record that the snapshot's newer set deleted, when the snapshot
    // lacks that private key too and nothing that stays names it.
    std::vector<std::string> leaving;
    SSHVault::forEachListWithPrivateKeys(
        [&](const auto& mine) {
            for (const auto& record : mine) {
                const std::string* id = privateKeyId(record);
                if (id && !remote.credentials.contains(*id) && !merged.namesCredential(*id) &&
                    !profileNamesCredential(*id))
                    leaving.push_back(*id);
            }
        },
        sshVault_);
    for (const auto& id : leaving) credentials_.erase(id);
}

std::int64_t CredentialVault::mergeKnownHostsFromMetadataSnapshot(const std::vector<SSHKnownHost>& remote,
                                                                  MergeReport& report) {
    std::vector<SSHKnownHost> hosts = sshVault_.knownHosts;
    std::unordered_map<std::string, std::size_t> slot;
    slot.reserve(hosts.size() + remote.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) slot.try_emplace(hosts[i].id, i);

    std::int64_t count = 0;
    for (const auto& incoming : remote) {
        auto it = slot.find(incoming.id);
        if (it == slot.end()) {
            slot.emplace(incoming.id, hosts.size());
            hosts.push_back(incoming);
            ++count;
        } else if (isNewerRecord(incoming, hosts[it->second])) {
            hosts[it->second] = incoming;  // whole: fingerprint and trust state included
            ++count;
        } else if (isNewerRecord(hosts[it->second], incoming)) {
            ++report.localWinsCount;
        }
    }
    if (count > 0) {
        sortKnownHosts(hosts);
        sshVault_.knownHosts = std::move(hosts);
        notify(Property::sshVault);
    }
    return count;
}

std::int64_t CredentialVault::dedupeProfiles() {
    auto folded = ConnectionProfileDedupe::dedupe(profiles_, credentials_);
    if (folded.removedProfileIds.empty()) return 0;
    profiles_ = std::move(folded.profiles);
    notify(Property::profiles);
    credentials_ = std::move(folded.credentials);
    // The tombstones carry the folding to the user's other devices. In whole seconds, as stored: a
    // fold made at opening is saved only with the next change, and until then the sync form carries
    // it, which must not find the vault's own tombstone newer than the copy it sent.
    const wire::Date at = storedTime(now());
    for (const auto& id : folded.removedProfileIds) {
        tombstones_[id] = at;
        sshVault_.removeProfileScopedRecords(id);
    }
    notify(Property::sshVault);
    notify(Property::tombstones);
    return static_cast<std::int64_t>(folded.removedProfileIds.size());
}

}  // namespace zorv
