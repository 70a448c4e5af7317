// A live screen session's data channel on virtual time: the dispatcher's gate in observe and control
// mode and its routes, session modes and host actions with their replies, the capabilities, the
// privacy curtain (method order, refresh and teardown), resolution changes and display switching.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppStateSessionFixture.hpp"
#include "Platform/DesktopCallLane.hpp"
#include "Platform/Encoding.hpp"
#include "TempFolder.hpp"
#include "ZorvShared/HostServices/ClipboardBridge.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Media/InputInjector.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"
#include "support/FakeDesktop.hpp"

namespace zorv::testing {
namespace {

using Target = StreamingPipeline::Target;
using SessionModeValue = ControlMessage::SessionMode;
using HostActionKind = ControlMessage::HostAction::Kind;
using HostActionStatus = ControlMessage::HostActionResult::Status;

class SessionControlTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The virtual display the sessions capture (901), beside the two physical ones.
        layout->list.push_back({901, "Virtual", {3200, 0, 1280, 800}, 2, false});
        services.inputInjector =
            std::make_shared<InputInjector>(poster, std::make_shared<HostDisplayCoordinates>(layout));
        services.fileReceiver = std::make_shared<FileReceiver>(
            FileReceiver::Folders{files.folder("Downloads"), files.path()}, clock, io.get_executor());
        media.pasteboard = pasteboard;
        media.curtainSystem = curtain;
        media.hostActions.shortcutPoster = shortcutPoster;
        media.hostActions.lockScreen = [this]() -> Task<Result<void, std::string>> {
            ++locks;
            if (lockFails) co_return fail(std::string("no loginctl"));
            co_return Result<void, std::string>{};
        };
        media.wakeOnLanInterface = [this] { return wol; };
        media.revealInFileViewer = [this](const std::filesystem::path& p) { revealed.push_back(p); };
    }

    // A connected screen session "S1" of C1 with its data channel open.
    void live(std::string sid = "S1", std::optional<DisplayId> preferred = std::nullopt) {
        auto r = pairRequest(sid);
        r.preferredDisplayId = preferred;
        liveSession(r);
    }
    // Control messages the host sent on the channel since the last call.
    std::vector<ControlMessage> replies() {
        std::vector<ControlMessage> out;
        for (auto& e : events())
            if (auto m = e.as<ControlMessage>()) out.push_back(*m);
        return out;
    }
    std::vector<std::string> replyKinds() {
        std::vector<std::string> out;
        for (auto& m : replies()) out.emplace_back(m.caseName());
        return out;
    }
    std::optional<std::string> clipboardText() { return pasteboard->data(PasteboardType::string); }
    // Pipelines of this session that still run.
    std::size_t runningPipelines() const {
        std::size_t n = 0;
        for (auto& p : pipelines) n += p->stops == 0;
        return n;
    }

    test::TempFolder files;
    std::shared_ptr<RecordingInputPoster> poster = std::make_shared<RecordingInputPoster>();
    std::shared_ptr<RecordingInputPoster> shortcutPoster = std::make_shared<RecordingInputPoster>();
    std::shared_ptr<InMemoryPasteboard> pasteboard = std::make_shared<InMemoryPasteboard>();
    std::shared_ptr<FakeCurtainSystem> curtain = std::make_shared<FakeCurtainSystem>();
    std::optional<WakeOnLanInterface> wol = WakeOnLanInterface{"aa:bb:cc:dd:ee:ff", "10.0.0.255"};
    std::vector<std::filesystem::path> revealed;
    int locks = 0;
    bool lockFails = false;
};

// Whether the lane ran dry (nothing running, nothing waiting) within a few seconds.
bool laneRanDry(const DesktopCallLane& lane) {
    for (int i = 0; i < 500 && (lane.waiting() > 0 || lane.busyFor().count() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lane.waiting() == 0 && lane.busyFor().count() == 0;
}

ControlMessage controlMouseMove() {
    return ControlMessage::MouseMove{0.5, 0.5, std::nullopt, std::nullopt};
}
ControlMessage controlModeRequest(SessionModeValue m, std::string id = "m1") {
    return ControlMessage::SessionModeRequest{std::move(id), m, std::nullopt};
}

// ---- the dispatcher

TEST_F(SessionControlTest, ObserveModeWithholdsActingMessagesButNotModeRequestsOrBinaryClipboard) {
    live();
    // The announcements when the channel opened: capabilities, then mode, then displays.
    std::vector<std::string> opening;
    for (auto& [bytes, binary] : channel->sent)
        for (const char* kind :
             {"transferCapabilities", "sessionCapabilities", "sessionModeState", "hostDisplays"})
            if (bytes.starts_with(std::string("{\"") + kind + "\"")) opening.push_back(kind);
    EXPECT_EQ(opening, (std::vector<std::string>{"transferCapabilities", "sessionCapabilities",
                                                 "sessionModeState", "hostDisplays"}));

    send(controlModeRequest(SessionModeValue::observe));
    EXPECT_EQ(state->sessionModeGate().mode(), SessionModeValue::observe);
    const auto answer = replies();
    ASSERT_EQ(answer.size(), 3u);  // result, state, capabilities in this order
    EXPECT_EQ(answer[0].as<ControlMessage::SessionModeResult>()->status,
              ControlMessage::SessionModeResult::Status::granted);
    EXPECT_EQ(answer[0].as<ControlMessage::SessionModeResult>()->mode, SessionModeValue::observe);
    EXPECT_EQ(answer[1].as<ControlMessage::SessionModeState>()->mode, SessionModeValue::observe);
    const auto& modes = *answer[2].as<ControlMessage::SessionCapabilities>()->sessionModes;
    EXPECT_EQ(modes.current, SessionModeValue::observe);
    EXPECT_EQ(modes.initial, SessionModeValue::control);

    // Withheld while watching: input, JSON clipboard, binary file chunks, host actions, curtain.
    send(controlMouseMove());
    send(ControlMessage::KeyEvent{0, true, 0});
    send(ControlMessage::Clipboard{"text/plain", base64Encode("json")});
    send(ControlMessage::FileStart{"f", "a.txt", 2, "text/plain", 0});
    channel->receive(*ControlWireCodec::encodeFileChunk("f", 0, "hi"));
    send(ControlMessage::HostAction{HostActionKind::lockScreen, "a1"});
    send(ControlMessage::PrivacyCurtain{true});
    send(ControlMessage::SelectDisplay{2});
    send(ControlMessage::ResolutionChange{3000, 2000, 1});
    send(ControlMessage::QualityMode{ControlMessage::QualityMode::Mode::low});
    send(ControlMessage::AudioEnable{true});
    send(ControlMessage::NotificationsEnable{true});
    advance(5s);
    EXPECT_TRUE(poster->take().empty());
    EXPECT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(state->publisher()->qualityMode(), ControlMessage::QualityMode::Mode::adaptive);
    EXPECT_FALSE(state->audioForwardingEnabled());
    EXPECT_FALSE(state->sessionNotificationForwardingEnabled());
    EXPECT_NE(clipboardText(), "json");
    EXPECT_EQ(locks, 0);
    EXPECT_FALSE(state->hostPrivacyCurtainEnabled());
    EXPECT_TRUE(replies().empty());
    // A binary clipboard frame goes through in either mode.
    channel->receive(*ControlWireCodec::encodeClipboard("text/plain", "binary"));
    run();
    EXPECT_EQ(clipboardText(), "binary");

    // Control again: the next move is injected; the file never started, so its end reports that.
    send(controlModeRequest(SessionModeValue::control, "m2"));
    EXPECT_EQ(replyKinds(),
              (std::vector<std::string>{"sessionModeResult", "sessionModeState", "sessionCapabilities"}));
    send(controlMouseMove());
    EXPECT_EQ(poster->take().size(), 1u);
    send(ControlMessage::FileEnd{"f", std::nullopt});
    auto ended = replies();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].as<ControlMessage::FileReceived>()->error, "missing_transfer");
    EXPECT_TRUE(revealed.empty());

    // A session that ended while watching leaves the next one in control.
    send(controlModeRequest(SessionModeValue::observe, "m3"));
    endSession("S1");
    EXPECT_EQ(state->currentSessionMode(), SessionModeValue::control);
    EXPECT_EQ(state->sessionModeGate().mode(), SessionModeValue::control);
}

TEST_F(SessionControlTest, RoutesEachKindToItsService) {
    live();
    // A received file is answered with its saved path and shown in the file viewer.
    send(ControlMessage::FileStart{"f", "a.txt", 2, "text/plain", 0});
    channel->receive(*ControlWireCodec::encodeFileChunk("f", 0, "hi"));
    send(ControlMessage::FileEnd{"f", std::nullopt});
    auto received = replies();
    ASSERT_EQ(received.size(), 1u);
    const auto& saved = *received[0].as<ControlMessage::FileReceived>();
    EXPECT_FALSE(saved.error);
    ASSERT_TRUE(saved.savedPath);
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{*saved.savedPath});

    send(ControlMessage::Clipboard{"text/plain", base64Encode("copied")});
    EXPECT_EQ(clipboardText(), "copied");

    send(ControlMessage::QualityMode{ControlMessage::QualityMode::Mode::low});
    EXPECT_EQ(state->publisher()->qualityMode(), ControlMessage::QualityMode::Mode::low);

    // Audio is re-installed even when the wish did not change; notifications only on a change.
    logs.clear();
    send(ControlMessage::AudioEnable{false});
    EXPECT_EQ(countLogged("audio sink cleared"), 1u);
    send(ControlMessage::NotificationsEnable{false});
    EXPECT_FALSE(state->sessionNotificationForwardingEnabled());
    send(ControlMessage::NotificationsEnable{true});
    EXPECT_TRUE(state->sessionNotificationForwardingEnabled());

    // Agent traffic reaches the tunnel host, whose answer goes out over the same channel.
    tunnel->reply = ControlMessage::ZorvAIHttpError{"r1", "unreachable", std::nullopt};
    send(ControlMessage::ZorvAIHttpRequest{"r1", "GET", "/", {}, std::nullopt});
    ASSERT_EQ(tunnel->handled.size(), 1u);
    EXPECT_TRUE(tunnel->handled[0].is<ControlMessage::ZorvAIHttpRequest>());
    EXPECT_EQ(replyKinds(), std::vector<std::string>{"zorvAIHttpError"});

    // Kinds the host receives and ignores: no effect, no reply.
    poster->take();
    send(ControlMessage::Ping{1, 2});
    send(ControlMessage::RequestKeyframe{});
    send(ControlMessage::Annotation{});
    send(ControlMessage::CurtainMode{});
    EXPECT_TRUE(poster->take().empty());
    EXPECT_TRUE(replies().empty());
    EXPECT_FALSE(state->hostPrivacyCurtainEnabled());
}

TEST_F(SessionControlTest, ARefusedUploadIsAnsweredAtOnce) {
    live();
    const auto cap = static_cast<int>(FileReceiver::maxTransfersPerSession);
    for (int i = 0; i < cap; ++i)
        send(ControlMessage::FileStart{"u" + std::to_string(i), "held.bin", 10, "application/octet-stream", 0});
    EXPECT_TRUE(replies().empty());  // a start that is taken is not answered

    // Refused starts, each answered before any chunk is sent: one over the session's limit, a
    // negative size, a resume with nothing to resume.
    const ControlMessage::FileStart refused[] = {{"over", "over.bin", 1, "text/plain", 0},
                                                 {"negative", "n.bin", -1, "text/plain", 0},
                                                 {"resume", "r.bin", 32000, "text/plain", 16000}};
    for (const auto& start : refused) {
        SCOPED_TRACE(start.id);
        send(start);
        const auto answer = replies();
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(*answer[0].as<ControlMessage::FileReceived>(),
                  (ControlMessage::FileReceived{start.id, "", 0, std::nullopt, "missing_transfer"}));
    }
    EXPECT_TRUE(revealed.empty());
}

TEST_F(SessionControlTest, MessagesOfAnEndedSessionChangeNothing) {
    live();
    // A message the channel delivered just before the session ended, handled just after.
    auto dispatch = state->publisher()->onControlMessage;
    endSession("S1");
    dispatch(controlModeRequest(SessionModeValue::observe));
    dispatch(ControlMessage::PrivacyCurtain{true});
    dispatch(ControlMessage::AudioEnable{true});
    run();
    EXPECT_EQ(state->currentSessionMode(), SessionModeValue::control);
    EXPECT_FALSE(state->hostPrivacyCurtainEnabled());
    EXPECT_FALSE(state->audioForwardingEnabled());
    EXPECT_TRUE(curtain->calls.empty());
}

// ---- host actions and capabilities

TEST_F(SessionControlTest, HostActionsAnswerWithTheirOutcome) {
    struct Row {
        HostActionKind action;
        bool forceQuitWindow;
        bool lockFails;
        bool accepted;
        HostActionStatus status;
        std::optional<std::string> reason;
    };
    const std::vector<Row> rows = {
        {HostActionKind::logOutUser, true, false, false, HostActionStatus::unsupported,
         "Not supported by this host"},
        {HostActionKind::sendSecureAttention, true, false, false, HostActionStatus::unsupported,
         "Windows hosts only"},
        {HostActionKind::openForceQuitApps, true, false, true, HostActionStatus::succeeded, std::nullopt},
        {HostActionKind::openForceQuitApps, false, false, false, HostActionStatus::unsupported,
         "Not supported by this host"},
        {HostActionKind::lockScreen, true, false, true, HostActionStatus::succeeded, std::nullopt},
        {HostActionKind::lockScreen, true, true, false, HostActionStatus::failed,
         "The host could not send this command."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "action=" << int(row.action) << " window=" << row.forceQuitWindow);
        media.hostActions.shortcutPoster = row.forceQuitWindow ? shortcutPoster : nullptr;
        lockFails = row.lockFails;
        live();
        send(ControlMessage::HostAction{row.action, "a1"});
        auto out = replies();
        ASSERT_EQ(out.size(), 1u);
        const auto& result = *out[0].as<ControlMessage::HostActionResult>();
        EXPECT_EQ(result.requestId, "a1");
        EXPECT_EQ(result.action, row.action);
        EXPECT_EQ(result.accepted, row.accepted);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.reason, row.reason);
        ASSERT_TRUE(result.completedAt);
        EXPECT_EQ(result.completedAt, formatISO8601(clock->wall()));
        EXPECT_EQ(result.completedAt->size(), 20u);  // whole seconds, "Z"
        const auto keys = shortcutPoster->take();
        if (row.action == HostActionKind::openForceQuitApps && row.forceQuitWindow) {
            // Escape with Command and Option: down, then up.
            EXPECT_EQ(keys, (std::vector<PostedEvent>{zorv::testing::KeyEvent{53, true, 0x180000},
                                                      zorv::testing::KeyEvent{53, false, 0x180000}}));
        } else {
            EXPECT_TRUE(keys.empty());
        }
        state.reset();
        run();
        sockets.clear();
    }
}

TEST_F(SessionControlTest, CapabilitiesSayWhatThisHostCanHonour) {
    live();
    auto caps = state->capabilitiesForCurrentSession();
    EXPECT_TRUE(caps.sharedClipboardText);
    EXPECT_TRUE(caps.canOpenForceQuitApps);
    EXPECT_TRUE(caps.canLockScreen);
    EXPECT_FALSE(caps.canLogOutUser);
    EXPECT_EQ(caps.controlProtocolRevision, 2);
    EXPECT_EQ(caps.disconnectActions,
              (std::vector<ControlMessage::DisconnectAction>{ControlMessage::DisconnectAction::none,
                                                             ControlMessage::DisconnectAction::lockScreen}));
    EXPECT_EQ(caps.wolMacAddress, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(caps.wolBroadcastAddress, "10.0.0.255");

    // This desktop's set: no Force Quit window, no screen lock, no Wake-on-LAN interface.
    wol.reset();
    state.reset();
    run();
    sockets.clear();
    media.hostActions = HostActionSystem{};
    live();
    caps = state->capabilitiesForCurrentSession();
    EXPECT_FALSE(caps.canOpenForceQuitApps);
    EXPECT_FALSE(caps.canLockScreen);
    EXPECT_EQ(caps.disconnectActions,
              std::vector<ControlMessage::DisconnectAction>{ControlMessage::DisconnectAction::none});
    EXPECT_FALSE(caps.wolMacAddress);
    EXPECT_FALSE(caps.wolBroadcastAddress);
}

// ---- the privacy curtain

TEST(HostPrivacyCurtainTest, MethodsInOrderAndACleanRestore) {
    std::vector<std::string> lines;
    Logger::setSinkForTesting([&](const LogRecord& r) {
        if (r.category == "host-privacy-curtain") lines.push_back(r.message);
    });
    auto system = std::make_shared<FakeCurtainSystem>();
    HostPrivacyCurtain curtain(system);

    // Nothing shown: hide does nothing and says nothing.
    curtain.hide("idle");
    EXPECT_TRUE(system->calls.empty());
    EXPECT_TRUE(lines.empty());

    // Gamma on every display but the captured one.
    curtain.show(2, "client enabled");
    EXPECT_EQ(system->calls, (std::vector<std::string>{"gamma 1", "gamma 3"}));
    EXPECT_EQ(curtain.gammaCurtainedDisplays(), (std::set<DisplayId>{1, 3}));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "host privacy curtain gamma applied displays=1,3 excluded=2 reason=client enabled"),
              lines.end());
    // A second show blackens the tables again; none comes back in between.
    system->calls.clear();
    curtain.show(2, "display switched");
    EXPECT_EQ(system->calls, (std::vector<std::string>{"gamma 1", "gamma 3"}));
    // Around another display: the new one goes dark before the one now captured comes back.
    system->calls.clear();
    curtain.show(3, "display switched");
    EXPECT_EQ(system->calls, (std::vector<std::string>{"gamma 1", "gamma 2", "restore 3"}));
    EXPECT_EQ(system->blackGamma, (std::set<DisplayId>{1, 2}));
    curtain.show(2, "display switched");

    // No display takes a table: the fade is tried, then one window per screen but the captured one.
    system->calls.clear();
    system->gammaFails = {1, 3};
    system->reservationFails = true;
    curtain.show(2, "resolution changed");
    EXPECT_EQ(system->calls,
              (std::vector<std::string>{"gamma 1", "gamma 3", "reserve", "window 1", "window 3", "restore"}));
    EXPECT_FALSE(curtain.gammaActive());
    EXPECT_EQ(curtain.windowCount(), 2u);
    // Again: the first set of windows goes once the second is up.
    system->calls.clear();
    curtain.show(2, "again");
    EXPECT_EQ(system->calls, (std::vector<std::string>{"gamma 1", "gamma 3", "reserve", "window 1",
                                                       "window 3", "close 1", "close 3"}));

    // A reservation whose fade fails stays held alongside the windows; hide lets go of everything.
    system->reservationFails = false;
    system->fadeFails = true;
    curtain.show(2, "fade fails");
    EXPECT_EQ(curtain.fadeToken(), 7u);
    EXPECT_EQ(curtain.windowCount(), 2u);
    system->calls.clear();
    system->fadeFails = false;
    lines.clear();
    curtain.hide("session teardown");
    EXPECT_EQ(system->calls, (std::vector<std::string>{"close 1", "close 3", "fade 0>0", "release"}));
    EXPECT_EQ(lines, std::vector<std::string>{"host privacy curtain hidden reason=session teardown"});
    EXPECT_EQ(curtain.fadeToken(), 0u);
    EXPECT_TRUE(system->openWindows.empty());
    Logger::setSinkForTesting({});
}

TEST_F(SessionControlTest, CurtainFollowsTheClientAndEndsWithTheSession) {
    live();
    // The virtual display's own curtain goes off at every refresh.
    ASSERT_FALSE(pipelines.empty());
    EXPECT_EQ(pipelines[0]->ownCurtain.back(), std::make_pair(false, std::string("using host-only curtain")));
    EXPECT_TRUE(curtain->calls.empty());  // not asked for: nothing shown

    send(ControlMessage::PrivacyCurtain{true});
    EXPECT_TRUE(logged("privacy curtain control received enabled=true"));
    EXPECT_TRUE(logged("reason=client enabled"));
    // The virtual display (901) is not among this machine's displays: all three go dark.
    EXPECT_EQ(curtain->blackGamma, (std::set<DisplayId>{1, 2, 3}));

    send(ControlMessage::PrivacyCurtain{false});
    EXPECT_TRUE(logged("reason=client disabled"));
    EXPECT_TRUE(curtain->blackGamma.empty());

    send(ControlMessage::PrivacyCurtain{true});
    logs.clear();
    endSession("S1");
    EXPECT_TRUE(curtain->blackGamma.empty());
    EXPECT_TRUE(logged("host privacy curtain hidden reason=session teardown"));
    EXPECT_FALSE(state->hostPrivacyCurtainEnabled());
}

// A window system that stands still holds up the curtain alone: shown on a lane of its own, while
// the session's other requests are answered; once the system answers, only the newest wish is
// carried out, whatever came between.
TEST_F(SessionControlTest, ACurtainThatWaitsOnItsWindowSystemHoldsUpNothingElse) {
    auto lane = std::make_shared<DesktopCallLane>("privacy curtain", 1);
    media.curtainLane = lane;
    std::mutex mutex;
    std::condition_variable answered;
    bool standsStill = true;
    int shows = 0;
    curtain->beforeShow = [&] {
        std::unique_lock lock(mutex);
        ++shows;
        answered.notify_all();
        answered.wait(lock, [&] { return !standsStill; });
    };
    const auto laneIdle = [&lane] { return laneRanDry(*lane); };
    live();
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last ? "the last wish shows it" : "the last wish takes it down");
        curtain->calls.clear();
        shows = 0;
        standsStill = true;
        send(ControlMessage::PrivacyCurtain{true});
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10), [&] { return shows == 1; }));
        }
        // The window system stands still under the show: a host action is answered meanwhile.
        send(ControlMessage::HostAction{HostActionKind::lockScreen, "a1"});
        const auto out = replies();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].as<ControlMessage::HostActionResult>()->status, HostActionStatus::succeeded);
        send(ControlMessage::PrivacyCurtain{false});
        send(ControlMessage::PrivacyCurtain{true});
        send(ControlMessage::PrivacyCurtain{last});
        {
            std::lock_guard lock(mutex);
            standsStill = false;
        }
        answered.notify_all();
        ASSERT_TRUE(laneIdle());
        // The first show, then the newest wish alone.
        EXPECT_EQ(shows, last ? 2 : 1);
        EXPECT_EQ(curtain->blackGamma, last ? (std::set<DisplayId>{1, 2, 3}) : std::set<DisplayId>{});
        EXPECT_EQ(curtain->calls.back(), last ? "gamma 3" : "restore");
    }
    // The session's end takes it down on the lane too.
    endSession("S1");
    ASSERT_TRUE(laneIdle());
    EXPECT_TRUE(curtain->blackGamma.empty());
    EXPECT_TRUE(logged("host privacy curtain hidden reason=session teardown"));
}

// A curtain asked for while the window system stands still is not said to be shown, and it stays
// wished for: tried again, quietly, on its lane, it goes up as soon as the system answers. Taken back
// meanwhile (by the client, by the session's end), it never goes up.
TEST_F(SessionControlTest, ACurtainWishWaitsUntilTheWindowSystemAnswers) {
    auto lane = std::make_shared<DesktopCallLane>("privacy curtain", 1);
    media.curtainLane = lane;
    live();
    const auto looksAtLeast = [this](int n) {
        for (int i = 0; i < 500 && curtain->looks < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return curtain->looks >= n;
    };

    curtain->standsStill = true;
    send(ControlMessage::PrivacyCurtain{true});
    ASSERT_TRUE(looksAtLeast(3)) << "the wish was not tried again";
    EXPECT_EQ(
        countLogged(
            "host privacy curtain not shown yet; the window system does not answer reason=client enabled"),
        1u);
    EXPECT_FALSE(logged("host privacy curtain active"));
    curtain->standsStill = false;
    ASSERT_TRUE(laneRanDry(*lane));
    EXPECT_EQ(curtain->blackGamma, (std::set<DisplayId>{1, 2, 3}));
    EXPECT_TRUE(logged("host privacy curtain active via display gamma reason=client enabled"));

    for (const bool byTheSessionsEnd : {false, true}) {
        SCOPED_TRACE(byTheSessionsEnd ? "taken back by the session's end" : "taken back by the client");
        send(ControlMessage::PrivacyCurtain{false});
        ASSERT_TRUE(laneRanDry(*lane));
        curtain->standsStill = true;
        const int looked = curtain->looks;
        send(ControlMessage::PrivacyCurtain{true});
        ASSERT_TRUE(looksAtLeast(looked + 2));
        if (byTheSessionsEnd)
            endSession("S1");
        else
            send(ControlMessage::PrivacyCurtain{false});
        // The newest wish carried out, nothing is left to try.
        ASSERT_TRUE(laneRanDry(*lane));
        curtain->standsStill = false;
        EXPECT_TRUE(curtain->blackGamma.empty());
        EXPECT_TRUE(curtain->openWindows.empty());
    }
}

// The curtain's show on a window system that stands still changes nothing (the curtain in force
// stays) and says once that it waits.
TEST(HostPrivacyCurtainTest, AShowTheWindowSystemDoesNotAnswerLeavesTheCurtainAsItIs) {
    std::vector<std::string> lines;
    Logger::setSinkForTesting([&](const LogRecord& r) {
        if (r.category == "host-privacy-curtain") lines.push_back(r.message);
    });
    auto system = std::make_shared<FakeCurtainSystem>();
    system->gammaFails = {1, 2, 3};
    system->reservationFails = true;
    HostPrivacyCurtain curtain(system);
    EXPECT_TRUE(curtain.show(2, "client enabled"));
    EXPECT_EQ(curtain.windowCount(), 2u);
    system->calls.clear();
    lines.clear();
    system->standsStill = true;
    EXPECT_FALSE(curtain.show(1, "display switched"));
    EXPECT_FALSE(curtain.show(1, "display switched"));
    EXPECT_TRUE(system->calls.empty());
    EXPECT_EQ(curtain.windowCount(), 2u);
    EXPECT_EQ(
        lines,
        std::vector<std::string>{
            "host privacy curtain not shown yet; the window system does not answer reason=display switched"});
    system->standsStill = false;
    EXPECT_TRUE(curtain.show(1, "display switched"));
    EXPECT_EQ(system->openWindows, (std::multiset<DisplayId>{2, 3}));
    Logger::setSinkForTesting({});
}

// The window system stops answering at each step of a show in turn (after 0, 1, 2, ... answers),
// under a curtain already standing (display tables, or windows), and with none: at every step the
// displays are covered as the curtain in force covers them or as the new one does, never less; a
// show that says it is done has its whole cover up (the display it leaves uncovered is the new one,
// what the old one covered and the new one does not is uncovered again); one that says it is not
// done has not said the curtain is active, and the next show, once the system answers, finishes it.
TEST(HostPrivacyCurtainTest, AShowThatStopsAtAnyStepKeepsTheCurtainUpAndIsFinishedLater) {
    std::vector<std::string> lines;
    Logger::setSinkForTesting([&](const LogRecord& r) {
        if (r.category == "host-privacy-curtain") lines.push_back(r.message);
    });
    enum class Standing { none, tables, windows };
    const struct {
        Standing standing;
        bool windowsOnly;  // no table and no fade is taken: the curtain is windows
        const char* name;
    } rows[] = {
        {Standing::none, false, "no curtain up"},
        {Standing::none, true, "no curtain up, windows only"},
        {Standing::tables, false, "a curtain of display tables up"},
        {Standing::windows, true, "a curtain of windows up"},
    };
    const std::set<DisplayId> before = {1, 3}, after = {2, 3};
    for (const auto& row : rows) {
        bool ranThrough = false;
        for (int answers = 0; answers < 40 && !ranThrough; ++answers) {
            SCOPED_TRACE(::testing::Message() << row.name << ", stopping after " << answers << " answers");
            auto system = std::make_shared<FakeCurtainSystem>();
            if (row.windowsOnly) {
                system->gammaFails = {1, 2, 3};
                system->reservationFails = true;
            }
            HostPrivacyCurtain curtain(system);
            std::set<DisplayId> standing;
            if (row.standing != Standing::none) {
                ASSERT_TRUE(curtain.show(2, "client enabled"));
                ASSERT_EQ(system->covered(), before);
                standing = before;
            }
            std::vector<std::string> uncovered;
            system->afterCall = [&](const std::set<DisplayId>& covered) {
                const auto holds = [&covered](const std::set<DisplayId>& cover) {
                    return std::includes(covered.begin(), covered.end(), cover.begin(), cover.end());
                };
                if (!holds(standing) && !holds(after))
                    uncovered.push_back(system->calls.empty() ? "look" : system->calls.back());
            };
            system->answersLeft = answers;
            lines.clear();
            const bool shown = curtain.show(1, "display switched");
            ranThrough = !system->standsStill;
            EXPECT_TRUE(uncovered.empty()) << "uncovered after: " << ::testing::PrintToString(uncovered);
            const bool saidActive = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("host privacy curtain active") != std::string::npos;
            });
            if (shown) {
                EXPECT_EQ(system->covered(), after) << ::testing::PrintToString(system->calls);
                EXPECT_TRUE(saidActive);
            } else {
                EXPECT_FALSE(ranThrough) << "a show the system answered throughout is not done";
                EXPECT_FALSE(saidActive) << ::testing::PrintToString(lines);
                // The system answers again: the wish's next try finishes the show.
                system->answersLeft.reset();
                system->standsStill = false;
                EXPECT_TRUE(curtain.show(1, "display switched"));
                EXPECT_EQ(system->covered(), after) << ::testing::PrintToString(system->calls);
            }
            system->afterCall = nullptr;
            curtain.hide("session teardown");
            EXPECT_TRUE(system->covered().empty());
        }
        EXPECT_TRUE(ranThrough) << row.name;
    }
    Logger::setSinkForTesting({});
}

// A display list the desktop's window system did not answer holds the virtual display alone; once
// the window system answers, the session's client is sent the whole list, once, however often the
// list was read meanwhile; a session that has ended meanwhile is sent nothing.
TEST_F(SessionControlTest, ADisplayListLeftUnansweredIsSentWholeOnceTheDesktopAnswers) {
    const auto ids = [](const ControlMessage::HostDisplays& list) {
        std::vector<DisplayId> out;
        for (const auto& e : list.entries) out.push_back(e.id);
        return out;
    };
    const auto displayLists = [this] {
        std::vector<ControlMessage::HostDisplays> out;
        for (auto& m : replies())
            if (auto d = m.as<ControlMessage::HostDisplays>()) out.push_back(*d);
        return out;
    };
    layout->standsStill = true;
    live();
    ASSERT_FALSE(pairAcks().empty());
    ASSERT_TRUE(pairAcks().back().hostDisplays);
    EXPECT_EQ(ids(*pairAcks().back().hostDisplays), std::vector<DisplayId>{0});
    mark = 0;  // the opening announcement too
    auto lists = displayLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(ids(lists[0]), std::vector<DisplayId>{0});
    EXPECT_EQ(layout->toldWhenAnswering.size(), 1u);

    layout->answerAgain();
    run();
    lists = displayLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(ids(lists[0]), (std::vector<DisplayId>{0, 1, 2, 901}));
    EXPECT_EQ(lists[0].activeId, 0u);

    // Ended before the answer: nothing more for it, and the next session starts from its own read.
    layout->standsStill = true;
    endSession("S1");
    live("S2");
    ASSERT_EQ(layout->toldWhenAnswering.size(), 1u);
    const auto endedChannel = channel;
    endSession("S2");
    const auto sentBefore = endedChannel->sent.size();
    layout->answerAgain();
    run();
    EXPECT_EQ(endedChannel->sent.size(), sentBefore);
}

// ---- resolution changes

ControlMessage controlResize(std::int64_t w, std::int64_t h, double scale) {
    return ControlMessage::ResolutionChange{w, h, scale};
}

TEST_F(SessionControlTest, ResolutionFilterEdges) {
    struct Row {
        std::int64_t width, height;
        double scale;
        bool rebuilds;
    };
    // In force: 1440 x 900 points at scale 2.
    const std::vector<Row> rows = {
        {300, 800, 1, false},  {8193, 1000, 1, false}, {2900, 1800, 2, false},
        {3200, 1800, 2, true}, {1440, 900, 1, true},   {320, 240, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.width << "x" << row.height << "@" << row.scale);
        start();
        auto r = pairRequest("S1");
        r.requestedWidth = 2880;
        r.requestedHeight = 1800;
        deliver(SignalingMessage::pairRequest(r));
        offer("S1");
        channel = openChannel();
        send(controlResize(row.width, row.height, row.scale));
        advance(3s);
        ASSERT_EQ(pipelines.size(), row.rebuilds ? 2u : 1u);
        if (row.rebuilds) {
            const auto scale = std::max(row.scale, 1.0);
            EXPECT_EQ(pipelines[1]->request->width, static_cast<int>(row.width / scale));
            EXPECT_EQ(state->pipeline(), pipelines[1]);
            EXPECT_EQ(pipelines[0]->stops, 1);
        }
        state.reset();
        run();
        sockets.clear();
        pipelines.clear();
    }
}

TEST_F(SessionControlTest, ABurstOfRequestsGivesOneRebuildAfterTheQuiet) {
    live();
    for (int i = 0; i < 10; ++i) {
        send(controlResize(1600 + 100 * i, 1000, 1));
        advance(100ms);
    }
    EXPECT_EQ(pipelines.size(), 1u);
    advance(790ms);  // 0.89 s after the last
    EXPECT_EQ(pipelines.size(), 1u);
    advance(20ms);
    EXPECT_TRUE(logged("resize reconfigure starting: 2500x1000 @1.000000x"));
    advance(400ms);  // the old capture settles before the new one starts
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[1]->request->width, 2500);
    EXPECT_EQ(pipelines[1]->request->target, Target::virtualDisplay());
    EXPECT_EQ(state->currentClientDisplayRequest(), (ClientDisplayRequest{2500, 1000, 1}));
    EXPECT_EQ(state->lastRecordingURL(), pipelines[1]->outputURL());
    EXPECT_TRUE(pipelines[1]->hasSecondarySink);
    advance(10s);
    EXPECT_EQ(pipelines.size(), 2u);
}

TEST_F(SessionControlTest, ARequestDuringARebuildWaitsOutTheCooldown) {
    live();
    auto hold = std::make_shared<AsyncLatch>(io.get_executor());
    scripts = {FakeCapturePipeline::Script::heldStart(hold)};
    send(controlResize(2000, 1000, 1));
    advance(1300ms);  // debounce and settle: the rebuild's start is held
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_TRUE(state->resolutionReconfigureInFlight());
    send(controlResize(3000, 1500, 1));
    EXPECT_TRUE(logged("resize enqueue queued behind in-flight reconfigure: 3000x1500"));
    advance(2s);
    EXPECT_EQ(pipelines.size(), 2u);
    hold->open();
    run();  // the rebuild ends now
    EXPECT_TRUE(logged("resize reconfigure draining queued change: 3000x1500"));
    advance(1700ms);
    EXPECT_FALSE(logged("resize reconfigure starting: 3000x1500"));
    advance(100ms);
    EXPECT_TRUE(logged("resize reconfigure starting: 3000x1500"));
    advance(1s);
    ASSERT_EQ(pipelines.size(), 3u);
    EXPECT_EQ(pipelines[2]->request->width, 3000);
}

TEST_F(SessionControlTest, AFailedRebuildFallsBackOnceThenEndsTheSession) {
    // Another point size was in force: the previous size comes back after 0.5 s and the session stays.
    live();
    scripts = {FakeCapturePipeline::Script::startFails("no such mode")};
    send(controlResize(2000, 1000, 1));
    advance(1300ms);
    EXPECT_TRUE(logged("resolution reconfigure failed for 2000x1000@1.000000: no such mode"));
    EXPECT_EQ(pipelines.size(), 2u);
    advance(500ms);
    ASSERT_EQ(pipelines.size(), 3u);
    EXPECT_EQ(std::make_pair(pipelines[2]->request->width, pipelines[2]->request->height),
              std::make_pair(1280, 800));
    EXPECT_EQ(state->currentClientDisplayRequest(), (ClientDisplayRequest{1280, 800, 2}));
    EXPECT_EQ(state->pipeline(), pipelines[2]);
    EXPECT_EQ(state->currentSessionId(), "S1");
    EXPECT_TRUE(endSessions().empty());

    // Same point size at another scale: no fallback, the session ends.
    scripts = {FakeCapturePipeline::Script::startFails("no such mode")};
    send(controlResize(1280, 800, 1));
    advance(3s);
    EXPECT_EQ(pipelines.size(), 4u);
    ASSERT_EQ(endSessions().size(), 1u);
    EXPECT_EQ(endSessions()[0].reason, "host_resolution_reconfigure_failed");
    EXPECT_EQ(state->lastRecoveryReason(), "host_webrtc_setup_failed");
    EXPECT_EQ(state->pipelineError()->rfind("The active session could not change resolution", 0), 0u);
    expectIdle();
}

TEST_F(SessionControlTest, TeardownCancelsAPendingResizeAndStopsARebuildInFlight) {
    live();
    send(controlResize(2000, 1000, 1));
    advance(500ms);
    endSession("S1");
    advance(5s);
    EXPECT_EQ(pipelines.size(), 1u);
    EXPECT_FALSE(state->hasResolutionReconfigureTask());

    // A rebuild whose start was still running when the session ended leaves nothing running.
    live("S2");
    auto hold = std::make_shared<AsyncLatch>(io.get_executor());
    scripts = {FakeCapturePipeline::Script::heldStart(hold)};
    send(controlResize(2000, 1000, 1));
    advance(1300ms);
    ASSERT_EQ(pipelines.size(), 3u);
    endSession("S2");
    hold->open();
    run();
    EXPECT_EQ(runningPipelines(), 0u);
    expectIdle();
}

// ---- display switching

TEST_F(SessionControlTest, SwitchingDisplays) {
    live();
    send(ControlMessage::PrivacyCurtain{true});
    replies();
    send(ControlMessage::SelectDisplay{2});
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[0]->stops, 1);
    EXPECT_EQ(pipelines[1]->request->target, Target::existing(2));
    EXPECT_EQ(std::make_pair(pipelines[1]->request->width, pipelines[1]->request->height),
              std::make_pair(1280, 1024));
    EXPECT_EQ(state->currentTarget(), Target::existing(2));
    // The curtain now leaves display 2 uncovered; then the client hears of the new display.
    EXPECT_TRUE(logged("reason=display switched"));
    EXPECT_EQ(curtain->blackGamma, (std::set<DisplayId>{1, 3}));
    auto out = replies();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].as<ControlMessage::HostDisplays>()->activeId, 2u);

    // The display already captured: nothing happens.
    send(ControlMessage::SelectDisplay{2});
    EXPECT_EQ(pipelines.size(), 2u);
    EXPECT_TRUE(replies().empty());

    // A display the host does not have: refused before the capture is touched, which goes on; the
    // client, which shows its pick as chosen, is told the display it is still shown.
    send(ControlMessage::SelectDisplay{77});
    EXPECT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[1]->stops, 0);
    EXPECT_EQ(state->pipeline(), pipelines[1]);
    EXPECT_EQ(state->currentTarget(), Target::existing(2));
    EXPECT_EQ(curtain->blackGamma, (std::set<DisplayId>{1, 3}));
    out = replies();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].as<ControlMessage::HostDisplays>());
    EXPECT_EQ(out[0].as<ControlMessage::HostDisplays>()->activeId, 2u);
    EXPECT_EQ(state->currentSessionId(), "S1");
    EXPECT_EQ(state->lastRecoveryReason(), "host_webrtc_setup_failed");
    EXPECT_EQ(state->pipelineError(),
              "The active session could not switch displays. Disconnect and retry the session. "
              "Target display not found in SCShareableContent");
    // The log speaks of this build's own capture.
    EXPECT_TRUE(logged("display switch to 77 refused: X11 capture has no display 77"));

    // A failed start leaves the session connected, tells the client nothing and records why.
    scripts = {FakeCapturePipeline::Script::startFails("gone")};
    send(ControlMessage::SelectDisplay{1});
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(state->currentSessionId(), "S1");
    EXPECT_EQ(state->lastRecoveryReason(), "host_webrtc_setup_failed");
    EXPECT_EQ(state->pipelineError(),
              "The active session could not switch displays. Disconnect and retry the session. gone");
    EXPECT_EQ(runningPipelines(), 0u);
}

// A display picked while the desktop's window system stands still waits on the display switch's
// lane and holds up nothing else; picks made meanwhile take its place; once the system answers, the
// newest is carried out and the client is told the display it is shown. A pick still waiting when
// the session ends is dropped.
TEST_F(SessionControlTest, ADisplayPickedWhileTheDesktopStandsStillWaitsForItsAnswer) {
    auto lane = std::make_shared<DesktopCallLane>("display switch", 1);
    media.displaySwitchLane = lane;
    const auto looksAtLeast = [this](int n) {
        for (int i = 0; i < 500 && layout->looks < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return layout->looks >= n;
    };
    const auto runUntil = [this](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            run();
        }
        return done();
    };
    live();
    replies();
    layout->standsStill = true;
    const int looked = layout->looks;
    send(ControlMessage::SelectDisplay{2});
    ASSERT_TRUE(looksAtLeast(looked + 2)) << "the pick is not tried again";
    send(ControlMessage::SelectDisplay{0});
    send(ControlMessage::SelectDisplay{1});
    ASSERT_TRUE(looksAtLeast(looked + 4));
    send(ControlMessage::HostAction{HostActionKind::lockScreen, "a1"});
    auto out = replies();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].as<ControlMessage::HostActionResult>()->status, HostActionStatus::succeeded);
    run();
    EXPECT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(countLogged("display switch to 2 waits until the desktop's window system answers"), 1u);

    layout->standsStill = false;
    ASSERT_TRUE(runUntil([this] { return pipelines.size() == 2 && state->pipeline() == pipelines[1]; }));
    ASSERT_TRUE(laneRanDry(*lane));
    run();
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[1]->request->target, Target::existing(1));
    EXPECT_EQ(state->currentTarget(), Target::existing(1));
    out = replies();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].as<ControlMessage::HostDisplays>());
    EXPECT_EQ(out[0].as<ControlMessage::HostDisplays>()->activeId, 1u);
    EXPECT_EQ(out[0].as<ControlMessage::HostDisplays>()->entries.size(), 4u);

    // Ended while a pick waits: the pick goes with the session.
    layout->standsStill = true;
    const int lookedAgain = layout->looks;
    send(ControlMessage::SelectDisplay{2});
    ASSERT_TRUE(looksAtLeast(lookedAgain + 2));
    endSession("S1");
    ASSERT_TRUE(laneRanDry(*lane));
    layout->standsStill = false;
    run();
    EXPECT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(runningPipelines(), 0u);
}

TEST_F(SessionControlTest, TwoSwitchesInFlightLeaveExactlyOnePipeline) {
    live();
    auto hold = std::make_shared<AsyncLatch>(io.get_executor());
    scripts = {FakeCapturePipeline::Script::heldStart(hold)};
    send(ControlMessage::SelectDisplay{1});
    send(ControlMessage::SelectDisplay{2});
    EXPECT_EQ(pipelines.size(), 2u);  // the second waits for the first
    hold->open();
    run();
    ASSERT_EQ(pipelines.size(), 3u);
    EXPECT_EQ(runningPipelines(), 1u);
    EXPECT_EQ(state->pipeline(), pipelines[2]);
    EXPECT_EQ(state->currentTarget(), Target::existing(2));
    std::vector<std::uint32_t> active;
    for (auto& m : replies())
        if (auto d = m.as<ControlMessage::HostDisplays>()) active.push_back(d->activeId);
    EXPECT_EQ(active, (std::vector<std::uint32_t>{1, 2}));

    // A switch and a resize in flight when the session ends: neither leaves a capture behind.
    hold = std::make_shared<AsyncLatch>(io.get_executor());
    scripts = {FakeCapturePipeline::Script::heldStart(hold)};
    send(ControlMessage::SelectDisplay{1});
    send(controlResize(3000, 1500, 1));
    advance(1s);
    endSession("S1");
    hold->open();
    run();
    advance(5s);
    EXPECT_EQ(runningPipelines(), 0u);
    expectIdle();
}

}  // namespace
}  // namespace zorv::testing
