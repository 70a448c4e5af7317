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
// Ownership and threads: one owner (the program's composition root) opens the vault with open()
// and passes it down; there is no process-wide instance. The vault belongs to one single-threaded
// executor: every member is called there and observers are told there. Record operations change the
// memory state synchronously and end with one save; the save seals on the executor and hands the
// file write to an ordered queue on the BlockingPool (latest wins). Keychain calls, key derivation
// and file reads run on the pool, so opening and the passphrase operations are coroutines; the
// passphrase operations run one at a time, and a save asked for while one runs is made when it ends.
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
#include "ZorvShared/Connections/SSHVault.hpp"
#include "ZorvShared/Vault/SyncPayloadScope.hpp"
#include "ZorvShared/Vault/VaultCrypto.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

class AsyncLatch;
class VaultFileQueue;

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
};

class CredentialVault : public std::enable_shared_from_this<CredentialVault> {
public:
    enum class KeyMode { randomKeychain, passphrase };
    enum class UnlockError { wrongPassphrase, corruptedVault };

    // The plaintext of "vault.enc" and of synced vault blobs. All five keys are always written; a
    // missing or null key reads as its default.
    struct Snapshot {
        std::vector<ConnectionProfile> profiles;
        SSHVault ssh;
        std::map<std::string, ConnectionCredential> credentials;
        std::map<std::string, wire::Date> tombstones;
        SyncPayloadScope syncScope = SyncPayloadScope::credentialsIncluded;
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
    // Derives the key from the passphrase and "vault.salt", checks it against "vault.enc", then holds
    // it, caches it and loads the vault. A missing "vault.enc" accepts any passphrase.
    Task<Result<void, UnlockError>> unlock(SecretBytes passphrase);
    // Passphrase mode only (false otherwise, nothing changed): forgets the derived key in memory and
    // in the keychain cache and empties the memory state.
    Task<bool> lock();
    // While unlocked only: leaves passphrase mode with the same contents, sealed under a new random
    // keychain key. refused when locked.
    Task<Result<void, VaultError>> resetToRandomKeychain();
    // In passphrase mode the bytes of "vault.salt"; otherwise none.
    Task<std::optional<std::string>> passphraseSalt();
    // Stores a salt received through sync and switches to passphrase mode (locked unless a derived
    // key is held).
    Task<Result<void, VaultError>> installRemoteSalt(std::string salt);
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

    // Resumes once every file change queued so far has reached the disk.
    Task<void> flush();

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
    void finishSave(Result<void, FileError> result);
    void setKeyMode(KeyMode mode);
    Task<Result<std::string, FileError>> readFile(std::filesystem::path path, std::size_t limit);
    const SecretBytes* keyInForce() const;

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
                                                SyncPayloadScope::credentialsIncluded))

}  // namespace zorv
