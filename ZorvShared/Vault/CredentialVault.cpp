#include "ZorvShared/Vault/CredentialVault.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "Platform/AsyncLatch.hpp"
#include "Platform/BlockingCall.hpp"
#include "Platform/Files.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/Connections/RecordMerge.hpp"
#include "ZorvShared/Connections/RecordVersion.hpp"
#include "ZorvShared/Vault/VaultFileQueue.hpp"

namespace zorv {

namespace {

const char* kindName(VaultError::Kind k) {
    switch (k) {
        case VaultError::Kind::decryptFailed:
            return "decryptFailed";
        case VaultError::Kind::keyUnavailable:
            return "keyUnavailable";
        case VaultError::Kind::wrongPassphrase:
            return "wrongPassphrase";
        case VaultError::Kind::sealFailed:
            return "sealFailed";
        case VaultError::Kind::fileFailed:
            return "fileFailed";
        case VaultError::Kind::keychainFailed:
            return "keychainFailed";
        case VaultError::Kind::refused:
            return "refused";
    }
    return "unknown";
}

template <class T>
void keepFirstOfEachId(std::vector<T>& list) {
    std::unordered_set<std::string> seen;
    std::erase_if(list, [&](const T& record) { return !seen.insert(record.id).second; });
}

// "20261214T035328Z": sortable, and free of characters that file systems refuse.
std::string compactUTC(WallTime t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

using StoredCredentials = std::map<std::string, ConnectionCredential>;
using IsProfileId = std::function<bool(const std::string&)>;

const ConnectionCredential* storedCredential(const StoredCredentials& map, const std::string& id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

// Keys and identities of `mine` that the other process deleted, leaving nothing that names their
// private key, while this one changed that private key since `base` and nothing else of them: a new
// revision (stamped now), so that the record merge keeps them as it keeps any record changed here over
// a deletion there. True when there were any.
bool reviseRecordsWhosePrivateKeyChangedHere(SSHVault& mine, const SSHVault& base, const SSHVault& theirs,
                                             const StoredCredentials& mineCredentials,
                                             const StoredCredentials& baseCredentials,
                                             const IsProfileId& isProfileId, wire::Date now) {
    bool revised = false;
    SSHVault::forEachListWithPrivateKeys(
        [&](auto& here, const auto& before, const auto& there) {
            for (auto& record : here) {
                const std::string* id = SSHVault::privateKeyCredentialId(record, isProfileId);
                if (!id || SSHVault::firstWithId(there, record.id) || theirs.namesCredential(*id)) continue;
                const auto* was = SSHVault::firstWithId(before, record.id);
                if (!was || !(*was == record)) continue;  // added or changed here: the record merge keeps it
                const ConnectionCredential* key = storedCredential(mineCredentials, *id);
                const ConnectionCredential* keyBefore = storedCredential(baseCredentials, *id);
                if (!key || (keyBefore && *keyBefore == *key)) continue;
                record.version = nextRecordVersion(record.version);
                record.updatedAt = now;
                revised = true;
            }
        },
        mine, base, theirs);
    return revised;
}

// The private keys of the keys and identities that the merged records hold from one side alone (kept
// over the other side's deletion, or added there): credential id -> true when they come from `mine`,
// false when from `theirs`.
std::map<std::string, bool> privateKeysOfOneSidedRecords(const SSHVault& merged, const SSHVault& mine,
                                                         const SSHVault& theirs,
                                                         const IsProfileId& isProfileId) {
    std::map<std::string, bool> out;
    SSHVault::forEachListWithPrivateKeys(
        [&](const auto& kept, const auto& here, const auto& there) {
            for (const auto& record : kept) {
                const std::string* id = SSHVault::privateKeyCredentialId(record, isProfileId);
                if (!id) continue;
                const bool isHere = SSHVault::firstWithId(here, record.id) != nullptr;
                if (isHere != (SSHVault::firstWithId(there, record.id) != nullptr)) out.emplace(*id, isHere);
            }
        },
        merged, mine, theirs);
    return out;
}

// The records of `held` that are still as `saved` carried them (matched by id) take their times as
// stored. True when one of them changed.
template <class T>
bool keepStoredTimesOfSaved(std::vector<T>& held, const std::vector<T>& saved) {
    std::unordered_map<std::string_view, const T*> savedById;
    savedById.reserve(saved.size());
    for (const T& record : saved) savedById.try_emplace(record.id, &record);
    bool moved = false;
    for (T& record : held) {
        auto it = savedById.find(record.id);
        if (it != savedById.end() && *it->second == record) moved = keepStoredTimes(record) || moved;
    }
    return moved;
}

}  // namespace

std::string VaultError::description() const {
    std::string text = kindName(kind);
    if (!detail.empty()) text += ": " + detail;
    return text;
}

std::string VaultKeychainFailure::description() const {
    if (timedOut) return "the keychain did not answer in time";
    if (status == 0) return "the keychain item holds no data";
    return "keychain status " + std::to_string(status);
}

std::string_view description(CredentialVault::LoadFailure failure) {
    switch (failure) {
        case CredentialVault::LoadFailure::unreadable:
            return "the vault file cannot be read";
        case CredentialVault::LoadFailure::tooLarge:
            return "the vault file is larger than the limit";
        case CredentialVault::LoadFailure::notSealedBox:
            return "the vault file is too short to be sealed";
        case CredentialVault::LoadFailure::doesNotOpen:
            return "the vault file does not open with the key in force";
        case CredentialVault::LoadFailure::notDecodable:
            return "the vault file does not hold a vault snapshot";
    }
    return "unknown";
}

std::filesystem::path CredentialVault::defaultFolder() {
    return paths::dataHome() / "Zorv";
}

CredentialVault::CredentialVault(Executor executor, CredentialVaultEnvironment environment)
    : executor_(std::move(executor)),
      env_(std::move(environment)),
      pool_(env_.pool ? *env_.pool : BlockingPool::shared()) {
    if (env_.folder.empty()) env_.folder = defaultFolder();
    if (!env_.clock) env_.clock = std::make_shared<SystemClock>();
    files_ = std::make_shared<VaultFileQueue>(executor_, pool_, env_.folder, env_.keyChangeStep);
}

CredentialVault::~CredentialVault() = default;

Task<std::shared_ptr<CredentialVault>> CredentialVault::open(Executor executor,
                                                             CredentialVaultEnvironment environment) {
    std::shared_ptr<CredentialVault> vault(new CredentialVault(std::move(executor), std::move(environment)));
    co_await vault->start();
    co_return vault;
}

Task<void> CredentialVault::start() {
    const std::filesystem::path folder = env_.folder;
    auto makeFolder = [folder] {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        // The vault folder itself is private to the user; an existing one is left as it is.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        return 0;
    };
    if (const int error = co_await runBlocking(pool_, makeFolder); error != 0) {
        log_.error("vault folder cannot be created errno={}", pub(error));
    }
    // A key change that a kill interrupted is finished (or dropped, when it never happened) before
    // the mode is read, and the temporary files of killed saves are removed.
    VaultFileQueue::Change recover;
    recover.kind = VaultFileQueue::Change::Kind::recover;
    (void)co_await files_->perform(std::move(recover));
    co_await bootstrapKeyMode();
    co_await load(/*dropKeyThatFails=*/keyMode_ == KeyMode::passphrase);
}

bool CredentialVault::isUnlocked() const {
    return keyInForce() != nullptr;
}

const SecretBytes* CredentialVault::keyInForce() const {
    const auto& key = keyMode_ == KeyMode::passphrase ? passphraseKey_ : randomKey_;
    return key ? &*key : nullptr;
}

// ---- observation

CredentialVault::ObserverId CredentialVault::addObserver(Observer observer) {
    const ObserverId id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void CredentialVault::removeObserver(ObserverId id) {
    observers_.erase(id);
}

void CredentialVault::notify(Property property) {
    // A copy: an observer may add or remove observers.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) observer(property);
}

// ---- coding and sealing

Result<SecretBytes, VaultError> CredentialVault::encodeSnapshot(const Snapshot& snapshot) {
    auto text = wire::encodeJson(snapshot, backendCoding);
    if (!text) return fail(VaultError{VaultError::Kind::sealFailed, text.error().message()});
    return SecretBytes::takeString(std::move(*text));
}

Result<CredentialVault::Snapshot, wire::DecodeError> CredentialVault::decodeSnapshot(std::string_view json,
                                                                                     const Clock* clock) {
    wire::CodingOptions options = backendCoding;
    options.clock = clock;
    return wire::decodeJson<Snapshot>(json, options);
}

Result<std::string, VaultError> CredentialVault::sealSnapshot(const Snapshot& snapshot,
                                                              const SecretBytes& key) {
    auto json = encodeSnapshot(snapshot);
    if (!json) return fail(json.error());
    auto sealed = sealAESGCM(key, json->view());
    if (!sealed)
        return fail(VaultError{VaultError::Kind::sealFailed, std::string(description(sealed.error()))});
    return std::move(*sealed);
}

Result<CredentialVault::Snapshot, VaultError> CredentialVault::openSealedSnapshot(std::string_view sealed,
                                                                                  const SecretBytes& key,
                                                                                  const Clock* clock) {
    auto plain = openAESGCM(key, sealed);
    if (!plain)
        return fail(VaultError{VaultError::Kind::decryptFailed, std::string(description(plain.error()))});
    auto snapshot = decodeSnapshot(plain->view(), clock);
    if (!snapshot) return fail(VaultError{VaultError::Kind::decryptFailed, snapshot.error().message()});
    return std::move(*snapshot);
}

// ---- load

Task<Result<std::string, FileError>> CredentialVault::readFile(std::filesystem::path path,
                                                               std::size_t limit) {
    auto read = [path, limit] { return readWholeFile(path, limit); };
    co_return co_await runBlocking(pool_, read);
}

Task<void> CredentialVault::load(bool dropKeyThatFails) {
    const SecretBytes* key = keyInForce();
    if (key == nullptr) co_return;  // locked, or no keychain key: nothing can be opened
    using Outcome = std::optional<Result<Snapshot, LoadFailure>>;
    auto read = [path = env_.folder / "vault.enc", limit = env_.maxFileBytes, key = *key, clock = env_.clock,
                 files = files_]() -> Outcome {
        VaultFileRead got = VaultFileRead::read(path, limit);
        files->noteRead(path, got.identity);
        auto& bytes = got.bytes;
        if (!bytes) {
            if (bytes.error().code == ENOENT) return std::nullopt;
            return Result<Snapshot, LoadFailure>(
                fail(bytes.error().code == EFBIG ? LoadFailure::tooLarge : LoadFailure::unreadable));
        }
        auto plain = openAESGCM(key, *bytes);
        if (!plain) {
            return Result<Snapshot, LoadFailure>(fail(plain.error() == VaultCryptoError::notSealedBox
                                                          ? LoadFailure::notSealedBox
                                                          : LoadFailure::doesNotOpen));
        }
        auto snapshot = decodeSnapshot(plain->view(), clock.get());
        if (!snapshot) return Result<Snapshot, LoadFailure>(fail(LoadFailure::notDecodable));
        return Result<Snapshot, LoadFailure>(std::move(*snapshot));
    };
    Outcome outcome = co_await runBlocking(pool_, read);
    if (!outcome) co_return;
    if (!outcome->ok() && outcome->error() == LoadFailure::doesNotOpen && dropKeyThatFails &&
        keyMode_ == KeyMode::passphrase) {
        // A cached key from an older passphrase: the vault stays locked until the user unlocks it.
        log_.notice("cached passphrase key does not open the vault; locked");
        passphraseKey_.reset();
        co_return;
    }
    applyLoaded(std::move(*outcome));
}

void CredentialVault::applyLoaded(Result<Snapshot, LoadFailure> outcome) {
    if (!outcome) {
        noteLoadFailure(outcome.error());
        return;
    }
    setAsidePending_ = false;
    passphraseKeyUnverified_ = false;  // the key opened the vault's own file
    Snapshot snapshot = std::move(*outcome);
    // Record operations and the merge match by id; a file that names a profile or a known host
    // twice keeps the first, as every lookup would have found it.
    keepFirstOfEachId(snapshot.profiles);
    keepFirstOfEachId(snapshot.ssh.knownHosts);
    base_ = FileBase{snapshot.credentials, snapshot.profiles, snapshot.ssh, snapshot.tombstones};
    credentialChangedAt_.clear();
    assignState(std::move(snapshot));
    if (loadFailure_) {
        loadFailure_.reset();
        notify(Property::loadFailure);
    }
    // Copies of one connection (made before folding existed, or by an older version) fold now; the
    // result is saved with the next change.
    if (const auto folded = dedupeProfiles(); folded > 0)
        log_.notice("folded {} duplicate profiles of the vault file", pub(folded));
}

void CredentialVault::assignState(Snapshot snapshot) {
    profiles_ = std::move(snapshot.profiles);
    notify(Property::profiles);
    sshVault_ = std::move(snapshot.ssh);
    notify(Property::sshVault);
    credentials_ = std::move(snapshot.credentials);
    credentialStamps_ = std::move(snapshot.credentialStamps).value_or(std::map<std::string, CredentialStamp>{});
    tombstones_ = std::move(snapshot.tombstones);
    notify(Property::tombstones);
}

void CredentialVault::noteLoadFailure(LoadFailure failure) {
    log_.error("vault file not loaded: {}; it is kept and set aside before the next save",
               pub(description(failure)));
    setAsidePending_ = true;
    loadFailure_ = failure;
    notify(Property::loadFailure);
}

// ---- persist

CredentialVault::Snapshot CredentialVault::currentSnapshot() const {
    return Snapshot{profiles_, sshVault_, credentials_, tombstones_, SyncPayloadScope::credentialsIncluded,
                    stampsInForce()};
}

Result<std::string, VaultError> CredentialVault::sealCurrent(const SecretBytes& key) const {
    auto sealed = sealSnapshot(currentSnapshot(), key);
    if (sealed && sealed->size() > env_.maxFileBytes) {
        return fail(VaultError{VaultError::Kind::sealFailed,
                               "the vault is larger than " + std::to_string(env_.maxFileBytes) + " bytes"});
    }
    return sealed;
}

std::optional<std::filesystem::path> CredentialVault::takeSetAside() {
    if (!setAsidePending_) return std::nullopt;
    setAsidePending_ = false;
    return env_.folder / ("vault.enc.unreadable-" + compactUTC(env_.clock->wall()));
}

void CredentialVault::persist() {
    if (transition_) {
        saveDeferred_ = true;
        return;
    }
    const SecretBytes* key = keyInForce();
    if (key == nullptr) return;
    auto sealed = sealCurrent(*key);
    if (!sealed) {
        log_.error("vault not saved: {}", pub(sealed.error().description()));
        saveError_ = sealed.error().description();
        notify(Property::saveError);
        return;
    }
    passphraseKeyUnverified_ = false;  // the vault's own state is sealed under the key from now on
    VaultFileQueue::Change change;
    change.path = env_.folder / "vault.enc";
    change.bytes = std::move(*sealed);
    change.setAsideTo = takeSetAside();
    change.replaceable = true;
    change.ifUnchanged = true;
    change.done = [weak = weak_from_this(),
                   written = std::make_shared<const FileBase>(credentials_, profiles_, sshVault_, tombstones_)](
                      Result<void, FileError> result) {
        if (auto self = weak.lock()) self->finishSave(std::move(result), written);
    };
    files_->submit(std::move(change));
    ++changeCounter_;
    notify(Property::changeCounter);
}

void CredentialVault::finishSave(Result<void, FileError> result,
                                 const std::shared_ptr<const FileBase>& written) {
    if (!result && result.error().code == VaultFileQueue::conflictCode) {
        reconcileWithDisk();
        return;
    }
    if (result) {
        base_ = *written;
        keepStoredTimes(base_.profiles);
        keepStoredTimes(base_.ssh);
        keepStoredTimes(base_.tombstones);
        holdAsStored(*written);
        // A credential the file now holds as it is here needs no protection from other processes'
        // deletions any more; one changed again since this save was queued still does.
        std::erase_if(credentialChangedAt_, [&](const auto& entry) {
            auto mine = credentials_.find(entry.first);
            auto saved = written->credentials.find(entry.first);
            return mine == credentials_.end() ||
                   (saved != written->credentials.end() && saved->second == mine->second);
        });
        if (!saveError_) return;
        saveError_.reset();
    } else {
        log_.error("vault file not written: {}", pub(result.error().description));
        saveError_ = result.error().description;
    }
    notify(Property::saveError);
}

void CredentialVault::holdAsStored(const FileBase& written) {
    // Record operations stamp the clock's time, fraction of a second included, and the file and the
    // sync form keep whole seconds. Held with the fraction, a record would stay newer than its own
    // copy coming back, and every pull of this device's own upload would upload it again. Until its
    // save lands a record keeps the fraction: a save refused because another process replaced the
    // file merges with that file first, and the fraction tells a change made later within the
    // second of a deletion there. A record changed again since this save was queued waits for its
    // own save.
    const bool profilesMoved = keepStoredTimesOfSaved(profiles_, written.profiles);
    bool sshMoved = false;
    SSHVault::forEachList(
        [&](auto& held, const auto& saved) { sshMoved = keepStoredTimesOfSaved(held, saved) || sshMoved; },
        sshVault_, written.ssh);
    bool tombstonesMoved = false;
    for (auto& [id, date] : tombstones_) {
        auto saved = written.tombstones.find(id);
        if (saved != written.tombstones.end() && saved->second == date)
            tombstonesMoved = keepStoredTimes(date) || tombstonesMoved;
    }
    if (profilesMoved) notify(Property::profiles);
    if (sshMoved) notify(Property::sshVault);
    if (tombstonesMoved) notify(Property::tombstones);
}

void CredentialVault::reconcileWithDisk() {
    if (reconciled_) return;  // one read and merge answers every save refused meanwhile
    reconciled_ = std::make_shared<AsyncLatch>(executor_);
    auto run = [](std::shared_ptr<CredentialVault> vault) -> Task<void> { co_await vault->reconcile(); };
    spawnDetached(executor_, run(shared_from_this()), "vault.reconcile");
}

Task<void> CredentialVault::reconcile() {
    const auto path = env_.folder / "vault.enc";
    auto read = [path, limit = env_.maxFileBytes] { return VaultFileRead::read(path, limit); };
    VaultFileRead got = co_await runBlocking(pool_, read);
    // Whatever follows, waiters resume once this turn's save (if any) is queued.
    struct Done {
        CredentialVault& vault;
        ~Done() {
            auto latch = std::move(vault.reconciled_);
            vault.reconciled_.reset();
            if (latch) latch->open();
        }
    } done{*this};
    const SecretBytes* key = keyInForce();
    if (key == nullptr) co_return;  // locked meanwhile: nothing is saved
    if (!got.bytes && got.bytes.error().code == ENOENT) {
        files_->noteRead(path, got.identity);  // removed elsewhere: this process's vault is written anew
        base_ = {};
        persist();
        co_return;
    }
    Result<Snapshot, VaultError> snapshot =
        got.bytes ? openSealedSnapshot(*got.bytes, *key, env_.clock.get())
                  : Result<Snapshot, VaultError>(
                        fail(VaultError{VaultError::Kind::decryptFailed, got.bytes.error().description}));
    if (!snapshot) {
        // Never written over: another process may hold it under another key. Saves stay refused
        // (each one reads again) until the file opens here.
        log_.error("the vault file was replaced by another process and does not open here: {}",
                   pub(snapshot.error().description()));
        saveError_ = "the vault file was replaced by another process and does not open with this key";
        notify(Property::saveError);
        co_return;
    }
    keepFirstOfEachId(snapshot->profiles);
    keepFirstOfEachId(snapshot->ssh.knownHosts);
    FileBase onDisk{snapshot->credentials, snapshot->profiles, snapshot->ssh, snapshot->tombstones};
    mergeFromDisk(std::move(*snapshot));
    // What the file holds now is what the next merge compares with.
    base_ = std::move(onDisk);
    files_->noteRead(path, got.identity);
    setAsidePending_ = false;
    persist();
}

void CredentialVault::mergeFromDisk(Snapshot disk) {
    // Profiles both processes changed since the file this one last read or wrote: field by field.
    std::unordered_map<std::string_view, const ConnectionProfile*> theirs, base;
    for (const auto& p : disk.profiles) theirs.try_emplace(p.id, &p);
    for (const auto& p : base_.profiles) base.try_emplace(p.id, &p);
    bool profilesChanged = false;
    for (auto& mine : profiles_) {
        auto there = theirs.find(mine.id);
        auto before = base.find(mine.id);
        if (there != theirs.end()) {
            if (before == base.end() || mine == *before->second || *there->second == *before->second)
                continue;
            mine = mergedProfile(*before->second, mine, *there->second);
            profilesChanged = true;
            continue;
        }
        // Deleted there, and its password changed here after that: the later change wins, so the
        // profile stays, with a new revision that outlives the deletion on every device.
        auto deleted = disk.tombstones.find(mine.id);
        auto changed = credentialChangedAt_.find(mine.id);
        if (deleted == disk.tombstones.end() || deleted->second < mine.updatedAt ||
            changed == credentialChangedAt_.end() || changed->second < deleted->second)
            continue;
        mine.version = nextRecordVersion(mine.version);
        mine.updatedAt = now();
        profilesChanged = true;
    }
    if (profilesChanged) notify(Property::profiles);

    // The records beside the profiles, record by record against the file as this process last read
    // or wrote it, as the profiles are. A key or identity and the credential that holds its private
    // key are one thing: a change of either made here keeps both over a deletion there, and a record
    // that the merge holds from one side alone keeps its private key from that side.
    std::unordered_set<std::string_view> profileIds;
    for (const auto* list : {&profiles_, &disk.profiles, &base_.profiles})
        for (const auto& p : *list) profileIds.insert(p.id);
    for (const auto* graves : {&tombstones_, &disk.tombstones})
        for (const auto& [id, date] : *graves) profileIds.insert(id);
    const IsProfileId isProfileId = [&](const std::string& id) { return profileIds.contains(id); };
    bool sshChanged = reviseRecordsWhosePrivateKeyChangedHere(sshVault_, base_.ssh, disk.ssh, credentials_,
                                                              base_.credentials, isProfileId, now());
    SSHVault ssh = SSHVault::mergedSince(base_.ssh, sshVault_, disk.ssh, now());
    const std::map<std::string, bool> privateKeysFromHere =
        privateKeysOfOneSidedRecords(ssh, sshVault_, disk.ssh, isProfileId);

    // A credential this process left as the file held it takes the other process's version: added,
    // replaced or removed there (the ids that are not profiles, SSH keys, AI endpoints and login
    // windows, have no tombstone to carry a removal). One this process changed keeps its own. One
    // that went with a profile deleted there goes only if the profile does (the merge below decides).
    std::set<std::string> ids;
    for (const auto& [id, credential] : credentials_) ids.insert(id);
    for (const auto& [id, credential] : disk.credentials) ids.insert(id);
    for (const auto& id : ids) {
        const ConnectionCredential* mine = storedCredential(credentials_, id);
        const ConnectionCredential* there = storedCredential(disk.credentials, id);
        if (auto side = privateKeysFromHere.find(id); side != privateKeysFromHere.end()) {
            if (side->second && mine) continue;  // its record stays as this process has it
            if (!side->second && !mine && there) {
                credentials_.insert_or_assign(id, *there);  // its record stays as the file has it
                continue;
            }
        }
        const ConnectionCredential* before = storedCredential(base_.credentials, id);
        if (mine ? !(before && *before == *mine) : before != nullptr) continue;  // changed here
        if (there)
            credentials_.insert_or_assign(id, *there);
        else if (!disk.tombstones.contains(id))
            credentials_.erase(id);
    }
    sshChanged = sshChanged || !(ssh == sshVault_);
    if (sshChanged) {
        sshVault_ = std::move(ssh);
        notify(Property::sshVault);
    }
    // A credential taken from the file keeps the stamp the file holds for it.
    if (disk.credentialStamps) {
        for (const auto& [id, stamp] : *disk.credentialStamps) {
            auto held = credentials_.find(id);
            if (held != credentials_.end() && !stampFor(id) && stamp.isFor(held->second))
                credentialStamps_.insert_or_assign(id, stamp);
        }
    }
    // Every credential and SSH record is decided: the merge of the file's records must not decide
    // again by revisions, which a password change does not raise and which say nothing of deletions.
    disk.credentials.clear();
    disk.credentialStamps.reset();
    const MergeReport report = mergeInMemory(std::move(disk), SSHRecordsInSnapshot::alreadyMerged);
    // A profile's secret goes where the profile goes: none stays behind a deletion that took the
    // profile away, whichever file the secret came from.
    std::unordered_set<std::string_view> kept;
    for (const auto& p : profiles_) kept.insert(p.id);
    for (const auto& [id, date] : tombstones_)
        if (!kept.contains(id)) credentials_.erase(id);
    log_.notice("merged the vault file another process saved: +{} ~{} -{} profiles",
                pub(report.addedProfiles), pub(report.updatedProfiles), pub(report.removedProfiles));
}

ConnectionProfile CredentialVault::mergedProfile(const ConnectionProfile& base, const ConnectionProfile& mine,
                                                 const ConnectionProfile& theirs) const {
    const bool mineIsLater = mine.updatedAt >= theirs.updatedAt;
    ConnectionProfile out = recordmerge::mergedFields(base, mine, theirs, mineIsLater);
    out.version = nextRecordVersion(std::max(mine.version, theirs.version));
    out.updatedAt = now();
    return out;
}

void CredentialVault::keyChangeStep(std::string_view step) const {
    if (env_.keyChangeStep) env_.keyChangeStep(step);
}

Task<void> CredentialVault::flush() {
    // A merge with another process's file may run and queue its save while a drain waits (its file
    // read on the pool can finish first), and a save asked for during a passphrase operation is made
    // when the operation ends: only a drain that passed while nothing new was queued, with no merge
    // or passphrase operation left running, has every earlier change on disk.
    for (;;) {
        if (auto running = transition_ ? transition_ : reconciled_) {
            co_await running->wait();
            continue;
        }
        const std::int64_t counted = changeCounter_;  // every queued save counts
        co_await files_->drain();
        if (changeCounter_ == counted && !reconciled_ && !transition_) co_return;
    }
}

// ---- one passphrase operation at a time

Task<void> CredentialVault::beginTransition() {
    while (transition_) {
        auto running = transition_;
        co_await running->wait();
    }
    transition_ = std::make_shared<AsyncLatch>(executor_);
}

void CredentialVault::endTransition() {
    auto running = std::move(transition_);
    transition_.reset();
    if (running) running->open();
    if (saveDeferred_) {
        saveDeferred_ = false;
        persist();
    }
}

}  // namespace zorv
