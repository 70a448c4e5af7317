// The host runtime's own lifecycle on virtual time: start-up from the stored account, the change
// test and observers of its fields, the signaling lifecycle over a scripted socket (state table,
// message loop, connect watchdog, sign-out, shutdown), token upkeep and trust recovery, and the
// reactions to sleep, wake and network changes.

#include <gtest/gtest.h>

#include <algorithm>

#include "AppStateFixture.hpp"
#include "support/session/FakeSessionMedia.hpp"

namespace zorv::testing {
namespace {

// ---- start-up and account sync

TEST_F(AppStateTest, FirstLaunchWithoutTokenStaysSignedOutAndCallsNothing) {
    make();
    EXPECT_TRUE(logged("AppState.bootstrap start"));
    EXPECT_TRUE(logged("AppState.bootstrap no host session — staying signed out"));
    EXPECT_EQ(account->bootstraps, 0);
    EXPECT_EQ(backend->listCalls, 0);
    EXPECT_TRUE(sockets.empty());
    EXPECT_FALSE(state->signedInUser());
    EXPECT_FALSE(state->registeredDevice());
    EXPECT_FALSE(state->hasSignalingConnectWatchdogTask());
    EXPECT_TRUE(uploaders.empty());
}

TEST_F(AppStateTest, SignedInHostGoesOnlineEvenWhenTheDeviceListFails) {
    makeOnline();
    EXPECT_EQ(account->bootstraps, 1);
    EXPECT_EQ(account->verifies, 1);
    EXPECT_EQ(backend->listCalls, 1);
    EXPECT_TRUE(state->knownDevices().empty());
    ASSERT_TRUE(state->registeredDevice());
    EXPECT_EQ(state->registeredDevice()->id, "D1");
    EXPECT_EQ(bearer(sockets[0]->request), "Bearer token-1");
    EXPECT_TRUE(state->hasMessagesTask());
    EXPECT_TRUE(state->hasSignalingConnectWatchdogTask());
    EXPECT_TRUE(state->holdsSignalingActivity());
    EXPECT_TRUE(state->hasSleepWakeObservers());
    EXPECT_TRUE(state->hasNetworkPathMonitor());
    EXPECT_TRUE(state->hasProactiveTokenRefreshTask());
    EXPECT_TRUE(state->hasPeriodicHealthCheckTask());
    ASSERT_EQ(uploaders.size(), 1u);
    EXPECT_EQ(uploaders[0]->deviceId, "D1");
    EXPECT_EQ(uploaders[0]->starts, 1);
    EXPECT_TRUE(logged("AppState.bootstrap signaling start deviceId=D1"));
}

TEST_F(AppStateTest, DeviceListIsKeptAndPersistedButOnlyTheOwnDeviceCountsForRevocation) {
    backend->devices = std::vector<Device>{makeTestDevice("D1", "Host", /*revoked=*/true), makeTestDevice("C1", "Phone")};
    makeOnline();
    ASSERT_EQ(state->knownDevices().size(), 2u);
    EXPECT_TRUE(defaults->contains("zorv.host.trustedDevices.v1"));
    // The listed copy says revoked; the account's own device does not: the host stays signed in.
    EXPECT_EQ(account->signOuts, 0);
    EXPECT_EQ(sockets.size(), 1u);
}

TEST_F(AppStateTest, RevokedOwnDeviceSignsOutAndStartsNothing) {
    account->signIn(makeTestDevice("D1", "Host", /*revoked=*/true));
    account->stateAfterBootstrap = account->current;
    make();
    EXPECT_TRUE(logged("device auth has been revoked — signing out (device=D1)"));
    EXPECT_TRUE(logged("AppState.bootstrap device auth-revoked id=D1"));
    EXPECT_EQ(account->signOuts, 1);
    EXPECT_TRUE(sockets.empty());
    EXPECT_TRUE(uploaders.empty());
    EXPECT_FALSE(state->signedInUser());
}

TEST_F(AppStateTest, NoDeviceAfterRestoreDoesNotStartSignaling) {
    account->storedToken = "token-1";
    account->stateAfterBootstrap = HostAccount::State::error("restore failed");
    make();
    EXPECT_TRUE(logged("AppState.bootstrap no device registered after auth bootstrap; not starting signaling"));
    EXPECT_TRUE(sockets.empty());
}

TEST_F(AppStateTest, OverlappingBootstrapsLeaveOneLoopOneWatchdogOneUploaderRunning) {
    makeOnline();
    std::size_t activityChanges = 0;
    state->addObserver([&](Field f) { activityChanges += f == Field::signalingActivityToken; });
    await(state->bootstrap());
    EXPECT_EQ(account->bootstraps, 2);
    ASSERT_EQ(uploaders.size(), 2u);
    EXPECT_EQ(uploaders[0]->stops, 1);
    EXPECT_EQ(uploaders[1]->stops, 0);
    EXPECT_EQ(power->observerCount(), 2u);  // one will-sleep and one did-wake registration
    // One loop reads the stream: a message is handled once.
    connect();  // the helloAck is the first message handed over
    EXPECT_EQ(state->incomingMessageCount(), 1u);
    sockets.back()->deliver(SignalSocketMessage::data(kPushSubscribers));
    run();
    EXPECT_EQ(state->incomingMessageCount(), 2u);
    // The activity taken by the first start is held on, not taken again.
    EXPECT_TRUE(state->holdsSignalingActivity());
    EXPECT_EQ(activityChanges, 0u);
}

TEST_F(AppStateTest, DeviceNames) {
    backend->devices = std::vector<Device>{makeTestDevice("known-device-id", "Ada's iPad")};
    makeOnline();
    struct Row {
        std::string id;
        std::string name;
    };
    for (const Row& row : std::vector<Row>{
             {"known-device-id", "Ada's iPad"},
             {"abcdefghijklmn", "abcdefghijklmn"},  // 14 characters: as is
             {"0123456789abcdef0123456789abcdef0123", "01234567\xE2\x80\xA6" "0123"},
         }) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(state->deviceName(row.id), row.name);
    }
    SignalingMessage::PairRequest request;
    request.fromDeviceId = "known-device-id";
    request.fromDeviceName = "Other name";
    EXPECT_EQ(state->deviceName(request), "Ada's iPad");
    request.fromDeviceId = "unknown";
    request.fromDeviceName = "";
    EXPECT_EQ(state->deviceName(request), "");
    request.fromDeviceName.reset();
    EXPECT_EQ(state->deviceName(request), "unknown");
}

// ---- fields: change test and observers

TEST_F(AppStateTest, ChangeTestAndObservers) {
    make();
    std::vector<Field> heard;
    state->addObserver([&](Field f) { heard.push_back(f); });

    // An equal value notifies nobody; the capture settings are written to the defaults anyway.
    defaults->remove(AppState::kMirrorBuiltInDisplayKey);
    state->setMirrorBuiltInDisplay(false);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(defaults->boolValue(AppState::kMirrorBuiltInDisplayKey), false);
    state->setCaptureExistingDisplay(true);
    EXPECT_EQ(heard, std::vector<Field>{Field::captureExistingDisplay});
    EXPECT_EQ(defaults->boolValue(AppState::kCaptureExistingDisplayKey), true);

    // Pair requests: one notice per new session id; none withdraws every notice.
    SignalingMessage::PairRequest first;
    first.sessionId = "S1";
    first.fromDeviceId = "C1";
    first.fromDeviceName = "Phone";
    state->setPendingPairRequest(first);
    state->setPendingPairRequest(first);
    auto sameSession = first;
    sameSession.fromDeviceName = "Renamed";
    state->setPendingPairRequest(sameSession);
    run();
    EXPECT_EQ(notifier->postedIdentifiers(), std::vector<std::string>{"zorv.host.pair-approval.S1"});
    auto second = first;
    second.sessionId = "S2";
    state->setPendingPairRequest(second);
    run();
    EXPECT_EQ(notifier->postedIdentifiers().size(), 2u);
    state->setPendingPairRequest(std::nullopt);
    run();
    EXPECT_TRUE(notifier->postedIdentifiers().empty());
    ASSERT_EQ(center->removals.size(), 1u);
    EXPECT_EQ(center->removals[0].size(), 2u);
    state->setPendingPairRequest(std::nullopt);
    run();
    EXPECT_EQ(center->removals.size(), 1u);

    // A new runtime reads the settings the last one wrote.
    auto next = AppState::create(environment());
    EXPECT_FALSE(next->mirrorBuiltInDisplay());
    EXPECT_TRUE(next->captureExistingDisplay());
    next.reset();
    run();
}

TEST_F(AppStateTest, RecordingsFolder) {
    EXPECT_EQ(AppState::recordingsDirectory(std::filesystem::path("/data")), std::filesystem::path("/data/Zorv/sessions"));
    EXPECT_EQ(AppState::recordingsDirectory(std::nullopt), std::filesystem::temp_directory_path() / "Zorv" / "sessions");
}

// ---- signaling lifecycle

TEST_F(AppStateTest, StartWithoutTokenInstallsNothing) {
    make();
    state->startSignaling("D1");
    run();
    EXPECT_TRUE(sockets.empty());
    EXPECT_FALSE(state->hasMessagesTask());
    EXPECT_FALSE(state->holdsSignalingActivity());
    EXPECT_FALSE(state->hasSleepWakeObservers());
}

TEST_F(AppStateTest, StateTable) {
    makeOnline();
    EXPECT_TRUE(logged("signal socket connecting (device=D1)"));

    // failed: a refresh and a channel restart with the new token beside the channel's own back-off.
    account->refreshedToken = "token-2";
    sockets.back()->failWith({SignalSocketError::Kind::connectionLost, "reset"});
    run();
    EXPECT_TRUE(logged("signal socket disconnected; reconnect scheduled (device=D1, reason="));
    EXPECT_EQ(account->refreshes, 1);
    EXPECT_EQ(bearer(sockets.back()->request), "Bearer token-2");
    EXPECT_FALSE(state->hasSignalTokenRefreshTask());

    // connected while a refresh is in flight: the refresh is cancelled and restarts nothing.
    account->holdRefresh = std::make_shared<AsyncLatch>(io.get_executor());
    state->refreshTokenAndRestartSignaling();
    run();
    EXPECT_TRUE(state->hasSignalTokenRefreshTask());
    const auto socketsBefore = sockets.size();
    connect();
    EXPECT_FALSE(state->hasSignalTokenRefreshTask());
    EXPECT_TRUE(logged("signal socket connected (device=D1)"));
    account->holdRefresh->open();
    run();
    EXPECT_EQ(sockets.size(), socketsBefore);
    EXPECT_EQ(state->signal().state().kind, Kind::connected);
    account->holdRefresh.reset();

    // The stop of stopSignaling() reaches no handler.
    const auto disconnectLines = countLogged("clean close");
    state->stopSignaling();
    run();
    EXPECT_EQ(countLogged("clean close"), disconnectLines);
    EXPECT_FALSE(state->holdsSignalingActivity());
    EXPECT_FALSE(state->hasSleepWakeObservers());
    EXPECT_FALSE(state->hasNetworkPathMonitor());
    EXPECT_FALSE(state->hasProactiveTokenRefreshTask());
}

TEST_F(AppStateTest, AStoredAccountIsBeingRestoredUntilTheStartUpHasReadIt) {
    account->signIn(makeTestDevice("D1", "Host"));
    account->stateAfterBootstrap = account->current;
    account->current = AuthController::State::idle();  // nothing read yet
    state = AppState::create(environment());
    std::vector<Field> heard;
    state->addObserver([&](Field f) { heard.push_back(f); });
    EXPECT_TRUE(state->restoringAccount());
    run();
    EXPECT_FALSE(state->restoringAccount());
    EXPECT_NE(std::find(heard.begin(), heard.end(), Field::startUpFinished), heard.end());

    // Without a stored account the start-up ends at once, signed out.
    state.reset();
    account->storedToken.reset();
    account->stateAfterBootstrap.reset();
    account->current = AuthController::State::idle();
    make();
    EXPECT_FALSE(state->restoringAccount());
    EXPECT_EQ(state->status(), HostStatus::signedOut());
}

TEST_F(AppStateTest, AuthRevokedSignsOut) {
    makeOnline();
    connect();
    sockets.back()->failWith({SignalSocketError::Kind::closed, "closed"}, std::string("device revoked"));
    run();
    EXPECT_TRUE(logged("signal socket closed: auth revoked (device=D1)"));
    EXPECT_EQ(account->signOuts, 1);
    EXPECT_FALSE(state->hasMessagesTask());
    EXPECT_FALSE(state->hasSnapshotUploader());
    EXPECT_EQ(uploaders[0]->stops, 1);
    EXPECT_FALSE(state->signedInUser());
}

TEST_F(AppStateTest, WatchdogRetriesOnceAfterSixtySecondsAndNeverAgain) {
    makeOnline();
    advance(55s);
    EXPECT_EQ(sockets.size(), 1u);
    advance(5s);
    EXPECT_TRUE(logged("signal still not connected after bootstrap — retrying signaling"));
    EXPECT_EQ(sockets.size(), 2u);
    // The channel's own back-off would reconnect a failed socket; this one just never answers.
    advance(10min);
    EXPECT_EQ(countLogged("retrying signaling"), 1u);
}

TEST_F(AppStateTest, WatchdogEndsOnConnectOrLiveSession) {
    makeOnline();
    advance(10s);
    connect();
    advance(60s);
    EXPECT_EQ(countLogged("retrying signaling"), 0u);

    // A live session ends the next watchdog, and retrySignaling() leaves everything alone.
    state->stopSignaling();
    state->startSignaling("D1");
    state->scheduleSignalingConnectWatchdog();
    state->setCurrentSessionIdForTesting("S1");
    const auto socketsBefore = sockets.size();
    advance(65s);
    state->retrySignaling();
    run();
    EXPECT_EQ(countLogged("retrying signaling"), 0u);
    EXPECT_EQ(sockets.size(), socketsBefore);
    EXPECT_TRUE(state->hasMessagesTask());
}

TEST_F(AppStateTest, SignOutAndShutdownForReplacement) {
    makeOnline();
    connect();
    state->signOut();
    run();
    EXPECT_EQ(account->signOuts, 1);
    EXPECT_EQ(uploaders[0]->stops, 1);
    EXPECT_FALSE(state->hasSnapshotUploader());
    EXPECT_EQ(state->signal().state().kind, Kind::disconnected);
    EXPECT_FALSE(state->registeredDevice());

    // Signed in again by hand; the revoked-device path starts nothing.
    account->signIn(makeTestDevice("D1", "Host", true));
    state->onSignedIn();
    run();
    EXPECT_EQ(uploaders.size(), 1u);
    account->signIn(makeTestDevice("D1", "Host"));
    state->onSignedIn();
    run();
    EXPECT_EQ(uploaders.size(), 2u);
    EXPECT_TRUE(state->hasMessagesTask());

    await(state->shutdownForReplacement());
    EXPECT_FALSE(state->hasMessagesTask());
    EXPECT_FALSE(state->hasSnapshotUploader());
    EXPECT_EQ(uploaders[1]->stops, 1);
    EXPECT_TRUE(account->current.signedIn());  // the account stays signed in
}

// ---- token upkeep and trust recovery

TEST_F(AppStateTest, OneChannelRestartAtATime) {
    makeOnline();
    connect();
    account->refreshedToken = "token-2";
    state->refreshTokenAndRestartSignaling();
    state->refreshTokenAndRestartSignaling();
    run();
    // The restart's own stop reports disconnected; its refresh call returns at once.
    EXPECT_EQ(account->refreshes, 1);
    EXPECT_EQ(sockets.size(), 2u);
    EXPECT_EQ(bearer(sockets.back()->request), "Bearer token-2");
    EXPECT_FALSE(state->hasSignalTokenRefreshTask());
}

TEST_F(AppStateTest, ProactiveRefreshRestartsOnlyOnANewTokenAndOnlyOnce) {
    makeOnline();
    connect();
    advance(300s);
    EXPECT_EQ(account->ensures, 1);
    EXPECT_EQ(sockets.size(), 1u);  // token unchanged: the channel is left alone

    account->ensuredToken = "token-2";
    advance(300s);
    EXPECT_EQ(account->ensures, 2);
    EXPECT_TRUE(logged("proactive token refresh produced a new access token — restarting signaling (device=D1)"));
    ASSERT_EQ(sockets.size(), 2u);
    EXPECT_EQ(bearer(sockets.back()->request), "Bearer token-2");
    // Its own stop does not start a second refresh and restart through the state handler.
    EXPECT_EQ(account->refreshes, 0);
    EXPECT_EQ(countLogged("clean close"), 0u);
    EXPECT_FALSE(state->hasSignalTokenRefreshTask());
}

TEST_F(AppStateTest, ProactiveRefreshChecksAgainAfterItsWait) {
    makeOnline();
    connect();
    account->ensuredToken = "token-2";
    account->holdEnsureFresh = std::make_shared<AsyncLatch>(io.get_executor());
    advance(300s);
    account->signIn(makeTestDevice("D9", "Other"), "token-1");  // the own device changed meanwhile
    account->holdEnsureFresh->open();
    run();
    EXPECT_EQ(sockets.size(), 1u);
}

TEST_F(AppStateTest, LoopsRestartWithSignalingAndCountThroughSleep) {
    makeOnline();
    connect();
    advance(200s);
    state->retrySignaling();
    run();
    account->ensuredToken = "token-2";
    advance(299s);
    EXPECT_EQ(account->ensures, 0);
    advance(1s);
    EXPECT_EQ(account->ensures, 1);
    // Time asleep counts: the next refresh is due within one step after the wake.
    clock->systemSleep(400s);
    advance(15s);
    EXPECT_EQ(account->ensures, 2);
}

TEST_F(AppStateTest, HealthCheckEveryFourHoursFromTheLastStart) {
    makeOnline();
    connect();
    const int verifiesAtStart = account->verifies;
    // A restart of signaling starts the count again.
    advance(100s);
    state->retrySignaling();
    run();
    advance(14399s);
    EXPECT_EQ(account->verifies, verifiesAtStart);
    advance(1s);
    EXPECT_EQ(account->verifies, verifiesAtStart + 1);
    // Signed out: the pass is skipped, the loop goes on.
    account->current = HostAccount::State::idle();
    advance(14400s);
    EXPECT_EQ(account->verifies, verifiesAtStart + 1);
    account->signIn(makeTestDevice("D1", "Host"));
    advance(14400s);
    EXPECT_EQ(account->verifies, verifiesAtStart + 2);
}

TEST_F(AppStateTest, UploaderCallbacks) {
    makeOnline();
    connect();
    // A refreshable 401: two refresh calls (callback, then the restart task).
    account->refreshedToken = "token-2";
    EXPECT_TRUE(await(uploaders[0]->callbacks.refreshAccessToken()));
    run();
    EXPECT_EQ(account->refreshes, 2);

    // Trust re-established for a revoked device: synced, nothing restarted.
    account->reestablishResult = true;
    account->stateAfterReestablish = HostAccount::State::signedIn(makeTestUser(), makeTestDevice("D2", "Host", true));
    EXPECT_TRUE(await(uploaders[0]->callbacks.onDeviceNotTrusted()));
    EXPECT_EQ(state->registeredDevice()->id, "D2");
    EXPECT_EQ(uploaders.size(), 1u);
    // Re-established for a good device (a later loss of trust: an upload went through between):
    // signaling and a new uploader for it.
    uploaders[0]->callbacks.onUploaded();
    account->stateAfterReestablish = HostAccount::State::signedIn(makeTestUser(), makeTestDevice("D3", "Host"));
    EXPECT_TRUE(await(uploaders[0]->callbacks.onDeviceNotTrusted()));
    ASSERT_EQ(uploaders.size(), 2u);
    EXPECT_EQ(uploaders[1]->deviceId, "D3");
    EXPECT_TRUE(logged("host trust re-established — restarting signaling + snapshot uploader deviceId=D3"));

    // Unrecoverable: everything stops and the account is signed out locally.
    await(uploaders[1]->callbacks.onUnrecoverableAuthFailure());
    run();
    EXPECT_TRUE(logged("host session no longer authorised — ending local session (device=D3)"));
    EXPECT_EQ(account->unrecoverableEnds, 1);
    EXPECT_FALSE(state->hasSnapshotUploader());
    EXPECT_FALSE(state->hasMessagesTask());
    EXPECT_FALSE(state->signedInUser());
}

TEST_F(AppStateTest, ALossOfTrustGetsOneAttemptThenOnlyABackedOffCheck) {
    media.permissions = std::make_shared<FakePermissions>();
    makeOnline();
    connect();
    Device pending = makeTestDevice("D1", "Host");
    pending.trustStatus = DeviceTrustStatus::pending;
    // The attempt with the client app's credentials finds the device still pending.
    account->stateAfterReestablish = HostAccount::State::signedIn(makeTestUser(), pending);
    EXPECT_FALSE(await(uploaders[0]->callbacks.onDeviceNotTrusted()));
    EXPECT_EQ(account->reestablishes, 1);
    EXPECT_EQ(state->status(), HostStatus::offline("Host is waiting for trust"));
    const auto issues = state->hostRecoveryIssues();
    ASSERT_FALSE(issues.empty());
    EXPECT_EQ(issues[0].id, "host-trust-pending");
    EXPECT_EQ(issues[0].stateLabel, "Pending");
    EXPECT_TRUE(state->hasHostTrustProbeTask());
    EXPECT_EQ(state->signal().state().kind, Kind::connected);  // signaling is left alone

    // An uploader made during the same loss (a sign-in, a restart of signaling) gets no second try.
    state->onSignedIn();
    run();
    ASSERT_EQ(uploaders.size(), 2u);
    EXPECT_FALSE(await(uploaders[1]->callbacks.onDeviceNotTrusted()));
    EXPECT_EQ(account->reestablishes, 1);

    // Only the check asks the backend: after 15 s, then 30, 60, 120, 240 and every 300 s.
    const int verifies = account->verifies;
    for (Duration wait : {15s, 30s, 60s, 120s, 240s, 300s, 300s}) {
        advance(wait - 1s);
        const int before = account->verifies;
        advance(1s);
        EXPECT_EQ(account->verifies, before + 1) << "after " << wait.count();
    }
    EXPECT_EQ(account->verifies, verifies + 7);
    EXPECT_EQ(account->reestablishes, 1);
    EXPECT_EQ(uploaders.size(), 2u);

    // Trusted again: the next check restarts signaling and the uploader; its first accepted upload
    // ends the loss.
    account->current = HostAccount::State::signedIn(makeTestUser(), makeTestDevice("D1", "Host"));
    advance(300s);
    EXPECT_TRUE(logged("host device trusted again (device=D1)"));
    ASSERT_EQ(uploaders.size(), 3u);
    EXPECT_FALSE(state->hasHostTrustProbeTask());
    uploaders[2]->callbacks.onUploaded();
    EXPECT_EQ(state->status(), HostStatus::offline("Connecting to Zorv server"));  // the new socket

    // A later loss gets its own attempt, and the checks start again at 15 s.
    EXPECT_FALSE(await(uploaders[2]->callbacks.onDeviceNotTrusted()));
    EXPECT_EQ(account->reestablishes, 2);
    const int again = account->verifies;
    advance(15s);
    EXPECT_EQ(account->verifies, again + 1);

    // Signing out forgets the loss and its check.
    state->signOut();
    run();
    EXPECT_FALSE(state->hasHostTrustProbeTask());
    advance(600s);
    EXPECT_EQ(account->verifies, again + 1);
}

// ---- sleep, wake and network

TEST_F(AppStateTest, SleepStopsQuietlyAndWakeRestarts) {
    makeOnline();
    connect();
    power->announce(PowerEvents::Kind::willSleep);
    run();
    EXPECT_TRUE(logged("system willSleep — stopping signaling keepalive until wake (device=D1)"));
    EXPECT_EQ(state->signal().state().kind, Kind::disconnected);
    EXPECT_EQ(account->refreshes, 0);
    EXPECT_EQ(countLogged("clean close"), 0u);
    EXPECT_TRUE(state->hasSleepWakeObservers());
    EXPECT_TRUE(state->hasProactiveTokenRefreshTask());

    const int verifies = account->verifies;
    power->announce(PowerEvents::Kind::didWake);
    run();
    EXPECT_TRUE(logged("system didWake — restarting signaling immediately (device=D1)"));
    EXPECT_EQ(sockets.size(), 2u);
    EXPECT_EQ(account->verifies, verifies + 1);
    EXPECT_EQ(power->observerCount(), 2u);  // removed and registered again
    EXPECT_FALSE(state->hasSignalingConnectWatchdogTask());

    // During a session neither event touches the channel.
    connect();
    state->setCurrentSessionIdForTesting("S1");
    power->announce(PowerEvents::Kind::willSleep);
    power->announce(PowerEvents::Kind::didWake);
    run();
    EXPECT_TRUE(logged("system willSleep with active session — leaving signaling/keepalive intact"));
    EXPECT_TRUE(logged("system didWake — no eligible signed-in idle host to restart"));
    EXPECT_EQ(state->signal().state().kind, Kind::connected);
    EXPECT_EQ(sockets.size(), 2u);
}

TEST_F(AppStateTest, NetworkChangesThatMatter) {
    network->path = FakeNetworkPathMonitor::path(NIT::wifi, true);
    makeOnline();
    connect();
    EXPECT_EQ(state->lastNetworkInterface(), NIT::wifi);
    account->refreshedToken = "token-2";

    struct Row {
        const char* what;
        std::optional<NIT> from;
        bool fromSatisfied;
        std::optional<NIT> to;
        bool toSatisfied;
        bool restarts;
    };
    for (const Row& row : std::vector<Row>{
             {"wifi to wired", NIT::wifi, true, NIT::wiredEthernet, true, true},
             {"same interface", NIT::wifi, true, NIT::wifi, true, false},
             {"no type to wifi", std::nullopt, true, NIT::wifi, true, false},
             {"connectivity back, same interface", NIT::wifi, false, NIT::wifi, true, true},
             {"unusable path", NIT::wifi, true, NIT::wiredEthernet, false, false},
         }) {
        SCOPED_TRACE(row.what);
        pathUpdate(row.from, row.fromSatisfied);
        advance(2s);  // let any debounce of the set-up update settle
        const auto socketsBefore = sockets.size();
        pathUpdate(row.to, row.toSatisfied);
        advance(1499ms);
        EXPECT_EQ(sockets.size(), socketsBefore);
        advance(1ms);
        EXPECT_EQ(sockets.size(), socketsBefore + (row.restarts ? 1 : 0));
        EXPECT_FALSE(state->hasNetworkChangeDebounceTask());
    }
}

TEST_F(AppStateTest, NetworkDebounceCoalescesAndIsCancelledByStop) {
    network->path = FakeNetworkPathMonitor::path(NIT::wifi, true);
    makeOnline();
    connect();
    account->refreshedToken = "token-2";
    const auto before = sockets.size();
    pathUpdate(NIT::wiredEthernet, true);
    advance(500ms);
    pathUpdate(NIT::wifi, true);
    advance(500ms);
    pathUpdate(NIT::wiredEthernet, true);
    advance(1499ms);
    EXPECT_EQ(sockets.size(), before);
    advance(1ms);
    EXPECT_EQ(sockets.size(), before + 1);
    EXPECT_EQ(countLogged("network path debounce fired — refreshing token + restarting signaling"), 1u);

    // A debounce that fires during a session only logs.
    state->setCurrentSessionIdForTesting("S1");
    pathUpdate(NIT::wifi, true);
    advance(1500ms);
    EXPECT_TRUE(logged("network debounce fired but restart no longer needed/possible — skipping"));
    state->setCurrentSessionIdForTesting(std::nullopt);

    // A restart in flight skips the update; stopSignaling() cancels a pending debounce.
    account->holdRefresh = std::make_shared<AsyncLatch>(io.get_executor());
    state->refreshTokenAndRestartSignaling();
    pathUpdate(NIT::wiredEthernet, true);
    EXPECT_TRUE(logged("network path changed but a signaling restart is already in flight — skipping"));
    EXPECT_FALSE(state->hasNetworkChangeDebounceTask());
    account->holdRefresh->open();
    run();
    pathUpdate(NIT::wifi, true);
    EXPECT_TRUE(state->hasNetworkChangeDebounceTask());
    const auto socketsBeforeStop = sockets.size();
    state->stopSignaling();
    advance(2s);
    EXPECT_EQ(sockets.size(), socketsBeforeStop);
    EXPECT_FALSE(state->lastNetworkInterface());
    EXPECT_EQ(network->cancels, 1);
}

}  // namespace
}  // namespace zorv::testing
