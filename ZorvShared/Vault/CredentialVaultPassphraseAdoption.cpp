// Taking over a master password that another device changed: the typed password opens the snapshot
// that device sealed, and this vault moves to the same key.

// GCC 12 takes Asio's recycling frame allocator, once inlined into these coroutines, for a
// mismatched new/delete pair; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <vector>

#include "Platform/BlockingCall.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"
#include "ZorvShared/Vault/VaultFileQueue.hpp"

namespace zorv {

namespace {

// The longest salt taken from a snapshot, as for the salt file.
constexpr std::size_t kAdoptionSaltLimit = 4096;

}  // namespace

Task<Result<void, VaultError>> CredentialVault::adoptPassphraseFromSnapshot(SecretBytes passphrase, std::string sealed,
                                                                            std::optional<std::string> snapshotSalt) {
    co_await beginTransition();
    struct EndTransition {
        CredentialVault& vault;
        ~EndTransition() { vault.endTransition(); }
    } endTransition{*this};

    if (keyMode_ != KeyMode::passphrase || !passphraseKey_)
        co_return fail(VaultError{VaultError::Kind::refused, "not unlocked in passphrase mode"});
    if (sealed.size() < sealedBoxOverhead || sealed.size() > env_.maxFileBytes)
        co_return fail(VaultError{VaultError::Kind::decryptFailed, "not a sealed snapshot"});
    auto ownRead = co_await storedSalt();
    if (!ownRead) co_return fail(VaultError{VaultError::Kind::refused, "no salt"});
    const std::string ownSalt = std::move(*ownRead);

    // This vault's salt first: a password changed elsewhere keeps the shared salt. A snapshot of a
    // device that set its password anew carries a salt of its own.
    std::vector<std::string> salts{ownSalt};
    if (snapshotSalt && !snapshotSalt->empty() && snapshotSalt->size() <= kAdoptionSaltLimit && *snapshotSalt != ownSalt)
        salts.push_back(*snapshotSalt);
    std::optional<SecretBytes> adopted;
    std::string adoptedSalt;
    for (const std::string& salt : salts) {
        auto derive = [passphrase, salt, rounds = env_.passphraseIterations] {
            return deriveKey(passphrase.view(), salt, rounds);
        };
        auto derived = co_await runBlocking(pool_, derive);
        if (!derived) co_return fail(derived.error());
        if (openAESGCM(*derived, sealed)) {
            adopted = std::move(*derived);
            adoptedSalt = salt;
            break;
        }
    }
    if (!adopted) co_return fail(VaultError{VaultError::Kind::wrongPassphrase, {}});

    // The salt (when it changes) and the re-sealed vault in one step: a kill between the two would
    // leave a salt that derives no key opening the file.
    co_await files_->drain();
    auto change = keyChange(std::vector<VaultKeyChange::Entry>());
    if (adoptedSalt != ownSalt) change.entries.push_back({"vault.salt", adoptedSalt});
    resealSavedFile(change, env_.folder / "vault.enc", env_.maxFileBytes, *passphraseKey_, *adopted);
    if (auto committed = co_await commitKeyChange(std::move(change)); !committed) co_return committed;
    passphraseKey_ = *adopted;
    passphraseKeyUnverified_ = false;
    co_await rememberPassphraseUnlock(*adopted);
    co_await files_->drain();
    co_return Result<void, VaultError>{};
}

}  // namespace zorv
