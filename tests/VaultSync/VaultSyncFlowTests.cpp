// The sync service moving data: pulls, the acceptance rule, uploads, configuration, recovery and
// the background loops on a virtual clock. Devices are vaults in their own folders with their own
// defaults (so their own sync device ids). On the in-memory provider they share one keychain (so one
// key, as the account's synced keychain item gives them); the two-device scenarios over the real
// providers give each device a keychain of its own.

#include <algorithm>
#include <set>
#include <utility>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Vault/VaultTestSupport.hpp"
#include "VaultSync/VaultSyncTestSupport.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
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

// What is logged while it lives, private values in full.
struct LoggedLines {
    std::vector<std::string> lines;
    LoggedLines() {
        Logger::setSinkForTesting([this](const LogRecord& r) { lines.push_back(r.message); });
    }
    ~LoggedLines() { Logger::setSinkForTesting({}); }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;
};

using synctest::MemoryProvider;
using synctest::MemoryRemote;

// A device's clock set off from the test's: its calendar time runs `skew` from the shared clock's,
// while sleeps and monotonic time are the shared clock's, so every device moves on the test's steps.
class SkewedClock final : public Clock {
public:
    SkewedClock(std::shared_ptr<VirtualClock> base, Duration skew) : base_(std::move(base)), skew_(skew) {}
    WallTime wall() const override {
        return base_->wall() + std::chrono::duration_cast<WallTime::duration>(skew_);
    }
    Duration monotonic() const override { return base_->monotonic(); }
    Duration continuous() const override { return base_->continuous(); }
    Task<bool> sleep(Duration span, CancelToken token = {}) override { return base_->sleep(span, std::move(token)); }

private:
    std::shared_ptr<VirtualClock> base_;
    Duration skew_;
};

class VaultSyncFlowTest : public vaulttest::VaultFixture {
protected:
    struct Device {
        std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
        std::shared_ptr<CredentialVault> vault;
        std::unique_ptr<Service> service;
        // On iCloud: the device's container on the account's file, its pushes handed to the app hook.
        std::shared_ptr<LocalCloudKitContainer> container;
        std::unique_ptr<CloudKitSyncAppHook> hook;
        std::shared_ptr<std::vector<bool>> handled = std::make_shared<std::vector<bool>>();
    };

    std::shared_ptr<MemoryRemote> remote = std::make_shared<MemoryRemote>();
    int nextPort_ = 0;
    static constexpr NativeLifecycleHooks allHooks{true, true, true};

    // A device whose "Google Drive" is the in-memory remote unless the factories say otherwise; its
    // keychain is the fixture's unless one is given; its calendar clock `skew` off the test's.
    Device device(const std::string& name, Service::ProviderFactories factories = {},
                  std::shared_ptr<InMemoryKeychain> ownKeychain = nullptr, Duration skew = Duration::zero()) {
        Device d;
        auto env = environment();
        env.folder = root / name;
        if (ownKeychain) env.keychain = ownKeychain;
        std::shared_ptr<Clock> deviceClock = clock;
        if (skew != Duration::zero()) deviceClock = std::make_shared<SkewedClock>(clock, skew);
        env.clock = deviceClock;
        d.vault = run(CredentialVault::open(io.get_executor(), env));
        if (!factories.googleDrive && !factories.iCloud) {
            factories.googleDrive = [r = remote] {
                return std::unique_ptr<VaultSyncProvider>(std::make_unique<MemoryProvider>(r));
            };
        }
        d.service = std::make_unique<Service>(
            Service::Dependencies{io.get_executor(), d.vault, d.defaults, deviceClock, factories});
        d.service->setGoogleAccessTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return "token-A"; });
        return d;
    }

    // ---- the real providers, made on first use
    std::unique_ptr<FakeDriveServer> driveServer;
    std::shared_ptr<http::HttpClient> driveClient;
    std::unique_ptr<synctest::LocalCloudKitAccount> iCloudAccount;
    std::string iCloudFolder = "icloud";  // under root: the account's database file and asset caches

    Service::ProviderFactories overDrive() {
        if (!driveServer) {
            driveServer = std::make_unique<FakeDriveServer>(io.get_executor());
            driveServer->acceptToken("token-A");
            http::ClientOptions options;
            options.profile = http::SessionProfile::interactive();
            options.tls = *http::TlsContext::trusting(testing::TestServerTls::caFile());
            driveClient = std::make_shared<http::HttpClient>(io.get_executor(), options);
        }
        Service::ProviderFactories factories;
        factories.googleDrive = [this] {
            return std::unique_ptr<VaultSyncProvider>(
                std::make_unique<GoogleDriveSyncProvider>(driveClient, clock, driveServer->apiHost()));
        };
        return factories;
    }
    // The device's container on the account's one database file.
    std::shared_ptr<LocalCloudKitContainer> iCloudContainer(const std::string& name) {
        if (!iCloudAccount) {
            iCloudAccount = std::make_unique<synctest::LocalCloudKitAccount>(root / iCloudFolder, clock);
            // The fixture's pool: its work ends before the io_context it reports to.
            iCloudAccount->pool = &pool;
            std::filesystem::create_directories(iCloudAccount->folder);
        }
        return iCloudAccount->container(io.get_executor(), name);
    }
    // iCloud over that container, allowed once the app's three lifecycle hooks are in.
    Service::ProviderFactories overICloud(std::shared_ptr<LocalCloudKitContainer> container, const std::string& name) {
        Service::ProviderFactories factories;
        factories.iCloudReadiness = [](const NativeLifecycleHooks& hooks) -> CloudKitSyncProvider::Readiness {
            if (hooks.supportsAppleNativeSync()) return CloudKitSyncProvider::Ready{};
            return CloudKitSyncProvider::Unavailable{"hooks missing"};
        };
        factories.iCloud = [account = iCloudAccount.get(), container, name](std::function<void()> onChange) {
            return std::unique_ptr<VaultSyncProvider>(account->provider(container, name, std::move(onChange)));
        };
        return factories;
    }
    // The app hook takes the container's pushes, as the app hands it its remote notifications.
    static void listenForPushes(Device& d) {
        d.hook = std::make_unique<CloudKitSyncAppHook>(*d.service);
        d.container->addNotificationListener(
            [hook = d.hook.get(), handled = d.handled](const CloudKitNotification& n) {
                handled->push_back(hook->handleRemoteNotification(n));
            });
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

// A device that sent its credentials and then stops sending them takes them out of the remote at its
// next pull, once: the snapshot there is its own and carries what it no longer sends. After that
// upload, pulls upload nothing.
TEST_F(VaultSyncFlowTest, TurningCredentialSyncOffTakesThisDevicesSecretsOutOfTheRemoteOnce) {
    Device a = device("a");
    a.service->enableCredentialSync("approval-a");
    a.vault->upsert(vaulttest::profile("p1", "Office", 3000 + nextPort_++),
                    vaulttest::password("office secret"));
    run(a.vault->flush());
    run(a.service->configure(Service::Provider::googleDrive));
    ASSERT_EQ(remote->pushes, 1);
    ASSERT_EQ(remote->current->envelope.payloadScope, SyncPayloadScope::credentialsIncluded);

    a.service->disableCredentialSync();
    run(a.service->pull());
    EXPECT_EQ(remote->pushes, 2) << "the remote kept the secrets this device no longer sends";
    EXPECT_EQ(remote->current->envelope.payloadScope, SyncPayloadScope::metadataOnly);
    run(a.service->pull());
    run(a.service->pull());
    EXPECT_EQ(remote->pushes, 2) << "a device in step with its own snapshot uploads nothing";
    EXPECT_EQ(a.service->state(), State::synced());
    EXPECT_TRUE(a.vault->credential("p1")) << "the device keeps its own secret";
}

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

TEST_F(VaultSyncFlowTest, ARandomKeyVaultDoesNotOpenAPasswordSealedSnapshotAndTakesNoPlantedSalt) {
    struct Row {
        const char* name;
        std::string salt;
    };
    const Row rows[] = {
        {"a salt", std::string(16, '\x01')},
        {"an empty one", ""},
        {"one longer than any salt", std::string(5000, 's')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Device b = device(row.name);
        SyncEnvelope foreign;
        foreign.deviceId = "OTHER";
        foreign.vault = std::string(80, '\x5a');  // sealed under a key B does not have
        foreign.vaultBytes = 80;
        foreign.passphraseSalt = row.salt;
        remote->current = RemoteSnapshot{foreign, "rev-x"};
        run(b.service->configure(Service::Provider::googleDrive));
        EXPECT_EQ(b.service->state(), State::decryptFailure(kDecryptMessage));
        EXPECT_EQ(b.service->lastError(), kDecryptMessage);
        EXPECT_EQ(b.vault->keyMode(), CredentialVault::KeyMode::randomKeychain);
        EXPECT_FALSE(std::filesystem::exists(root / row.name / "vault.salt"));
        EXPECT_EQ(remote->pushes, 0);
        // Setting a master password here: the salt beside a snapshot it does not open is not taken.
        ASSERT_TRUE(run(b.service->enableMasterPassword(SecretBytes(std::string("pw")))).ok());
        const std::string own = vaulttest::readBytes(root / row.name / "vault.salt");
        EXPECT_EQ(own.size(), CredentialVault::saltLength);
        EXPECT_NE(own, row.salt);
    }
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
    ASSERT_TRUE(run(b.service->enableMasterPassword(first)).ok());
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

// One device in step with the remote uploads nothing: after an edit stamped inside a second and its
// debounced upload, the pulls that follow find the device's own snapshot, whichever record the clock
// stamped, with or without credentials.
TEST_F(VaultSyncFlowTest, AfterAnEditsUploadPullsOfTheDevicesOwnSnapshotUploadNothing) {
    for (const bool withCredentials : {false, true}) {
        for (const auto& edit : vaulttest::clockStampedEdits()) {
            const std::string name = std::string(edit.name) + (withCredentials ? ", credentials" : ", metadata");
            SCOPED_TRACE(name);
            remote = std::make_shared<MemoryRemote>();
            Device d = device(name);
            vaulttest::seedForEdits(*d.vault);
            run(d.vault->flush());
            if (withCredentials) d.service->enableCredentialSync("approval-1");
            run(d.service->configure(Service::Provider::googleDrive));
            ASSERT_EQ(remote->pushes, 1);

            advance(1s - clock->wall().time_since_epoch() % 1s + 437ms, {&d});
            edit.apply(*d.vault, clock->wall());
            // The save lands long before the debounced upload, as a disk write takes milliseconds;
            // virtual time would otherwise outrun the blocking pool that writes the file.
            run(d.vault->flush());
            advance(3s, {&d});
            ASSERT_EQ(remote->pushes, 2) << "the edit's debounced upload";
            run(d.service->pull());
            run(d.service->pull());
            EXPECT_EQ(remote->pushes, 2) << "the remote holds this device's snapshot";
            EXPECT_EQ(d.service->state(), State::synced());
        }
    }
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

// Two devices over each real provider: the fake Drive server on loopback, and one CloudKit database
// file that both devices' containers open. Each device has its own vault, keychain and defaults. The
// other device hears of an upload by its next Drive pull (every minute) or by its container's push,
// so moving a minute and a bit brings every upload across on both.
class VaultSyncTwoDeviceTest : public VaultSyncFlowTest, public ::testing::WithParamInterface<Service::Provider> {
protected:
    static constexpr Duration bringAcross = 61s;

    // own: the device's keychain, empty unless given (keychainWithRandomKeyOf brings the synced key).
    // skew: how far the device's calendar clock is off.
    Device on(const std::string& name, std::shared_ptr<InMemoryKeychain> own = std::make_shared<InMemoryKeychain>(),
              Duration skew = Duration::zero()) {
        if (GetParam() == Service::Provider::googleDrive) return device(name, overDrive(), std::move(own), skew);
        auto container = iCloudContainer(name);
        Device d = device(name, overICloud(container, name), std::move(own), skew);
        d.container = std::move(container);
        listenForPushes(d);
        return d;
    }
    void connect(Device& d) {
        d.service->installNativeLifecycleHooks(allHooks);
        run(d.service->configure(GetParam()));
    }
    // Requests that stored a snapshot, on either provider.
    std::size_t uploads(std::initializer_list<const Device*> devices) const {
        if (driveServer) {
            return driveServer->requestsOf(DriveKind::create).size() + driveServer->requestsOf(DriveKind::update).size();
        }
        std::size_t saves = 0;
        for (const Device* d : devices) saves += d->container->callCount(LocalCloudKitContainer::Operation::saveRecord);
        return saves;
    }
    void expectQuietForTenMinutes(Device& a, Device& b) {
        const std::size_t settled = uploads({&a, &b});
        advance(10min, {&a, &b});
        EXPECT_EQ(uploads({&a, &b}), settled) << "devices in step upload nothing to each other";
        EXPECT_EQ(a.service->state(), State::synced());
        EXPECT_EQ(b.service->state(), State::synced());
    }
    // Another account on the same provider, holding nothing: the fake Drive server's space emptied (its
    // request log stays: count uploads as differences), or a database file of its own.
    void newAccount(const std::string& name) {
        if (driveServer) {
            std::vector<std::string> ids;
            for (const auto& f : driveServer->files()) ids.push_back(f.id);
            for (const auto& id : ids) driveServer->removeFile(id);
        }
        iCloudAccount.reset();
        iCloudFolder = "icloud-" + name;
    }
    // Moves time on in steps of a minute, up to `span`, and stops after the first step in which
    // anything was uploaded; gives the uploads made meanwhile and the time it took.
    std::pair<std::size_t, Duration> uploadsWithoutAnEdit(Device& a, Device& b, Duration span) {
        const std::size_t before = uploads({&a, &b});
        for (Duration done{0}; done < span;) {
            advance(1min, {&a, &b});
            done += 1min;
            if (uploads({&a, &b}) != before) return {uploads({&a, &b}) - before, done};
        }
        return {0, span};
    }
    // Alike but for the secrets that B keeps to itself (the credentials under `keptByB`).
    static void expectAlike(const Device& a, const Device& b, const std::set<std::string>& keptByB) {
        auto byId = [](std::vector<ConnectionProfile> profiles) {
            std::sort(profiles.begin(), profiles.end(),
                      [](const auto& x, const auto& y) { return x.id < y.id; });
            return profiles;
        };
        EXPECT_EQ(byId(a.vault->profiles()), byId(b.vault->profiles()));
        EXPECT_EQ(a.vault->tombstones(), b.vault->tombstones());
        EXPECT_EQ(a.vault->sshVault(), b.vault->sshVault());
        auto ofB = CredentialVaultTestAccess::credentials(*b.vault);
        for (const auto& id : keptByB) {
            EXPECT_EQ(ofB.erase(id), 1u) << id;
            EXPECT_FALSE(a.vault->credential(id)) << id << " left the device that keeps its credentials";
        }
        EXPECT_EQ(CredentialVaultTestAccess::credentials(*a.vault), ofB);
    }
    // The synced keychain item that holds the random vault key, copied to another device's keychain.
    std::shared_ptr<InMemoryKeychain> keychainWithRandomKeyOf(const std::shared_ptr<InMemoryKeychain>& from) {
        auto to = std::make_shared<InMemoryKeychain>();
        auto key = from->itemData(randomKeyItem());
        EXPECT_TRUE(key);
        if (key) to->putItem(randomKeyItem(), *key);
        return to;
    }
};

INSTANTIATE_TEST_SUITE_P(Providers, VaultSyncTwoDeviceTest,
                         ::testing::Values(Service::Provider::googleDrive, Service::Provider::iCloud),
                         [](const ::testing::TestParamInfo<Service::Provider>& p) { return std::string(enumName(p.param)); });

TEST_P(VaultSyncTwoDeviceTest, AProfileMadeOnOneDeviceReachesTheOther) {
    auto keychainA = std::make_shared<InMemoryKeychain>();
    Device a = on("a", keychainA);
    connect(a);
    Device b = on("b", keychainWithRandomKeyOf(keychainA));
    connect(b);
    ASSERT_EQ(a.service->state(), State::synced());
    ASSERT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(uploads({&a, &b}), 0u);

    addProfile(a, "p1", "Office");
    advance(3s, {&a, &b});
    EXPECT_EQ(uploads({&a, &b}), 1u);
    advance(bringAcross, {&a, &b});
    EXPECT_EQ(names(*b.vault), std::vector<std::string>{"Office"});
    expectQuietForTenMinutes(a, b);
    EXPECT_EQ(names(*a.vault), std::vector<std::string>{"Office"});
    if (GetParam() == Service::Provider::iCloud) {
        EXPECT_EQ(*b.handled, std::vector<bool>{true}) << "B heard of A's one upload";
        EXPECT_TRUE(a.handled->empty()) << "B uploaded nothing";
    }
}

TEST_P(VaultSyncTwoDeviceTest, AConflictShowsAndRetryMergesBothSidesForTheOtherDeviceToo) {
    auto keychainA = std::make_shared<InMemoryKeychain>();
    Device a = on("a", keychainA);
    addProfile(a, "p1", "Office");
    connect(a);
    ASSERT_EQ(uploads({&a}), 1u);

    Device b = on("b", keychainWithRandomKeyOf(keychainA));
    addProfile(b, "p2", "Home");  // before anything synced: any foreign snapshot is refused
    connect(b);
    ASSERT_TRUE(std::holds_alternative<State::Conflict>(b.service->state().value)) << b.service->state().displayName();
    EXPECT_EQ(b.service->state().recoveryActions(),
              (std::vector<Action>{Action::preserveLocalCopy, Action::retry, Action::disableSync}));
    EXPECT_EQ(uploads({&a, &b}), 1u);

    run(b.service->recover(Action::retry));
    EXPECT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(names(*b.vault), (std::vector<std::string>{"Home", "Office"}));
    EXPECT_EQ(uploads({&a, &b}), 2u) << "B's own profile was missing remotely";

    advance(bringAcross, {&a, &b});
    EXPECT_EQ(names(*a.vault), (std::vector<std::string>{"Home", "Office"}));
    expectQuietForTenMinutes(a, b);

    // A later foreign snapshot refused by the rule is refused again: the retry was for one revision.
    addProfile(b, "p3", "Lab");
    addProfile(a, "p4", "Branch");
    run(a.service->push());
    settle({&a, &b});  // on iCloud, B's pull on A's push
    run(b.service->pull());
    settle({&a, &b});
    EXPECT_TRUE(std::holds_alternative<State::Conflict>(b.service->state().value));
}

TEST_P(VaultSyncTwoDeviceTest, AMasterPasswordSetOnOneDeviceOpensTheOthersSync) {
    LoggedLines logged;
    const std::string typed = "correct horse";
    const SecretBytes password(typed);
    Device a = on("a");
    ASSERT_TRUE(run(a.vault->enablePassphrase(password)).ok());
    addProfile(a, "p1", "Office");
    connect(a);
    ASSERT_EQ(uploads({&a}), 1u);
    const std::string salt = vaulttest::readBytes(root / "a" / "vault.salt");
    ASSERT_FALSE(salt.empty());

    // B, on a random key of its own, cannot open it and keeps its mode; the salt that came beside the
    // snapshot is not stored (nothing vouches for it yet).
    Device b = on("b");
    connect(b);
    EXPECT_EQ(b.service->state(), State::decryptFailure(kDecryptMessage));
    EXPECT_EQ(b.vault->keyMode(), CredentialVault::KeyMode::randomKeychain);
    EXPECT_FALSE(std::filesystem::exists(root / "b" / "vault.salt"));
    EXPECT_EQ(uploads({&a, &b}), 1u);

    // The same password set on B opens A's snapshot with that salt: B takes A's key and snapshot,
    // then sends its own copy.
    ASSERT_TRUE(run(b.service->enableMasterPassword(password)).ok());
    run(b.service->masterPasswordChanged());
    EXPECT_EQ(b.service->state(), State::synced());
    EXPECT_EQ(names(*b.vault), std::vector<std::string>{"Office"});
    EXPECT_EQ(uploads({&a, &b}), 2u);
    EXPECT_EQ(vaulttest::readBytes(root / "b" / "vault.salt"), salt);

    // A takes what B seals from now on.
    addProfile(b, "p2", "Home");
    advance(3s, {&a, &b});
    EXPECT_EQ(uploads({&a, &b}), 3u);
    advance(bringAcross, {&a, &b});
    EXPECT_EQ(names(*a.vault), (std::vector<std::string>{"Home", "Office"}));
    expectQuietForTenMinutes(a, b);

    // Neither the password, the salt, the token nor sealed bytes reached the log.
    const std::string sealedStart = base64Encode(vaulttest::readBytes(root / "a" / "vault.enc").substr(0, 24));
    for (const std::string& line : logged.lines) {
        for (const std::string& secret : {typed, salt, base64Encode(salt), std::string("token-A"), sealedStart}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

// Two devices that send credentials alike or not (A with them, B without), over each provider: Drive
// by its minute's poll, iCloud by its pushes through the app hook. Once they agree, time goes on
// without an upload. An edit on either settles after at most two uploads: the edit's, and, after a
// metadata-only one, the credentials device's, whose secrets the remote then lacks. Both vaults end
// alike, and B's own secret never leaves B while B keeps credentials to itself.
TEST_P(VaultSyncTwoDeviceTest, DevicesInStepUploadNothingWhateverTheirCredentialSettings) {
    struct Row {
        const char* name;
        bool bSendsCredentials;
    };
    const Row rows[] = {{"same setting", true}, {"different settings", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        newAccount(row.name);
        auto keychainA = std::make_shared<InMemoryKeychain>();
        Device a = on(std::string("a, ") + row.name, keychainA);
        a.service->enableCredentialSync("approval-a");
        vaulttest::seedForEdits(*a.vault);
        run(a.vault->flush());
        const std::size_t start = uploads({&a});
        connect(a);
        Device b = on(std::string("b, ") + row.name, keychainWithRandomKeyOf(keychainA));
        if (row.bSendsCredentials) b.service->enableCredentialSync("approval-b");
        connect(b);
        advance(bringAcross, {&a, &b});
        EXPECT_EQ(uploads({&a, &b}) - start, 1u) << "A's first upload, which B took without answering";
        const auto [idle, within] = uploadsWithoutAnEdit(a, b, 10min);
        EXPECT_EQ(idle, 0u) << idle << " uploads within " << within / 1s << " s without an edit";
        EXPECT_EQ(a.service->state(), State::synced());
        EXPECT_EQ(b.service->state(), State::synced());
        expectAlike(a, b, {});

        std::set<std::string> keptByB;
        const struct {
            const char* who;
            Device* editor;
            const char* id;
        } edits[] = {{"an edit on A", &a, "pa"}, {"an edit on B", &b, "pb"}};
        for (const auto& edit : edits) {
            SCOPED_TRACE(edit.who);
            const std::size_t before = uploads({&a, &b});
            edit.editor->vault->upsert(vaulttest::profile(edit.id, edit.who, 3100 + nextPort_++),
                                       vaulttest::password(std::string("secret of ") + edit.id));
            run(edit.editor->vault->flush());
            if (edit.editor == &b && !row.bSendsCredentials) keptByB.insert(edit.id);
            advance(3s + 2 * bringAcross, {&a, &b});
            const std::size_t made = uploads({&a, &b}) - before;
            // The edit's upload and, after a metadata-only one, A's once more: the remote lacked A's
            // secrets although A won nothing in the merge.
            const std::size_t expected = edit.editor == &b && !row.bSendsCredentials ? 2u : 1u;
            EXPECT_EQ(made, expected) << "uploads for one edit";
            const auto [after, afterWithin] = uploadsWithoutAnEdit(a, b, 10min);
            EXPECT_EQ(after, 0u) << after << " more uploads within " << afterWithin / 1s << " s, after "
                                 << made;
            expectAlike(a, b, keptByB);
        }
    }
}

class VaultSyncOverICloudTest : public VaultSyncFlowTest {
protected:
    struct ICloudDevice {
        Device device;
        std::unique_ptr<VaultSyncBridge> bridge;
    };

    // A device on the shared private database; the container's pushes go to the app hook.
    std::unique_ptr<ICloudDevice> iCloudDevice(const std::string& name) {
        auto out = std::make_unique<ICloudDevice>();
        auto container = iCloudContainer(name);
        Service::ProviderFactories factories = overICloud(container, name);
        // The first service goes at once, before its watch has run (which must then touch nothing);
        // the second reads the saved choice.
        out->device = device(name, factories);
        out->device.container = std::move(container);
        out->device.defaults->set(Service::providerDefaultsKey, "iCloud");
        out->device.service = std::make_unique<Service>(Service::Dependencies{
            io.get_executor(), out->device.vault, out->device.defaults, clock, factories});
        listenForPushes(out->device);
        out->bridge = std::make_unique<VaultSyncBridge>(*out->device.service);
        return out;
    }
};

TEST_F(VaultSyncOverICloudTest, TheHookTakesOnlyTheVaultSubscriptionsNotifications) {
    auto a = iCloudDevice("a");
    run(a->bridge->configureOnLaunch({}, {}, allHooks));
    CloudKitNotification other{std::string(Service::iCloudContainerIdentifier), "another-subscription", "current", false};
    EXPECT_FALSE(a->device.hook->handleRemoteNotification(other));
    EXPECT_FALSE(a->device.hook->handleRemoteNotification(std::any(std::string("zorv-vault-snapshot"))));
    EXPECT_FALSE(a->device.hook->handleRemoteNotification(std::any()));
    EXPECT_EQ(a->device.service->state(), State::synced());
    EXPECT_EQ(io.poll(), 0u) << "no pull was started";
}

TEST_F(VaultSyncOverICloudTest, ASnapshotWhoseVaultCannotBeReadIsAFailureNotAnEmptyRemote) {
    auto a = iCloudDevice("a");
    run(a->bridge->configureOnLaunch({}, {}, allHooks));
    addProfile(a->device, "p1", "Office");
    run(a->device.service->push());
    ASSERT_EQ(a->device.service->state(), State::synced());

    // The container's database keeps the snapshot record but loses its vault asset.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "icloud" / "private.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM assets", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // Another device with a profile of its own pulls: a failure it shows, and no upload over the
    // other device's snapshot.
    auto b = iCloudDevice("b");
    addProfile(b->device, "p2", "Home");
    run(b->bridge->configureOnLaunch({}, {}, allHooks));
    EXPECT_TRUE(std::holds_alternative<State::ProviderUnavailable>(b->device.service->state().value))
        << b->device.service->state().displayName();
    EXPECT_EQ(b->device.container->callCount(LocalCloudKitContainer::Operation::saveRecord), 0u);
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

// How the three devices below start.
struct ThreeDeviceStart {
    // X's vault file as a build that kept no set times for secrets wrote it: PW0 comes without one
    // to every device.
    bool vaultWithoutSetTimes = false;
    // How far each device's calendar clock is off.
    Duration skewX{0}, skewY{0}, skewZ{0};
};

// Three devices over each provider: X and Z send credentials, Y sends metadata only. A device that is
// "asleep" has sync off (no pull, no upload) and wakes by configuring it again, which pulls and
// answers as any pull does. The passwords are set with the editor's save (a new revision of the
// connection, its password with it); Y only renames. Whatever the order in which the sleepers wake,
// every device that sends credentials ends with the password set last, as does the remote (a fourth
// device, W, joins with an empty vault and takes what the remote holds), and then time goes on
// without an upload.
class VaultSyncThreeDeviceTest : public VaultSyncTwoDeviceTest {
protected:
    struct Trio {
        Device x, y, z;
    };
    std::shared_ptr<InMemoryKeychain> keychainX;

    using Start = ThreeDeviceStart;
    // X holds "p1" with password PW0 and all three have it: Y too (a metadata-only device stores
    // what a credentials snapshot carries).
    Trio inStep(const std::string& account, const Start& start = {}) {
        newAccount(account);
        keychainX = std::make_shared<InMemoryKeychain>();
        if (start.vaultWithoutSetTimes) {
            const SecretBytes key = SecretBytes::takeString(randomBytes(32));
            keychainX->putItem(randomKeyItem(), key);
            const auto ofX = root / ("x " + account);
            std::filesystem::create_directories(ofX);
            vaulttest::writeBytes(ofX / "vault.enc", *sealAESGCM(key, vaulttest::vaultWithoutSetTimes));
        }
        Trio t{on("x " + account, keychainX, start.skewX),
               on("y " + account, keychainWithRandomKeyOf(keychainX), start.skewY),
               on("z " + account, keychainWithRandomKeyOf(keychainX), start.skewZ)};
        t.x.service->enableCredentialSync("approval-x");
        t.z.service->enableCredentialSync("approval-z");
        if (start.vaultWithoutSetTimes) {
            EXPECT_EQ(passwordOf(t.x, "p1"), "PW0");
        } else {
            t.x.vault->upsert(vaulttest::profile("p1", "Office", 3000 + nextPort_++), vaulttest::password("PW0"));
            run(t.x.vault->flush());
        }
        for (Device* d : {&t.x, &t.y, &t.z}) {
            connect(*d);
            pass(t);
        }
        EXPECT_EQ(passwordOf(t.y, "p1"), "PW0");
        EXPECT_EQ(passwordOf(t.z, "p1"), "PW0");
        return t;
    }
    // Long enough for an edit's upload and every answer to it to cross, on both providers.
    void pass(Trio& t) { advance(3s + 2 * bringAcross, {&t.x, &t.y, &t.z}); }
    void sleep(Trio& t, Device& d) {
        run(d.service->disable());
        settle({&t.x, &t.y, &t.z});
    }
    void wake(Trio& t, Device& d) {
        connect(d);
        pass(t);
    }
    void setPassword(Trio& t, Device& d, const std::string& text) {
        d.vault->upsert(*d.vault->profile("p1"), vaulttest::password(text));
        run(d.vault->flush());
        pass(t);
    }
    void rename(Trio& t, Device& d, const std::string& name) {
        ConnectionProfile p = *d.vault->profile("p1");
        p.name = name;
        d.vault->upsert(p);
        run(d.vault->flush());
        pass(t);
    }
    static std::string passwordOf(const Device& d, const std::string& id) {
        auto c = d.vault->credential(id);
        return c && c->password ? std::string(c->password->view()) : std::string("(none)");
    }
    // What the remote holds: a device that sends credentials joins with an empty vault and takes it.
    std::string passwordAJoiningDeviceGets(Trio& t, const std::string& name, const std::string& id) {
        Device w = on(name, keychainWithRandomKeyOf(keychainX));
        w.service->enableCredentialSync("approval-w");
        connect(w);
        settle({&t.x, &t.y, &t.z, &w});
        return passwordOf(w, id);
    }
};

INSTANTIATE_TEST_SUITE_P(Providers, VaultSyncThreeDeviceTest,
                         ::testing::Values(Service::Provider::googleDrive, Service::Provider::iCloud),
                         [](const ::testing::TestParamInfo<Service::Provider>& p) { return std::string(enumName(p.param)); });

TEST_P(VaultSyncThreeDeviceTest, ThePasswordSetLastReachesEveryDeviceThatSendsCredentials) {
    enum class Order { zThenX, xThenZ };
    struct Row {
        const char* name;
        // Runs the row's steps up to the point where X and Z are asleep; returns the password set last.
        std::function<std::string(Trio&)> steps;
    };
    const Row rows[] = {
        {"Y renames after X's new password, Z asleep",
         [this](Trio& t) {
             sleep(t, t.z);
             setPassword(t, t.x, "PW1");
             sleep(t, t.x);
             rename(t, t.y, "Office (Y)");
             return std::string("PW1");
         }},
        {"Y, holding an older password, turns credential sync on and renames",
         [this](Trio& t) {
             sleep(t, t.y);
             setPassword(t, t.x, "PW1");
             t.y.service->enableCredentialSync("approval-y");
             ConnectionProfile p = *t.y.vault->profile("p1");
             p.name = "Office (Y)";
             t.y.vault->upsert(p);
             run(t.y.vault->flush());
             sleep(t, t.x);
             sleep(t, t.z);
             // Y's own change against a foreign snapshot: the user keeps this device's copy.
             connect(t.y);
             EXPECT_TRUE(std::holds_alternative<State::Conflict>(t.y.service->state().value));
             run(t.y.service->recover(Action::preserveLocalCopy));
             pass(t);
             return std::string("PW1");
         }},
        {"X and Z set passwords in turn while Y renames between",
         [this](Trio& t) {
             sleep(t, t.z);
             setPassword(t, t.x, "PW1");
             rename(t, t.y, "Office (Y)");
             sleep(t, t.x);
             wake(t, t.z);
             setPassword(t, t.z, "PW2");
             rename(t, t.y, "Office (Y again)");
             sleep(t, t.z);
             return std::string("PW2");
         }},
    };
    for (const Row& row : rows) {
        for (Order order : {Order::zThenX, Order::xThenZ}) {
            for (bool withoutSetTimes : {false, true}) {
                const std::string name = std::string(row.name) +
                                         (order == Order::zThenX ? ", Z wakes first" : ", X wakes first") +
                                         (withoutSetTimes ? ", PW0 from a vault without set times" : "");
                SCOPED_TRACE(name);
                Trio t = inStep(name, {.vaultWithoutSetTimes = withoutSetTimes});
                const std::string last = row.steps(t);
                wake(t, order == Order::zThenX ? t.z : t.x);
                wake(t, order == Order::zThenX ? t.x : t.z);
                EXPECT_EQ(passwordOf(t.x, "p1"), last);
                EXPECT_EQ(passwordOf(t.z, "p1"), last);
                const std::size_t settled = uploads({&t.x, &t.y, &t.z});
                advance(5min, {&t.x, &t.y, &t.z});
                EXPECT_EQ(uploads({&t.x, &t.y, &t.z}), settled) << "devices in step upload nothing";
                EXPECT_EQ(passwordAJoiningDeviceGets(t, "w " + name, "p1"), last) << "what the remote holds";
            }
        }
    }
}

// A password kept while this device sent no credentials reaches the others once it sends them again:
// with the other credentials device awake (its upload after the metadata-only one lacks the new
// password), and with it asleep (the remote is this device's own metadata-only snapshot). Turning the
// setting on uploads only when the remote lacks something: a device in step turns it on for nothing.
TEST_P(VaultSyncThreeDeviceTest, ASecretKeptWhileCredentialSyncWasOffReachesTheOthersOnceItIsOn) {
    for (bool zAwake : {true, false}) {
        const std::string name = zAwake ? "Z awake" : "Z asleep";
        SCOPED_TRACE(name);
        Trio t = inStep("kept " + name);
        if (!zAwake) sleep(t, t.z);
        t.x.service->disableCredentialSync();
        t.x.vault->upsert(vaulttest::profile("p2", "Lab", 3000 + nextPort_++), vaulttest::password("lab secret"));
        run(t.x.vault->flush());
        pass(t);
        t.x.service->enableCredentialSync("approval-x");
        pass(t);
        if (!zAwake) wake(t, t.z);
        EXPECT_EQ(passwordOf(t.z, "p2"), "lab secret");
        EXPECT_EQ(passwordOf(t.z, "p1"), "PW0");
        const std::size_t settled = uploads({&t.x, &t.y, &t.z});
        t.z.service->disableCredentialSync();
        t.z.service->enableCredentialSync("approval-z");
        advance(5min, {&t.x, &t.y, &t.z});
        EXPECT_EQ(uploads({&t.x, &t.y, &t.z}), settled) << "turning it on in step uploads nothing";
        EXPECT_EQ(passwordAJoiningDeviceGets(t, "w kept " + name, "p2"), "lab secret");
    }
}

// X sets a password while Y renames within the same second (equal revision and stored time): each
// keeps its own name, as neither revision is newer, but the password set last reaches Z and the
// remote, whichever upload comes first.
TEST_P(VaultSyncThreeDeviceTest, APasswordAndARenameInOneSecond) {
    for (bool xFirst : {true, false}) {
        const std::string name = xFirst ? "X uploads first" : "Y uploads first";
        SCOPED_TRACE(name);
        Trio t = inStep("one second " + name);
        advance(400ms, {&t.x, &t.y, &t.z});  // not on a whole second
        t.x.vault->upsert(*t.x.vault->profile("p1"), vaulttest::password("PW5"));
        ConnectionProfile p = *t.y.vault->profile("p1");
        p.name = "Office (Y)";
        t.y.vault->upsert(p);
        run(t.x.vault->flush());
        run(t.y.vault->flush());
        ASSERT_EQ(t.x.vault->profile("p1")->version, t.y.vault->profile("p1")->version);
        // One upload after the other within the second: the answers to the first (pulls on its
        // push) end before the second goes, so no pull of the first is still under way then.
        run((xFirst ? t.x : t.y).service->push());
        settle({&t.x, &t.y, &t.z});
        run((xFirst ? t.y : t.x).service->push());
        pass(t);
        pass(t);
        EXPECT_EQ(t.x.vault->profile("p1")->name, "Office");
        EXPECT_EQ(passwordOf(t.x, "p1"), "PW5");
        EXPECT_EQ(passwordOf(t.z, "p1"), "PW5");
        const std::size_t settled = uploads({&t.x, &t.y, &t.z});
        advance(5min, {&t.x, &t.y, &t.z});
        EXPECT_EQ(uploads({&t.x, &t.y, &t.z}), settled) << "devices in step upload nothing";
        EXPECT_EQ(passwordAJoiningDeviceGets(t, "w one second " + name, "p1"), "PW5");
    }
}

// A peer that writes its snapshot without the times at which its secrets were set (an earlier build,
// or another implementation): its password rides on its connection's revision where X cannot say
// when its own was set either (X's vault came from such a build), and never replaces one set here,
// which X then sends back.
TEST_P(VaultSyncThreeDeviceTest, ASnapshotWithoutSetTimesReplacesOnlyAPasswordWithoutOne) {
    for (bool xWithoutSetTimes : {true, false}) {
        const std::string name = xWithoutSetTimes ? "unstamped on both" : "unstamped peer";
        SCOPED_TRACE(name);
        Trio t = inStep(name, {.vaultWithoutSetTimes = xWithoutSetTimes});
        sleep(t, t.z);
        sleep(t, t.y);
        sleep(t, t.x);
        // The peer's vault as an earlier build keeps it: the connection's newer revision, its password
        // with nothing to say when it was set.
        Device peer = on("peer " + name, keychainWithRandomKeyOf(keychainX));
        ConnectionProfile p = *t.x.vault->profile("p1");
        p.version += 5;
        p.name = "Office (peer)";
        CredentialVaultTestAccess::replaceAndSave(*peer.vault, {p}, {{"p1", vaulttest::password("PW-peer")}});
        run(peer.vault->flush());
        peer.service->enableCredentialSync("approval-peer");
        connect(peer);  // a foreign snapshot against its own records: it keeps its copy
        run(peer.service->recover(Action::preserveLocalCopy));
        ASSERT_EQ(peer.service->state(), State::synced());
        run(peer.service->disable());
        const std::size_t before = uploads({&t.x, &t.y, &t.z, &peer});
        connect(t.x);
        settle({&t.x, &t.y, &t.z, &peer});
        EXPECT_EQ(t.x.vault->profile("p1")->name, "Office (peer)");
        if (xWithoutSetTimes) {
            EXPECT_EQ(passwordOf(t.x, "p1"), "PW-peer");
            EXPECT_EQ(uploads({&t.x, &t.y, &t.z, &peer}), before) << "X took the snapshot whole: nothing to answer";
        } else {
            EXPECT_EQ(passwordOf(t.x, "p1"), "PW0");
            EXPECT_EQ(uploads({&t.x, &t.y, &t.z, &peer}), before + 1) << "X sends the password it keeps";
            EXPECT_EQ(passwordAJoiningDeviceGets(t, "w " + name, "p1"), "PW0");
        }
    }
}

// Z wakes about when the remote comes to hold Y's rename that followed X's new password (Y uploads
// 3 s after its rename, at 7 s), X awake: the uploads cross in every order the wake-up time gives (X
// may take the rename before Z's answer arrives, and then both ride the same revision), and still
// every device ends with the password set last, as does the remote, and then uploads nothing.
TEST_P(VaultSyncThreeDeviceTest, ADeviceWakingEarlyOnARenameTakesTheNewPassword) {
    for (bool withoutSetTimes : {false, true}) {
        for (Duration wakeAt : std::initializer_list<Duration>{5s, 6500ms, 8s, 11s}) {
            const std::string name = std::string(withoutSetTimes ? "PW0 without set time" : "PW0 set here") +
                                     ", Z wakes at " + std::to_string(wakeAt / 1ms) + " ms";
            SCOPED_TRACE(name);
            Trio t = inStep(name, {.vaultWithoutSetTimes = withoutSetTimes});
            sleep(t, t.z);
            t.x.vault->upsert(*t.x.vault->profile("p1"), vaulttest::password("PW1"));
            run(t.x.vault->flush());
            advance(4s, {&t.x, &t.y, &t.z});
            ConnectionProfile p = *t.y.vault->profile("p1");
            p.name = "Office (Y)";
            t.y.vault->upsert(p);
            run(t.y.vault->flush());
            advance(wakeAt - 4s, {&t.x, &t.y, &t.z});
            connect(t.z);
            pass(t);
            pass(t);
            for (const Device* d : {&t.x, &t.y, &t.z}) EXPECT_EQ(passwordOf(*d, "p1"), "PW1");
            const std::size_t settled = uploads({&t.x, &t.y, &t.z});
            advance(5min, {&t.x, &t.y, &t.z});
            EXPECT_EQ(uploads({&t.x, &t.y, &t.z}), settled) << "devices in step upload nothing";
            for (const Device* d : {&t.x, &t.y, &t.z}) EXPECT_EQ(passwordOf(*d, "p1"), "PW1");
            EXPECT_EQ(passwordAJoiningDeviceGets(t, "w " + name, "p1"), "PW1") << "what the remote holds";
        }
    }
}

// A password typed on a device after another one reached it stays, however far the devices' clocks
// are apart: X sets PWA, Y renames, and Z, holding both, sets PWB 16 s later and PWC 16 s after that
// (the devices pull at once, as when the app comes to the front).
TEST_P(VaultSyncThreeDeviceTest, APasswordTypedAfterAnotherStaysWhateverTheClocks) {
    struct Row {
        const char* name;
        Start start;
    };
    const Row rows[] = {
        {"Z 60 s behind", {.skewZ = -60s}},
        {"Z an hour behind", {.skewZ = -1h}},
        {"X an hour ahead", {.skewX = 1h}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Trio t = inStep(std::string("clocks, ") + row.name, row.start);
        auto pullOn = [&](Device& d) {
            run(d.service->pull());
            settle({&t.x, &t.y, &t.z});
        };
        t.x.vault->upsert(*t.x.vault->profile("p1"), vaulttest::password("PWA"));
        run(t.x.vault->flush());
        advance(4s, {&t.x, &t.y, &t.z});
        pullOn(t.y);
        pullOn(t.z);
        ASSERT_EQ(passwordOf(t.z, "p1"), "PWA");
        ConnectionProfile p = *t.y.vault->profile("p1");
        p.name = "Office (Y)";
        t.y.vault->upsert(p);
        run(t.y.vault->flush());
        advance(4s, {&t.x, &t.y, &t.z});
        pullOn(t.z);
        ASSERT_EQ(t.z.vault->profile("p1")->name, "Office (Y)");
        for (const char* typed : {"PWB", "PWC"}) {
            SCOPED_TRACE(typed);
            advance(16s, {&t.x, &t.y, &t.z});
            t.z.vault->upsert(*t.z.vault->profile("p1"), vaulttest::password(typed));
            run(t.z.vault->flush());
            advance(4s, {&t.x, &t.y, &t.z});
            for (Device* d : {&t.x, &t.y}) pullOn(*d);
            for (const Device* d : {&t.x, &t.y, &t.z}) EXPECT_EQ(passwordOf(*d, "p1"), typed);
        }
        pass(t);
        pass(t);
        for (const Device* d : {&t.x, &t.y, &t.z}) EXPECT_EQ(passwordOf(*d, "p1"), "PWC");
        const std::size_t settled = uploads({&t.x, &t.y, &t.z});
        advance(5min, {&t.x, &t.y, &t.z});
        EXPECT_EQ(uploads({&t.x, &t.y, &t.z}), settled) << "devices in step upload nothing";
        EXPECT_EQ(passwordAJoiningDeviceGets(t, std::string("w clocks, ") + row.name, "p1"), "PWC");
    }
}

// The user's view over time: an edit a round on one of the three devices (a password set on X or Z, a
// rename on Y, which now and then turns its credential setting over first), then ten quiet minutes.
// The quiet minutes upload nothing, and the devices that send credentials always hold the password
// typed last. The figures are printed for the record.
TEST_P(VaultSyncThreeDeviceTest, OverManyRoundsOnlyEditsUpload) {
    struct Row {
        const char* name;
        Start start;
    };
    const Row rows[] = {{"clocks alike", {}}, {"Z's clock 60 s behind", {.skewZ = -60s}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Trio t = inStep(std::string("rounds, ") + row.name, row.start);
        std::string last = "PW0";
        std::size_t forEdits = 0;
        std::size_t quiet = 0;
        constexpr int rounds = 12;
        for (int round = 1; round <= rounds; ++round) {
            SCOPED_TRACE(round);
            const std::size_t before = uploads({&t.x, &t.y, &t.z});
            const std::string n = std::to_string(round);
            switch (round % 4) {
                case 1: setPassword(t, t.x, last = "PW" + n); break;
                case 2: rename(t, t.y, "Office " + n); break;
                case 3: setPassword(t, t.z, last = "PW" + n); break;
                default:
                    if (t.y.service->credentialSyncEnabled())
                        t.y.service->disableCredentialSync();
                    else
                        t.y.service->enableCredentialSync("approval-y");
                    rename(t, t.y, "Office " + n);
                    break;
            }
            forEdits += uploads({&t.x, &t.y, &t.z}) - before;
            const std::size_t settled = uploads({&t.x, &t.y, &t.z});
            advance(10min, {&t.x, &t.y, &t.z});
            quiet += uploads({&t.x, &t.y, &t.z}) - settled;
            EXPECT_EQ(passwordOf(t.x, "p1"), last);
            EXPECT_EQ(passwordOf(t.y, "p1"), last);
            EXPECT_EQ(passwordOf(t.z, "p1"), last);
            EXPECT_EQ(passwordAJoiningDeviceGets(t, "w " + n + ", " + row.name, "p1"), last) << "what the remote holds";
    }
    EXPECT_EQ(quiet, 0u) << "uploads in quiet minutes";
    std::printf("[ figures  ] %s, %s: %d rounds, %zu uploads for %d edits, %zu in %d quiet minutes\n",
                std::string(enumName(GetParam())).c_str(), row.name, rounds, forEdits, rounds, quiet, rounds * 10);
    }
}

}  // namespace
}  // namespace zorv
