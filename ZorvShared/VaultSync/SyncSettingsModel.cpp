#include "ZorvShared/VaultSync/SyncSettingsModel.hpp"

#include <chrono>

#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Hosts/ManualConnectionPresentation.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

namespace SyncSettingsPresentation {

SyncSettingsScreen::Status status(const VaultSyncService::SyncState& state) {
    using S = VaultSyncService::SyncState;
    SyncSettingsScreen::Status out;
    out.text = state.displayName();
    out.detail = state.detail();
    out.spinner = state.isWorking();
    out.tone = std::visit(
        [](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::Syncing>) return SyncStateTone::plain;
            else if constexpr (std::is_same_v<T, S::Synced>) return SyncStateTone::green;
            else if constexpr (std::is_same_v<T, S::Disabled>) return SyncStateTone::secondary;
            else if constexpr (std::is_same_v<T, S::VaultLocked> || std::is_same_v<T, S::AccountRequired> ||
                               std::is_same_v<T, S::Conflict>)
                return SyncStateTone::orange;
            else return SyncStateTone::red;
        },
        state.value);
    for (VaultSyncService::RecoveryAction action : state.recoveryActions()) {
        out.buttons.push_back({action, std::string(VaultSyncService::displayName(action)),
                               std::string(VaultSyncService::id(action))});
    }
    return out;
}

std::string lastSyncedText(const std::optional<wire::Date>& lastSyncedAt, wire::Date now, std::string_view localeName) {
    if (!lastSyncedAt) return "Never";
    return ManualConnectionPresentation::relativeSavedLabel(*lastSyncedAt, now, localeName);
}

}  // namespace SyncSettingsPresentation

std::shared_ptr<SyncSettingsModel> SyncSettingsModel::create(Dependencies dependencies) {
    std::shared_ptr<SyncSettingsModel> model(new SyncSettingsModel(std::move(dependencies)));
    std::weak_ptr<SyncSettingsModel> weak = model;
    model->serviceObserver_ = model->deps_.service->addObserver([weak](VaultSyncService::Property) {
        if (auto self = weak.lock()) self->changed();
    });
    model->vaultObserver_ = model->deps_.vault->addObserver([weak](CredentialVault::Property) {
        if (auto self = weak.lock()) self->changed();
    });
    return model;
}

SyncSettingsModel::SyncSettingsModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.now) deps_.now = [] { return wire::Date(std::chrono::system_clock::now()); };
    pickedProvider_ = deps_.service->provider();
    iCloudReady_ = deps_.service->isICloudProviderReady();
}

SyncSettingsModel::~SyncSettingsModel() {
    deps_.service->removeObserver(serviceObserver_);
    deps_.vault->removeObserver(vaultObserver_);
}

void SyncSettingsModel::changed() {
    if (onChange) onChange();
}

SyncSettingsScreen SyncSettingsModel::screen() const {
    const VaultSyncService& service = *deps_.service;
    const CredentialVault& vault = *deps_.vault;
    SyncSettingsScreen out;
    out.pickedProvider = pickedProvider_;
    for (Provider p : {Provider::none, Provider::iCloud, Provider::googleDrive}) {
        out.providers.push_back({p, std::string(VaultSyncService::displayName(p)), p != Provider::iCloud || iCloudReady_});
    }
    out.showsICloudUnavailableNote = !iCloudReady_;
    out.showsSyncSections = pickedProvider_ != Provider::none;
    if (vault.keyMode() == CredentialVault::KeyMode::randomKeychain) out.masterPassword = MasterPasswordContent::setPassword;
    else out.masterPassword = vault.isUnlocked() ? MasterPasswordContent::unlocked : MasterPasswordContent::locked;
    out.status = SyncSettingsPresentation::status(service.state());
    out.lastSynced = SyncSettingsPresentation::lastSyncedText(service.lastSyncedAt(), deps_.now(), deps_.localeName);
    out.manualSyncInFlight = manualSyncInFlight_;
    out.syncButtonEnabled = !manualSyncInFlight_ && vault.isUnlocked() && !service.state().isWorking();
    out.showingPassphraseSheet = showingPassphraseSheet_;
    out.passphraseSheetMode = passphraseSheetMode_;
    out.passphraseError = passphraseError_;
    return out;
}

void SyncSettingsModel::start(Task<void> task, const char* name) { spawnDetached(deps_.executor, std::move(task), name); }

void SyncSettingsModel::appear() {
    setPickedProvider(deps_.service->provider());
    iCloudReady_ = deps_.service->isICloudProviderReady();
    changed();
}

void SyncSettingsModel::pickProvider(Provider provider) {
    setPickedProvider(provider);
    changed();
}

void SyncSettingsModel::setPickedProvider(Provider provider) {
    if (provider == Provider::iCloud && !iCloudReady_) return;  // the picker keeps its old value
    pickedProvider_ = provider;
    if (provider == deps_.service->provider()) return;
    auto configure = [](std::shared_ptr<VaultSyncService> service, Provider chosen) -> Task<void> {
        co_await service->configure(chosen);
    };
    start(configure(deps_.service, provider), "sync settings configure");
}

void SyncSettingsModel::openPassphraseSheet(PassphraseSheetMode mode) {
    passphraseSheetMode_ = mode;
    showingPassphraseSheet_ = true;
    changed();
}

void SyncSettingsModel::cancelPassphraseSheet() { closeSheet(); }

void SyncSettingsModel::closeSheet() {
    showingPassphraseSheet_ = false;
    changed();
}

void SyncSettingsModel::showPassphraseError(std::string text) {
    passphraseError_ = std::move(text);
    changed();
}

void SyncSettingsModel::disableMasterPassword() {
    auto reset = [](std::shared_ptr<VaultSyncService> service, std::shared_ptr<CredentialVault> vault) -> Task<void> {
        (void)co_await vault->resetToRandomKeychain();
        co_await service->push();
    };
    start(reset(deps_.service, deps_.vault), "sync settings disable password");
}

void SyncSettingsModel::recover(RecoveryAction action) {
    auto run = [](std::shared_ptr<VaultSyncService> service, RecoveryAction chosen) -> Task<void> {
        co_await service->recover(chosen);
    };
    switch (action) {
        case RecoveryAction::unlockVault:
            // A random-key vault has nothing to unlock: a password set on another device is taken by
            // setting the same one here (the received salt derives that device's key).
            openPassphraseSheet(deps_.vault->keyMode() == CredentialVault::KeyMode::randomKeychain
                                    ? PassphraseSheetMode::enable
                                    : PassphraseSheetMode::unlock);
            return;
        case RecoveryAction::disableSync:
            setPickedProvider(Provider::none);
            changed();
            break;
        default: break;
    }
    start(run(deps_.service, action), "sync settings recover");
}

void SyncSettingsModel::manualSync() {
    if (manualSyncInFlight_) return;
    manualSyncInFlight_ = true;
    changed();
    auto sync = [](std::weak_ptr<SyncSettingsModel> weak, std::shared_ptr<VaultSyncService> service) -> Task<void> {
        co_await service->pull();
        co_await service->push();
        if (auto self = weak.lock()) {
            self->manualSyncInFlight_ = false;
            self->changed();
        }
    };
    start(sync(weak_from_this(), deps_.service), "sync settings manual sync");
}

void SyncSettingsModel::handlePassphrase(SecretBytes password, std::optional<SecretBytes> confirm) {
    passphraseError_.reset();
    changed();
    if (passphraseSheetMode_ == PassphraseSheetMode::unlock) {
        start(unlockVault(weak_from_this(), deps_.service, deps_.vault, std::move(password)), "sync settings unlock");
        return;
    }
    // Setting and changing alike: a typo in a password nobody can recover would lock the user out.
    if (!confirm || !(*confirm == password)) {
        showPassphraseError(passwordsDontMatchText);
        return;
    }
    if (unicode::graphemeCount(password.view()) < minimumPasswordLength) {
        showPassphraseError(passwordTooShortText);
        return;
    }
    start(setPassword(weak_from_this(), deps_.service, deps_.vault, passphraseSheetMode_, std::move(password)),
          "sync settings set password");
}

Task<void> SyncSettingsModel::setPassword(std::weak_ptr<SyncSettingsModel> weak, std::shared_ptr<VaultSyncService> service,
                                          std::shared_ptr<CredentialVault> vault, PassphraseSheetMode mode,
                                          SecretBytes password) {
    Result<void, VaultError> done;
    if (mode == PassphraseSheetMode::change) {
        done = co_await vault->changePassphrase(std::move(password));
    } else {
        done = co_await service->enableMasterPassword(std::move(password));
    }
    if (!done) {
        if (auto self = weak.lock()) self->showPassphraseError(done.error().description());
        co_return;
    }
    if (auto self = weak.lock()) self->closeSheet();
    co_await service->masterPasswordChanged();
}

Task<void> SyncSettingsModel::unlockVault(std::weak_ptr<SyncSettingsModel> weak, std::shared_ptr<VaultSyncService> service,
                                          std::shared_ptr<CredentialVault> vault, SecretBytes password) {
    // An open vault whose sync refused a snapshot it could not decrypt: the password was changed on
    // the device that sealed it, and the one typed here is meant to open it.
    if (vault->isUnlocked() && vault->keyMode() == CredentialVault::KeyMode::passphrase &&
        service->hasRefusedSnapshot()) {
        auto adopted = co_await service->adoptPassphraseOfRefusedSnapshot(std::move(password));
        auto self = weak.lock();
        if (!self) co_return;
        if (!adopted) {
            self->showPassphraseError(adopted.error().kind == VaultError::Kind::wrongPassphrase ? incorrectPasswordText
                                                                                               : corruptedVaultText);
            co_return;
        }
        self->closeSheet();
        co_return;
    }
    auto unlocked = co_await vault->unlock(std::move(password));
    if (!unlocked) {
        if (auto self = weak.lock()) {
            self->showPassphraseError(unlocked.error() == CredentialVault::UnlockError::wrongPassphrase ? incorrectPasswordText
                                                                                                       : corruptedVaultText);
        }
        co_return;
    }
    if (auto self = weak.lock()) self->closeSheet();
    co_await service->pull();
}

}  // namespace zorv
