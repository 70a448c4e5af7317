// The host's one-line status and its recovery checklist, read from a runtime driven through real
// flows: the account's states, a headless session starting and connected, a pending request,
// missing permissions, a recorded failure and the signaling states.

#include "AppStateSessionFixture.hpp"
#include "ZorvShared/API/ConnectionRecoveryMessage.hpp"

namespace zorv {
// Failures name the status by its detail line.
inline void PrintTo(const HostStatus& status, std::ostream* os) { *os << "HostStatus(" << status.menuDetail() << ")"; }
}  // namespace zorv

namespace zorv::testing {
namespace {

class StatusTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        shellQueries->devices = {{"7", "Loopback Audio"}};
    }
    std::vector<std::string> issueIds() const {
        std::vector<std::string> ids;
        for (auto& i : state->hostRecoveryIssues()) ids.push_back(i.id);
        return ids;
    }
    std::optional<HostRecoveryIssue> issue(const std::string& id) const {
        for (auto& i : state->hostRecoveryIssues())
            if (i.id == id) return i;
        return std::nullopt;
    }
    static Device hostDevice(DeviceTrustStatus trust) {
        Device d = makeTestDevice("D1", "Host");
        d.trustStatus = trust;
        return d;
    }
    static SignalingMessage::PairRequest fileRequest(std::string sid, std::string from = "C1") {
        auto r = pairRequest(std::move(sid), std::move(from));
        r.sessionType = "file";
        return r;
    }
};

TEST_F(StatusTest, PrecedenceFromAccountDownToSignaling) {
    start();
    // A session starting, a pending request and missing permissions, all at once.
    permissions->screen = permissions->accessibility = false;
    deliver(SignalingMessage::pairRequest(fileRequest("S1")));
    ASSERT_EQ(state->currentSessionId(), "S1");
    auto pending = pairRequest("P1", "C9");
    pending.fromDeviceName = "Visitor";
    state->setPendingPairRequest(pending);

    const auto signedIn = account->current;
    struct Row {
        const char* what;
        std::function<void()> arrange;
        HostStatus expected;
        const char* detail;
    };
    const std::vector<Row> ladder = {
        {"account error outranks a session", [&] { account->current = AuthController::State::error("token expired"); },
         HostStatus::error("token expired"), "token expired"},
        {"signed out", [&] { account->current = AuthController::State::idle(); }, HostStatus::signedOut(),
         "Sign in to register this computer."},
        {"registering", [&] { account->current = AuthController::State::signingIn(); },
         HostStatus::registering(), "Registering this computer with Zorv."},
        {"a session starting outranks a pending request", [&] { account->current = signedIn; },
         HostStatus::starting("Phone"), "Starting session with Phone."},
        {"connected",
         [&] {
             offer("S1");
             openChannel();
         },
         HostStatus::streaming("Phone"), "Streaming to Phone."},
        {"pending request outranks permissions and a failure",
         [&] {
             endSession("S1");
             // A relay-only session the backend cannot relay leaves its failure recorded.
             backend->turn.reset();
             auto relayOnly = fileRequest("S0");
             relayOnly.relayOnlyICE = true;
             deliver(SignalingMessage::pairRequest(relayOnly));
             ASSERT_EQ(state->lastRecoveryReason(), "host_relay_required_but_unavailable");
             state->setPendingPairRequest(pending);
         },
         HostStatus::approvalPending("Visitor"), "Trust or reject Visitor to continue."},
        {"missing permissions outrank a failure", [&] { state->setPendingPairRequest(std::nullopt); },
         HostStatus::needsSetup("Screen capture"), "Finish setup: Screen capture"},
        {"then accessibility", [&] { permissions->screen = true; }, HostStatus::needsSetup("Input control"),
         "Finish setup: Input control"},
        // The failure stays in the checklist; the status says what the host is now.
        {"a recorded failure leaves the status to signaling", [&] { permissions->accessibility = true; },
         HostStatus::ready(), "Ready for trusted devices."},
        {"the host's own device waiting for trust outranks a failure",
         [&] { account->current = AuthController::State::signedIn(makeTestUser(), hostDevice(DeviceTrustStatus::pending)); },
         HostStatus::offline("Host is waiting for trust"), "Host is waiting for trust"},
        {"or blocked",
         [&] { account->current = AuthController::State::signedIn(makeTestUser(), hostDevice(DeviceTrustStatus::blocked)); },
         HostStatus::offline("Host is blocked"), "Host is blocked"},
        {"trusted again", [&] { account->current = signedIn; }, HostStatus::ready(), "Ready for trusted devices."},
        {"ready once a connected session cleared the failure",
         [&] {
             backend->turn = TurnCredentials{{"turn:127.0.0.1:3478"}, "u", "p", {}};
             deliver(SignalingMessage::pairRequest(fileRequest("S2")));
             offer("S2");
             openChannel();
             endSession("S2");
         },
         HostStatus::ready(), "Ready for trusted devices."},
        {"signaling stopped", [&] { state->signal().stop(); }, HostStatus::offline("Disconnected from Zorv server"),
         "Disconnected from Zorv server"},
    };
    for (const auto& row : ladder) {
        row.arrange();
        run();
        EXPECT_EQ(state->status(), row.expected) << row.what;
        EXPECT_EQ(state->status().menuDetail(), row.detail) << row.what;
    }
}

TEST_F(StatusTest, TheHostsOwnTrustHasItsChecklistItem) {
    start();
    EXPECT_FALSE(issue("host-trust-pending"));
    struct Row {
        DeviceTrustStatus trust;
        const char* id;
        const char* title;
        const char* stateLabel;
        ZorvStatusTone tone;
    };
    for (const auto& row : {Row{DeviceTrustStatus::pending, "host-trust-pending", "Host is waiting for trust", "Pending",
                                ZorvStatusTone::warning},
                            Row{DeviceTrustStatus::blocked, "host-trust-blocked", "Host is blocked", "Blocked",
                                ZorvStatusTone::danger}}) {
        SCOPED_TRACE(row.id);
        account->current = AuthController::State::signedIn(makeTestUser(), hostDevice(row.trust));
        const auto item = issue(row.id);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, row.title);
        EXPECT_EQ(item->detail,
                  ConnectionRecoveryMessage::hostTrustRequired(row.trust, std::string_view("Host")).detail());
        EXPECT_EQ(item->stateLabel, row.stateLabel);
        EXPECT_EQ(item->tone, row.tone);
        EXPECT_EQ(item->destination, HostRecoveryDestination::account);
        EXPECT_EQ(issueIds()[0], row.id);  // first: nothing else matters while clients cannot connect
    }
}

TEST_F(StatusTest, AnUnreachableBackendIsOfflineWhateverTheTrustItLastReported) {
    start();
    account->current =
        AuthController::State::signedIn(makeTestUser(), hostDevice(DeviceTrustStatus::pending));
    EXPECT_EQ(state->status(), HostStatus::offline("Host is waiting for trust"));
    sockets.back()->failWith({SignalSocketError::Kind::connectionLost, "reset"});
    run();
    ASSERT_NE(state->signal().state().kind, Kind::connected);
    EXPECT_EQ(state->status().menuDetail(), "Zorv server unavailable");
}

TEST_F(StatusTest, ObserversHearEverySignalingStateAsItHappens) {
    // What an observer (the tray, the settings pages) reads each time it is told of a change.
    std::vector<std::string> seen;
    makeOnline();
    state->addObserver([&](Field) { seen.push_back(state->status().menuDetail()); });
    auto lastSeen = [&] { return seen.empty() ? std::string("(nothing)") : seen.back(); };

    connect();
    EXPECT_EQ(lastSeen(), "Ready for trusted devices.");
    // The backend goes away: the refresh and the channel's restart run, and it comes back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        account->refreshedToken = "token-" + std::to_string(round + 2);
        sockets.back()->failWith({SignalSocketError::Kind::connectionLost, "reset"});
        run();
        EXPECT_NE(lastSeen(), "Ready for trusted devices.");
        EXPECT_FALSE(state->hasSignalTokenRefreshTask())
            << "the restart finished before the channel connected";
        connect();
        EXPECT_EQ(state->status(), HostStatus::ready());
        EXPECT_EQ(lastSeen(), "Ready for trusted devices.") << "the connect was not told to the observers";
    }
    // A stop is told too.
    state->stopSignaling();
    EXPECT_EQ(lastSeen(), "Disconnected from Zorv server");
}

TEST_F(StatusTest, SignalingStatesAndTheirChecklistItems) {
    makeOnline();  // signaling started, not yet connected
    EXPECT_EQ(state->status(), HostStatus::offline("Connecting to Zorv server"));
    EXPECT_EQ(issueIds(), std::vector<std::string>{"signal-connecting"});
    const auto connecting = *issue("signal-connecting");
    EXPECT_EQ(connecting.tone, ZorvStatusTone::warning);
    EXPECT_EQ(connecting.destination, HostRecoveryDestination::connection);

    sockets.back()->failWith({SignalSocketError::Kind::connectionLost, "reset"});
    run();
    ASSERT_EQ(state->signal().state().kind, Kind::failed);
    EXPECT_EQ(state->status(), HostStatus::offline("Zorv server unavailable"));
    const auto failed = issue("signal-failed");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->detail.starts_with("The host cannot receive trusted-device requests. "));
    EXPECT_TRUE(failed->detail.ends_with(state->signal().state().failureText)) << failed->detail;
    EXPECT_EQ(failed->tone, ZorvStatusTone::offline);

    // With a permission missing the signaling item is left out, whatever signaling does.
    permissions->accessibility = false;
    EXPECT_EQ(issueIds(), std::vector<std::string>{"accessibility"});
    EXPECT_EQ(issue("accessibility")->title, "Grant Input Control");
}

TEST_F(StatusTest, ChecklistItemsOfTheDesktop) {
    start();
    EXPECT_EQ(state->status(), HostStatus::ready());
    EXPECT_TRUE(state->hostRecoveryIssues().empty());
    EXPECT_TRUE(state->setupWarnings().empty());

    // Login item: approval pending leads to permissions; any other state to the Ready tab.
    shellQueries->login = {false, "Needs approval", ""};
    auto login = *issue("launch-at-login");
    EXPECT_EQ(login.tone, ZorvStatusTone::danger);
    EXPECT_EQ(login.destination, HostRecoveryDestination::permissions);
    EXPECT_EQ(login.stateLabel, "Needs approval");
    shellQueries->login = {false, "Not registered", ""};
    login = *issue("launch-at-login");
    EXPECT_EQ(login.tone, ZorvStatusTone::warning);
    EXPECT_EQ(login.destination, HostRecoveryDestination::ready);
    EXPECT_EQ(login.title, "Enable Launch at Login for unattended access");
    shellQueries->login = {true, "Enabled", ""};

    // Loopback-capable inputs in any letter case suppress the audio item and warning.
    struct AudioRow {
        std::vector<HostShellQueries::AudioInputDevice> devices;
        bool warned;
    };
    for (const auto& row : std::vector<AudioRow>{{{{"1", "BLACKHOLE 2ch"}}, false},
                                                 {{{"1", "Built-in Microphone"}, {"2", "eqMac"}}, false},
                                                 {{{"1", "Built-in Microphone"}}, true},
                                                 {{}, true}}) {
        shellQueries->devices = row.devices;
        EXPECT_EQ(issue("audio-setup-blackhole").has_value(), row.warned);
        EXPECT_EQ(state->audioSetupWarnings().size(), row.warned ? 1u : 0u);
    }
    shellQueries->microphone = false;
    EXPECT_EQ(state->setupWarnings(),
              (std::vector<std::string>{"System audio setup", "System audio: PulseAudio monitor not detected",
                                        "Microphone: not authorized"}));
}

TEST_F(StatusTest, RuntimeItemNamesTheRecordedFailure) {
    start();
    // A session that never opens its channel ends on the start-up limit.
    deliver(SignalingMessage::pairRequest(fileRequest("S1")));
    EXPECT_EQ(state->status(), HostStatus::starting("Phone"));
    advance(AppState::kSessionStartupLimit);
    run();
    const auto runtime = issue("host_webrtc_setup_timeout");
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->title, "WebRTC setup timed out");
    EXPECT_EQ(runtime->stateLabel, "Timed out");
    EXPECT_EQ(runtime->systemImage, SymbolName("dot.radiowaves.left.and.right"));
    EXPECT_EQ(runtime->destination, HostRecoveryDestination::sessions);
    EXPECT_EQ(runtime->detail, *state->pipelineError());
    // The failure was the session's: the log and the checklist keep it, and the peer hears only that
    // the host ended the session. The host itself is ready for the next session while signaling is
    // connected: a status that kept the failure would call a working host broken until its next
    // session.
    EXPECT_TRUE(logged("tearing down session that did not reach WebRTC connected session=S1"));
    ASSERT_EQ(endSessions().size(), 1u);
    EXPECT_EQ(endSessions()[0].reason, "host_ended");
    EXPECT_EQ(state->status(), HostStatus::ready());
    state->signal().stop();
    run();
    EXPECT_EQ(state->status(), HostStatus::offline("Disconnected from Zorv server"));
}

TEST_F(StatusTest, SignedOutWarningsLeaveOutTheUsersItems) {
    make();  // no account
    shellQueries->devices.clear();
    EXPECT_EQ(state->status(), HostStatus::signedOut());
    EXPECT_EQ(state->setupWarnings(),
              (std::vector<std::string>{"Sign in to register this computer",
                                        "System audio: PulseAudio monitor not detected"}));
    const auto signedOut = *issue("account-signed-out");
    EXPECT_EQ(signedOut.destination, HostRecoveryDestination::account);
    EXPECT_EQ(signedOut.detail, "Clients cannot find or trust this host until Zorv Host is signed in and registered.");
}

TEST(HostRecoveryDestinationTest, ParsesOnlyTheExactRawValues) {
    for (auto d : {HostRecoveryDestination::ready, HostRecoveryDestination::account, HostRecoveryDestination::connection,
                   HostRecoveryDestination::permissions, HostRecoveryDestination::sessions})
        EXPECT_EQ(hostRecoveryDestination(rawValue(d)), d);
    EXPECT_FALSE(hostRecoveryDestination("Ready"));
    EXPECT_FALSE(hostRecoveryDestination("session"));
    EXPECT_FALSE(hostRecoveryDestination(""));
}

}  // namespace
}  // namespace zorv::testing
