// The sync service moving data: pulls, the acceptance rule, uploads, configuration, recovery and
// the background loops on a virtual clock. Devices are vaults in their own folders that share one
// keychain (so one key, as two devices with one master password have) and have their own defaults
// (so their own sync device ids).

#include <gtest/gtest.h>

#include "Vault/VaultTestSupport.hpp"
#include "VaultSync/VaultSyncTestSupport.hpp"
#include "ZorvShared/VaultSync/GoogleDriveSyncProvider.hpp"
#include "ZorvShared/VaultSync/LocalCloudKitContainer.hpp"
#include "ZorvShared/VaultSync/VaultSyncService.hpp"
#include "drive/FakeDriveServer.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Service = VaultSyncService;
using State = Service::SyncState;
using Action = Service::RecoveryAction;
using testing::FakeDriveServer;
using DriveKind = FakeDriveServer::Kind;

constexpr const char* kConflictMessage =
    "A remote snapshot exists while this device has unsynced local changes. Preserve the local copy to upload "
    "this device's data, or retry after reviewing the other device.";
constexpr const char* kDecryptMessage =
    "Could not decrypt the remote snapshot. Unlock with the correct master password or preserve this device's "
    "local copy.";

using synctest::MemoryProvider;
using synctest::MemoryRemote;

class VaultSyncFlowTest : public vaulttest::VaultFixture {
protected:
    struct Device {
        std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
        std::shared_ptr<CredentialVault> vault;
        std::unique_ptr<Service> service;
    };

    std::shared_ptr<MemoryRemote> remote = std::make_shared<MemoryRemote>();
    int nextPort_ = 0;

    // A device whose "Google Drive" is the in-memory remote (or what makeDrive builds).
    Device device(const std::string& name, std::function<std::unique_ptr<VaultSyncProvider>()> makeDrive = {},
                  Service::ProviderFactories factories = {}) {
        Device d;
        auto env = environment();
        env.folder = root / name;
        d.vault = run(CredentialVault::open(io.get_executor(), env));
        factories.googleDrive = makeDrive ? std::move(makeDrive) : [r = remote] {
            return std::unique_ptr<VaultSyncProvider>(std::make_unique<MemoryProvider>(r));
        };
        d.service = std::make_unique<Service>(Service::Dependencies{io.get_executor(), d.vault, d.defaults, clock, factories});
        d.service->setGoogleAccessTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return "token-A"; });
        return d;
    }

    // Each profile its own port: profiles of one endpoint fold into one.
    void addProfile(Device& d, const std::string& id, const std::string& name) {
        d.vault->upsert(vaulttest::profile(id, name, 3000 + nextPort_++));
        run(d.vault->flush());
    }
    static std::vector<std::string> names(const CredentialVault& vault) {
        std::vector<std::string> out;
        for (const auto& p : vault.profiles()) out.push_back(p.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs io until no operation of the devices is in flight.
    void settle(std::initializer_list<Device*> devices) {
        auto busy = [&] {
            for (auto* d : devices) {
                if (d->service->state().isWorking()) return true;
            }
            return false;
        };
        io.restart();
        io.poll();
        drive([&] { return !busy(); });
        io.restart();
        io.poll();
    }
    // Moves virtual time in watch-sized steps, letting each step's work finish.
    void advance(Duration span, std::initializer_list<Device*> devices) {
        for (Duration done{0}; done < span;) {
            const Duration step = std::min<Duration>(Service::vaultWatchInterval, span - done);
            clock->advance(step, io);
            settle(devices);
            done += step;
        }
    }
};

TEST_F(VaultSyncFlowTest, ConfiguringUploadsAVaultWithContentAndNotAnEmptyOne) {
    Device empty = device("empty");
    run(empty.service->configure(Service::Provider::googleDrive));
    EXPECT_EQ(empty.service->state(), State::synced());
    EXPECT_EQ(remote->pushes, 0);
    EXPECT_FALSE(empty.service->remoteRevision());

    Device a = device("a");
    addProfile(a, "p1", "Office");
    run(a.service->configure(Service::Provider::googleDrive));
    EXPECT_EQ(a.service->state(), State::synced());
    ASSERT_EQ(remote->pushes, 1) << "one upload: the pull's, not another after it";
    EXPECT_EQ(a.service->remoteRevision(), "rev-1");
    EXPECT_TRUE(a.service->lastSyncedAt());
    EXPECT_EQ(a.defaults->stringValue(Service::providerDefaultsKey), "googleDrive");
    const SyncEnvelope& sent = remote->current->envelope;
    EXPECT_EQ(sent.deviceId, *a.defaults->stringValue(Service::deviceIdDefaultsKey));
    EXPECT_EQ(sent.payloadScope, SyncPayloadScope::metadataOnly);
    EXPECT_EQ(sent.vaultBytes, static_cast<std::int64_t>(sent.vault.size()));
    EXPECT_FALSE(sent.passphraseSalt) << "a random-key vault has no salt to send";
    EXPECT_EQ(a.service->lastAcceptedLocalChangeCounter(), a.vault->changeCounter());
}

TEST_F(VaultSyncFlowTest, TheAcceptanceRuleGuardsLocalChanges) {
    Device a = device("a");
    addProfile(a, "p1", "Office");
    run(a.service->configure(Service::Provider::googleDrive));

    // A fresh device with nothing of its own takes the snapshot, without uploading it back.
    Device b = device("b");
    run(b.service->configure(Service::Provider::googleDrive));
    EXPECT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(names(*b.vault), std::vector<std::string>{"Office"});
    EXPECT_EQ(remote->pushes, 1);

    // Once synced, a new snapshot from A is accepted while B has no unsaved change...
    addProfile(a, "p2", "Lab");
    run(a.service->push());
    run(b.service->pull());
    EXPECT_EQ(names(*b.vault), (std::vector<std::string>{"Lab", "Office"}));
    EXPECT_EQ(remote->pushes, 2);

    // ...and refused while a save of B's is not uploaded yet.
    addProfile(b, "p3", "Home");
    addProfile(a, "p4", "Branch");
    run(a.service->push());
    const auto errorBefore = b.service->lastError();
    run(b.service->pull());
    EXPECT_EQ(b.service->state(), State::conflict("rev-3", kConflictMessage));
    EXPECT_EQ(b.service->remoteRevision(), "rev-3");
    EXPECT_EQ(b.service->lastError(), errorBefore);
    EXPECT_EQ(b.service->state().recoveryActions(),
              (std::vector<Action>{Action::preserveLocalCopy, Action::retry, Action::disableSync}));

    // A snapshot this installation wrote is accepted whatever is pending.
    run(b.service->recover(Action::preserveLocalCopy));
    EXPECT_EQ(b.service->state(), State::synced());
    addProfile(b, "p5", "Cabin");
    run(b.service->pull());
    EXPECT_EQ(b.service->state(), State::synced());
}

TEST_F(VaultSyncFlowTest, RetryInAConflictMergesBothSidesAndUploadsTheResult) {
    Device a = device("a");
    addProfile(a, "p1", "Office");
    run(a.service->configure(Service::Provider::googleDrive));

    Device b = device("b");
    addProfile(b, "p2", "Home");  // before anything synced: any foreign snapshot is refused
    run(b.service->configure(Service::Provider::googleDrive));
    ASSERT_TRUE(std::holds_alternative<State::Conflict>(b.service->state().value));
    ASSERT_EQ(remote->pushes, 1);

    run(b.service->recover(Action::retry));
    EXPECT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(names(*b.vault), (std::vector<std::string>{"Home", "Office"}));
    EXPECT_EQ(remote->pushes, 2) << "B's own profile was missing remotely";
    EXPECT_EQ(remote->current->envelope.deviceId, *b.defaults->stringValue(Service::deviceIdDefaultsKey));

    run(a.service->pull());
    EXPECT_EQ(names(*a.vault), (std::vector<std::string>{"Home", "Office"}));
    EXPECT_EQ(remote->pushes, 2) << "A lacks nothing the snapshot holds";

    // A later foreign snapshot refused by the rule is refused again: the retry was for one revision.
    addProfile(b, "p3", "Lab");
    addProfile(a, "p4", "Branch");
    run(a.service->push());
    run(b.service->pull());
    EXPECT_TRUE(std::holds_alternative<State::Conflict>(b.service->state().value));
}

TEST_F(VaultSyncFlowTest, UploadsEndSyncedOnlyWhenThereIsNothingToSync) {
    // A sync form over the size limit cannot be sealed: a failure, not "in step".
    auto env = environment();
    env.folder = root / "small";
    env.maxFileBytes = 64;
    auto vault = run(CredentialVault::open(io.get_executor(), env));
    CredentialVaultTestAccess::replaceAndSave(*vault, {vaulttest::profile("p1", "Office")});
    Service::ProviderFactories factories;
    factories.googleDrive = [r = remote] { return std::unique_ptr<VaultSyncProvider>(std::make_unique<MemoryProvider>(r)); };
    Service service(Service::Dependencies{io.get_executor(), vault, UserDefaults::inMemory(), clock, factories});
    service.setGoogleAccessTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return "t"; });
    run(service.configure(Service::Provider::googleDrive));
    EXPECT_TRUE(std::holds_alternative<State::Offline>(service.state().value)) << service.state().displayName();
    EXPECT_EQ(remote->pushes, 0);
    EXPECT_EQ(service.lastError(), service.state().detail());

    // With the provider off, an upload attempt says so.
    run(service.disable());
    run(service.push());
    EXPECT_EQ(service.state(), State::disabled());
}

TEST_F(VaultSyncFlowTest, ARandomKeyVaultDoesNotOpenAPasswordSealedSnapshot) {
    Device b = device("b");
    SyncEnvelope foreign;
    foreign.deviceId = "OTHER";
    foreign.vault = std::string(80, '\x5a');  // sealed under a key B does not have
    foreign.vaultBytes = 80;
    foreign.passphraseSalt = std::string(16, '\x01');
    remote->current = RemoteSnapshot{foreign, "rev-x"};
    run(b.service->configure(Service::Provider::googleDrive));
    EXPECT_EQ(b.service->state(), State::decryptFailure(kDecryptMessage));
    EXPECT_EQ(b.service->lastError(), kDecryptMessage);
    EXPECT_EQ(b.vault->keyMode(), CredentialVault::KeyMode::randomKeychain);
    EXPECT_EQ(remote->pushes, 0);
}

TEST_F(VaultSyncFlowTest, AMasterPasswordSetOnOneDeviceOpensTheOthersSync) {
    const SecretBytes password(std::string("correct horse"));
    Device a = device("a");
    ASSERT_TRUE(run(a.vault->enablePassphrase(password)).ok());
    addProfile(a, "p1", "Office");
    run(a.service->configure(Service::Provider::googleDrive));
    ASSERT_EQ(remote->pushes, 1);
    ASSERT_TRUE(remote->current->envelope.passphraseSalt);
    const std::string salt = *remote->current->envelope.passphraseSalt;

    // B, on its random key, cannot open it, keeps its mode, and keeps the salt aside.
    Device b = device("b");
    run(b.service->configure(Service::Provider::googleDrive));
    EXPECT_EQ(b.service->state(), State::decryptFailure(kDecryptMessage));
    EXPECT_EQ(b.vault->keyMode(), CredentialVault::KeyMode::randomKeychain);
    EXPECT_EQ(vaulttest::readBytes(root / "b" / "vault.salt"), salt);

    // The same password set on B derives A's key: the snapshot opens, and B's copy goes up.
    ASSERT_TRUE(run(b.vault->enablePassphrase(password)).ok());
    run(b.service->masterPasswordChanged());
    EXPECT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(names(*b.vault), std::vector<std::string>{"Office"});
    EXPECT_EQ(remote->pushes, 2);
    EXPECT_EQ(remote->current->envelope.passphraseSalt, salt);

    // A salt already there is kept.
    auto vaultB = b.vault;
    const bool stored = run([vaultB]() -> Task<bool> {
        auto kept = co_await vaultB->keepReceivedSalt(std::string(16, '\x07'));
        co_return !kept.ok() || *kept;
    }());
    EXPECT_FALSE(stored);
    EXPECT_EQ(vaulttest::readBytes(root / "b" / "vault.salt"), salt);
}

TEST_F(VaultSyncFlowTest, APasswordChangedOnAnotherDeviceIsTakenOverByTypingIt) {
    const SecretBytes first(std::string("first password"));
    const SecretBytes second(std::string("second password"));
    Device a = device("a");
    ASSERT_TRUE(run(a.vault->enablePassphrase(first)).ok());
    addProfile(a, "p1", "Office");
    run(a.service->configure(Service::Provider::googleDrive));
    Device b = device("b");
    run(b.service->configure(Service::Provider::googleDrive));
    ASSERT_TRUE(run(b.vault->enablePassphrase(first)).ok());
    run(b.service->masterPasswordChanged());
    ASSERT_EQ(names(*b.vault), std::vector<std::string>{"Office"});

    // A changes its password (same salt) and adds a profile: B, still on the old key, cannot open it.
    ASSERT_TRUE(run(a.vault->changePassphrase(second)).ok());
    addProfile(a, "p2", "Lab");
    run(a.service->masterPasswordChanged());
    run(b.service->pull());
    ASSERT_EQ(b.service->state(), State::decryptFailure(kDecryptMessage));
    ASSERT_TRUE(b.service->hasRefusedSnapshot());

    auto adopt = [&](const SecretBytes& typed) {
        auto* service = b.service.get();
        return run([service, typed]() -> Task<Result<void, VaultError>> {
            co_return co_await service->adoptPassphraseOfRefusedSnapshot(typed);
        }());
    };
    // A wrong password changes nothing; the right one re-seals B under it, merges and uploads.
    auto wrong = adopt(SecretBytes(std::string("not it")));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind, VaultError::Kind::wrongPassphrase);
    EXPECT_EQ(b.service->state(), State::decryptFailure(kDecryptMessage));
    const int pushesBefore = remote->pushes;
    ASSERT_TRUE(adopt(second).ok());
    EXPECT_EQ(b.service->state(), State::synced());
    EXPECT_FALSE(b.service->hasRefusedSnapshot());
    EXPECT_EQ(names(*b.vault), (std::vector<std::string>{"Lab", "Office"}));
    EXPECT_EQ(remote->pushes, pushesBefore + 1);
    // B's saved vault now opens with the new password only.
    ASSERT_TRUE(run(b.vault->lock()));
    EXPECT_FALSE(run(b.vault->unlock(first)).ok());
    ASSERT_TRUE(run(b.vault->unlock(second)).ok());
    EXPECT_EQ(names(*b.vault), (std::vector<std::string>{"Lab", "Office"}));

    // A drops its password and sets a third one, with a new salt: B takes the snapshot's salt too.
    const SecretBytes third(std::string("third password"));
    ASSERT_TRUE(run(a.vault->resetToRandomKeychain()).ok());
    ASSERT_TRUE(run(a.vault->enablePassphrase(third)).ok());
    run(a.service->masterPasswordChanged());
    const std::optional<std::string> newSalt = remote->current->envelope.passphraseSalt;
    ASSERT_TRUE(newSalt);
    ASSERT_NE(*newSalt, vaulttest::readBytes(root / "b" / "vault.salt"));
    run(b.service->pull());
    ASSERT_EQ(b.service->state(), State::decryptFailure(kDecryptMessage));
    ASSERT_TRUE(adopt(third).ok());
    EXPECT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(vaulttest::readBytes(root / "b" / "vault.salt"), *newSalt);
    ASSERT_TRUE(run(b.vault->lock()));
    ASSERT_TRUE(run(b.vault->unlock(third)).ok());

    // Nothing kept, nothing to try.
    EXPECT_EQ(adopt(third).error().kind, VaultError::Kind::refused);
}

TEST_F(VaultSyncFlowTest, ConfigurationFailuresBecomeStatesAndTheChoiceStays) {
    Device d = device("d");
    d.service->setGoogleAccessTokenProvider({});
    run(d.service->configure(Service::Provider::googleDrive));
    const std::string driveText = "Google Drive sync needs a Google account with Drive appDataFolder access.";
    EXPECT_EQ(d.service->state(), State::accountRequired(Service::Provider::googleDrive, driveText));
    EXPECT_EQ(d.service->lastError(), driveText);
    EXPECT_EQ(d.defaults->stringValue(Service::providerDefaultsKey), "googleDrive");

    // No readiness check wired: iCloud is not provisioned in this build.
    run(d.service->configure(Service::Provider::iCloud));
    EXPECT_EQ(d.service->state(), State::providerUnavailable("iCloud sync is not provisioned for this build."));
    EXPECT_FALSE(d.service->isICloudProviderReady());
    EXPECT_EQ(d.defaults->stringValue(Service::providerDefaultsKey), "iCloud");

    run(d.service->configure(Service::Provider::none));
    EXPECT_EQ(d.service->state(), State::disabled());
    EXPECT_FALSE(d.service->lastError());

    // A failed fetch maps; a later good pull ends synced and keeps the old text.
    d.service->setGoogleAccessTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return "t"; });
    remote->failFetch = VaultSyncError(GoogleDriveSyncError::badStatus(403, std::nullopt));
    run(d.service->configure(Service::Provider::googleDrive));
    const std::string scopeText = "Google Drive sync needs a valid Google session with Drive appDataFolder scope.";
    EXPECT_EQ(d.service->state(), State::accountRequired(Service::Provider::googleDrive, scopeText));
    EXPECT_EQ(d.service->lastError(), scopeText);
    remote->failFetch.reset();
    run(d.service->pull());
    EXPECT_EQ(d.service->state(), State::synced());
    EXPECT_EQ(d.service->lastError(), scopeText);
}

TEST_F(VaultSyncFlowTest, RecoveryActionsDoWhatTheySay) {
    Device d = device("d");
    run(d.service->configure(Service::Provider::googleDrive));

    int reconnects = 0;
    d.service->installReconnectAccountHandler([&]() -> Task<Result<void, VaultSyncError>> {
        ++reconnects;
        co_return fail(VaultSyncError(GoogleDriveSyncError::notSignedIn()));
    });
    const int fetchesBefore = remote->fetches;
    run(d.service->recover(Action::reconnectAccount));
    const std::string signInText = "Sign in with Google and grant Drive appDataFolder access to enable Drive sync.";
    EXPECT_EQ(d.service->state(), State::accountRequired(Service::Provider::googleDrive, signInText));
    EXPECT_EQ(d.service->lastError(), signInText);
    EXPECT_EQ(remote->fetches, fetchesBefore) << "a failed reconnect configures nothing";

    d.service->installReconnectAccountHandler([&]() -> Task<Result<void, VaultSyncError>> {
        ++reconnects;
        co_return Result<void, VaultSyncError>();
    });
    run(d.service->recover(Action::reconnectAccount));
    EXPECT_EQ(reconnects, 2);
    EXPECT_EQ(d.service->state(), State::synced());
    EXPECT_EQ(remote->fetches, fetchesBefore + 1);

    run(d.service->recover(Action::retry));
    EXPECT_EQ(remote->fetches, fetchesBefore + 3) << "configure's pull and the retry's own";

    run(d.service->recover(Action::unlockVault));
    EXPECT_EQ(d.service->state(), State::synced());
    run(d.service->recover(Action::disableSync));
    EXPECT_EQ(d.service->state(), State::disabled());
    EXPECT_EQ(d.service->provider(), Service::Provider::none);
}

TEST_F(VaultSyncFlowTest, FiveSavesInASecondMakeOneUpload) {
    Device a = device("a");
    run(a.service->configure(Service::Provider::googleDrive));
    ASSERT_EQ(remote->pushes, 0);
    for (int i = 0; i < 5; ++i) {
        addProfile(a, "p" + std::to_string(i), "Host " + std::to_string(i));
        advance(200ms, {&a});
    }
    advance(1500ms, {&a});
    EXPECT_EQ(remote->pushes, 0) << "still inside the debounce after the last save";
    advance(1500ms, {&a});
    EXPECT_EQ(remote->pushes, 1);
    EXPECT_EQ(a.service->state(), State::synced());
    advance(10min, {&a});
    EXPECT_EQ(remote->pushes, 1) << "nothing changed since";
}

TEST_F(VaultSyncFlowTest, DrivePullsEveryMinuteUntilDisabled) {
    Device a = device("a");
    run(a.service->configure(Service::Provider::googleDrive));
    const int afterConfigure = remote->fetches;
    advance(59s, {&a});
    EXPECT_EQ(remote->fetches, afterConfigure);
    advance(2s, {&a});
    EXPECT_EQ(remote->fetches, afterConfigure + 1);

    run(a.service->disable());
    EXPECT_EQ(a.defaults->stringValue(Service::providerDefaultsKey), "none");
    advance(5min, {&a});
    EXPECT_EQ(remote->fetches, afterConfigure + 1);

    // A local change still schedules an upload, which finds sync off.
    addProfile(a, "p1", "Office");
    advance(3s, {&a});
    EXPECT_EQ(a.service->state(), State::disabled());
    EXPECT_EQ(remote->pushes, 0);
}

class VaultSyncOverDriveTest : public VaultSyncFlowTest {
protected:
    FakeDriveServer drive{io.get_executor()};
    std::shared_ptr<http::HttpClient> client;

    void SetUp() override {
        VaultSyncFlowTest::SetUp();
        drive.acceptToken("token-A");
        http::ClientOptions options;
        options.profile = http::SessionProfile::interactive();
        options.tls = *http::TlsContext::trusting(testing::TestServerTls::caFile());
        client = std::make_shared<http::HttpClient>(io.get_executor(), options);
    }
    Device driveDevice(const std::string& name) {
        return device(name, [this] {
            return std::unique_ptr<VaultSyncProvider>(
                std::make_unique<GoogleDriveSyncProvider>(client, clock, drive.apiHost()));
        });
    }
    std::size_t uploads() const { return drive.requestsOf(DriveKind::create).size() + drive.requestsOf(DriveKind::update).size(); }
};

TEST_F(VaultSyncOverDriveTest, AProfileMadeOnOneDeviceReachesTheOtherAndThenAllIsQuiet) {
    Device a = driveDevice("a");
    Device b = driveDevice("b");
    run(a.service->configure(Service::Provider::googleDrive));
    run(b.service->configure(Service::Provider::googleDrive));
    ASSERT_EQ(a.service->state(), State::synced());
    ASSERT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(uploads(), 0u);

    addProfile(a, "p1", "Office");
    advance(3s, {&a, &b});
    EXPECT_EQ(uploads(), 1u);
    advance(60s, {&a, &b});
    EXPECT_EQ(names(*b.vault), std::vector<std::string>{"Office"});
    EXPECT_EQ(b.service->state(), State::synced());

    const std::size_t settled = uploads();
    advance(10min, {&a, &b});
    EXPECT_EQ(uploads(), settled) << "devices in step upload nothing to each other";
    EXPECT_EQ(a.service->state(), State::synced());
    EXPECT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(names(*a.vault), std::vector<std::string>{"Office"});
}

class VaultSyncOverICloudTest : public VaultSyncFlowTest {
protected:
    std::shared_ptr<LocalCloudKitPushCenter> pushes = std::make_shared<LocalCloudKitPushCenter>();
    static constexpr NativeLifecycleHooks allHooks{true, true, true};

    struct ICloudDevice {
        Device device;
        std::shared_ptr<LocalCloudKitContainer> container;
        std::unique_ptr<CloudKitSyncAppHook> hook;
        std::unique_ptr<VaultSyncBridge> bridge;
        std::vector<bool> handled;
    };

    // A device on the shared private database; the container's pushes go to the app hook.
    std::unique_ptr<ICloudDevice> iCloudDevice(const std::string& name) {
        auto out = std::make_unique<ICloudDevice>();
        LocalCloudKitContainer::Options o;
        o.containerIdentifier = std::string(Service::iCloudContainerIdentifier);
        o.databaseFile = root / "private.sqlite";
        o.assetCacheFolder = root / (name + "-assets");
        o.pushCenter = pushes;
        o.clock = clock;
        out->container = std::make_shared<LocalCloudKitContainer>(io.get_executor(), o);
        const auto temporary = root / (name + "-tmp");
        std::filesystem::create_directories(temporary);
        Service::ProviderFactories factories;
        factories.iCloudReadiness = [](const NativeLifecycleHooks& hooks) -> CloudKitSyncProvider::Readiness {
            if (hooks.supportsAppleNativeSync()) return CloudKitSyncProvider::Ready{};
            return CloudKitSyncProvider::Unavailable{"hooks missing"};
        };
        factories.iCloud = [this, container = out->container, temporary](std::function<void()> onChange) {
            return std::unique_ptr<VaultSyncProvider>(
                std::make_unique<CloudKitSyncProvider>(container, std::move(onChange), clock, temporary));
        };
        // The first service goes at once, before its watch has run (which must then touch nothing);
        // the second reads the saved choice.
        out->device = device(name, {}, factories);
        out->device.defaults->set(Service::providerDefaultsKey, "iCloud");
        out->device.service = std::make_unique<Service>(Service::Dependencies{
            io.get_executor(), out->device.vault, out->device.defaults, clock, factories});
        out->hook = std::make_unique<CloudKitSyncAppHook>(*out->device.service);
        out->bridge = std::make_unique<VaultSyncBridge>(*out->device.service);
        auto* raw = out.get();
        out->container->addNotificationListener(
            [raw](const CloudKitNotification& n) { raw->handled.push_back(raw->hook->handleRemoteNotification(n)); });
        return out;
    }
};

TEST_F(VaultSyncOverICloudTest, AProfileMadeOnOneDeviceReachesTheOtherThroughItsNotification) {
    auto a = iCloudDevice("a");
    auto b = iCloudDevice("b");
    run(a->bridge->configureOnLaunch({}, {}, allHooks));
    run(b->bridge->configureOnLaunch({}, {}, allHooks));
    ASSERT_EQ(a->device.service->state(), State::synced());
    ASSERT_EQ(b->device.service->state(), State::synced());
    EXPECT_TRUE(b->device.service->isICloudProviderReady());

    addProfile(a->device, "p1", "Office");
    advance(3s, {&a->device, &b->device});
    settle({&a->device, &b->device});
    EXPECT_EQ(b->handled, std::vector<bool>{true});
    EXPECT_EQ(names(*b->device.vault), std::vector<std::string>{"Office"});

    // Quiet afterwards: B's merge is not sent back.
    const auto revision = a->device.service->remoteRevision();
    advance(10min, {&a->device, &b->device});
    EXPECT_TRUE(a->handled.empty()) << "B uploaded nothing";
    EXPECT_EQ(a->device.service->remoteRevision(), revision);
}

TEST_F(VaultSyncOverICloudTest, TheHookTakesOnlyTheVaultSubscriptionsNotifications) {
    auto a = iCloudDevice("a");
    run(a->bridge->configureOnLaunch({}, {}, allHooks));
    CloudKitNotification other{std::string(Service::iCloudContainerIdentifier), "another-subscription", "current", false};
    EXPECT_FALSE(a->hook->handleRemoteNotification(other));
    EXPECT_FALSE(a->hook->handleRemoteNotification(std::any(std::string("zorv-vault-snapshot"))));
    EXPECT_FALSE(a->hook->handleRemoteNotification(std::any()));
    EXPECT_EQ(a->device.service->state(), State::synced());
    EXPECT_EQ(io.poll(), 0u) << "no pull was started";
}

TEST_F(VaultSyncOverICloudTest, TheBridgeFollowsTheAppsLife) {
    auto a = iCloudDevice("a");
    // Without all three hooks iCloud is refused, and the choice stays.
    run(a->bridge->configureOnLaunch({}, {}, NativeLifecycleHooks::none()));
    EXPECT_EQ(a->device.service->state(), State::providerUnavailable("hooks missing"));
    EXPECT_EQ(a->device.defaults->stringValue(Service::providerDefaultsKey), "iCloud");

    run(a->bridge->configureOnLaunch({}, {}, allHooks));
    addProfile(a->device, "p1", "Office");
    run(a->bridge->onResume());
    EXPECT_EQ(a->device.service->state(), State::synced());
    EXPECT_TRUE(a->device.service->remoteRevision());

    run(a->bridge->onSignOut());
    EXPECT_EQ(a->device.service->state(), State::disabled());
    EXPECT_EQ(a->device.service->provider(), Service::Provider::none);
    run(a->bridge->onResume());
    EXPECT_EQ(a->device.service->state(), State::disabled());

    // A locked vault at launch: locked is shown and nothing is configured.
    auto b = iCloudDevice("b");
    ASSERT_TRUE(run(b->device.vault->enablePassphrase(SecretBytes(std::string("correct horse")))).ok());
    ASSERT_TRUE(run(b->device.vault->lock()));
    run(b->bridge->configureOnLaunch({}, {}, allHooks));
    EXPECT_EQ(b->device.service->state(), State::vaultLocked());
    run(b->device.service->recover(Action::unlockVault));
    EXPECT_EQ(b->device.service->state(), State::vaultLocked());
}

}  // namespace
}  // namespace zorv
