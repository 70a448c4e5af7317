#include <gtest/gtest.h>

#include "Vault/VaultTestSupport.hpp"
#include "ZorvShared/VaultSync/VaultSyncService.hpp"

namespace zorv {
namespace {

using Service = VaultSyncService;
using State = Service::SyncState;
using Action = Service::RecoveryAction;

class VaultSyncServiceTest : public vaulttest::VaultFixture {
protected:
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<CredentialVault> vault;

    void SetUp() override {
        VaultFixture::SetUp();
        vault = openVault();
    }
    std::unique_ptr<Service> makeService() {
        return std::make_unique<Service>(Service::Dependencies{io.get_executor(), vault, defaults, clock, {}});
    }
};

TEST_F(VaultSyncServiceTest, AFreshInstallationStartsOffWithoutADeviceId) {
    save(*vault, {vaulttest::profile("p1", "Office")});
    ASSERT_GT(vault->changeCounter(), 0);
    auto service = makeService();
    EXPECT_EQ(service->provider(), Service::Provider::none);
    EXPECT_EQ(service->state(), State::disabled());
    EXPECT_FALSE(service->credentialSyncEnabled());
    EXPECT_FALSE(service->lastSyncedAt() || service->lastError() || service->remoteRevision());
    EXPECT_EQ(service->nativeLifecycleHooks(), Service::NativeLifecycleHooks::none());
    EXPECT_EQ(service->lastAcceptedLocalChangeCounter(), vault->changeCounter());
    EXPECT_FALSE(defaults->contains(Service::deviceIdDefaultsKey));
}

TEST_F(VaultSyncServiceTest, CreationReadsTheSavedChoices) {
    const std::pair<const char*, Service::Provider> rows[] = {
        {"none", Service::Provider::none},          {"iCloud", Service::Provider::iCloud},
        {"googleDrive", Service::Provider::googleDrive}, {"GoogleDrive", Service::Provider::none},
        {"icloud", Service::Provider::none},        {"", Service::Provider::none},
    };
    for (const auto& [saved, expected] : rows) {
        SCOPED_TRACE(saved);
        defaults->set(Service::providerDefaultsKey, saved);
        defaults->set(Service::credentialSyncEnabledDefaultsKey, true);
        auto service = makeService();
        EXPECT_EQ(service->provider(), expected);
        EXPECT_TRUE(service->credentialSyncEnabled());
        EXPECT_EQ(service->state(), State::disabled()) << "creation configures nothing";
    }
    defaults->set(Service::providerDefaultsKey, std::int64_t{1});  // not even a string
    EXPECT_EQ(makeService()->provider(), Service::Provider::none);
}

TEST_F(VaultSyncServiceTest, TheCredentialGateTrimsTheApprovalAndTurnsOffOnABlankOne) {
    auto service = makeService();
    std::vector<Service::Property> heard;
    service->addObserver([&](Service::Property p) { heard.push_back(p); });

    service->enableCredentialSync("  approval-7 \n");
    EXPECT_TRUE(service->credentialSyncEnabled());
    EXPECT_EQ(defaults->boolValue(Service::credentialSyncEnabledDefaultsKey), true);
    EXPECT_EQ(defaults->stringValue(Service::credentialSyncApprovalDefaultsKey), "approval-7");

    service->enableCredentialSync(" \t\r\n ");
    EXPECT_FALSE(service->credentialSyncEnabled());
    EXPECT_EQ(defaults->boolValue(Service::credentialSyncEnabledDefaultsKey), false);
    EXPECT_FALSE(defaults->contains(Service::credentialSyncApprovalDefaultsKey));

    service->enableCredentialSync("again");
    service->disableCredentialSync();
    EXPECT_FALSE(service->credentialSyncEnabled());
    EXPECT_FALSE(defaults->contains(Service::credentialSyncApprovalDefaultsKey));
    EXPECT_EQ(heard, std::vector<Service::Property>(4, Service::Property::credentialSyncEnabled));
    EXPECT_FALSE(makeService()->credentialSyncEnabled());
}

TEST_F(VaultSyncServiceTest, TheDeviceIdIsMadeOnceAndKept) {
    auto service = makeService();
    const std::string first = service->deviceIdForSync();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; }), 0);
    EXPECT_EQ(service->deviceIdForSync(), first);
    EXPECT_EQ(makeService()->deviceIdForSync(), first);
    defaults->remove(Service::deviceIdDefaultsKey);
    EXPECT_NE(service->deviceIdForSync(), first);
    defaults->set(Service::deviceIdDefaultsKey, "whatever is stored");
    EXPECT_EQ(service->deviceIdForSync(), "whatever is stored");
}

TEST(VaultSyncStateTest, EveryStateHasItsNameDetailAndActions) {
    struct Row {
        State state;
        std::string name;
        std::optional<std::string> detail;
        bool working;
        std::vector<Action> actions;
    };
    const Row rows[] = {
        {State::providerUnavailable("p"), "Unavailable", "p", false, {Action::retry, Action::disableSync}},
        {State::accountRequired(Service::Provider::iCloud, "a"), "Account required", "a", false,
         {Action::reconnectAccount, Action::retry, Action::disableSync}},
        {State::offline("o"), "Offline", "o", false, {Action::retry, Action::disableSync}},
        {State::decryptFailure("d"), "Decrypt failed", "d", false,
         {Action::unlockVault, Action::preserveLocalCopy, Action::disableSync}},
        {State::conflict("rev", "c"), "Conflict", "c", false, {Action::preserveLocalCopy, Action::retry, Action::disableSync}},
        {State::syncing(Service::SyncOperation::uploading), "Uploading...", std::nullopt, true, {}},
        {State::syncing(Service::SyncOperation::downloading), "Downloading...", std::nullopt, true, {}},
        {State::disabled(), "Off", std::nullopt, false, {}},
        {State::vaultLocked(), "Vault locked", std::nullopt, false, {Action::unlockVault, Action::disableSync}},
        {State::synced(), "Synced", std::nullopt, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.state.displayName(), row.name);
        EXPECT_EQ(row.state.detail(), row.detail);
        EXPECT_EQ(row.state.isWorking(), row.working);
        EXPECT_EQ(row.state.recoveryActions(), row.actions);
    }
    EXPECT_NE(State::conflict("a", "c"), State::conflict("b", "c"));
    EXPECT_NE(State::accountRequired(Service::Provider::iCloud, "a"), State::accountRequired(Service::Provider::googleDrive, "a"));
    EXPECT_EQ(State::conflict(std::nullopt, "c"), State::conflict(std::nullopt, "c"));
}

TEST(VaultSyncStateTest, ProvidersOperationsAndActionsHaveTheirNames) {
    const std::tuple<Service::Provider, const char*, const char*> providers[] = {
        {Service::Provider::none, "none", "Off"},
        {Service::Provider::iCloud, "iCloud", "iCloud"},
        {Service::Provider::googleDrive, "googleDrive", "Google Drive"},
    };
    ASSERT_EQ(allCases<Service::Provider>().size(), 3u);
    for (const auto& [p, raw, name] : providers) {
        EXPECT_EQ(enumName(p), raw);
        EXPECT_EQ(Service::displayName(p), name);
    }
    const std::tuple<Action, const char*, const char*> actions[] = {
        {Action::retry, "retry", "Retry"},
        {Action::reconnectAccount, "reconnectAccount", "Reconnect account"},
        {Action::unlockVault, "unlockVault", "Unlock vault"},
        {Action::disableSync, "disableSync", "Disable sync"},
        {Action::preserveLocalCopy, "preserveLocalCopy", "Preserve local copy"},
    };
    ASSERT_EQ(allCases<Action>().size(), 5u);
    for (const auto& [a, raw, name] : actions) {
        EXPECT_EQ(Service::id(a), raw);
        EXPECT_EQ(Service::displayName(a), name);
    }
    EXPECT_EQ(enumName(Service::SyncOperation::uploading), "uploading");
    EXPECT_EQ(Service::displayName(Service::SyncOperation::downloading), "Downloading");
    EXPECT_TRUE((Service::NativeLifecycleHooks{true, true, true}.supportsAppleNativeSync()));
    EXPECT_FALSE((Service::NativeLifecycleHooks{true, false, true}.supportsAppleNativeSync()));
}

TEST(VaultSyncStateTest, FailuresMapToRecoverableStates) {
    using P = Service::Provider;
    const std::string network = "Network transport failed. Check the connection and retry.";
    const std::string driveSession = "Sign in with Google and grant Drive appDataFolder access to enable Drive sync.";
    const std::string driveScope = "Google Drive sync needs a valid Google session with Drive appDataFolder scope.";
    const std::string iCloudSignIn = "Sign in to iCloud in System Settings to enable iCloud sync.";
    const std::string iCloudTransport = "iCloud transport failed. Retry when the connection or iCloud service recovers.";
    const std::string decrypt =
        "Could not decrypt the remote snapshot. Unlock with the correct master password or preserve this device's local copy.";
    const auto ck = [](int code) { return VaultSyncError(CloudKitError{code, "ck"}); };
    struct Row {
        const char* name;
        VaultSyncError error;
        P provider;
        State state;
    };
    const Row rows[] = {
        {"no connection", http::Error{http::ErrorKind::cannotConnect, "x"}, P::iCloud,
         State::offline(network)},
        {"timed out", http::Error{http::ErrorKind::timedOut, "x"}, P::googleDrive, State::offline(network)},
        {"lost", http::Error{http::ErrorKind::connectionLost, "x"}, P::none, State::offline(network)},
        {"tls is not a network failure", http::Error{http::ErrorKind::tls, "handshake"}, P::googleDrive,
         State::offline("handshake")},
        {"drive not signed in", GoogleDriveSyncError::notSignedIn(), P::googleDrive,
         State::accountRequired(P::googleDrive, driveSession)},
        {"drive transport", GoogleDriveSyncError::transport(), P::googleDrive,
         State::offline("Network error talking to Google Drive.")},
        {"drive malformed", GoogleDriveSyncError::invalidResponse(), P::googleDrive,
         State::offline(
             "Google Drive returned a malformed sync response. Retry before changing local data.")},
        {"drive 401", GoogleDriveSyncError::badStatus(401, "x"), P::googleDrive,
         State::accountRequired(P::googleDrive, driveScope)},
        {"drive 403", GoogleDriveSyncError::badStatus(403, "x"), P::googleDrive,
         State::accountRequired(P::googleDrive, driveScope)},
        {"drive 500", GoogleDriveSyncError::badStatus(500, "busy"), P::googleDrive,
         State::offline("Drive request failed (500): ")},
        {"icloud not signed in", CloudKitSyncError{CloudKitSyncError::Kind::notSignedIn, {}}, P::iCloud,
         State::accountRequired(P::iCloud, iCloudSignIn)},
        {"icloud unavailable", CloudKitSyncError{CloudKitSyncError::Kind::unavailable, {}}, P::iCloud,
         State::offline(
             "iCloud is temporarily unavailable. Retry when the connection or iCloud service recovers.")},
        {"icloud provider unavailable", CloudKitSyncError{CloudKitSyncError::Kind::providerUnavailable, "T"},
         P::iCloud, State::providerUnavailable("T")},
        {"ck 3", ck(3), P::iCloud, State::offline(iCloudTransport)},
        {"ck 4", ck(4), P::iCloud, State::offline(iCloudTransport)},
        {"ck 6", ck(6), P::iCloud, State::offline(iCloudTransport)},
        {"ck 7", ck(7), P::iCloud, State::offline(iCloudTransport)},
        {"ck 23", ck(23), P::iCloud, State::offline(iCloudTransport)},
        {"ck 8", ck(8), P::iCloud,
         State::providerUnavailable("iCloud sync is not provisioned for this build.")},
        {"ck 10", ck(10), P::iCloud,
         State::providerUnavailable("iCloud sync is not provisioned for this build.")},
        {"ck 9", ck(9), P::iCloud, State::accountRequired(P::iCloud, iCloudSignIn)},
        {"ck 11 falls through", ck(11), P::iCloud, State::providerUnavailable("CloudKit error 11: ck")},
        {"ck 20 with drive", ck(20), P::googleDrive, State::offline("CloudKit error 20: ck")},
        {"ck 24 with none", ck(24), P::none, State::disabled()},
        {"key unavailable", VaultError{VaultError::Kind::keyUnavailable, ""}, P::iCloud,
         State::vaultLocked()},
        {"decrypt failed", VaultError{VaultError::Kind::decryptFailed, "tag"}, P::googleDrive,
         State::decryptFailure(decrypt)},
        {"wrong passphrase falls through", VaultError{VaultError::Kind::wrongPassphrase, ""}, P::none,
         State::disabled()},
        {"other", VaultSyncError::other("boom"), P::iCloud, State::providerUnavailable("boom")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const State state = Service::recoverableState(row.error, row.provider);
        EXPECT_EQ(state, row.state) << state.displayName() << ": " << state.detail().value_or("");
    }
    const VaultError locked{VaultError::Kind::keyUnavailable, ""};
    EXPECT_EQ(Service::lastErrorText(State::vaultLocked(), locked), locked.description());
    EXPECT_EQ(Service::lastErrorText(State::conflict("r", "m"), VaultSyncError::other("x")), "m");
}

}  // namespace
}  // namespace zorv
