#pragma once
// CredentialVault: the encrypted local store of the user's saved connections: the profiles, the
// credentials stored by id, all SSH records and the deletion tombstones, in one AES-GCM sealed file
// ("vault.enc") in the vault folder, sealed under the key in force:
//   - random mode: a random 256-bit key kept in the keychain. Secret Service items do not travel to
//     other machines, so this key stays on this device (syncing devices use a passphrase). It is
//     read, or made and stored, once when the vault opens and held in memory;
//   - passphrase mode: a key derived from the user's passphrase (PBKDF2-HMAC-SHA256, 600,000
//     iterations, the salt in "vault.salt"), held while unlocked and cached in a device-local
//     keychain item so that the vault opens by itself at the next start.
// "vault.mode" says which mode is in force.
//
// Record operations (CredentialVaultRecords.cpp, CredentialVaultSSH.cpp) change the memory state and
// end with one save; they report no errors: an absent record gives an absent result or no change.
// Replacing a stored profile raises its version by one (saturating) and stamps updatedAt with the
// clock's time. Sync (CredentialVaultMerge.cpp) seals the vault's sync form and merges snapshots
// sealed by the user's other devices: profiles by tombstones and the newer-record rule, then duplicate
// profiles (same kind, host, port and user) folded into their newest revision, as after every load.
// Under the scope that carries credentials, an SSH key's or identity's private key travels with its
// record (see carrySSHPrivateKeys).
//
// Ownership and threads: one owner (the program's composition root) opens the vault with open()
// and passes it down. Code given no vault (a viewer made without one) uses the process's shared
// vault: the one the owner installed with setShared(), else one opened on first use. The vault
// belongs to one single-threaded executor: every member is called there and observers are told
// there. Record operations change the memory state synchronously and end with one save; the save
// seals on the executor and hands the file write to an ordered queue on the BlockingPool (latest
// wins). Keychain calls, key derivation and file reads run on the pool, so opening and the
// passphrase operations are coroutines; the passphrase operations run one at a time, and a save
// asked for while one runs is made when it ends.
//
// Other processes may open the same folder. Each write runs under an advisory lock on the folder; a
// save finds "vault.enc" replaced by another process since this one read or wrote it, reads that
// file, merges it as a synced snapshot is merged and saves the result. A change made in this process
// is kept through that merge: it is measured against the file as this process last read or wrote it
// (the common ancestor). Credentials carry no revision (and those under ids that are not profiles no
// tombstone): what the other process added, replaced or removed is taken over unless this process
// changed the same credential since, and a credential is never dropped because another process
// changed its profile. A profile both processes changed is merged field by field: each side's
// changes stay, and where both changed one field the later change wins (one new revision carries the
// result); a map in it (the accepted certificates by address) merges key by key. A profile deleted
// there whose password was changed here later stays, with that password; one changed there after this
// process deleted it comes back. A profile kept over a deletion made within the same second (the file
// stores whole seconds) takes a time in a later second, so that every reader of the file keeps it
// too; a secret never stays behind a profile that a deletion took away. The SSH records merge the same
// way, record by record (SSHVault::mergedSince): one deleted there stays deleted unless changed here
// since, and a revocation is never undone by a change made without having seen it. An SSH key or
// identity and the credential that holds its private key are decided together: a change of either
// made here keeps both over a deletion there (a new private key gives the record a new revision), and
// a record kept from one side keeps its private key from that side. flush() returns
// once every change made before it is on disk, merges with other processes' files included. A key
// change (salt, sealed file and mode together) is one recorded step that a kill cannot split
// (VaultKeyChange); opening finishes an interrupted one and removes the temporary files of killed
// writes.
//
// Nothing read from disk is trusted: a vault file that cannot be read, opened or decoded is never
// overwritten. The failed load is reported (loadFailure()) and the file is moved aside as
// "vault.enc.unreadable-<UTC time>" before the next save writes a new one. A failed save is reported
// (saveError()). When the keychain fails (other than "item not found"), no random key is in force:
// nothing is loaded or saved, and keyError() says why.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/BlockingPool.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Result.hpp"
#include "Platform/SecretBytes.hpp"
#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Connections/SSHTerminalDefaults.hpp"
#include "ZorvShared/Connections/SSHVault.hpp"
#include "ZorvShared/Vault/CredentialStamp.hpp"
#include "ZorvShared/Vault/SyncPayloadScope.hpp"
#include "ZorvShared/Vault/VaultCrypto.hpp"
#include "ZorvShared/Vault/VaultFileQueue.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

class AsyncLatch;

// The failures of the passphrase operations and of opening sealed snapshots. No user-facing text of
// its own: the screens that call the vault word them.
struct VaultError {
    enum class Kind {
        decryptFailed,    // sealed data that does not open or decode (detail: the underlying error)
        keyUnavailable,   // no key in force (locked, or the keychain failed)
        wrongPassphrase,  // the vault is in passphrase mode and does not open with this passphrase
        sealFailed,       // sealing failed (detail says why)
        fileFailed,       // a file of the vault folder could not be written (detail: the file error)
        keychainFailed,   // the keychain refused to store a new key (detail: the status)
        refused,          // the operation does not apply in the vault's current state
    };
    Kind kind = Kind::decryptFailed;
    std::string detail;

    // For logs: the kind's name, then the detail.
    std::string description() const;
    bool operator==(const VaultError&) const = default;
};

// Why the keychain gave no key.
struct VaultKeychainFailure {
    KeychainStatusCode status = 0;  // the status of the failed call; 0 for an item without data
    bool timedOut = false;          // the call did not return in time
    std::string description() const;
    bool operator==(const VaultKeychainFailure&) const = default;
};

// What the vault is given. Everything but the keychain has a default.
struct CredentialVaultEnvironment {
    std::shared_ptr<Keychain> keychain;
    std::filesystem::path folder;          // defaultFolder() when empty
    std::shared_ptr<Clock> clock;          // names of set-aside files; keychain deadlines
    BlockingPool* pool = nullptr;          // the process's pool when absent
    std::size_t maxFileBytes = 64u << 20;  // larger vault files are neither read nor written
    // PBKDF2 rounds of the passphrase key; tests that are not about the derivation lower it.
    std::uint32_t passphraseIterations = 600'000;
    // Told the name of each step of a key change (files staged, recorded, installed; keychain items
    // written) as it completes, on the thread that did it. Tests stop the process there to show
    // that a kill at any step loses nothing; the program leaves it empty.
    std::function<void(std::string_view step)> keyChangeStep;
};

class CredentialVault : public std::enable_shared_from_this<CredentialVault> {
public:
    enum class KeyMode { randomKeychain, passphrase };
    enum class UnlockError { wrongPassphrase, corruptedVault };

    // The plaintext of "vault.enc" and of synced vault blobs. The first five keys are always
    // written; a missing or null key reads as its default. "credentialStamps" (when each stored
    // secret was set, by credential id) is written only when there is one: a reader that does not
    // know it merges the secrets by their connections' revisions, as they merged before stamps.
    struct Snapshot {
        std::vector<ConnectionProfile> profiles;
        SSHVault ssh;
        std::map<std::string, ConnectionCredential> credentials;
        std::map<std::string, wire::Date> tombstones;
        SyncPayloadScope syncScope = SyncPayloadScope::credentialsIncluded;
        std::optional<std::map<std::string, CredentialStamp>> credentialStamps;

        // What a sync of this scope may carry: with credentials, everything (scope
        // credentialsIncluded); without, profiles, tombstones and known hosts only (metadataOnly).
        Snapshot sanitizedForSync(bool includeCredentials) const&;
        // The same, made from this snapshot's own contents instead of a copy of them.
        Snapshot sanitizedForSync(bool includeCredentials) &&;
        // Profiles, tombstones, known hosts or credentials: something another device can use.
        bool hasSyncableContent() const;
    };

    // The counters of one merge of a remote snapshot.
    struct MergeReport {
        std::int64_t addedProfiles = 0;
        std::int64_t updatedProfiles = 0;
        // Removed by a tombstone, or folded away as a duplicate at the end of the merge.
        std::int64_t removedProfiles = 0;
        // SSH records added, replaced or removed (credentialsIncluded), or known hosts added or
        // replaced (metadataOnly).
        std::int64_t updatedSSHRecords = 0;
        std::int64_t mergedTombstones = 0;
        // Remote profiles (and, under metadataOnly, known hosts) older than this vault's.
        std::int64_t localWinsCount = 0;
        // What this vault holds after the merge that the snapshot lacked: reasons to upload.
        std::int64_t profilesMissingRemotely = 0;
        std::int64_t tombstonesMissingRemotely = 0;  // absent there, or with an older date
        std::int64_t knownHostsMissingRemotely = 0;
        // Local known hosts kept because they are newer than the snapshot's (credentialsIncluded).
        std::int64_t newerLocalKnownHosts = 0;
        // Local SSH records other than known hosts kept because they are newer than the snapshot's
        // (credentialsIncluded).
        std::int64_t newerLocalSSHRecords = 0;
        // Credentials and SSH records other than known hosts that this vault holds, after a
        // metadataOnly snapshot, which carries none. After a credentialsIncluded one: the passwords
        // of connections both hold, and the private keys of SSH records both hold, that the
        // snapshot lacks, or holds a different one of that this vault's would replace there (the
        // rule between two secrets, CredentialVaultMerge.cpp). Credentials
        // under other ids never arrive by merge: counting them would send the vault back after
        // every pull.
        std::int64_t secretsMissingRemotely = 0;

        // The vault changed (localWinsCount and the upload reasons take no part).
        bool hadChanges() const {
            return addedProfiles + updatedProfiles + removedProfiles + updatedSSHRecords + mergedTombstones > 0;
        }
        // The snapshot lacks something that this vault's own sync form of `uploadScope` would carry:
        // that form should follow. A metadataOnly form carries profiles, tombstones and known hosts
        // only, so a snapshot that carries more never asks a device that sends no credentials.
        bool hasLocalChangesToUpload(SyncPayloadScope uploadScope) const {
            const std::int64_t metadata = localWinsCount + profilesMissingRemotely +
                                          tombstonesMissingRemotely + knownHostsMissingRemotely +
                                          newerLocalKnownHosts;
            if (uploadScope == SyncPayloadScope::metadataOnly) return metadata > 0;
            return metadata + newerLocalSSHRecords + secretsMissingRemotely > 0;
        }
        bool operator==(const MergeReport&) const = default;
    };

    // Why sealedSnapshotForSync gave nothing.
    enum class SyncFormUnavailable {
        nothingToSync,   // no profile, tombstone or known host (nor credential, when included)
        keyUnavailable,  // locked, or no keychain key
        sealFailed,      // encoding or sealing failed, or the form is over the size limit
    };

    // Why the last load left the memory state as it was.
    enum class LoadFailure { unreadable, tooLarge, notSealedBox, doesNotOpen, notDecodable };

    // The observable properties; observers hear which one was assigned (also with an equal value).
    enum class Property {
        profiles,
        tombstones,
        sshVault,
        changeCounter,
        keyMode,
        loadFailure,
        saveError,
        keyError
    };
    using Observer = std::function<void(Property)>;
    using ObserverId = std::uint64_t;

    static constexpr std::uint32_t passphraseIterations = 600'000;
    static constexpr std::size_t keyLength = 32;
    static constexpr std::size_t saltLength = 16;
    static constexpr std::string_view keyService = "com.zorv.remote.vault.key";
    static constexpr std::string_view passphraseService = "com.zorv.remote.vault.passphrase-key";
    static constexpr std::string_view keyAccount = "default";

    // $XDG_DATA_HOME/Zorv.
    static std::filesystem::path defaultFolder();

    // Creates the folder (0700), reads the key mode and the key, and loads "vault.enc".
    static Task<std::shared_ptr<CredentialVault>> open(Executor executor,
                                                       CredentialVaultEnvironment environment);

    // The process's shared vault: the one setShared() installed, else the vault of the default
    // folder under the desktop's keychain, opened on `executor` by the first caller (later callers
    // wait for that opening). Its callers must all run on its executor.
    static Task<std::shared_ptr<CredentialVault>> shared(Executor executor);
    // Installs the vault an owner opened as the shared one (nothing: the next shared() opens one).
    static void setShared(std::shared_ptr<CredentialVault> vault);

    ~CredentialVault();
    CredentialVault(const CredentialVault&) = delete;
    CredentialVault& operator=(const CredentialVault&) = delete;

    // ---- observable state
    const std::vector<ConnectionProfile>& profiles() const { return profiles_; }
    const std::map<std::string, wire::Date>& tombstones() const { return tombstones_; }
    const SSHVault& sshVault() const { return sshVault_; }
    // Saves since open: +1 for every save that reaches its write step, whether or not it succeeds.
    std::int64_t changeCounter() const { return changeCounter_; }
    KeyMode keyMode() const { return keyMode_; }
    // A key is in force: the random key in random mode, the derived key in passphrase mode.
    bool isUnlocked() const;
    const std::optional<LoadFailure>& loadFailure() const { return loadFailure_; }
    // The error of the last save that failed; cleared by the next save that succeeds.
    const std::optional<std::string>& saveError() const { return saveError_; }
    const std::optional<VaultKeychainFailure>& keyError() const { return keyError_; }
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // ---- passphrase mode
    // Turns passphrase mode on, re-sealing the saved vault under the derived key; the same
    // passphrase again in passphrase mode unlocks without re-sealing.
    Task<Result<void, VaultError>> enablePassphrase(SecretBytes passphrase);
    // The same from random mode for a vault whose sync refused a snapshot another device sealed under
    // its master password: the salt that came beside the snapshot is used only when the passphrase
    // derives with it the key that opens the snapshot (then this vault shares that device's key);
    // otherwise the salt is that of enablePassphrase.
    Task<Result<void, VaultError>> enablePassphraseMatching(SecretBytes passphrase,
                                                            std::string sealedSnapshot,
                                                            std::optional<std::string> snapshotSalt);
    // Derives the key from the passphrase and "vault.salt", checks it against "vault.enc", then holds
    // it, caches it and loads the vault. A missing "vault.enc" accepts any passphrase; one that is
    // there but cannot be read (access, I/O, size limit) is corruptedVault. A file that opens while
    // the mode says random (a passphrase being set when an older version stopped) turns the mode to
    // passphrase.
    Task<Result<void, UnlockError>> unlock(SecretBytes passphrase);
    // Passphrase mode only (false otherwise, nothing changed): forgets the derived key in memory and
    // in the keychain cache and empties the memory state.
    Task<bool> lock();
    // While unlocked only: leaves passphrase mode with the same contents, sealed under a new random
    // keychain key. refused when locked. In random mode the key in force stays (a new key item and
    // the file cannot change in one step) and the vault is sealed afresh.
    Task<Result<void, VaultError>> resetToRandomKeychain();
    // In passphrase mode the bytes of "vault.salt"; otherwise none (also for an empty file).
    Task<std::optional<std::string>> passphraseSalt();
    // Stores a salt received through sync and switches to passphrase mode (locked unless a derived
    // key is held).
    Task<Result<void, VaultError>> installRemoteSalt(std::string salt);
    // While unlocked in passphrase mode: the same salt, a key derived from the new passphrase, and the
    // saved vault re-sealed under it in one atomic write. Any failure leaves the old passphrase in
    // force (refused when locked or in random mode).
    Task<Result<void, VaultError>> changePassphrase(SecretBytes newPassphrase);
    // While unlocked in passphrase mode: when a snapshot another device sealed does not open with the
    // key in force (its master password was changed there), tries the typed passphrase on it with this
    // vault's salt, then with the snapshot's own salt when that differs. When one opens it, the saved
    // vault is re-sealed under that key (the salt file first when it changes) and the key is held and
    // cached: this vault now shares the other device's password. wrongPassphrase when neither opens
    // it; any other failure leaves the old password in force.
    Task<Result<void, VaultError>> adoptPassphraseFromSnapshot(SecretBytes passphrase, std::string sealed,
                                                               std::optional<std::string> snapshotSalt);
    // PBKDF2-HMAC-SHA256 over the passphrase's exact UTF-8 bytes, 32 bytes out. Refuses 0 iterations.
    static Result<SecretBytes, VaultError> deriveKey(std::string_view passphrase, std::string_view salt,
                                                     std::uint32_t iterations);

    // ---- the sealed form
    static Result<std::string, VaultError> sealSnapshot(const Snapshot& snapshot, const SecretBytes& key);
    static Result<Snapshot, VaultError> openSealedSnapshot(std::string_view sealed, const SecretBytes& key,
                                                           const Clock* clock = nullptr);
    // The snapshot's JSON text (dates in UTC, whole seconds) and its reading. clock: "now" for SSH
    // records whose format dates a missing time at reading (without one, such a record fails).
    static Result<SecretBytes, VaultError> encodeSnapshot(const Snapshot& snapshot);
    static Result<Snapshot, wire::DecodeError> decodeSnapshot(std::string_view json,
                                                              const Clock* clock = nullptr);

    // Resumes once every change made so far has reached the disk: the saves queued, the merges with
    // other processes' files they led to, and a save deferred by a running passphrase operation.
    Task<void> flush();

    // ---- reads (copies; they change nothing)
    std::optional<ConnectionProfile> profile(std::string_view id) const;
    std::optional<ConnectionCredential> credential(std::string_view id) const;
    // The editor's duplicate check: the first profile with the same identity key (kind, host and
    // user trimmed and lower-cased, port; a missing user is the empty one), passing over excludingId.
    std::optional<ConnectionProfile> conflictingProfile(ConnectionProfile::Kind kind, std::string_view host,
                                                        std::int64_t port,
                                                        const std::optional<std::string>& username,
                                                        const std::optional<std::string>& excludingId) const;
    // A profile (by its id or its SSH settings) or an SSH record (identity, key, jump-host hop, proxy)
    // names the credential stored under this id.
    bool isCredentialNamed(std::string_view id) const;
    // The first terminal-defaults record, else the built-in one stamped now (not stored).
    SSHTerminalDefaults globalSSHDefaults() const;
    // The credential an SSH connection to the profile uses: the first stored one among its settings'
    // credential, its identity's, its key's and its own id.
    std::optional<ConnectionCredential> sshCredential(const ConnectionProfile& profile) const;
    std::optional<SSHKnownHost> sshKnownHost(const ConnectionProfile& profile) const;
    // "zorvAI:" + endpoint id + ":" + provider raw value, joined as they are.
    static std::string zorvAIEndpointCredentialId(std::string_view endpointId, std::string_view providerRawValue);
    std::optional<SecretBytes> zorvAIEndpointToken(std::string_view endpointId,
                                                   std::string_view providerRawValue) const;

    // ---- changes (each ends with one save unless said otherwise)
    // Adds the profile as given, or replaces the stored one (version + 1, updatedAt now); clears its
    // tombstone; stores the credential under the profile's id when one is given.
    void upsert(ConnectionProfile profile, std::optional<ConnectionCredential> credential = std::nullopt);
    // Deletes the profile, its credential and its profile-scoped SSH records; writes its tombstone
    // (also for an id no profile has).
    void remove(std::string_view id);
    // Stores the credential under the id; a profile with that id takes the username (when given) and
    // the RDP domain (absent clears it), and when that changes it, version + 1 and updatedAt now.
    // Counts one change more than the save does.
    void updateCredential(std::string_view id, ConnectionCredential credential,
                          std::optional<std::string> username, std::optional<std::string> rdpDomain);
    // Accepts an RDP server certificate for the pin key ("host:port") of the profile; version + 1 and
    // updatedAt now. Nothing happens for an unknown profile or a fingerprint already accepted.
    void updateCertFingerprint(std::string_view profileId, std::string_view pinKey, std::string_view fingerprint);
    void setLoginWindowCredential(std::string_view id, SecretBytes password);
    // Saves only when a credential was removed.
    void removeLoginWindowCredential(std::string_view id);
    void upsertSSHKeyCredential(std::string_view id, ConnectionCredential credential);
    // Saves also when there was none.
    void removeSSHKeyCredential(std::string_view id);
    // change runs once, on the vault's own record, and must not call back into the vault.
    void updateSSHVault(const std::function<void(SSHVault&)>& change);
    void replaceSSHVault(SSHVault vault);
    // Changes the global terminal defaults (the built-in record on first use, stored at the front),
    // version + 1 and updatedAt now.
    void updateGlobalSSHDefaults(const std::function<void(SSHTerminalDefaults&)>& change);
    // Trusts the presented host key for an SSH profile: records it (replacing the profile's record or
    // the one for its endpoint), points the profile's settings at it and stores the profile. Returns
    // that profile as pointed (its version and updatedAt as given). Other kinds: returned unchanged.
    ConnectionProfile rememberSSHKnownHost(const ConnectionProfile& profile, const std::string& fingerprintSHA256,
                                           const std::optional<std::string>& publicKeyOpenSSH, wire::Date now);
    // An SSH profile carrying a flat fingerprint and no known-host record id gets a record for it, as
    // rememberSSHKnownHost does without a public key; any other profile comes back unchanged, unsaved.
    ConnectionProfile migrateLegacySSHKnownHostIfNeeded(const ConnectionProfile& profile, wire::Date now);
    // A token present and not empty is stored, otherwise the stored one is removed; saves in both cases.
    void setZorvAIEndpointToken(std::optional<SecretBytes> token, std::string_view endpointId,
                                std::string_view providerRawValue);

    // ---- sync
    // The bytes of "vault.enc" as stored once flushed, or none.
    Task<std::optional<std::string>> sealedSnapshot();
    // The sync form of the memory state, sealed afresh (new nonce) under the key in force. Changes
    // nothing.
    Result<std::string, SyncFormUnavailable> sealedSnapshotForSync(bool includeCredentials) const;
    // At least one profile, tombstone or known host.
    bool hasSyncableLocalMetadata() const;
    // Opens a snapshot another device sealed and merges it, then saves (also when nothing changed).
    // keyUnavailable without a key; decryptFailed for bytes over the size limit, too short, sealed
    // under another key, not a snapshot, or holding one profile or known-host id twice: memory and
    // file then stay as they were. A passphrase key taken without a vault file to check it against
    // that does not open the first snapshot, while nothing was sealed under it, was mistyped: the
    // vault locks again, for the passphrase to be entered anew.
    Result<MergeReport, VaultError> mergeRemoteSealed(std::string_view sealed);

private:
    friend struct CredentialVaultTestAccess;

    CredentialVault(Executor executor, CredentialVaultEnvironment environment);

    // One passphrase operation at a time; saves asked for meanwhile wait for its end.
    class Transition;
    Task<void> beginTransition();
    void endTransition();

    Task<void> start();
    Task<void> bootstrapKeyMode();
    Task<void> loadRandomKey();
    Task<std::optional<SecretBytes>> loadCachedPassphraseKey();
    Task<void> rememberPassphraseUnlock(const SecretBytes& key);
    Task<void> forgetPassphraseUnlock();
    // The bytes of "vault.salt"; none when missing, unreadable, empty or too long for a salt.
    Task<std::optional<std::string>> storedSalt();
    // The key the passphrase gives with the stored salt, derived on the blocking pool; refused without a
    // salt.
    Task<Result<SecretBytes, VaultError>> deriveWithStoredSalt(SecretBytes passphrase);
    // Writes a key item; the failure when it was not stored.
    Task<std::optional<VaultKeychainFailure>> storeKey(KeychainQuery query, SecretBytes key,
                                                       KeychainAccessibility accessibility);
    Task<void> removeItem(KeychainQuery query, const char* label);
    KeychainQuery randomKeyQuery() const;
    KeychainQuery passphraseKeyQuery() const;

    // Reads "vault.enc" and, when it opens with the key in force and decodes, replaces the memory
    // state with it. dropKeyThatFails: a passphrase key from the cache that does not open the file
    // is dropped (the vault stays locked) instead of counting as a failed load.
    Task<void> load(bool dropKeyThatFails = false);
    void applyLoaded(Result<Snapshot, LoadFailure> outcome);
    void assignState(Snapshot snapshot);
    void noteLoadFailure(LoadFailure failure);

    // Writes the whole memory state under the key in force (see changeCounter()).
    void persist();
    Snapshot currentSnapshot() const;
    // Seals the memory state under key; the write moves an unreadable file aside first.
    Result<std::string, VaultError> sealCurrent(const SecretBytes& key) const;
    std::optional<std::filesystem::path> takeSetAside();
    using CredentialMap = std::map<std::string, ConnectionCredential>;
    // What the vault file holds as this process last read or wrote it: the common ancestor against
    // which a merge with another process's file tells whose change a difference is.
    struct FileBase {
        CredentialMap credentials;
        std::vector<ConnectionProfile> profiles;
        SSHVault ssh;
        std::map<std::string, wire::Date> tombstones;
    };
    // written: what the save carried (what the file holds when it succeeded, times in whole seconds).
    void finishSave(Result<void, FileError> result, const std::shared_ptr<const FileBase>& written);
    // A save stored `written`: the records still as it carried them take their times as stored.
    void holdAsStored(const FileBase& written);
    // Another process saved the vault since this one read it: read its file, merge it into memory as
    // a snapshot from another device is merged, and save the result.
    void reconcileWithDisk();
    Task<void> reconcile();
    void mergeFromDisk(Snapshot disk);
    // A profile changed here and in another process since `base`: each side's changed fields, the
    // later side's where both changed one, as a new revision newer than both.
    ConnectionProfile mergedProfile(const ConnectionProfile& base, const ConnectionProfile& mine,
                                    const ConnectionProfile& theirs) const;
    void keyChangeStep(std::string_view step) const;
    // The key change as one step that a kill cannot split (see VaultKeyChange).
    Task<Result<void, VaultError>> commitKeyChange(VaultFileQueue::Change change);
    static VaultFileQueue::Change keyChange(std::vector<VaultKeyChange::Entry> entries);
    // Adds to a key change the saved vault re-sealed from one key to another, read with the folder
    // lock held so that a save of another process is carried over too. A vault already sealed under
    // `to`, and a missing one, need nothing.
    static void resealSavedFile(VaultFileQueue::Change& change, std::filesystem::path path, std::size_t limit,
                                SecretBytes from, SecretBytes to);
    // Derives a key on the blocking pool.
    Task<Result<SecretBytes, VaultError>> deriveOnPool(SecretBytes passphrase, std::string salt);
    // enablePassphrase within a running passphrase operation.
    Task<Result<void, VaultError>> enablePassphraseWithSalt(SecretBytes passphrase,
                                                            std::optional<std::string> provenSalt);
    // Sets the mode in memory and tells observers (the file is written by a key change).
    void adoptKeyMode(KeyMode mode);
    Task<Result<std::string, FileError>> readFile(std::filesystem::path path, std::size_t limit);
    const SecretBytes* keyInForce() const;
    wire::Date now() const { return env_.clock->wall(); }

    // ---- record helpers
    ConnectionProfile* storedProfile(std::string_view id);
    // Stores one changed profile: replaces the stored one (version + 1, updatedAt = now) or appends
    // it (updatedAt = now), clears its tombstone and saves.
    void writeProfileMetadata(ConnectionProfile profile, wire::Date now);
    // The known-host write shared by rememberSSHKnownHost and the legacy migration.
    ConnectionProfile writeKnownHost(const ConnectionProfile& profile, const std::string& fingerprintSHA256,
                                     const std::optional<std::string>& publicKeyOpenSSH, wire::Date now);
    // Stores the credential set here now; an equal one keeps the stamp of when it was set.
    void storeCredential(std::string_view id, ConnectionCredential credential);
    // The stamp of the credential stored under the id, when it was made for that credential.
    const CredentialStamp* stampFor(const std::string& id) const;
    // The stamps that count, for the file and the sync form; none when there are none.
    std::optional<std::map<std::string, CredentialStamp>> stampsInForce() const;

    // ---- merge
    // What a merge makes of the snapshot's SSH records: a snapshot from another device brings newer
    // revisions and deletions by the newer set; another process's file was merged record by record
    // beforehand (SSHVault::mergedSince) and leaves them as they are.
    enum class SSHRecordsInSnapshot { byRevision, alreadyMerged };
    MergeReport mergeInMemory(Snapshot remote, SSHRecordsInSnapshot ssh = SSHRecordsInSnapshot::byRevision);
    // Under the scope that carries credentials, the private key of a key or identity goes where its
    // record goes: it arrives with a record the vault did not hold, is replaced with the record's newer
    // revision, and leaves with a record the snapshot deleted (when the snapshot lacks it too and
    // nothing left names it). Credentials named by profile ids follow their profile instead.
    void carrySSHPrivateKeys(const SSHVault& merged, const Snapshot& remote,
                             const std::function<bool(const std::string&)>& isProfileId);
    // A profile's id or its SSH settings name the credential.
    bool profileNamesCredential(std::string_view id) const;
    std::int64_t mergeKnownHostsFromMetadataSnapshot(const std::vector<SSHKnownHost>& remote,
                                                     MergeReport& report);
    // Folds duplicate profiles; tombstones and removes the scoped SSH records of those folded away.
    // Returns how many were removed. Does not save.
    std::int64_t dedupeProfiles();
    // Empties the memory state (the key is gone).
    void clearMemoryState();
    // A snapshot did not open with an unverified passphrase key: forget it, here and in the keychain
    // cache, and lock.
    void dropUnverifiedPassphraseKey();

    void notify(Property property);

    Executor executor_;
    CredentialVaultEnvironment env_;
    BlockingPool& pool_;
    std::shared_ptr<VaultFileQueue> files_;
    Logger log_{"com.zorv.remote.client", "vault"};

    std::vector<ConnectionProfile> profiles_;
    std::map<std::string, wire::Date> tombstones_;
    SSHVault sshVault_;
    std::map<std::string, ConnectionCredential> credentials_;
    std::int64_t changeCounter_ = 0;
    KeyMode keyMode_ = KeyMode::randomKeychain;
    std::optional<SecretBytes> randomKey_;
    std::optional<SecretBytes> passphraseKey_;
    std::optional<LoadFailure> loadFailure_;
    std::optional<std::string> saveError_;
    std::optional<VaultKeychainFailure> keyError_;
    // The file on disk could not be read: move it aside before writing over it.
    bool setAsidePending_ = false;
    // The passphrase key in force was taken without a vault file to check it against, and nothing has
    // been sealed under it yet: a mistyped passphrase shows only when a snapshot does not open.
    bool passphraseKeyUnverified_ = false;
    FileBase base_;
    // When this process last stored the credential of a profile, until a save carries it to the file:
    // a deletion of the profile by another process before that time does not take the profile away.
    std::map<std::string, wire::Date> credentialChangedAt_;
    // When each stored secret was set (see CredentialStamp). Only a stamp made for the credential
    // stored now counts (stampFor): one left behind by a change that did not renew it is ignored
    // and not written.
    std::map<std::string, CredentialStamp> credentialStamps_;
    std::shared_ptr<AsyncLatch> reconciled_;  // set while a merge of another process's file runs

    std::shared_ptr<AsyncLatch> transition_;  // set while a passphrase operation runs
    bool saveDeferred_ = false;

    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserverId_ = 1;
};

std::string_view description(CredentialVault::LoadFailure failure);

ZORV_SECRET_RECORD_FIELDS(CredentialVault::Snapshot,
                          ::zorv::wire::fieldOr("profiles", &CredentialVault::Snapshot::profiles,
                                                std::vector<ConnectionProfile>{}),
                          ::zorv::wire::fieldOr("ssh", &CredentialVault::Snapshot::ssh, SSHVault{}),
                          ::zorv::wire::fieldOr("credentials", &CredentialVault::Snapshot::credentials,
                                                std::map<std::string, ConnectionCredential>{}),
                          ::zorv::wire::fieldOr("tombstones", &CredentialVault::Snapshot::tombstones,
                                                std::map<std::string, wire::Date>{}),
                          ::zorv::wire::fieldOr("syncScope", &CredentialVault::Snapshot::syncScope,
                                                SyncPayloadScope::credentialsIncluded),
                          ::zorv::wire::field("credentialStamps", &CredentialVault::Snapshot::credentialStamps))

}  // namespace zorv
