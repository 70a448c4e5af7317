// What the tray menu and the settings pages say in each state of the host (headless), the
// login-window probes on loopback, and the shell bridge over real host runtimes with fakes behind
// them: published states and the decisions that reach the runtime.

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AppShellFixture.hpp"
#include "Zorv_Host/App/HostAppModel.hpp"
#include "Zorv_Host/App/HostMenuModel.hpp"
#include "Zorv_Host/App/HostShellBridge.hpp"
#include "Zorv_Host/App/ZorvHostSettingsPages.hpp"

namespace zorv::testing {
namespace {

using ShellMenuEntry = HostMenuEntry;
using ShellBlock = HostSettingsBlock;

const WallTime kNow = WallTime(std::chrono::seconds(1'700'000'000));

HostShellState hostingOff() {
    HostShellState s;
    s.status = {"power.circle", ZorvStatusTone::offline, "Off",
                "This computer is not accepting Zorv sessions."};
    return s;
}

HostShellState signedInHost() {
    HostShellState s;
    s.status = {"dot.circle", ZorvStatusTone::success, "Ready", "Ready for trusted devices."};
    s.hostEnabled = true;
    s.hasRuntime = true;
    s.accountState = AuthController::State::signedIn(makeTestUser(), makeTestDevice("mac-1", "Studio"));
    return s;
}

SignalingMessage::PairRequest pairRequest(std::string from = "phone-1") {
    SignalingMessage::PairRequest r;
    r.sessionId = "session-1";
    r.fromDeviceId = std::move(from);
    return r;
}

std::vector<std::string> texts(const std::vector<ShellMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        switch (e.kind) {
            case ShellMenuEntry::Kind::separator:
                out.push_back("--");
                break;
            case ShellMenuEntry::Kind::header:
                out.push_back("[" + e.text + "]");
                break;
            case ShellMenuEntry::Kind::badge:
                out.push_back("<" + e.text + ">");
                break;
            case ShellMenuEntry::Kind::button:
                out.push_back("(" + e.text + ")");
                break;
            case ShellMenuEntry::Kind::text:
                out.push_back(e.text);
                break;
        }
    }
    return out;
}

const HostSettingsRow* findRow(const HostSettingsPage& page, const std::string& title) {
    for (const auto& b : page.blocks)
        for (const auto& r : b.rows)
            if (r.title == title) return &r;
    return nullptr;
}

std::vector<std::string> labels(const HostSettingsRow& row) {
    std::vector<std::string> out;
    for (const auto& c : row.controls)
        out.push_back(c.kind == HostUiControl::Kind::toggle ? "[switch]" : c.label);
    return out;
}

// ---- the menu

TEST(HostMenuModel, HostingOffOffersOnlyEnableSettingsAndQuit) {
    auto state = hostingOff();
    EXPECT_EQ(texts(hostMenuEntries(state, kNow)),
              (std::vector<std::string>{"[Off]", "--", "(Enable host)", "--", "(Settings\u2026)",
                                        "(Quit Zorv Host)"}));
    // An update without a download link: badge and text, no button.
    state.updateAvailable = true;
    state.updateDetail = "Zorv Host 2.0 is available.";
    EXPECT_EQ(
        texts(hostMenuEntries(state, kNow)),
        (std::vector<std::string>{"[Off]", "--", "<Update available>", "Zorv Host 2.0 is available.", "--",
                                  "(Enable host)", "--", "(Settings\u2026)", "(Quit Zorv Host)"}));
    state.updateHasDownload = true;
    const auto entries = hostMenuEntries(state, kNow);
    EXPECT_EQ(entries[4].identifier, "host.menu.updateAvailable.download");
}

TEST(HostMenuModel, RuntimeBlocksInOrder) {
    auto state = signedInHost();
    state.attention.setupWarnings = {"w1", "w2", "w3", "w4", "w5"};
    state.pendingPairRequest = pairRequest();
    state.pendingRequesterName = "Ada's iPhone";
    state.streamingPeer = "ipad-1";
    state.streamingPeerName = "iPad";
    state.sessionStartedAt = kNow - std::chrono::seconds(3725);
    EXPECT_EQ(texts(hostMenuEntries(state, kNow)),
              (std::vector<std::string>{"[Ready]",
                                        "--",
                                        "Signed in as ada@example.com",
                                        "--",
                                        "<Needs setup>",
                                        "w1",
                                        "w2",
                                        "w3",
                                        "--",
                                        "<Approval needed>",
                                        "Ada's iPhone wants to connect to this computer.",
                                        "(Trust and connect)",
                                        "(Reject)",
                                        "(Block device)",
                                        "--",
                                        "Streaming to iPad",
                                        "Session: 1h 2m",
                                        "(Disconnect client)",
                                        "--",
                                        "(Disable host)",
                                        "--",
                                        "(Settings\u2026)",
                                        "(Quit Zorv Host)"}));
}

TEST(HostMenuModel, UserFallbackAndSessionWithoutStart) {
    auto state = signedInHost();
    state.accountState = AuthController::State::idle();
    state.mirroredUser = User{"u2", std::nullopt, std::nullopt, {}};
    state.streamingPeer = "ipad-1";
    state.streamingPeerName = "iPad";
    const auto t = texts(hostMenuEntries(state, kNow));
    EXPECT_EQ(t[2], "Signed in as user");
    EXPECT_EQ(t[5], "(Disconnect client)") << "no Session: line without a start time";
}

// The tray keeps one row per place and only shows, hides and rewrites rows: every state's entries
// stand in the order of their places, each place once, separators in separators' places.
TEST(HostMenuModel, EveryEntryHasItsOwnPlaceInOrder) {
    auto everything = signedInHost();
    everything.updateAvailable = true;
    everything.updateHasDownload = true;
    everything.updateDetail = "Zorv Host 2.0 is available.";
    everything.attention.setupWarnings = {"w1", "w2", "w3", "w4"};
    everything.pendingPairRequest = pairRequest();
    everything.streamingPeer = "ipad-1";
    everything.sessionStartedAt = kNow - std::chrono::seconds(5);
    auto offWithUpdate = hostingOff();
    offWithUpdate.updateAvailable = true;
    offWithUpdate.updateHasDownload = true;
    const struct {
        const char* name;
        HostShellState state;
    } cases[] = {{"hosting off", hostingOff()},
                 {"hosting off, an update", offWithUpdate},
                 {"signed in", signedInHost()},
                 {"every block", everything}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int last = -1;
        for (const auto& entry : hostMenuEntries(c.state, kNow)) {
            const int place = static_cast<int>(entry.slot);
            EXPECT_GT(place, last) << entry.text;
            EXPECT_EQ(hostMenuSlotIsSeparator(entry.slot), entry.kind == ShellMenuEntry::Kind::separator)
                << entry.text;
            last = place;
        }
    }
    EXPECT_EQ(hostMenuEntries(everything, kNow).size(), static_cast<std::size_t>(kHostMenuSlotCount) - 2)
        << "every place but Enable host's two is taken";
}

TEST(HostShellDuration, Table) {
    const struct {
        double seconds;
        std::string text;
    } cases[] = {{0, "0s"},
                 {59.9, "59s"},
                 {60, "1m 0s"},
                 {3599, "59m 59s"},
                 {3600, "1h 0m"},
                 {7325, "2h 2m"},
                 {25 * 3600 + 61, "25h 1m"},
                 {-0.5, "0s"},
                 {1e300, "2562047788015215h 30m"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatSessionDuration(c.seconds), c.text);
    }
}

// ---- the pages

TEST(HostSettingsPages, AccountStates) {
    auto off = accountPage(hostingOff());
    ASSERT_NE(findRow(off, "Host runtime off"), nullptr);
    EXPECT_EQ(findRow(off, "Host runtime off")->controls[0].action, HostUiAction::setHostEnabled);
    EXPECT_TRUE(findRow(off, "Host runtime off")->controls[0].value);

    auto state = signedInHost();
    auto in = accountPage(state);
    const auto* row = findRow(in, "ada@example.com");
    ASSERT_NE(row, nullptr) << "an e-mail without a display name is title and detail";
    EXPECT_EQ(row->detail, "ada@example.com");
    EXPECT_EQ(row->identifier, "host.account.signedIn");
    EXPECT_EQ(labels(*row), std::vector<std::string>{"Sign out"});
    EXPECT_EQ(in.blocks.back().kind, ShellBlock::Kind::note);

    state.accountState = AuthController::State::idle();
    state.mirroredUser = User{"u2", std::nullopt, std::nullopt, {}};
    const auto mirrored = accountPage(state);
    row = findRow(mirrored, "Signed in");
    ASSERT_NE(row, nullptr) << "the mirrored user shows while the account is not signed in";
    EXPECT_EQ(row->detail, "This computer is registered with Zorv as a host.");

    state.mirroredUser.reset();
    const struct {
        AuthController::State account;
        std::string label;
        ZorvStatusTone tone;
        HostSignInControls::Line line;
        std::string lineText;
    } cases[] = {
        {AuthController::State::idle(), "Sign in required", ZorvStatusTone::warning,
         HostSignInControls::Line::none, ""},
        {AuthController::State::signingIn(), "Signing in", ZorvStatusTone::info,
         HostSignInControls::Line::progress, "Signing in\u2026"},
        {AuthController::State::error("Email sign-in failed: boom"), "Sign-in failed", ZorvStatusTone::danger,
         HostSignInControls::Line::error, "Email sign-in failed: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        state.accountState = c.account;
        const auto page = accountPage(state, std::string("Sign in with Apple failed: x"));
        const auto* signedOut = findRow(page, "Sign in to register this computer");
        ASSERT_NE(signedOut, nullptr);
        EXPECT_EQ(signedOut->stateLabel, c.label);
        EXPECT_EQ(signedOut->tone, c.tone);
        const auto& controls = *page.blocks[0].signIn;
        EXPECT_EQ(controls.emailButton.identifier, "host.signin.email");
        // The account's error outranks the Apple error; with neither, the Apple error shows.
        if (c.line == HostSignInControls::Line::none) {
            EXPECT_EQ(controls.line, HostSignInControls::Line::appleError);
            EXPECT_EQ(controls.lineIdentifier, "host.signin.apple.error");
        } else {
            EXPECT_EQ(controls.line, c.line == HostSignInControls::Line::progress
                                         ? HostSignInControls::Line::appleError
                                         : c.line);
        }
        const auto plain = accountPage(state);
        EXPECT_EQ(plain.blocks[0].signIn->line, c.line);
        EXPECT_EQ(plain.blocks[0].signIn->lineText, c.lineText);
        EXPECT_TRUE(plain.blocks[0].signIn->lineIdentifier.empty());
    }
}

TEST(HostSettingsPages, AccessPendingRequestAndSignedOut) {
    auto state = signedInHost();
    state.pendingPairRequest = pairRequest();
    state.pendingRequesterName = "Ada's iPhone";
    auto page = accessPage(state);
    const auto* row = findRow(page, "Connection request");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(
        row->detail,
        "Ada's iPhone wants to connect to this computer. Trust it to start the session, reject once, or "
        "block the device.");
    EXPECT_EQ(labels(*row), (std::vector<std::string>{"Trust", "Reject", "Block"}));
    EXPECT_TRUE(row->controls[2].destructive);
    EXPECT_EQ(page.blocks.back().kind, ShellBlock::Kind::deviceListSlot);

    for (auto s : {hostingOff(), [] {
                       auto x = signedInHost();
                       x.accountState = AuthController::State::idle();
                       x.pendingPairRequest = pairRequest();
                       return x;
                   }()}) {
        const auto out = accessPage(s);
        ASSERT_EQ(out.blocks.size(), 1u) << "no request and no device list when signed out";
        EXPECT_EQ(out.blocks[0].rows[0].title, "Sign in to manage access");
    }
}

TEST(HostSettingsPages, HostingRowsPanelAndSession) {
    auto off = hostingPage(hostingOff(), kNow, {});
    ASSERT_EQ(off.blocks[0].rows.size(), 1u);
    EXPECT_EQ(off.blocks[0].rows[0].detail, "This computer is not accepting Zorv sessions.");
    EXPECT_EQ(off.blocks[0].rows[0].controls[0].accessibilityValue, "0");
    EXPECT_EQ(off.blocks[0].rows[0].controls[0].identifier, "host.hosting.enabled");

    auto state = signedInHost();
    state.captureExistingDisplay = true;
    auto page = hostingPage(state, kNow, {});
    EXPECT_EQ(page.blocks[0].rows.size(), 2u) << "no mirror row with existing-display capture";
    EXPECT_EQ(page.blocks[0].rows[1].stateLabel, "Existing display");
    state.captureExistingDisplay = false;
    state.mirrorBuiltInDisplay = true;
    page = hostingPage(state, kNow, {});
    ASSERT_EQ(page.blocks[0].rows.size(), 3u);
    EXPECT_EQ(page.blocks[0].rows[2].stateLabel, "Mirroring");
    for (const auto& b : page.blocks) EXPECT_NE(b.kind, ShellBlock::Kind::attentionPanel) << "no empty panel";

    for (int i = 1; i <= 5; ++i)
        state.attention.issues.push_back({"issue-" + std::to_string(i), "Issue " + std::to_string(i),
                                          "Missing", ZorvStatusTone::danger, "lock.shield"});
    state.streamingPeer = "ipad-1";
    state.streamingPeerName = "iPad";
    page = hostingPage(state, kNow, {});
    const auto panel = std::find_if(page.blocks.begin(), page.blocks.end(), [](const ShellBlock& b) {
        return b.kind == ShellBlock::Kind::attentionPanel;
    });
    ASSERT_NE(panel, page.blocks.end());
    EXPECT_EQ(panel->issues.size(), 3u);
    const auto* session = findRow(page, "Active session");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->detail, "Streaming to iPad.");
    state.sessionStartedAt = kNow - std::chrono::seconds(305);
    EXPECT_EQ(hostingSessionDetail(state, kNow), "Streaming to iPad. Session: 5m 5s");
    EXPECT_EQ(hostingSessionDetail(state, *state.sessionStartedAt - std::chrono::seconds(1)),
              "Streaming to iPad. Session: 0s");
}

TEST(HostSettingsPages, LoginWindowSection) {
    LoginWindowAccessStatus status;
    auto blocks = loginWindowAccessBlocks(status);
    ASSERT_EQ(blocks.size(), 3u) << "header, card, footnote: no address panel without addresses";
    EXPECT_EQ(blocks[1].rows[0].stateLabel, "Checking\u2026");
    EXPECT_EQ(blocks[1].rows[0].tone, ZorvStatusTone::info);
    EXPECT_EQ(blocks[1].rows[1].stateLabel, "Checking\u2026");
    status.screenSharingOn = true;
    EXPECT_EQ(loginWindowAccessBlocks(status)[1].rows[0].stateLabel, "Checking\u2026")
        << "the detail may change before the label";
    EXPECT_NE(loginWindowAccessBlocks(status)[1].rows[0].detail.find("listening"), std::string::npos);
    status.probed = true;
    status.addresses = {{"10.0.0.5", false}, {"100.64.0.1", true}};
    blocks = loginWindowAccessBlocks(status);
    EXPECT_EQ(blocks[1].rows[0].stateLabel, "On");
    EXPECT_EQ(blocks[1].rows[0].tone, ZorvStatusTone::success);
    EXPECT_EQ(blocks[1].rows[1].stateLabel, "Not applicable");
    ASSERT_EQ(blocks[2].kind, ShellBlock::Kind::addressPanel);
    EXPECT_EQ(blocks[2].identifier, "host.hosting.loginWindow.addresses");
    status.screenSharingOn = false;
    EXPECT_EQ(loginWindowAccessBlocks(status)[1].rows[0].stateLabel, "Off");
    EXPECT_EQ(loginWindowAccessBlocks(status)[1].rows[0].tone, ZorvStatusTone::warning);
}

TEST(HostSettingsPages, PermissionsTable) {
    const struct {
        HostPermissionsLocal local;
        std::vector<std::string> screen, input, mic;
        std::string micLabel;
    } cases[] = {
        // Capture and input need no grant on X11: no settings page to open, "Request" checks again.
        {{false, true, false, MicrophoneAuthorization::notDetermined, true},
         {"Request"},
         {"Request"},
         {"Request", "Settings"},
         "Optional"},
        {{true, false, true, MicrophoneAuthorization::denied, true},
         {"Quit & Reopen Zorv Host"},
         {},
         {"Settings"},
         "Blocked"},
        {{true, true, true, MicrophoneAuthorization::authorized, true}, {}, {}, {"Settings"}, "Allowed"},
        // Without GNOME Settings the microphone row says where to choose the input instead.
        {{true, true, true, MicrophoneAuthorization::authorized, false}, {}, {}, {}, "Allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micLabel);
        const auto page = permissionsPage(c.local);
        EXPECT_EQ(labels(*findRow(page, "Screen capture")), c.screen);
        EXPECT_EQ(labels(*findRow(page, "Input control")), c.input);
        EXPECT_EQ(labels(*findRow(page, "Microphone")), c.mic);
        EXPECT_EQ(findRow(page, "Microphone")->stateLabel, c.micLabel);
    }
    const auto relaunch = permissionsPage({true, false, true, MicrophoneAuthorization::authorized});
    EXPECT_EQ(
        findRow(relaunch, "Screen capture")->detail,
        "The display can be captured now. Quit and reopen Zorv Host so screen capture can start using it.");
    EXPECT_EQ(findRow(relaunch, "Screen capture")->controls[0].identifier,
              "host.permissions.screenRecording.relaunch");
    EXPECT_EQ(findRow(permissionsPage({}), "Screen capture")->stateLabel, "Missing");
}

TEST(HostSettingsPages, DesktopSettingsPanels) {
    EXPECT_EQ(desktopSettingsPanel(HostUiAction::openMicrophoneSettings), "sound");
    EXPECT_EQ(desktopSettingsPanel(HostUiAction::openSharingSettings), "sharing");
    EXPECT_EQ(desktopSettingsPanel(HostUiAction::renameComputer), "about");
    for (auto action : {HostUiAction::openScreenRecordingSettings, HostUiAction::openAccessibilitySettings,
                        HostUiAction::openLoginItems, HostUiAction::requestScreenRecording})
        EXPECT_FALSE(desktopSettingsPanel(action).has_value());
    // "Sharing settings…" only where the panel exists; otherwise the row says what to start.
    LoginWindowAccessStatus status;
    status.probed = true;
    const auto withPanel = loginWindowAccessBlocks(status, true)[1].rows[0];
    EXPECT_EQ(labels(withPanel), std::vector<std::string>{"Sharing settings\u2026"});
    const auto without = loginWindowAccessBlocks(status, false)[1].rows[0];
    EXPECT_TRUE(labels(without).empty());
    EXPECT_NE(without.detail.find("VNC server"), std::string::npos);
}

TEST(HostSettingsPages, ThisMacRows) {
    auto state = signedInHost();
    HostThisMacLocal local;
    local.computerName = "studio";
    local.desktopSettings = true;
    local.launchSnapshot = {false, "Needs approval", "Approve it."};
    auto page = thisMacPage(state, local);
    EXPECT_EQ(findRow(page, "studio")->detail, "Registered with Zorv as \u201cStudio\u201d.");
    EXPECT_EQ(labels(*findRow(page, "Launch at login")),
              (std::vector<std::string>{"Autostart\u2026", "[switch]"}));
    EXPECT_EQ(labels(*findRow(page, "Software update")), std::vector<std::string>{"v\u2014"});
    state.updateAvailable = true;
    state.updateHasDownload = true;
    local.appVersion = "1.2.3";
    local.launchSnapshot.label = "On";
    page = thisMacPage(state, local);
    EXPECT_EQ(labels(*findRow(page, "Software update")),
              (std::vector<std::string>{"v1.2.3", "Download\u2026"}));
    EXPECT_EQ(labels(*findRow(page, "Launch at login")), std::vector<std::string>{"[switch]"});
    // A version that is there but empty shows as it is.
    local.appVersion = "";
    EXPECT_EQ(labels(*findRow(thisMacPage(state, local), "Software update"))[0], "v");
    // Renaming happens in GNOME Settings' About panel; without it the row says how to rename.
    local.desktopSettings = false;
    EXPECT_TRUE(labels(*findRow(thisMacPage(state, local), "studio")).empty());
    EXPECT_NE(findRow(thisMacPage(state, local), "studio")->detail.find("hostnamectl set-hostname"),
              std::string::npos);
    local.desktopSettings = true;
    EXPECT_EQ(labels(*findRow(thisMacPage(state, local), "studio")),
              std::vector<std::string>{"Rename\u2026"});
    EXPECT_EQ(findRow(thisMacPage(state, local), "studio")->detail,
              "Registered with Zorv as \u201cStudio\u201d.");
    state.accountState = AuthController::State::signedIn(makeTestUser(), makeTestDevice("mac-1", ""));
    EXPECT_EQ(registeredNameDetail(state), "Clients see this name when they connect to this computer.");
    EXPECT_EQ(registeredNameDetail(hostingOff()),
              "Clients see this name when they connect to this computer.");
}

TEST(HostSettingsPages, TabsAndSheetLatch) {
    const auto tabs = settingsTabs();
    ASSERT_EQ(tabs.size(), 5u);
    EXPECT_EQ(tabs[1].identifier, "host.settings.tabs.thisMac");
    EXPECT_EQ(tabs[4].title, "Hosting");
    EXPECT_EQ(settingsTabFromRawValue("access"), ZorvHostSettingsTab::access);
    EXPECT_FALSE(settingsTabFromRawValue("Access").has_value());

    // Cancel during a verification that then succeeds: one close, one start.
    EmailSignInSheetLatch latch;
    auto first = latch.finish(false);
    EXPECT_TRUE(first.closeSheet);
    EXPECT_FALSE(first.startHost);
    auto second = latch.finish(true);
    EXPECT_FALSE(second.closeSheet);
    EXPECT_TRUE(second.startHost);
    auto third = latch.finish(true);
    EXPECT_FALSE(third.closeSheet || third.startHost);
}

// ---- the probes

TEST(LoginWindowProbe, AddressFilter) {
    using E = LoginWindowAccessProbe::InterfaceEntry;
    auto up = [](std::string name, std::string ip) {
        return E{std::move(name), true, true, false, true, std::move(ip)};
    };
    std::vector<E> entries = {
        up("en0", "10.0.0.5"),
        up("utun3", "100.64.0.1"),
        up("en1", "100.127.255.254"),
        up("en2", "100.63.0.1"),
        up("en3", "100.128.0.1"),
        up("en4", "169.254.10.2"),
        up("en5", "127.0.0.1"),
        up("eth0", "192.168.1.9"),
        up("en6", "10.0.0.5"),
        E{"en7", true, true, false, false, "fe80::1"},   // IPv6
        E{"en8", false, true, false, true, "10.1.1.1"},  // down
        E{"en9", true, true, true, true, "10.2.2.2"},    // loopback
        up("en10", ""),
    };
    const auto kept =
        LoginWindowAccessProbe::filterAddresses(entries, LoginWindowAccessProbe::defaultInterfacePrefixes());
    EXPECT_EQ(kept, (std::vector<LoginWindowAccessProbe::Address>{{"10.0.0.5", false},
                                                                  {"100.64.0.1", true},
                                                                  {"100.127.255.254", true},
                                                                  {"100.63.0.1", false},
                                                                  {"100.128.0.1", false}}));
    const auto eth = LoginWindowAccessProbe::filterAddresses(entries, {"eth"});
    EXPECT_EQ(eth, (std::vector<LoginWindowAccessProbe::Address>{{"192.168.1.9", false}}));
    EXPECT_FALSE(LoginWindowAccessProbe::isTailscaleAddress("100.x.0.1"));
    EXPECT_FALSE(LoginWindowAccessProbe::isTailscaleAddress("100.64.0"));

    auto defaults = UserDefaults::inMemory();
    EXPECT_EQ(LoginWindowAccessProbe::interfacePrefixes(*defaults),
              LoginWindowAccessProbe::defaultInterfacePrefixes());
    defaults->set(LoginWindowAccessProbe::kInterfacePrefixesKey, std::vector<std::string>{"wl", "eth"});
    EXPECT_EQ(LoginWindowAccessProbe::interfacePrefixes(*defaults), (std::vector<std::string>{"wl", "eth"}));
}

TEST(LoginWindowProbe, TcpConnectOnLoopback) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);
    EXPECT_TRUE(LoginWindowAccessProbe::tcpConnectSucceeds("127.0.0.1", port, 400));
    ::close(listener);
    EXPECT_FALSE(LoginWindowAccessProbe::tcpConnectSucceeds("127.0.0.1", port, 400)) << "refused at once";
    EXPECT_FALSE(LoginWindowAccessProbe::tcpConnectSucceeds("localhost", port, 400)) << "not an IPv4 text";
}

// ---- the bridge

class HostShellBridgeTest : public AppShellTest {
protected:
    void SetUp() override {
        HostAppModelEnvironment env;
        env.controller = controllerEnvironment();
        env.clock = clock;
        model = HostAppModel::create(std::move(env));
        run();
        HostShellBridgeEnvironment bridgeEnv;
        bridgeEnv.executor = io.get_executor();
        bridgeEnv.clock = clock;
        bridgeEnv.attention = [](const AppState&) {
            return HostRuntimeAttention{{{"account", "Sign in", "Missing", ZorvStatusTone::warning,
                                          "person.crop.circle.badge.exclamationmark"}},
                                        {"Sign in"}};
        };
        bridge = HostShellBridge::create(model, bridgeEnv, [this](HostShellState s) {
            ++publishes;
            last = std::move(s);
        });
        run();
    }
    void TearDown() override {
        bridge.reset();
        model.reset();
        AppShellTest::TearDown();
    }
    AppState& runtime() { return *model->hostController().hostState(); }

    std::shared_ptr<HostAppModel> model;
    std::shared_ptr<HostShellBridge> bridge;
    HostShellState last;
    int publishes = 0;
};

TEST_F(HostShellBridgeTest, PublishesChangesOnceAndCarriesDecisions) {
    ASSERT_TRUE(last.hasRuntime);
    EXPECT_EQ(last.attention.setupWarnings, std::vector<std::string>{"Sign in"});
    backend->devices = std::vector<Device>{makeTestDevice("phone-1", "Ada's iPhone")};
    run();
    const int before = publishes;
    runtime().setPendingPairRequest(pairRequest());
    runtime().setCaptureExistingDisplay(true);
    run();
    EXPECT_EQ(publishes, before + 1) << "changes of one turn are published once";
    ASSERT_TRUE(last.pendingPairRequest.has_value());
    EXPECT_EQ(last.pendingRequesterName, "phone-1");
    EXPECT_TRUE(last.captureExistingDisplay);

    bridge->perform({HostShellCommand::Kind::approvePairRequest, false});
    run();
    EXPECT_FALSE(last.pendingPairRequest.has_value());
    ASSERT_EQ(backend->trustUpdates.size(), 1u);
    EXPECT_EQ(backend->trustUpdates[0].first, "phone-1");
    EXPECT_EQ(backend->trustUpdates[0].second, DeviceTrustStatus::trusted);

    runtime().setPendingPairRequest(pairRequest("tablet-1"));
    run();
    bridge->perform({HostShellCommand::Kind::blockPairRequest, false});
    run();
    EXPECT_FALSE(last.pendingPairRequest.has_value());
    EXPECT_EQ(backend->trustUpdates.back(),
              std::make_pair(std::string("tablet-1"), DeviceTrustStatus::blocked));
    // Nothing pending: block and reject do nothing.
    bridge->perform({HostShellCommand::Kind::blockPairRequest, false});
    bridge->perform({HostShellCommand::Kind::rejectPairRequest, false});
    run();
    EXPECT_EQ(backend->trustUpdates.size(), 2u);

    bridge->perform({HostShellCommand::Kind::setMirrorBuiltInDisplay, true});
    run();
    EXPECT_EQ(defaults->boolValue(AppState::kMirrorBuiltInDisplayKey), true);

    bridge->perform({HostShellCommand::Kind::setHostEnabled, false});
    run();
    EXPECT_FALSE(last.hasRuntime);
    EXPECT_FALSE(last.hostEnabled);
    EXPECT_EQ(last.status.label, "Off");
    bridge->perform({HostShellCommand::Kind::setHostEnabled, true});
    run();
    EXPECT_TRUE(last.hasRuntime);
    runtime().setCaptureExistingDisplay(false);
    run();
    EXPECT_FALSE(last.captureExistingDisplay) << "the new runtime is watched";
}

TEST_F(HostShellBridgeTest, RequestedTabIsPublishedAndConsumed) {
    model->requestSettingsWindow(ZorvHostSettingsTab::access);
    run();
    EXPECT_EQ(last.requestedSettingsTab, ZorvHostSettingsTab::access);
    bridge->perform({HostShellCommand::Kind::consumeRequestedTab, false});
    run();
    EXPECT_FALSE(last.requestedSettingsTab.has_value());
    EXPECT_FALSE(model->requestedSettingsTab().has_value());
}

}  // namespace
}  // namespace zorv::testing
