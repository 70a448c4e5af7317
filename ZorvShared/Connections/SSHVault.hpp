#pragma once
// SSHVault: the one container of a user's SSH records. The credential vault keeps exactly one in
// its encrypted snapshot, under "ssh", and sync carries it to the user's other devices.
//
// A plain value; any thread may work on its own copy. Lists keep the order their writers left:
// nothing here sorts them, removes duplicates or checks that one record's ids name another.
// JSON: all thirteen keys are written every time; on reading, any key may be missing or null and
// takes its default (schema version 1, empty list), a schema version other than 1 is carried as it
// is, and a key of the wrong type or one record that fails fails the whole container, the error's
// path naming the first bad record ("identities[3].version").
//
// The operations search and change the value they are called on and nothing else: they read no
// clock (`now` is always the caller's), store nothing and never fail. Lookups take the first match
// in stored order; updates replace in place; new records are appended.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Connections/SSHRecords.hpp"
#include "ZorvShared/Connections/SSHTerminalDefaults.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

// The verdict on a host key a server presented. Only `trusted` lets a session open.
struct SSHKnownHostValidation {
    enum class Kind {
        trusted,          // matches the saved record; `host` is that record refreshed
        firstUse,         // nothing saved, strict checking off; `host` is the presented key's record
        missingRequired,  // nothing saved, strict checking on; `host` as for firstUse
        mismatch,         // `host` is the saved record, `actual` the presented one
        revoked,          // the saved record is revoked; `host` is that record
    };
    Kind kind = Kind::firstUse;
    SSHKnownHost host;
    std::optional<SSHKnownHost> actual;

    bool permitsSessionOpen() const { return kind == Kind::trusted; }
    // The saved record of a mismatch.
    const SSHKnownHost& expected() const { return host; }
    bool operator==(const SSHKnownHostValidation&) const = default;
};

struct SSHVault {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::vector<SSHHostGroup> groups;
    std::vector<SSHIdentity> identities;
    std::vector<SSHKey> keys;
    std::vector<SSHCertificate> certificates;
    std::vector<SSHKnownHost> knownHosts;
    std::vector<SSHSnippet> snippets;
    std::vector<SSHSnippetPackage> packages;
    std::vector<SSHPortForwardRule> portForwardRules;
    std::vector<SSHJumpHostChain> jumpHostChains;
    std::vector<SSHProxySettings> proxySettings;
    std::vector<SSHTerminalDefaults> terminalDefaults;
    std::vector<SSHConnectionHistoryMetadata> connectionHistory;

    // ---- lookups: the first record whose id equals the given one exactly, or null ----------
    // Pointers stay valid until the list changes.
    const SSHIdentity* identity(std::string_view id) const;
    const SSHKey* key(std::string_view id) const;
    const SSHTerminalDefaults* terminalDefaultsRecord(const std::optional<std::string>& id) const;
    const SSHKnownHost* knownHost(const std::optional<std::string>& id) const;
    // The first known host on this port whose normalised host equals the given one normalised.
    const SSHKnownHost* knownHost(std::string_view host, std::int64_t port) const;

    // Calls f with the same record list of each vault given, for each list in declaration order.
    template <class F, class... Vaults>
    static void forEachList(F&& f, Vaults&... vaults) {
        f(vaults.groups...);
        f(vaults.identities...);
        f(vaults.keys...);
        f(vaults.certificates...);
        f(vaults.knownHosts...);
        f(vaults.snippets...);
        f(vaults.packages...);
        f(vaults.portForwardRules...);
        f(vaults.jumpHostChains...);
        f(vaults.proxySettings...);
        f(vaults.terminalDefaults...);
        f(vaults.connectionHistory...);
    }

    // Calls f with the same record list of each vault given, for the lists whose records keep their
    // secret (a private key and its passphrase) in a credential of their own, the one their
    // `credentialId` names: identities, then keys.
    template <class F, class... Vaults>
    static void forEachListWithPrivateKeys(F&& f, Vaults&... vaults) {
        f(vaults.identities...);
        f(vaults.keys...);
    }

    // The first record of the list whose id equals the given one exactly, or null.
    template <class T>
    static const T* firstWithId(const std::vector<T>& list, std::string_view id) {
        for (const auto& record : list)
            if (record.id == id) return &record;
        return nullptr;
    }

    // The credential that holds a key's or an identity's private key: the one its `credentialId`
    // names, unless it names none or a profile's id (a profile's secret goes where the profile goes).
    template <class Record, class IsProfileId>
    static const std::string* privateKeyCredentialId(const Record& record, const IsProfileId& isProfileId) {
        return record.credentialId && !isProfileId(*record.credentialId) ? &*record.credentialId : nullptr;
    }

    // An identity, a key, a jump-host hop or a proxy names the credential.
    bool namesCredential(std::string_view credentialId) const;

    // The records as this writer (`mine`) and another (`theirs`) left them since both last agreed
    // (`base`), merged record by record (RecordMerge.hpp): additions on both sides stay, a record
    // deleted on one side stays deleted unless the other changed it since (a deletion made by `mine`
    // stands over a change it had not seen), changes to different fields both stay and the later
    // change wins a field both changed. Beyond that: a known host one side revoked stays revoked
    // whatever the other did without having seen the revocation (trusted it again, forgot it); a
    // connection history is one per profile, and the starts both sides counted add up. A record
    // merged from both sides is a new revision stamped `now` (or the next stored second).
    static SSHVault mergedSince(const SSHVault& base, const SSHVault& mine, const SSHVault& theirs,
                                wire::Date now);

    // A trust state that revokes the key: "revoked", trimmed and in any letter case.
    static bool isRevoked(std::string_view trustState);

    // Trimmed of blanks and line breaks, lower-cased; nothing else (no port, bracket or dot rules).
    static std::string normalizedHost(std::string_view host);
    // "ssh_known_host_" followed directly by the profile id.
    static std::string stableKnownHostId(std::string_view profileId);
    // The first space-separated word of an OpenSSH public-key line (only U+0020 separates).
    static std::optional<std::string> keyType(const std::optional<std::string>& publicKeyOpenSSH);

    // ---- host-key trust -------------------------------------------------------------------
    // The record that applies to a profile: the one its settings name, else the one for its
    // endpoint, else one standing for an older profile's flat fingerprint (not stored).
    std::optional<SSHKnownHost> resolvedKnownHost(const ConnectionProfile& profile) const;
    // Records a host key for the profile: replaces the first record with the target id or the
    // profile's endpoint (keeping its id and firstSeenAt), else appends. Returns it as stored.
    SSHKnownHost upsertKnownHost(const ConnectionProfile& profile, const std::string& fingerprintSHA256,
                                 const std::optional<std::string>& publicKeyOpenSSH,
                                 const std::optional<std::string>& keyType, const std::string& trustState,
                                 wire::Date now);
    // Judges a presented host key against the saved trust. Changes nothing: a caller that wants
    // the refreshed or first-seen record kept stores it through upsertKnownHost.
    SSHKnownHostValidation validateKnownHost(const ConnectionProfile& profile,
                                             const std::string& fingerprintSHA256,
                                             const std::optional<std::string>& publicKeyOpenSSH,
                                             const std::optional<std::string>& keyType, wire::Date now) const;

    // ---- a profile's records --------------------------------------------------------------
    // Removes the records that belong to the profile (its prefixed ids, records keyed to its
    // credential, its history); host groups and every other record stay, in order.
    void removeProfileScopedRecords(std::string_view profileId);
    // A connection of the profile started: one more start, errors cleared.
    void recordSSHConnectionStart(std::string_view profileId, wire::Date now);
    // A connection of the profile ended with this result (an absent value clears the field).
    void recordSSHConnectionEnd(std::string_view profileId, std::optional<std::int64_t> exitStatus,
                                std::optional<std::string> errorCode, std::optional<std::string> errorMessage,
                                wire::Date now);

    // ---- the connection editor's records ---------------------------------------------------
    // Each replaces, in place, the first record with the given record's id, or appends it; the
    // record is stored as given (its version and updatedAt are the caller's).
    void upsertJumpHostChain(SSHJumpHostChain chain);
    void upsertProxy(SSHProxySettings proxy);
    void upsertPackage(SSHSnippetPackage package);
    void upsertSnippet(SSHSnippet snippet);
    void upsertPortForward(SSHPortForwardRule rule);

private:
    // The profile's first history record, or a new one (count 0, version 1).
    SSHConnectionHistoryMetadata historyRecord(std::string_view profileId) const;
    // Replaces the first record with the same id or profile id in place, else appends.
    void upsertConnectionHistory(SSHConnectionHistoryMetadata record);
};

#define ZORV_SSH_VAULT_LIST_(name) ::zorv::wire::fieldOr(#name, &SSHVault::name, decltype(SSHVault::name){})
ZORV_RECORD_FIELDS(SSHVault,
                   ::zorv::wire::fieldOr("schemaVersion", &SSHVault::schemaVersion,
                                         SSHVault::currentSchemaVersion),
                   ZORV_SSH_VAULT_LIST_(groups), ZORV_SSH_VAULT_LIST_(identities), ZORV_SSH_VAULT_LIST_(keys),
                   ZORV_SSH_VAULT_LIST_(certificates), ZORV_SSH_VAULT_LIST_(knownHosts),
                   ZORV_SSH_VAULT_LIST_(snippets), ZORV_SSH_VAULT_LIST_(packages),
                   ZORV_SSH_VAULT_LIST_(portForwardRules), ZORV_SSH_VAULT_LIST_(jumpHostChains),
                   ZORV_SSH_VAULT_LIST_(proxySettings), ZORV_SSH_VAULT_LIST_(terminalDefaults),
                   ZORV_SSH_VAULT_LIST_(connectionHistory))
ZORV_RECORD_HASH(SSHVault)
#undef ZORV_SSH_VAULT_LIST_

}  // namespace zorv
