// The sync settings screen without widgets: what each sync state shows, the picker rule, the
// master-password sheet's checks and vault calls, recovery buttons and the manual sync, over real
// vaults and services on an in-memory remote.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Vault/VaultTestSupport.hpp"
#include "VaultSync/VaultSyncTestSupport.hpp"
#include "ZorvShared/VaultSync/SyncSettingsModel.hpp"

namespace zorv {
namespace {

using Provider = VaultSyncService::Provider;
using SyncState = VaultSyncService::SyncState;
using Recovery = VaultSyncService::RecoveryAction;
using Mode = PassphraseSheetMode;

TEST(SyncSettingsPresentationTest, EachStateShowsItsNameToneDetailAndButtons) {
    struct Row {
        SyncState state;
        std::string text;
        SyncStateTone tone;
        bool spinner;
        std::optional<std::string> detail;
        std::vector<std::string> buttons;  // "title/id"
    };
    const std::vector<Row> rows = {
        {SyncState::providerUnavailable("No entitlement"), "Unavailable", SyncStateTone::red, false, "No entitlement",
         {"Retry/retry", "Disable sync/disableSync"}},
        {SyncState::accountRequired(Provider::googleDrive, "Sign in"), "Account required", SyncStateTone::orange, false,
         "Sign in", {"Reconnect account/reconnectAccount", "Retry/retry", "Disable sync/disableSync"}},
        {SyncState::offline("No network"), "Offline", SyncStateTone::red, false, "No network",
         {"Retry/retry", "Disable sync/disableSync"}},
        {SyncState::decryptFailure("Bad key"), "Decrypt failed", SyncStateTone::red, false, "Bad key",
         {"Unlock vault/unlockVault", "Preserve local copy/preserveLocalCopy", "Disable sync/disableSync"}},
        {SyncState::conflict("rev-3", "Both changed"), "Conflict", SyncStateTone::orange, false, "Both changed",
         {"Preserve local copy/preserveLocalCopy", "Retry/retry", "Disable sync/disableSync"}},
        {SyncState::syncing(VaultSyncService::SyncOperation::uploading), "Uploading...", SyncStateTone::plain, true,
         std::nullopt, {}},
        {SyncState::syncing(VaultSyncService::SyncOperation::downloading), "Downloading...", SyncStateTone::plain, true,
         std::nullopt, {}},
        {SyncState::disabled(), "Off", SyncStateTone::secondary, false, std::nullopt, {}},
        {SyncState::vaultLocked(), "Vault locked", SyncStateTone::orange, false, std::nullopt,
         {"Unlock vault/unlockVault", "Disable sync/disableSync"}},
        {SyncState::synced(), "Synced", SyncStateTone::green, false, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        const auto status = SyncSettingsPresentation::status(row.state);
        std::vector<std::string> buttons;
        for (const auto& b : status.buttons) buttons.push_back(b.title + "/" + b.id);
        EXPECT_EQ(status.text, row.text);
        EXPECT_EQ(status.tone, row.tone) << row.text;
        EXPECT_EQ(status.spinner, row.spinner) << row.text;
        EXPECT_EQ(status.detail, row.detail) << row.text;
        EXPECT_EQ(buttons, row.buttons) << row.text;
    }
    const wire::Date now(std::chrono::seconds(1'765'000'000));
    EXPECT_EQ(SyncSettingsPresentation::lastSyncedText(std::nullopt, now, "en"), "Never");
    EXPECT_EQ(SyncSettingsPresentation::lastSyncedText(now - std::chrono::hours(2), now, "en"), "2 hr. ago");
}

class SyncSettingsModelTest : public vaulttest::VaultFixture {
protected:
    struct Device {
        std::shared_ptr<CredentialVault> vault;
        std::shared_ptr<VaultSyncService> service;
        std::shared_ptr<SyncSettingsModel> model;
        int changes = 0;
    };

    std::shared_ptr<synctest::MemoryRemote> remote = std::make_shared<synctest::MemoryRemote>();

    Device device(const std::string& name) {
        Device d;
        auto env = environment();
        env.folder = root / name;
        d.vault = run(CredentialVault::open(io.get_executor(), env));
        VaultSyncService::ProviderFactories factories;
        factories.googleDrive = [r = remote] {
            return std::unique_ptr<VaultSyncProvider>(std::make_unique<synctest::MemoryProvider>(r));
        };
        d.service = std::make_shared<VaultSyncService>(
            VaultSyncService::Dependencies{io.get_executor(), d.vault, UserDefaults::inMemory(), clock, factories});
        d.service->setGoogleAccessTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return "t"; });
        d.model = SyncSettingsModel::create({io.get_executor(), d.service, d.vault, {}, "en"});
        return d;
    }
    // Whether the vault's pool has nothing queued or running: one probe job after the other takes
    // each of its threads (jobs start in order, so every job queued before has started), and once
    // all of them hold a probe at the same time every job before them has ended and posted its result
    // to the loop. False when a job did not end within a minute.
    bool vaultPoolQuiet() {
        constexpr int kThreads = 2;  // the fixture's pool
        struct Probes {
            std::mutex m;
            std::condition_variable cv;
            int started = 0;
            bool release = false;
        };
        const auto probes = std::make_shared<Probes>();
        bool all = true;
        std::unique_lock lock(probes->m);
        for (int i = 0; i < kThreads && all; ++i) {
            lock.unlock();
            pool.submit([probes] {
                std::unique_lock held(probes->m);
                ++probes->started;
                probes->cv.notify_all();
                probes->cv.wait(held, [&] { return probes->release; });
            });
            lock.lock();
            all =
                probes->cv.wait_for(lock, std::chrono::seconds(60), [&] { return probes->started == i + 1; });
        }
        probes->release = true;
        probes->cv.notify_all();
        return all;
    }
    // Lets every task the screen started run to its end: until the vault's pool has nothing queued
    // or running and the loop nothing ready, twice in a row, however long the machine takes.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int quietRounds = 0; quietRounds < 2;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the screen's tasks did not settle";
            ASSERT_TRUE(vaultPoolQuiet()) << "a job of the vault's pool did not end";
            io.restart();
            quietRounds = io.poll() == 0 ? quietRounds + 1 : 0;
        }
    }
    void confirm(Device& d, const std::string& password, std::optional<std::string> again) {
        std::optional<SecretBytes> confirmation;
        if (again) confirmation.emplace(*again);
        d.model->handlePassphrase(SecretBytes(password), std::move(confirmation));
        // The sheet closes or shows a message once the vault has answered.
        drive([&] {
            const auto screen = d.model->screen();
            return !screen.showingPassphraseSheet || screen.passphraseError.has_value();
        });
        settle();
    }
};

TEST_F(SyncSettingsModelTest, ThePickerConfiguresOnlyWhatChangesAndOffersICloudOnlyWhenReady) {
    Device d = device("d");
    int changes = 0;
    d.model->onChange = [&] { ++changes; };
    auto screen = d.model->screen();
    EXPECT_FALSE(screen.showsSyncSections);
    ASSERT_EQ(screen.providers.size(), 3u);
    EXPECT_EQ(screen.providers[0], (SyncSettingsScreen::ProviderRow{Provider::none, "Off", true}));
    EXPECT_EQ(screen.providers[1], (SyncSettingsScreen::ProviderRow{Provider::iCloud, "iCloud", false}));
    EXPECT_EQ(screen.providers[2], (SyncSettingsScreen::ProviderRow{Provider::googleDrive, "Google Drive", true}));
    EXPECT_TRUE(screen.showsICloudUnavailableNote);
    EXPECT_EQ(screen.lastSynced, "Never");

    // iCloud is not ready: the picker goes back and nothing is configured.
    d.model->pickProvider(Provider::iCloud);
    settle();
    EXPECT_EQ(d.model->screen().pickedProvider, Provider::none);
    EXPECT_EQ(d.service->provider(), Provider::none);

    d.vault->upsert(vaulttest::profile("p1", "Office", 3389));
    d.model->pickProvider(Provider::googleDrive);
    EXPECT_TRUE(d.model->screen().showsSyncSections) << "at once, before the service has answered";
    settle();
    screen = d.model->screen();
    EXPECT_EQ(d.service->provider(), Provider::googleDrive);
    EXPECT_EQ(screen.status.text, "Synced");
    EXPECT_EQ(screen.masterPassword, MasterPasswordContent::setPassword);
    EXPECT_NE(screen.lastSynced, "Never");
    EXPECT_GT(changes, 0);

    // Shown again with the same provider: no new configuration.
    const int fetches = remote->fetches;
    d.model->appear();
    d.model->pickProvider(Provider::googleDrive);
    settle();
    EXPECT_EQ(remote->fetches, fetches);

    // "Disable sync" moves the picker to Off and the service ends without a provider.
    d.model->recover(Recovery::disableSync);
    EXPECT_FALSE(d.model->screen().showsSyncSections);
    settle();
    EXPECT_EQ(d.service->provider(), Provider::none);
    EXPECT_EQ(d.model->screen().status.text, "Off");
}

TEST_F(SyncSettingsModelTest, SettingChangingAndUnlockingAMasterPassword) {
    Device d = device("d");
    d.vault->upsert(vaulttest::profile("p1", "Office", 3389));
    d.model->pickProvider(Provider::googleDrive);
    settle();
    const int pushesAtStart = remote->pushes;

    // In random-key mode "Unlock vault" opens the sheet to set a password.
    d.model->recover(Recovery::unlockVault);
    EXPECT_TRUE(d.model->screen().showingPassphraseSheet);
    EXPECT_EQ(d.model->screen().passphraseSheetMode, Mode::enable);

    // Set and change check alike: a differing confirmation first, then the length in user-perceived
    // characters (seven accented letters typed with combining accents are 21 bytes but 7 characters).
    const std::string sevenAccented = "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301";
    for (Mode mode : {Mode::enable, Mode::change}) {
        d.model->openPassphraseSheet(mode);
        confirm(d, "short", "other");
        EXPECT_EQ(d.model->screen().passphraseError, SyncSettingsModel::passwordsDontMatchText);
        confirm(d, "longenough", std::nullopt);
        EXPECT_EQ(d.model->screen().passphraseError, SyncSettingsModel::passwordsDontMatchText);
        confirm(d, sevenAccented, sevenAccented);
        EXPECT_EQ(d.model->screen().passphraseError, SyncSettingsModel::passwordTooShortText);
        EXPECT_TRUE(d.model->screen().showingPassphraseSheet);
        if (mode == Mode::enable) {
            EXPECT_EQ(d.vault->keyMode(), CredentialVault::KeyMode::randomKeychain);
            confirm(d, sevenAccented + "x", sevenAccented + "x");
            EXPECT_EQ(d.vault->keyMode(), CredentialVault::KeyMode::passphrase);
        } else {
            confirm(d, "a new password", "a new password");
        }
        EXPECT_FALSE(d.model->screen().passphraseError);
        EXPECT_FALSE(d.model->screen().showingPassphraseSheet);
        EXPECT_EQ(d.model->screen().masterPassword, MasterPasswordContent::unlocked);
    }
    EXPECT_EQ(remote->pushes, pushesAtStart + 2) << "each password went up sealed under it";
    const std::string salt = vaulttest::readBytes(root / "d" / "vault.salt");

    // The changed password is the one that opens the vault; the salt stayed.
    ASSERT_TRUE(run(d.vault->lock()));
    EXPECT_EQ(d.model->screen().masterPassword, MasterPasswordContent::locked);
    EXPECT_FALSE(d.model->screen().syncButtonEnabled);
    d.model->openPassphraseSheet(Mode::unlock);
    confirm(d, sevenAccented + "x", std::nullopt);
    EXPECT_EQ(d.model->screen().passphraseError, SyncSettingsModel::incorrectPasswordText);
    EXPECT_TRUE(d.model->screen().showingPassphraseSheet);
    const int fetches = remote->fetches;
    confirm(d, "a new password", std::nullopt);
    EXPECT_FALSE(d.model->screen().showingPassphraseSheet);
    EXPECT_TRUE(d.vault->isUnlocked());
    EXPECT_EQ(remote->fetches, fetches + 1) << "unlocking pulls";
    EXPECT_EQ(vaulttest::readBytes(root / "d" / "vault.salt"), salt);

    // Without a salt an unlock reads as corrupted data.
    Device fresh = device("fresh");
    fresh.model->openPassphraseSheet(Mode::unlock);
    confirm(fresh, "anything", std::nullopt);
    EXPECT_EQ(fresh.model->screen().passphraseError, SyncSettingsModel::corruptedVaultText);

    // Dropping the password goes back to a random key and pushes.
    const int pushes = remote->pushes;
    d.model->disableMasterPassword();
    // Re-sealing under a new key runs off the loop and takes as long as the machine needs.
    drive([&] { return d.vault->keyMode() == CredentialVault::KeyMode::randomKeychain && remote->pushes > pushes; });
    settle();
    EXPECT_EQ(d.vault->keyMode(), CredentialVault::KeyMode::randomKeychain);
    EXPECT_EQ(d.model->screen().masterPassword, MasterPasswordContent::setPassword);
    EXPECT_EQ(remote->pushes, pushes + 1);
}

TEST_F(SyncSettingsModelTest, UnlockVaultTakesAPasswordSetOrChangedOnAnotherDevice) {
    Device a = device("a");
    Device b = device("b");
    ASSERT_TRUE(run(a.vault->enablePassphrase(SecretBytes(std::string("first password")))).ok());
    a.vault->upsert(vaulttest::profile("p1", "Office", 3389));
    a.model->pickProvider(Provider::googleDrive);
    settle();
    auto names = [](const CredentialVault& vault) {
        std::vector<std::string> out;
        for (const auto& p : vault.profiles()) out.push_back(p.name);
        std::sort(out.begin(), out.end());
        return out;
    };

    // B, on a random key, cannot open A's snapshot: "Unlock vault" sets A's password here.
    b.model->pickProvider(Provider::googleDrive);
    settle();
    ASSERT_EQ(b.model->screen().status.text, "Decrypt failed");
    b.model->recover(Recovery::unlockVault);
    ASSERT_EQ(b.model->screen().passphraseSheetMode, Mode::enable);
    confirm(b, "first password", "first password");
    EXPECT_EQ(b.model->screen().status.text, "Synced");
    EXPECT_EQ(names(*b.vault), std::vector<std::string>{"Office"});

    // A changes its password; B's next pull cannot open the snapshot, and "Unlock vault" takes the
    // new password over.
    a.model->openPassphraseSheet(Mode::change);
    confirm(a, "second password", "second password");
    ASSERT_FALSE(a.model->screen().showingPassphraseSheet);
    a.vault->upsert(vaulttest::profile("p2", "Lab", 22));
    run(a.service->push());
    run(b.service->pull());
    auto screen = b.model->screen();
    ASSERT_EQ(screen.status.text, "Decrypt failed");
    ASSERT_EQ(screen.status.buttons.front().action, Recovery::unlockVault);
    b.model->recover(Recovery::unlockVault);
    EXPECT_EQ(b.model->screen().passphraseSheetMode, Mode::unlock);
    confirm(b, "first password", std::nullopt);
    EXPECT_EQ(b.model->screen().passphraseError, SyncSettingsModel::incorrectPasswordText);
    confirm(b, "second password", std::nullopt);
    screen = b.model->screen();
    EXPECT_FALSE(screen.showingPassphraseSheet);
    EXPECT_EQ(screen.status.text, "Synced");
    EXPECT_EQ(names(*b.vault), (std::vector<std::string>{"Lab", "Office"}));

    // The manual sync holds its button until its pull and push are done.
    const int pushes = remote->pushes;
    b.model->manualSync();
    EXPECT_TRUE(b.model->screen().manualSyncInFlight);
    EXPECT_FALSE(b.model->screen().syncButtonEnabled);
    settle();
    EXPECT_FALSE(b.model->screen().manualSyncInFlight);
    EXPECT_TRUE(b.model->screen().syncButtonEnabled);
    EXPECT_EQ(remote->pushes, pushes + 1);
}

}  // namespace
}  // namespace zorv
