// Screen sessions of the host runtime on virtual time: pair admission and the user's decisions,
// acceptance and its refusals, the publisher's wiring to signaling and the connection states, the
// one teardown path with its triggers and timers, the initial capture with its fallbacks, and the
// races between a session's start and its end.

#include "AppStateSessionFixture.hpp"

namespace zorv::testing {
namespace {

using Case = SignalingMessage::Case;
using PCS = rtc::PeerConnectionState;
using Target = StreamingPipeline::Target;

Device device(std::string id, DeviceTrustStatus status) {
    auto d = makeTestDevice(std::move(id));
    d.trustStatus = status;
    return d;
}

// ---- admission

TEST_F(SessionTest, AdmissionTrustsOnlyTheAccountsList) {
    enum class Listed { trusted, pending, blocked, missing };
    enum class Refresh { fresh, failsAfterALoadedList, failsWithNoList };
    enum class Outcome { accepted, refusedBlocked, pending };
    const std::vector<std::optional<DeviceTrustStatus>> claims = {DeviceTrustStatus::trusted, DeviceTrustStatus::blocked,
                                                                  DeviceTrustStatus::pending, std::nullopt};
    for (auto listed : {Listed::trusted, Listed::pending, Listed::blocked, Listed::missing}) {
        for (const auto& claim : claims) {
            for (auto refresh : {Refresh::fresh, Refresh::failsAfterALoadedList, Refresh::failsWithNoList}) {
                SCOPED_TRACE(::testing::Message() << "listed=" << int(listed) << " claim=" << (claim ? int(*claim) : -1)
                                                  << " refresh=" << int(refresh));
                std::vector<Device> list{makeTestDevice("D1", "Host")};
                if (listed != Listed::missing)
                    list.push_back(device("X", listed == Listed::trusted   ? DeviceTrustStatus::trusted
                                               : listed == Listed::pending ? DeviceTrustStatus::pending
                                                                           : DeviceTrustStatus::blocked));
                backend->devices = refresh == Refresh::failsWithNoList ? std::nullopt : std::optional(list);
                start();
                if (refresh == Refresh::failsAfterALoadedList) backend->devices.reset();
                auto r = pairRequest("S", "X");
                r.fromDeviceTrustStatus = claim;
                deliver(SignalingMessage::pairRequest(r));

                Outcome expected = Outcome::pending;
                if (refresh != Refresh::failsWithNoList && listed == Listed::trusted) expected = Outcome::accepted;
                if (refresh != Refresh::failsWithNoList && listed == Listed::blocked) expected = Outcome::refusedBlocked;
                const auto acks = pairAcks();
                switch (expected) {
                    case Outcome::accepted:
                        ASSERT_EQ(acks.size(), 1u);
                        EXPECT_TRUE(acks[0].accepted);
                        EXPECT_FALSE(state->pendingPairRequest());
                        break;
                    case Outcome::refusedBlocked:
                        ASSERT_EQ(acks.size(), 1u);
                        EXPECT_EQ(acks[0].reason, "blocked_device");
                        EXPECT_FALSE(state->pendingPairRequest());
                        break;
                    case Outcome::pending:
                        EXPECT_TRUE(acks.empty());
                        ASSERT_TRUE(state->pendingPairRequest());
                        EXPECT_EQ(state->pendingPairRequest()->sessionId, "S");
                        break;
                }
                EXPECT_EQ(logged("pair request waiting for trust decision sid=S"),
                          listed == Listed::missing || refresh == Refresh::failsWithNoList);
                state.reset();
                run();
                sockets.clear();
                logs.clear();
            }
        }
    }
}

TEST_F(SessionTest, UserDecisionsOnThePendingRequest) {
    backend->devices->push_back(device("P", DeviceTrustStatus::pending));
    start();
    // Nothing pending: nothing happens.
    state->approvePendingPairRequest();
    state->rejectPendingPairRequest();
    run();
    EXPECT_TRUE(backend->trustUpdates.empty());
    EXPECT_TRUE(pairAcks().empty());

    // A second untrusted request replaces the first, which hears nothing.
    request("S1", "P");
    request("S2", "P");
    ASSERT_EQ(state->pendingPairRequest()->sessionId, "S2");
    state->rejectPendingPairRequest();
    state->rejectPendingPairRequest();  // already taken: nothing more
    run();
    ASSERT_EQ(pairAcks().size(), 1u);
    EXPECT_EQ(pairAcks()[0].sessionId, "S2");
    EXPECT_EQ(pairAcks()[0].reason, "host_rejected_pairing");

    // Blocking a request that is no longer the pending one leaves the pending one; the backend's
    // refusal of the block does not stop the answer.
    request("S3", "P");
    backend->trustUpdateFails = true;
    state->blockPairRequest(pairRequest("S0", "P"));
    run();
    EXPECT_EQ(state->pendingPairRequest()->sessionId, "S3");
    EXPECT_EQ(pairAcks().back().reason, "host_blocked_device");
    EXPECT_EQ(backend->trustUpdates.back(), std::make_pair(std::string("P"), DeviceTrustStatus::blocked));

    // Approval whose trust update fails: refused, the recovery names the trust update.
    state->approvePendingPairRequest();
    run();
    EXPECT_EQ(pairAcks().back().sessionId, "S3");
    EXPECT_EQ(pairAcks().back().reason, "trust_update_failed");
    EXPECT_EQ(state->lastRecoveryReason(), "host_trust_update_failed");
    EXPECT_EQ(state->pipelineError()->rfind("Could not trust ", 0), 0u);
    EXPECT_FALSE(state->currentSessionId());

    // Approval that the backend takes: trusted, then accepted.
    backend->trustUpdateFails = false;
    request("S4", "P");
    state->approvePendingPairRequest();
    run();
    EXPECT_EQ(backend->trustUpdates.back(), std::make_pair(std::string("P"), DeviceTrustStatus::trusted));
    EXPECT_TRUE(pairAcks().back().accepted);
    EXPECT_EQ(state->currentSessionId(), "S4");
}

// ---- acceptance

TEST_F(SessionTest, AcceptedScreenSessionAnswersAndWiresThePeer) {
    start();
    auto r = pairRequest("S1");
    r.relayOnlyICE = true;
    r.preferredCodec = Codec::hevc;
    deliver(SignalingMessage::pairRequest(r));

    ASSERT_EQ(pairAcks().size(), 1u);
    const auto ack = pairAcks()[0];
    EXPECT_TRUE(ack.accepted);
    EXPECT_EQ(ack.toDeviceId, "C1");
    EXPECT_EQ(ack.agreedCodec, Codec::hevc);
    EXPECT_EQ(ack.hostNonce->size(), 36u);
    EXPECT_EQ(ack.capabilities, std::vector<std::string>{"binaryFileTransfer"});
    ASSERT_TRUE(ack.hostDisplays);
    EXPECT_EQ(ack.hostDisplays->activeId, 0u);  // the virtual display
    EXPECT_TRUE(logged("sent pair ack sid=S1 to=C1"));

    // Relays of the host's own device, not of the client that asked.
    EXPECT_EQ(backend->turnRequests, std::vector<std::string>{"D1"});
    ASSERT_EQ(iceServers.size(), 2u);
    EXPECT_EQ(iceServers[0].urls[0], "stun:127.0.0.1:3478");
    EXPECT_TRUE(publisherRelayOnly);
    EXPECT_EQ(publisherReporter, "D1");

    // The virtual display at the client's size in points.
    ASSERT_EQ(pipelines.size(), 1u);
    const auto& req = *pipelines[0]->request;
    EXPECT_EQ(req.target, Target::virtualDisplay());
    EXPECT_TRUE(req.mirrorBuiltIn);
    EXPECT_EQ(std::make_pair(req.width, req.height), std::make_pair(1280, 800));
    EXPECT_EQ(req.frameRate, 60);
    EXPECT_TRUE(pipelines[0]->hasSecondarySink);
    // A captured frame also becomes the snapshot uploader's picture.
    ASSERT_FALSE(uploaders.empty());
    auto frame = std::make_shared<const rtc::PixelBuffer>(
        rtc::PixelBuffer{rtc::PixelFormat::bgra, 2, 2, rtc::FrameBytes(16), 8});
    pipelines[0]->secondarySink(frame, 0.0);
    EXPECT_EQ(uploaders.back()->lastFrame, frame);
    EXPECT_EQ(state->currentClientDisplayRequest(), (ClientDisplayRequest{1280, 800, 2}));
    EXPECT_EQ(state->lastRecordingURL(), pipelines[0]->outputURL());
    EXPECT_EQ(wake->held(), 1u);
    EXPECT_TRUE(state->hasSessionStartupTeardownTask());
    EXPECT_TRUE(tunnel->attached);
    EXPECT_TRUE(state->hasFileSender());

    // Offer, answer and candidates through signaling; a candidate for another session is dropped.
    offer("S1");
    ASSERT_EQ(countSent(Case::iceAnswer), 1u);
    candidate("S1", "candidate:1 1 udp 1 127.0.0.1 5000 typ relay");
    candidate("S9", "candidate:2 1 udp 1 127.0.0.1 5001 typ relay");
    EXPECT_EQ(std::count_if(pc().calls.begin(), pc().calls.end(), [](auto& c) { return c.starts_with("candidate:"); }), 1);
    pc().observer.lock()->onIceCandidate({"candidate:9 1 udp 1 127.0.0.1 6000 typ relay", 0, "0"});
    run();
    ASSERT_EQ(countSent(Case::iceCandidate), 1u);

    // The data channel opens before the connection reports connected: the start-up limit is off.
    channel = openChannel();
    EXPECT_TRUE(state->webRTCConnected());
    EXPECT_FALSE(state->hasSessionStartupTeardownTask());
    std::vector<std::string> types;
    for (auto& [bytes, binary] : channel->sent)
        for (const char* type : {"transferCapabilities", "sessionModeState", "hostDisplays"})
            if (bytes.find(std::string("\"") + type + "\"") != std::string::npos) types.push_back(type);
    EXPECT_EQ(types, (std::vector<std::string>{"transferCapabilities", "sessionModeState", "hostDisplays"}));
    advance(60s);
    EXPECT_EQ(state->currentSessionId(), "S1");
}

TEST_F(SessionTest, AcceptanceFailuresRefuseRecordAndTearDown) {
    struct Row {
        std::string name;
        std::function<void(SignalingMessage::PairRequest&)> arrange;
        std::optional<std::string> wire;      // reason of the refusing pairAck; none: no refusal
        std::optional<std::string> recorded;  // lastRecoveryReason
        bool endSessionFollows;
    };
    const std::vector<Row> rows = {
        {"no screen recording (nor accessibility)",
         [this](auto&) { permissions->screen = permissions->accessibility = false; },
         "host_missing_screen_recording", "host_missing_screen_recording", false},
        {"no accessibility", [this](auto&) { permissions->accessibility = false; },
         "host_missing_accessibility", "host_missing_accessibility", false},
        {"virtual display fails to start",
         [this](auto&) { scripts = {FakeCapturePipeline::Script::startFails("no Xvfb")}; },
         "host_privacy_capture_unavailable", "host_privacy_capture_unavailable", true},
        {"virtual display shows nothing",
         [this](auto&) { scripts = {FakeCapturePipeline::Script::silent()}; },
         "host_privacy_capture_unavailable", "host_privacy_capture_unavailable", true},
        {"relay-only without relays",
         [this](auto& r) {
             backend->turn.reset();
             r.relayOnlyICE = true;
         },
         "host_relay_required_but_unavailable", "host_relay_required_but_unavailable", true},
        {"buffered offer refused",
         [this](auto&) {
             offerFails = true;
             backend->holdTurn = std::make_shared<AsyncLatch>(io.get_executor());
         },
         std::nullopt, "host_webrtc_setup_failed", true},
        // Refused at admission, before any capture is made for it.
        {"larger than the largest capture",
         [](auto& r) {
             r.requestedWidth = r.requestedHeight = 16384;
             r.requestedScale = 1;
         },
         "host_privacy_capture_unavailable", "host_privacy_capture_unavailable", false},
        {"one pixel too high, on a display of the host",
         [](auto& r) {
             r.requestedHeight = 8193;
             r.preferredDisplayId = 1;
         },
         "host_existing_display_fallback_error", "host_existing_display_fallback_error", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        auto r = pairRequest("S1");
        row.arrange(r);
        deliver(SignalingMessage::pairRequest(r));
        advance(10s);  // past any frame wait
        if (backend->holdTurn) {
            offer("S1");  // arrives while the ICE servers are resolved: held for the publisher
            EXPECT_TRUE(state->pendingRemoteOffer());
            backend->holdTurn->open();
            run();
        }
        const auto acks = pairAcks();
        if (row.wire) {
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_FALSE(acks[0].accepted);
            EXPECT_EQ(acks[0].reason, row.wire);
        } else {
            EXPECT_TRUE(acks.empty());
        }
        EXPECT_EQ(state->lastRecoveryReason(), row.recorded);
        EXPECT_TRUE(state->pipelineError());
        if (!row.endSessionFollows) {
            EXPECT_TRUE(pipelines.empty());
        }
        const auto ends = endSessions();
        ASSERT_EQ(ends.size(), row.endSessionFollows ? 1u : 0u);
        if (row.endSessionFollows) {
            EXPECT_EQ(ends[0].sessionId, "S1");
            EXPECT_EQ(ends[0].reason, "host_ended");
        }
        expectIdle();
        state.reset();
        run();
        sockets.clear();
        pipelines.clear();
        scripts.clear();
        *permissions = FakePermissions();
        backend->holdTurn.reset();
        backend->turn = TurnCredentials{{"turn:127.0.0.1:3478"}, "u", "p", {}};
        offerFails = false;
    }
    // The largest capture itself is taken.
    start();
    auto largest = pairRequest("S1");
    largest.requestedWidth = largest.requestedHeight = 8192;
    deliver(SignalingMessage::pairRequest(largest));
    ASSERT_EQ(pairAcks().size(), 1u);
    EXPECT_TRUE(pairAcks()[0].accepted);
}

TEST_F(SessionTest, PairAckThatCannotBeSentEndsTheSession) {
    start();
    sockets.back()->failSends = SignalSocketError{SignalSocketError::Kind::connectionLost, "broken pipe"};
    request("S1");
    EXPECT_EQ(state->lastRecoveryReason(), "host_pair_ack_failed");
    EXPECT_TRUE(logged("failed to send endSession to peer"));
    EXPECT_EQ(backend->endRecords.size(), 1u);
    expectIdle();
}

TEST_F(SessionTest, OneClientAtATime) {
    start();
    // The session's own device stays on signaling: its session is no one's to take.
    sockets.back()->deliver(SignalSocketMessage::data(R"({"type":"presence","deviceId":"C1","online":true})"));
    run();
    request("S1", "C1");
    // Another device: busy; the running session is not disturbed.
    request("S2", "C2");
    EXPECT_EQ(pairAcks().back().reason, "host_busy");
    EXPECT_EQ(state->currentSessionId(), "S1");
    // Another device that names the running session's id: busy as well, the session untouched.
    request("S1", "C2");
    ASSERT_EQ(pairAcks().size(), 3u);
    EXPECT_EQ(pairAcks().back().reason, "host_busy");
    EXPECT_FALSE(pairAcks().back().accepted);
    EXPECT_EQ(state->currentSessionId(), "S1");
    EXPECT_EQ(state->currentPeerDeviceId(), "C1");
    // The same request again from the session's own device: ignored.
    request("S1", "C1");
    EXPECT_EQ(pairAcks().size(), 3u);
    EXPECT_EQ(pipelines.size(), 1u);
    // The same device with a new session: the stale one goes without a word to the peer.
    auto lateReport = state->publisher()->onConnectionStateChange;
    request("S3", "C1");
    EXPECT_TRUE(logged("superseding stale session for reconnecting device=C1 old-sid=S1 new-sid=S3"));
    EXPECT_TRUE(endSessions().empty());
    EXPECT_EQ(state->currentSessionId(), "S3");
    EXPECT_TRUE(pairAcks().back().accepted);
    EXPECT_EQ(pipelines[0]->stops, 1);
    EXPECT_EQ(wake->held(), 1u);
    // A state report of the replaced publisher changes nothing.
    lateReport(PCS::failed);
    run();
    EXPECT_EQ(state->currentSessionId(), "S3");
    EXPECT_FALSE(state->lastRecoveryReason());
}

// A client that froze (a stopped browser, a laptop asleep) stays on signaling and keeps its ports,
// and its connection fails only many seconds later. When another device asks, the session's peer
// is watched: one heard again is alive, keeps its session, and the new device hears "host_busy";
// one that has sent nothing for 7 s is ended as a vanished one is ("host_ended" to it) and the new
// device gets the host. A browser that only answers consent checks, up to 6 s apart, is alive.
TEST_F(SessionTest, AFrozenPeerGivesWayToTheNextDeviceAndALiveOneKeepsItsSession) {
    using std::chrono::milliseconds;
    struct Row {
        const char* name;
        std::optional<milliseconds> every;   // the peer is heard this often; nothing: the stack cannot tell
        milliseconds lastHeard;              // before the new device asks
        std::optional<milliseconds> frozen;  // it froze this long before the new device asked
        bool handedOver;
        milliseconds answeredAfter;  // from the new device's request to its pairAck
    };
    const Row rows[] = {
        {"streaming", milliseconds(20), milliseconds(5), std::nullopt, false, milliseconds(250)},
        {"idle, heard a moment after the request", milliseconds(2500), milliseconds(2400), std::nullopt,
         false, milliseconds(250)},
        {"idle, heard just before the request", milliseconds(2500), milliseconds(0), std::nullopt, false,
         milliseconds(2500)},
        {"idle, consent checks 6 s apart, the last 5.9 s before the request", milliseconds(6000),
         milliseconds(5900), std::nullopt, false, milliseconds(250)},
        {"silence unknown", std::nullopt, milliseconds(0), std::nullopt, false, milliseconds(0)},
        {"frozen for 8 s", milliseconds(20), milliseconds(0), milliseconds(8000), true, milliseconds(0)},
        {"frozen just now", milliseconds(20), milliseconds(0), milliseconds(100), true, milliseconds(7000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        sockets.back()->deliver(
            SignalSocketMessage::data(R"({"type":"presence","deviceId":"C1","online":true})"));
        run();
        request("S1", "C1");
        offer("S1");
        connectionState(PCS::connected);
        ASSERT_TRUE(pairAcks().back().accepted);
        const Duration asked = clock->monotonic();
        if (row.every) {
            // Arrivals every `every`, the last one `lastHeard` before the request, none once frozen.
            const Duration phase = asked - row.lastHeard - (row.frozen ? *row.frozen : Duration{0});
            pc().silenceNow = [this, &row, phase, asked] {
                Duration now = clock->monotonic();
                const Duration until = row.frozen ? asked - *row.frozen : now;
                Duration heard = phase;
                if (until > phase) heard += (until - phase) / *row.every * *row.every;
                return std::chrono::duration_cast<milliseconds>(now - heard);
            };
        }
        request("S2", "C2");
        std::size_t acks = pairAcks().size();
        Duration waited{0};
        for (; acks == 1 && waited < std::chrono::seconds(10); waited += milliseconds(50)) {
            advance(milliseconds(50));
            acks = pairAcks().size();
        }
        ASSERT_EQ(acks, 2u);
        EXPECT_NEAR(std::chrono::duration_cast<milliseconds>(waited).count(), row.answeredAfter.count(), 100);
        if (row.handedOver) {
            EXPECT_TRUE(pairAcks().back().accepted);
            EXPECT_EQ(state->currentPeerDeviceId(), "C2");
            ASSERT_EQ(endSessions().size(), 1u);
            EXPECT_EQ(endSessions()[0].sessionId, "S1");
            EXPECT_EQ(endSessions()[0].toDeviceId, "C1");
            EXPECT_EQ(endSessions()[0].reason, "host_ended");
            EXPECT_TRUE(
                logged("ending session of device=C1 that fell silent, for device=C2 old-sid=S1 new-sid=S2"));
        } else {
            EXPECT_EQ(pairAcks().back().reason, "host_busy");
            EXPECT_EQ(state->currentSessionId(), "S1");
            EXPECT_TRUE(endSessions().empty());
        }
        state.reset();
        run();
        sockets.clear();
        pipelines.clear();
        factories.clear();
        std::lock_guard lock(logMutex);
        logs.clear();
    }
}

// Every device of the account can learn a session's id (the backend lists sessions): only the
// session's own client, as the signaling service names the sender, may steer or end it.
TEST_F(SessionTest, OnlyTheSessionsOwnClientOffersAddsCandidatesAndEndsIt) {
    start();
    backend->holdTurn = std::make_shared<AsyncLatch>(io.get_executor());
    request("S1", "C1");
    offer("S1", "C2");  // before the publisher exists: not held either
    EXPECT_FALSE(state->pendingRemoteOffer());
    EXPECT_TRUE(
        logged("ignoring remote offer from a device that is not the session's peer (sid=S1 from=C2)"));
    backend->holdTurn->open();
    run();
    ASSERT_TRUE(pairAcks().back().accepted);

    auto candidates = [&] {
        return std::count_if(pc().calls.begin(), pc().calls.end(),
                             [](auto& c) { return c.starts_with("candidate:"); });
    };
    const std::optional<std::string> unnamed;  // a message the service did not vouch for
    for (const auto& from : {std::optional<std::string>("C2"), unnamed}) {
        SCOPED_TRACE(from.value_or("no sender"));
        deliver(SignalingMessage::iceOffer({"S1", "D1", kOfferSdp, "offer", from}));
        deliver(SignalingMessage::iceCandidate(
            {"S1", "D1", "candidate:1 1 udp 1 127.0.0.1 5000 typ relay", "0", 0, from}));
        deliver(SignalingMessage::endSession({"S1", "D1", std::nullopt, from}));
        EXPECT_EQ(countSent(Case::iceAnswer), 0u);
        EXPECT_EQ(candidates(), 0);
        EXPECT_EQ(state->currentSessionId(), "S1");
    }
    EXPECT_TRUE(logged("ignoring endSession from a device that is not the session's peer (sid=S1 from=C2)"));

    // The client itself.
    offer("S1");
    candidate("S1", "candidate:1 1 udp 1 127.0.0.1 5000 typ relay");
    EXPECT_EQ(countSent(Case::iceAnswer), 1u);
    EXPECT_EQ(candidates(), 1);
    endSession("S1");
    EXPECT_FALSE(state->currentSessionId());
    EXPECT_TRUE(endSessions().empty());
}

// ---- connection states and timers

TEST_F(SessionTest, ConnectionStates) {
    struct Step {
        std::optional<PCS> state;
        Duration wait;
    };
    struct Row {
        std::string name;
        std::vector<Step> steps;
        bool survives;
        bool connected;
        std::optional<std::string> recorded;
    };
    const std::vector<Row> rows = {
        {"connecting", {{PCS::connecting, 0s}}, true, false, std::nullopt},
        {"connected outlives the start-up limit", {{PCS::connected, 50s}}, true, true, std::nullopt},
        {"never connects", {{std::nullopt, 45s}}, false, false, "host_webrtc_setup_timeout"},
        {"dropped for 5 s", {{PCS::connected, 0s}, {PCS::disconnected, 5s}}, false, false, "host_connection_dropped"},
        {"back within the grace", {{PCS::connected, 0s}, {PCS::disconnected, 4s}, {PCS::connected, 10s}}, true, true, std::nullopt},
        {"grace counts from the latest report",
         {{PCS::connected, 0s}, {PCS::disconnected, 3s}, {PCS::disconnected, 4s}},
         true, true, std::nullopt},
        {"failed", {{PCS::failed, 0s}}, false, false, "host_webrtc_failed"},
        {"closed", {{PCS::connected, 0s}, {PCS::closed, 0s}}, false, false, "host_webrtc_failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        request("S1");
        for (const auto& step : row.steps) {
            if (step.state) connectionState(*step.state);
            advance(step.wait);
        }
        EXPECT_EQ(state->currentSessionId().has_value(), row.survives);
        EXPECT_EQ(state->webRTCConnected(), row.connected);
        EXPECT_EQ(state->lastRecoveryReason(), row.recorded);
        EXPECT_EQ(endSessions().size(), row.survives ? 0u : 1u);
        if (!row.survives) expectIdle();
        state.reset();  // dropping the runtime ends nothing: a surviving row's assertion stays held
        run();
        sockets.clear();
        pipelines.clear();
        *wake = FakeDisplayWake();
    }
}

// ---- teardown

TEST_F(SessionTest, TeardownTriggers) {
    struct Row {
        std::string name;
        std::function<void()> end;
        bool peerHears;
    };
    const std::vector<Row> rows = {
        {"the peer's endSession", [this] { endSession("S1"); }, false},
        {"the menu",
         [this] {
             state->disconnectActiveSession();
             run();
         },
         true},
        {"sign-out",
         [this] {
             state->signOut();
             run();
         },
         true},
        {"a refused offer",
         [this] {
             offerFails = true;
             factories.back()->pc->remoteError = rtc::Error{"x"};
             offer("S1");
         },
         true},
        // The X server of the session's display went away: reported from the capture thread. The
        // session ends; the host itself is fine and stays ready for the next one.
        {"the capture lost for good",
         [this] {
             pipelines[0]->loseCapture("the display's window-system connection ended");
             run();
             EXPECT_TRUE(logged("capture lost, ending the session sid=S1: the display's window-system connection ended"));
             EXPECT_FALSE(state->lastRecoveryReason());
             EXPECT_FALSE(state->pipelineError());
             EXPECT_NE(state->status().kind, HostStatus::Kind::error);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        request("S1");
        const auto activity = state->sessionActivityChangeCount();
        endSession("S0");  // another session's end: logged and ignored
        EXPECT_TRUE(logged("ignoring stale endSession (got=S0 want=S1)"));
        request("S2", "P");  // a pending request waits
        row.end();
        expectIdle();
        EXPECT_FALSE(state->pendingPairRequest());
        EXPECT_GT(state->sessionActivityChangeCount(), activity);
        EXPECT_EQ(pipelines[0]->stops, 1);
        EXPECT_TRUE(factories[0]->pc->closed);
        EXPECT_EQ(tunnel->shutdowns, 1);
        const auto ends = endSessions();
        ASSERT_EQ(ends.size(), row.peerHears ? 1u : 0u);
        EXPECT_EQ(backend->endRecords.size(), row.peerHears ? 1u : 0u);
        if (row.peerHears) {
            EXPECT_EQ(ends[0].toDeviceId, "C1");
            EXPECT_EQ(backend->endRecords[0], (FakeHostBackend::EndRecord{"S1", "D1", "host_ended"}));
        }
        EXPECT_EQ(state->lastRecordingURL(), pipelines[0]->outputURL());
        state.reset();
        run();
        sockets.clear();
        pipelines.clear();
        factories.clear();
        backend->endRecords.clear();
        tunnel->shutdowns = 0;
        offerFails = false;
    }
}

TEST_F(SessionTest, TeardownWithoutSessionTellsNobody) {
    start();
    const auto activity = state->sessionActivityChangeCount();
    await(state->teardownCurrentSession(true, "host_ended"));
    EXPECT_EQ(state->sessionActivityChangeCount(), activity + 1);
    EXPECT_EQ(tunnel->shutdowns, 1);
    EXPECT_TRUE(endSessions().empty());
    EXPECT_TRUE(backend->endRecords.empty());
    EXPECT_FALSE(logged("display wake assertion released"));
}

// ---- races

TEST_F(SessionTest, EndDuringCaptureStartStopsTheNewPipelineAndAnswersNothing) {
    start();
    scripts = {FakeCapturePipeline::Script::heldStart(std::make_shared<AsyncLatch>(io.get_executor()))};
    request("S1");
    ASSERT_EQ(pipelines.size(), 1u);
    endSession("S1");
    EXPECT_FALSE(state->currentSessionId());
    pipelines[0]->script().holdStart->open();
    run();
    EXPECT_TRUE(pairAcks().empty());
    EXPECT_TRUE(endSessions().empty());
    EXPECT_TRUE(factories.empty());
    expectIdle();
}

TEST_F(SessionTest, EndDuringIceResolutionLeavesTheHostFree) {
    start();
    backend->holdTurn = std::make_shared<AsyncLatch>(io.get_executor());
    request("S1");
    endSession("S1");
    backend->holdTurn->open();
    run();
    // No publisher was made for the ended session, so nothing keeps the host busy.
    EXPECT_TRUE(factories.empty());
    EXPECT_TRUE(pairAcks().empty());
    expectIdle();
    backend->holdTurn.reset();
    request("S2", "C2");
    EXPECT_TRUE(pairAcks().back().accepted);
    EXPECT_EQ(state->currentSessionId(), "S2");
}

TEST_F(SessionTest, OldTeardownNeverWipesTheNextSession) {
    start();
    scripts = {FakeCapturePipeline::Script::heldStop(std::make_shared<AsyncLatch>(io.get_executor()))};
    request("S1");
    auto oldPipeline = pipelines[0];
    state->disconnectActiveSession();
    run();  // the teardown now waits for the old pipeline to stop
    request("S2");  // the same device reconnects meanwhile
    ASSERT_EQ(state->currentSessionId(), "S2");
    oldPipeline->script().holdStop->open();
    run();
    EXPECT_EQ(state->currentSessionId(), "S2");
    EXPECT_TRUE(state->publisher());
    EXPECT_TRUE(state->pipeline());
    EXPECT_EQ(state->lastRecordingURL(), pipelines[1]->outputURL());
    EXPECT_EQ(wake->held(), 1u);
    EXPECT_TRUE(tunnel->attached);
    EXPECT_TRUE(state->hasSessionStartupTeardownTask());

    // The old pipeline's capture ending now is not the new session's business.
    const auto ends = endSessions().size();
    oldPipeline->loseCapture("the display's window-system connection ended");
    run();
    EXPECT_EQ(state->currentSessionId(), "S2");
    EXPECT_EQ(endSessions().size(), ends);
}

TEST_F(SessionTest, OfferBeforeThePublisherIsAnsweredOnceItIsWired) {
    start();
    offer("S1");  // no session yet: dropped
    EXPECT_TRUE(logged("ignoring remote offer: no publisher (sid=S1)"));
    backend->holdTurn = std::make_shared<AsyncLatch>(io.get_executor());
    request("S1");
    offer("S1");
    offer("S1");  // replaces the first
    EXPECT_TRUE(logged("buffering remote offer until publisher is ready sid=S1"));
    backend->holdTurn->open();
    run();
    EXPECT_FALSE(state->pendingRemoteOffer());
    EXPECT_EQ(countSent(Case::iceAnswer), 1u);
    EXPECT_TRUE(pairAcks().back().accepted);
    offer("S9");
    EXPECT_TRUE(logged("ignoring remote offer: session mismatch (got=S9 want=S1)"));
}

// ---- capture

TEST_F(SessionTest, InitialCaptureSource) {
    struct Row {
        std::optional<std::uint32_t> preferred;
        bool mirrorSetting;
        Target target;
        bool mirror;
        std::uint32_t activeId;
    };
    const std::vector<Row> rows = {
        {std::nullopt, false, Target::virtualDisplay(), true, 0},
        {0, false, Target::virtualDisplay(), true, 0},
        {2, false, Target::existing(2), false, 2},
        {2, true, Target::existing(2), true, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.preferred.value_or(99));
        start();
        state->setMirrorBuiltInDisplay(row.mirrorSetting);
        auto r = pairRequest("S1");
        r.preferredDisplayId = row.preferred;
        r.requestedScale = 0.5;  // counts as 1
        deliver(SignalingMessage::pairRequest(r));
        ASSERT_EQ(pipelines.size(), 1u);
        EXPECT_EQ(pipelines[0]->request->target, row.target);
        EXPECT_EQ(pipelines[0]->request->mirrorBuiltIn, row.mirror);
        EXPECT_EQ(pipelines[0]->request->width, 2560);
        EXPECT_EQ(state->currentTarget(), row.target);
        EXPECT_EQ(pairAcks().back().hostDisplays->activeId, row.activeId);
        state.reset();
        run();
        sockets.clear();
        pipelines.clear();
    }
}

TEST_F(SessionTest, SilentDisplayFallsBackToDisplayImagesOfTheMainDisplayFirst) {
    start();
    scripts = {FakeCapturePipeline::Script::silent(), {}};
    auto r = pairRequest("S1");
    r.preferredDisplayId = 2;
    deliver(SignalingMessage::pairRequest(r));
    advance(3s);      // the client's display shows nothing
    advance(750ms);   // the pause before the search
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[0]->stops, 1);
    EXPECT_EQ(pipelines[1]->request->target, Target::displayImage(1));
    EXPECT_TRUE(
        logged("display-image fallback candidates after existing display 2 produced no video frames; "
               "pre-X11-capture recovery: [1,2]"));
    EXPECT_EQ(state->currentTarget(), Target::displayImage(1));
    EXPECT_TRUE(pairAcks().back().accepted);
    EXPECT_EQ(pairAcks().back().hostDisplays->activeId, 1u);
}

TEST_F(SessionTest, ExhaustedFallbackRefusesWithTheSearchsReason) {
    layout->list.push_back({3, "Empty", {0, 0, 0, 0}, 1, false});  // no bounds: never a candidate
    for (bool screen : {true, false}) {
        SCOPED_TRACE(screen);
        // Every start fails; display 5 becomes capturable only from the third enumeration.
        scripts.assign(20, FakeCapturePipeline::Script::startFails("gone"));
        int enumerations = 0;
        media.capturableDisplayIDs = [&enumerations](DisplayId) {
            ++enumerations;
            return enumerations >= 3 ? std::vector<DisplayId>{1, 5} : std::vector<DisplayId>{1};
        };
        start();
        auto r = pairRequest("S1");
        r.preferredDisplayId = 2;
        deliver(SignalingMessage::pairRequest(r));
        permissions->screen = screen;
        for (int i = 0; i < 100 && pairAcks().empty(); ++i) advance(100ms);
        ASSERT_EQ(pairAcks().size(), 1u);
        EXPECT_EQ(pairAcks()[0].reason, screen ? "host_existing_display_fallback_error" : "host_missing_screen_recording");
        EXPECT_EQ(countLogged("existing display fallback candidates attempt"), 5u);
        EXPECT_TRUE(logged("existing display fallback candidates attempt 3 after existing display 2 capture failed: gone: [1,5] fresh=[5]"));
        // The client's display, display images of 1 and 2, then stream capture of 1 and 5.
        std::vector<Target> tried;
        for (auto& p : pipelines) tried.push_back(p->request->target);
        EXPECT_EQ(tried, (std::vector<Target>{Target::existing(2), Target::displayImage(1), Target::displayImage(2),
                                              Target::existing(1), Target::existing(5)}));
        EXPECT_EQ(state->pipelineError()->find("Existing display fallback capture failed after existing display 2 capture failed"),
                  std::string("Failed to start host capture. Recheck the Needs setup checklist, confirm the display is awake, and retry. ").size());
        expectIdle();
        state.reset();
        run();
        sockets.clear();
        pipelines.clear();
        logs.clear();
        *permissions = FakePermissions();
    }
}

}  // namespace
}  // namespace zorv::testing
