// The vault's keys: the key mode and its file, the random keychain key, the cached passphrase key
// and the passphrase operations.

// GCC 12 takes Asio's recycling frame allocator, once inlined into these coroutines, for a
// mismatched new/delete pair; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>

#include "Platform/AsyncLatch.hpp"
#include "Platform/BlockingCall.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Account/KeychainHangGuard.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"
#include "ZorvShared/Vault/VaultFileQueue.hpp"

namespace zorv {

namespace {

constexpr std::size_t maxModeBytes = 256;
// A salt made here is 16 bytes; one received through sync is kept as received, within reason.
constexpr std::size_t maxSaltBytes = 4096;

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

VaultError fileError(const FileError& e) {
    return VaultError{VaultError::Kind::fileFailed, e.description};
}

}  // namespace

// Ends the passphrase operation that made it, on every way out of the coroutine.
class CredentialVault::Transition {
public:
    explicit Transition(CredentialVault& vault) : vault_(vault) {}
    ~Transition() { vault_.endTransition(); }
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;

private:
    CredentialVault& vault_;
};

Result<SecretBytes, VaultError> CredentialVault::deriveKey(std::string_view passphrase, std::string_view salt,
                                                           std::uint32_t iterations) {
    auto key = pbkdf2HmacSha256(passphrase, salt, iterations, keyLength);
    if (!key)
        return fail(VaultError{VaultError::Kind::keyUnavailable, std::string(description(key.error()))});
    return std::move(*key);
}

// ---- keychain items

KeychainQuery CredentialVault::randomKeyQuery() const {
    // Meant to follow the user's account; kept in the data-protection keychain, no access group.
    return KeychainQuery{std::string(keyService), std::string(keyAccount), true, std::nullopt};
}

KeychainQuery CredentialVault::passphraseKeyQuery() const {
    return KeychainQuery{std::string(passphraseService), std::string(keyAccount), false, std::nullopt};
}

Task<std::optional<VaultKeychainFailure>> CredentialVault::storeKey(KeychainQuery query, SecretBytes key,
                                                                    KeychainAccessibility accessibility) {
    auto keychain = env_.keychain;
    auto write = [keychain, query, key, accessibility] {
        return KeychainItemWriter(*keychain).write(query, key, accessibility);
    };
    auto status = co_await withKeychainHangGuard("vault.key.write", keychainHangGuardTimeout, write,
                                                 *env_.clock, pool_);
    if (!status) co_return VaultKeychainFailure{0, true};
    if (*status != KeychainStatus::success) co_return VaultKeychainFailure{*status, false};
    co_return std::nullopt;
}

Task<void> CredentialVault::removeItem(KeychainQuery query, const char* label) {
    auto keychain = env_.keychain;
    auto remove = [keychain, query] { return keychain->remove(query); };
    auto status = co_await withKeychainHangGuard(label, keychainHangGuardTimeout, remove, *env_.clock, pool_);
    if (!status) log_.error("{} did not answer in time", pub(std::string(label)));
}

Task<void> CredentialVault::loadRandomKey() {
    auto keychain = env_.keychain;
    const KeychainQuery query = randomKeyQuery();
    auto read = [keychain, query] { return keychain->copy(query); };
    auto got = co_await withKeychainHangGuard("vault.randomKey.read", keychainHangGuardTimeout, read,
                                              *env_.clock, pool_);
    std::optional<VaultKeychainFailure> failure;
    if (!got) {
        failure = VaultKeychainFailure{0, true};
    } else if (got->status == KeychainStatus::success && got->data) {
        randomKey_ = std::move(*got->data);
    } else if (got->status == KeychainStatus::itemNotFound) {
        // Only a key that is really stored may seal the vault: one that lived in memory alone would
        // leave a file that no later start can open.
        SecretBytes fresh = SecretBytes::takeString(randomBytes(keyLength));
        failure = co_await storeKey(query, fresh, KeychainAccessibility::afterFirstUnlock);
        if (!failure) randomKey_ = std::move(fresh);
    } else {
        failure = VaultKeychainFailure{got->status, false};
    }
    if (failure) {
        log_.error("no vault key: {}; nothing is loaded or saved", pub(failure->description()));
        keyError_ = failure;
        notify(Property::keyError);
    }
}

Task<std::optional<SecretBytes>> CredentialVault::loadCachedPassphraseKey() {
    auto keychain = env_.keychain;
    const KeychainQuery query = passphraseKeyQuery();
    auto read = [keychain, query] { return keychain->copy(query); };
    auto got = co_await withKeychainHangGuard("vault.passphraseKey.read", keychainHangGuardTimeout, read,
                                              *env_.clock, pool_);
    if (got && got->status == KeychainStatus::success && got->data) co_return std::move(*got->data);
    co_return std::nullopt;
}

Task<void> CredentialVault::rememberPassphraseUnlock(const SecretBytes& key) {
    auto failure =
        co_await storeKey(passphraseKeyQuery(), key, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // The vault works without the cache; the next start is then locked until the user unlocks it.
    if (failure) log_.notice("passphrase key not cached: {}", pub(failure->description()));
}

Task<void> CredentialVault::forgetPassphraseUnlock() {
    co_await removeItem(passphraseKeyQuery(), "vault.passphraseKey.delete");
}

// ---- key mode

Task<void> CredentialVault::bootstrapKeyMode() {
    auto text = co_await readFile(env_.folder / "vault.mode", maxModeBytes);
    if (text && trimmed(*text) == "passphrase") {
        keyMode_ = KeyMode::passphrase;
        passphraseKey_ = co_await loadCachedPassphraseKey();
        // Until it opens the vault's own file (the load that follows) or a snapshot, a cached key is
        // as unchecked as one an unlock took without a file to check it against.
        passphraseKeyUnverified_ = passphraseKey_.has_value();
        co_return;
    }
    keyMode_ = KeyMode::randomKeychain;
    co_await loadRandomKey();
}

// ---- passphrase operations

void CredentialVault::adoptKeyMode(KeyMode mode) {
    keyMode_ = mode;
    notify(Property::keyMode);
}

namespace {

// The FileError code by which a key change's preparation says that the saved vault does not open.
constexpr int kDoesNotOpen = EBADMSG;

}  // namespace

VaultFileQueue::Change CredentialVault::keyChange(std::vector<VaultKeyChange::Entry> entries) {
    VaultFileQueue::Change change;
    change.kind = VaultFileQueue::Change::Kind::keyChange;
    change.entries = std::move(entries);
    return change;
}

// Adds to a key change the saved vault re-sealed from one key to another, read with the folder lock
// held so that a save of another process is carried over too. A vault already sealed under `to`,
// and a missing one, need nothing.
void CredentialVault::resealSavedFile(VaultFileQueue::Change& change, std::filesystem::path path,
                                      std::size_t limit, SecretBytes from, SecretBytes to) {
    change.prepare = [path = std::move(path), limit, from = std::move(from), to = std::move(to)](
                         std::vector<VaultKeyChange::Entry>& entries) -> Result<void, FileError> {
        auto sealed = readWholeFile(path, limit);
        if (!sealed) {
            if (sealed.error().code == ENOENT) return {};
            return fail(sealed.error());
        }
        if (sealed->empty() || openAESGCM(to, *sealed)) return {};
        auto plain = openAESGCM(from, *sealed);
        if (!plain) return fail(FileError{kDoesNotOpen, std::string(description(plain.error()))});
        auto resealed = sealAESGCM(to, plain->view());
        if (!resealed) return fail(FileError{EINVAL, std::string(description(resealed.error()))});
        entries.push_back({"vault.enc", std::move(*resealed)});
        return {};
    };
}

Task<Result<void, VaultError>> CredentialVault::commitKeyChange(VaultFileQueue::Change change) {
    auto done = co_await files_->perform(std::move(change));
    if (done) co_return Result<void, VaultError>{};
    if (done.error().code == kDoesNotOpen)
        co_return fail(VaultError{VaultError::Kind::decryptFailed, done.error().description});
    co_return fail(fileError(done.error()));
}

Task<Result<SecretBytes, VaultError>> CredentialVault::deriveOnPool(SecretBytes passphrase,
                                                                    std::string salt) {
    auto derive = [passphrase = std::move(passphrase), salt = std::move(salt),
                   rounds = env_.passphraseIterations] { return deriveKey(passphrase.view(), salt, rounds); };
    co_return co_await runBlocking(pool_, derive);
}

Task<Result<void, VaultError>> CredentialVault::enablePassphrase(SecretBytes passphrase) {
    co_await beginTransition();
    Transition transition(*this);
    co_return co_await enablePassphraseWithSalt(std::move(passphrase), std::nullopt);
}

Task<Result<void, VaultError>> CredentialVault::enablePassphraseMatching(
    SecretBytes passphrase, std::string sealedSnapshot, std::optional<std::string> snapshotSalt) {
    co_await beginTransition();
    Transition transition(*this);
    // The salt beside a synced snapshot is not sealed: whoever stores the snapshot can change it. It
    // is taken only when it proves itself: with this passphrase it derives the key that opens the
    // snapshot, which only the device that sealed it could have made.
    std::optional<std::string> proven;
    if (keyMode_ == KeyMode::randomKeychain && snapshotSalt && !snapshotSalt->empty() &&
        snapshotSalt->size() <= maxSaltBytes && sealedSnapshot.size() <= env_.maxFileBytes) {
        auto derived = co_await deriveOnPool(passphrase, *snapshotSalt);
        if (derived && openAESGCM(*derived, sealedSnapshot)) proven = std::move(*snapshotSalt);
    }
    co_return co_await enablePassphraseWithSalt(std::move(passphrase), std::move(proven));
}

Task<Result<void, VaultError>> CredentialVault::enablePassphraseWithSalt(
    SecretBytes passphrase, std::optional<std::string> provenSalt) {
    const bool wasUnlocked = isUnlocked();

    // 1. The salt: one proven by a synced snapshot, else the stored one, else a new one; a new salt
    // is written together with the rest of the change.
    std::vector<VaultKeyChange::Entry> entries;
    std::string salt;
    auto stored = co_await storedSalt();
    if (provenSalt) {
        salt = std::move(*provenSalt);
        if (stored != salt) entries.push_back({"vault.salt", salt});
    } else if (stored) {
        salt = std::move(*stored);
    } else {
        salt = randomBytes(saltLength);
        entries.push_back({"vault.salt", salt});
    }

    // 2. The key.
    auto derived = co_await deriveOnPool(std::move(passphrase), salt);
    if (!derived) co_return fail(derived.error());
    SecretBytes key = std::move(*derived);

    // 3.-5. A saved vault that does not open with it yet is re-sealed, unless this is already
    // passphrase mode: then the passphrase is not this vault's.
    co_await files_->drain();
    auto sealed = co_await readFile(env_.folder / "vault.enc", env_.maxFileBytes);
    const bool opens = sealed && !sealed->empty() && openAESGCM(key, *sealed);
    if (sealed && !sealed->empty() && !opens) {
        if (keyMode_ == KeyMode::passphrase)
            co_return fail(VaultError{VaultError::Kind::wrongPassphrase, {}});
        if (!randomKey_) co_return fail(VaultError{VaultError::Kind::keyUnavailable, {}});
    } else if (!sealed && sealed.error().code != ENOENT) {
        co_return fail(fileError(sealed.error()));
    }
    if (keyMode_ != KeyMode::passphrase) entries.push_back({"vault.mode", std::string("passphrase")});

    // Cached first: once the change is on disk, the next start opens the vault by itself.
    co_await rememberPassphraseUnlock(key);
    keyChangeStep("passphrase key cached");

    // 6. Salt, sealed vault and mode in one step.
    auto change = keyChange(std::move(entries));
    if (keyMode_ != KeyMode::passphrase && randomKey_)
        resealSavedFile(change, env_.folder / "vault.enc", env_.maxFileBytes, *randomKey_, key);
    if (auto committed = co_await commitKeyChange(std::move(change)); !committed) co_return committed;

    passphraseKey_ = key;
    passphraseKeyUnverified_ = false;
    randomKey_.reset();
    if (keyMode_ != KeyMode::passphrase) adoptKeyMode(KeyMode::passphrase);
    if (!wasUnlocked) co_await load();
    co_await files_->drain();
    co_return Result<void, VaultError>{};
}

Task<Result<void, CredentialVault::UnlockError>> CredentialVault::unlock(SecretBytes passphrase) {
    co_await beginTransition();
    Transition transition(*this);

    // No salt, or no key from it: nothing here can be checked or opened.
    auto derived = co_await deriveWithStoredSalt(std::move(passphrase));
    if (!derived) co_return fail(UnlockError::corruptedVault);
    SecretBytes key = std::move(*derived);

    co_await files_->drain();
    auto sealed = co_await readFile(env_.folder / "vault.enc", env_.maxFileBytes);
    // Only a vault file that is not there at all leaves nothing to check the passphrase against. One
    // that cannot be read (access, I/O, size) holds a vault all the same: taking an unchecked key
    // would let the next save set it aside and seal an empty vault under a mistyped passphrase.
    if (!sealed && sealed.error().code != ENOENT) co_return fail(UnlockError::corruptedVault);
    const bool checked = sealed && !sealed->empty();
    if (checked) {
        if (sealed->size() < sealedBoxOverhead) co_return fail(UnlockError::corruptedVault);
        if (!openAESGCM(key, *sealed)) co_return fail(UnlockError::wrongPassphrase);
    }
    if (checked && keyMode_ != KeyMode::passphrase) {
        // The file is sealed under this passphrase while the mode says random: a passphrase was being
        // set when an older version was stopped before it wrote the mode. The mode follows the file,
        // or the next save would set the vault aside.
        std::vector<VaultKeyChange::Entry> entries;
        entries.push_back({"vault.mode", std::string("passphrase")});
        if (!co_await commitKeyChange(keyChange(std::move(entries))))
            co_return fail(UnlockError::corruptedVault);
        randomKey_.reset();
        adoptKeyMode(KeyMode::passphrase);
    }
    passphraseKey_ = key;
    passphraseKeyUnverified_ = !checked;
    co_await rememberPassphraseUnlock(key);
    co_await load();
    co_return Result<void, UnlockError>{};
}

Task<bool> CredentialVault::lock() {
    // In random mode there is nothing to lock, and emptying memory would let the next save write an
    // empty vault over the file.
    if (keyMode_ != KeyMode::passphrase) co_return false;
    co_await beginTransition();
    Transition transition(*this);
    if (keyMode_ != KeyMode::passphrase) co_return false;
    passphraseKey_.reset();
    passphraseKeyUnverified_ = false;
    clearMemoryState();
    co_await forgetPassphraseUnlock();
    co_return true;
}

void CredentialVault::clearMemoryState() {
    profiles_.clear();
    notify(Property::profiles);
    sshVault_ = SSHVault{};
    notify(Property::sshVault);
    credentials_.clear();
    credentialStamps_.clear();
    base_ = {};
    credentialChangedAt_.clear();
    tombstones_.clear();
    notify(Property::tombstones);
}

void CredentialVault::dropUnverifiedPassphraseKey() {
    log_.notice("the passphrase key does not open a synced snapshot and was never checked; locked");
    passphraseKey_.reset();
    passphraseKeyUnverified_ = false;
    clearMemoryState();
    notify(Property::keyMode);  // isUnlocked() changed
    auto forget = [](std::shared_ptr<CredentialVault> vault) -> Task<void> {
        co_await vault->beginTransition();
        Transition transition(*vault);
        // An unlock that ran meanwhile cached the key it checked: keep that one.
        if (vault->passphraseKey_) co_return;
        co_await vault->forgetPassphraseUnlock();
    };
    spawnDetached(executor_, forget(shared_from_this()), "vault.forgetUnverifiedKey");
}

Task<Result<void, VaultError>> CredentialVault::resetToRandomKeychain() {
    co_await beginTransition();
    Transition transition(*this);
    // A locked vault holds nothing of the file: sealing it would replace the saved vault with an empty one.
    if (!isUnlocked()) co_return fail(VaultError{VaultError::Kind::refused, "the vault is locked"});

    if (keyMode_ == KeyMode::randomKeychain) {
        // Already under the random key: it stays. Replacing the key item and the file cannot happen
        // in one step, and a kill between the two would leave a file no key opens.
        saveDeferred_ = true;  // sealed afresh once this operation ends
        co_return Result<void, VaultError>{};
    }

    // The new key is stored before anything is sealed with it. The old random key item is not in
    // use in passphrase mode; until the change below is on disk the vault stays under the passphrase.
    co_await removeItem(randomKeyQuery(), "vault.randomKey.delete");
    SecretBytes fresh = SecretBytes::takeString(randomBytes(keyLength));
    if (auto failure = co_await storeKey(randomKeyQuery(), fresh, KeychainAccessibility::afterFirstUnlock)) {
        co_return fail(VaultError{VaultError::Kind::keychainFailed, failure->description()});
    }
    keyChangeStep("random key stored");
    auto sealed = sealCurrent(fresh);
    if (!sealed) co_return fail(sealed.error());
    co_await files_->drain();
    if (auto aside = takeSetAside()) {
        // The unreadable file is kept beside the vault before the new one takes its place.
        auto moved = co_await runBlocking(pool_, [from = env_.folder / "vault.enc", to = *aside] {
            return VaultFileQueue::moveAside(from, to);
        });
        if (!moved) co_return fail(fileError(moved.error()));
    }
    std::vector<VaultKeyChange::Entry> entries;
    entries.push_back({"vault.enc", std::move(*sealed)});
    entries.push_back({"vault.mode", std::string("randomKeychain")});
    entries.push_back({"vault.salt", std::nullopt});
    auto change = keyChange(std::move(entries));
    if (auto committed = co_await commitKeyChange(std::move(change)); !committed) co_return committed;

    passphraseKey_.reset();
    passphraseKeyUnverified_ = false;
    randomKey_ = std::move(fresh);
    if (keyError_) {
        keyError_.reset();
        notify(Property::keyError);
    }
    adoptKeyMode(KeyMode::randomKeychain);
    notify(Property::profiles);
    notify(Property::sshVault);
    notify(Property::tombstones);
    ++changeCounter_;
    notify(Property::changeCounter);
    if (saveError_) {
        saveError_.reset();
        notify(Property::saveError);
    }
    co_await files_->drain();
    co_return Result<void, VaultError>{};
}

Task<std::optional<std::string>> CredentialVault::storedSalt() {
    auto salt = co_await readFile(env_.folder / "vault.salt", maxSaltBytes);
    if (!salt || salt->empty()) co_return std::nullopt;
    co_return std::move(*salt);
}

Task<Result<SecretBytes, VaultError>> CredentialVault::deriveWithStoredSalt(SecretBytes passphrase) {
    auto salt = co_await storedSalt();
    if (!salt) co_return fail(VaultError{VaultError::Kind::refused, "no salt"});
    auto derive = [passphrase = std::move(passphrase), salt = std::move(*salt), rounds = env_.passphraseIterations] {
        return deriveKey(passphrase.view(), salt, rounds);
    };
    co_return co_await runBlocking(pool_, derive);
}

Task<std::optional<std::string>> CredentialVault::passphraseSalt() {
    if (keyMode_ != KeyMode::passphrase) co_return std::nullopt;
    co_return co_await storedSalt();
}

Task<Result<void, VaultError>> CredentialVault::installRemoteSalt(std::string salt) {
    co_await beginTransition();
    Transition transition(*this);
    if (salt.empty() || salt.size() > maxSaltBytes)
        co_return fail(VaultError{VaultError::Kind::refused, "not a salt"});
    co_await files_->drain();
    std::vector<VaultKeyChange::Entry> entries;
    entries.push_back({"vault.salt", std::move(salt)});
    entries.push_back({"vault.mode", std::string("passphrase")});
    if (auto committed = co_await commitKeyChange(keyChange(std::move(entries))); !committed)
        co_return committed;
    adoptKeyMode(KeyMode::passphrase);
    co_return Result<void, VaultError>{};
}

Task<Result<void, VaultError>> CredentialVault::changePassphrase(SecretBytes newPassphrase) {
    co_await beginTransition();
    Transition transition(*this);
    if (keyMode_ != KeyMode::passphrase || !passphraseKey_)
        co_return fail(VaultError{VaultError::Kind::refused, "not unlocked in passphrase mode"});
    auto derived = co_await deriveWithStoredSalt(std::move(newPassphrase));
    if (!derived) co_return fail(derived.error());
    SecretBytes key = std::move(*derived);

    co_await files_->drain();
    auto change = keyChange(std::vector<VaultKeyChange::Entry>());
    resealSavedFile(change, env_.folder / "vault.enc", env_.maxFileBytes, *passphraseKey_, key);
    if (auto committed = co_await commitKeyChange(std::move(change)); !committed) co_return committed;
    passphraseKey_ = key;
    passphraseKeyUnverified_ = false;
    co_await rememberPassphraseUnlock(key);
    co_await files_->drain();
    co_return Result<void, VaultError>{};
}

}  // namespace zorv
