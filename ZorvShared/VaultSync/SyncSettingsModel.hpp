#pragma once
// SyncSettingsModel: the encrypted cloud sync settings screen without widgets. It holds the screen's
// own state (the picked provider, whether iCloud may be offered, the passphrase sheet and its
// message, a manual sync in flight), turns each user action into calls on the sync service and the
// vault, and derives everything the screen draws (SyncSettingsScreen) from its state and theirs.
//
// Master passwords: setting and changing one both need a matching confirmation and at least
// minimumPasswordLength user-perceived characters; a change keeps the salt and re-seals the vault in
// one step, so a failure leaves the old password. After either, the service pulls (what the other
// devices sealed is now readable) and then pushes. Unlocking while a snapshot sealed under another
// password was refused (the password was changed on the other device) takes that password over.
//
// Made with create(); every call, every task and `onChange` run on the service's executor (the
// vault's). Tasks hold the model weakly; the service and the vault are kept alive by the tasks that
// use them. Operations the screen starts are not awaited by it: their outcome shows in the service's
// state, the vault's key mode and the sheet's message.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Executor.hpp"
#include "Platform/SecretBytes.hpp"
#include "ZorvShared/VaultSync/VaultSyncService.hpp"
#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {

enum class PassphraseSheetMode { enable, change, unlock };

// How the state's name is drawn.
enum class SyncStateTone { plain, secondary, green, orange, red };

// What the "Master password" section holds.
enum class MasterPasswordContent {
    setPassword,  // random key: "Set master password…" and its explanation
    unlocked,     // "Vault unlocked", change and disable buttons
    locked,       // "Vault is locked", unlock button
};

struct SyncSettingsScreen {
    struct ProviderRow {
        VaultSyncService::Provider provider = VaultSyncService::Provider::none;
        std::string title;
        bool enabled = true;
        bool operator==(const ProviderRow&) const = default;
    };
    struct RecoveryButton {
        VaultSyncService::RecoveryAction action = VaultSyncService::RecoveryAction::retry;
        std::string title;
        std::string id;
        bool operator==(const RecoveryButton&) const = default;
    };
    // The "State" row, the detail under it and the recovery buttons.
    struct Status {
        std::string text;
        SyncStateTone tone = SyncStateTone::plain;
        bool spinner = false;
        std::optional<std::string> detail;
        std::vector<RecoveryButton> buttons;
        bool operator==(const Status&) const = default;
    };

    VaultSyncService::Provider pickedProvider = VaultSyncService::Provider::none;
    std::vector<ProviderRow> providers;
    bool showsICloudUnavailableNote = false;
    // "Master password" and "Status" appear only while a provider is picked.
    bool showsSyncSections = false;
    MasterPasswordContent masterPassword = MasterPasswordContent::setPassword;
    Status status;
    std::string lastSynced;
    bool manualSyncInFlight = false;
    bool syncButtonEnabled = false;
    bool showingPassphraseSheet = false;
    PassphraseSheetMode passphraseSheetMode = PassphraseSheetMode::enable;
    std::optional<std::string> passphraseError;
    bool operator==(const SyncSettingsScreen&) const = default;
};

namespace SyncSettingsPresentation {
// The state's name, tone, spinner, detail and recovery buttons.
SyncSettingsScreen::Status status(const VaultSyncService::SyncState& state);
// "Never" without a date, else the date relative to now in the abbreviated style of the locale (the
// process's default when empty).
std::string lastSyncedText(const std::optional<wire::Date>& lastSyncedAt, wire::Date now,
                           std::string_view localeName = {});
}  // namespace SyncSettingsPresentation

class SyncSettingsModel : public std::enable_shared_from_this<SyncSettingsModel> {
public:
    using Provider = VaultSyncService::Provider;
    using RecoveryAction = VaultSyncService::RecoveryAction;

    static constexpr std::size_t minimumPasswordLength = 8;
    static constexpr const char* passwordsDontMatchText = "Passwords don't match.";
    static constexpr const char* passwordTooShortText = "At least 8 characters, please.";
    static constexpr const char* incorrectPasswordText = "Incorrect master password.";
    static constexpr const char* corruptedVaultText = "Vault data appears corrupted \u2014 contact support.";

    struct Dependencies {
        Executor executor;
        std::shared_ptr<VaultSyncService> service;
        std::shared_ptr<CredentialVault> vault;
        std::function<wire::Date()> now;  // the system clock when empty
        std::string localeName;           // the process's default locale when empty
    };
    // Reads the service's provider and iCloud readiness and starts observing the service and the vault.
    static std::shared_ptr<SyncSettingsModel> create(Dependencies dependencies);
    ~SyncSettingsModel();
    SyncSettingsModel(const SyncSettingsModel&) = delete;
    SyncSettingsModel& operator=(const SyncSettingsModel&) = delete;

    // Told after every change of the screen's state or of what it shows of the service and the vault.
    std::function<void()> onChange;
    SyncSettingsScreen screen() const;

    // The screen came on screen: the provider and the readiness are read again.
    void appear();
    // The picker: iCloud is put back while not ready; another provider than the service's is configured.
    void pickProvider(Provider provider);
    // The master-password buttons that open the sheet: "Set…" (enable), "Change…", "Unlock with…".
    void openPassphraseSheet(PassphraseSheetMode mode);
    void cancelPassphraseSheet();
    // "Disable master password": back to a random key, then a push.
    void disableMasterPassword();
    // A recovery button. "Unlock vault" opens the sheet (to set a password in random-key mode, where a
    // password set elsewhere is taken by setting it here); "Disable sync" also moves the picker to Off.
    void recover(RecoveryAction action);
    // Pull, then push; the button waits for both.
    void manualSync();
    // The sheet's confirmation; the confirmation is absent in unlock mode.
    void handlePassphrase(SecretBytes password, std::optional<SecretBytes> confirm);

private:
    explicit SyncSettingsModel(Dependencies dependencies);
    void changed();
    void setPickedProvider(Provider provider);
    void start(Task<void> task, const char* name);
    void closeSheet();
    void showPassphraseError(std::string text);
    static Task<void> setPassword(std::weak_ptr<SyncSettingsModel> weak, std::shared_ptr<VaultSyncService> service,
                                  std::shared_ptr<CredentialVault> vault, PassphraseSheetMode mode, SecretBytes password);
    static Task<void> unlockVault(std::weak_ptr<SyncSettingsModel> weak, std::shared_ptr<VaultSyncService> service,
                                  std::shared_ptr<CredentialVault> vault, SecretBytes password);

    Dependencies deps_;
    Provider pickedProvider_ = Provider::none;
    bool iCloudReady_ = false;
    std::optional<std::string> passphraseError_;
    bool showingPassphraseSheet_ = false;
    PassphraseSheetMode passphraseSheetMode_ = PassphraseSheetMode::enable;
    bool manualSyncInFlight_ = false;
    VaultSyncService::ObserverId serviceObserver_ = 0;
    CredentialVault::ObserverId vaultObserver_ = 0;
};

}  // namespace zorv
