// What the host's own screens say about the computer they run on (headless): no page, row, control,
// status, tab or menu line names a Mac or a facility of the Mac's system that this computer does
// not have, and the hosting row says sessions are accepted only while the host can accept them.
// The same holds for the shared client texts and the AI module's texts that can reach a person
// here: the connection-recovery messages, the device and activity lists, a client's host tiles and
// rows (their marks by what they are read out as), the AI hosts and the host's capture failures.

#include <regex>

#include "AppShellFixture.hpp"
#include "ZorvAI/Agents/ZorvAIEndpoint.hpp"
#include "ZorvAI/Agents/ZorvAIHostFormValidator.hpp"
#include "ZorvAI/Agents/ZorvAIHostStatus.hpp"
#include "ZorvShared/API/ConnectionRecoveryMessage.hpp"
#include "ZorvShared/HostServices/DeviceListModel.hpp"
#include "ZorvShared/Hosts/HostPresentation.hpp"
#include "ZorvShared/Hosts/HostTileStatus.hpp"
#include "ZorvShared/Hosts/SessionHistoryPresentation.hpp"
#include "ZorvShared/Hosts/ZorvPlatformIdentityKind.hpp"
#include "Zorv_Host/AI/ZorvAITunnelHost.hpp"
#include "Zorv_Host/App/HostMenuModel.hpp"
#include "Zorv_Host/App/ZorvHostSettingsPages.hpp"
#include "Zorv_Host/Media/VirtualDisplayManager.hpp"
#include "Zorv_Host/Session/HostStatus.hpp"

namespace zorv::testing {
namespace {

const WallTime kShownAt = WallTime(std::chrono::seconds(1'700'000'000));

// The Mac's own words: the machine, its system and the facilities a host there relies on.
const std::regex kForeignWords(
    R"(\bMac\b|\bMacs\b|macOS|Mac OS|BlackHole|System Settings|Privacy & Security|FileVault|Login Items|)"
    R"(Screen Recording|\bAccessibility\b|Zorv\.app|/Applications|menu bar|CGVirtualDisplay|\bSPI\b|)"
    // A desktop list has a Refresh button, not a pull gesture.
    R"(Pull to)");

struct Shown {
    std::string where;
    std::string text;
};

void collect(std::vector<Shown>& out, const std::string& where, const HostSettingsPage& page) {
    out.push_back({where + " title", page.title});
    out.push_back({where + " subtitle", page.subtitle});
    for (const auto& block : page.blocks) {
        out.push_back({where + " block", block.title});
        out.push_back({where + " block", block.text});
        for (const auto& issue : block.issues) out.push_back({where + " issue", issue.title});
        if (block.signIn) {
            out.push_back({where + " sign-in", block.signIn->emailButton.label});
            out.push_back({where + " sign-in", block.signIn->emailButton.tooltip});
            out.push_back({where + " sign-in", block.signIn->lineText});
        }
        for (const auto& row : block.rows) {
            for (const auto* text : {&row.title, &row.detail, &row.stateLabel})
                out.push_back({where + " row " + row.title, *text});
            for (const auto& control : row.controls) {
                out.push_back({where + " control of " + row.title, control.label});
                out.push_back({where + " control of " + row.title, control.tooltip});
            }
        }
    }
}

HostShellState runtimeState(HostStatus status, AuthController::State account) {
    HostShellState s;
    s.status = UnifiedHostController::presentation(status);
    s.hostEnabled = true;
    s.hasRuntime = true;
    s.accountState = std::move(account);
    return s;
}

HostShellState busyHost() {
    auto s = runtimeState(HostStatus::approvalPending("Ada's iPhone"),
                          AuthController::State::signedIn(User{"u1", std::nullopt, std::nullopt, {}},
                                                          makeTestDevice("mac-1", "")));
    SignalingMessage::PairRequest request;
    request.sessionId = "session-1";
    request.fromDeviceId = "phone-1";
    s.pendingPairRequest = request;
    s.pendingRequesterName = "Ada's iPhone";
    s.streamingPeer = "ipad-1";
    s.streamingPeerName = "iPad";
    s.sessionStartedAt = kShownAt;
    s.attention.setupWarnings = {"w1"};
    return s;
}

std::vector<Shown> everythingShown() {
    std::vector<Shown> shown;
    HostShellState off;
    off.status = UnifiedHostController::hostingOffPresentation();
    const std::pair<const char*, HostShellState> states[] = {
        {"hosting off", off},
        {"signed out", runtimeState(HostStatus::signedOut(), AuthController::State::idle())},
        {"signing in", runtimeState(HostStatus::registering(), AuthController::State::signingIn())},
        {"sign-in failed", runtimeState(HostStatus::error("boom"), AuthController::State::error("boom"))},
        {"busy", busyHost()},
    };
    for (const auto& [name, state] : states) {
        const std::string where = name;
        shown.push_back({where + " status", state.status.label});
        shown.push_back({where + " status", state.status.detail});
        collect(shown, where + " account", accountPage(state));
        collect(shown, where + " access", accessPage(state));
        for (bool desktop : {false, true}) {
            HostThisMacLocal local;
            local.desktopSettings = desktop;
            local.launchSnapshot = {false, "Needs approval", ""};
            collect(shown, where + " this computer", thisMacPage(state, local));
            for (bool probed : {false, true})
                for (bool sharing : {false, true}) {
                    LoginWindowAccessStatus login;
                    login.probed = probed;
                    login.screenSharingOn = sharing;
                    login.addresses = {{"192.168.1.20", false}, {"100.64.0.7", true}};
                    collect(shown, where + " hosting", hostingPage(state, kShownAt, login, desktop));
                }
        }
        for (const auto& entry : hostMenuEntries(state, kShownAt)) {
            shown.push_back({where + " menu", entry.text});
            shown.push_back({where + " menu", entry.detail});
        }
    }
    for (bool screen : {false, true})
        for (bool atLaunch : {false, true})
            for (bool input : {false, true})
                for (bool desktop : {false, true})
                    for (auto mic : {MicrophoneAuthorization::notDetermined, MicrophoneAuthorization::denied,
                                     MicrophoneAuthorization::authorized}) {
                        HostPermissionsLocal local;
                        local.screenRecording = screen;
                        local.screenRecordingGrantedAtLaunch = atLaunch;
                        local.accessibility = input;
                        local.desktopSettings = desktop;
                        local.microphone = mic;
                        collect(shown, "permissions", permissionsPage(local));
                    }
    for (const auto& status :
         {HostStatus::needsSetup("x"), HostStatus::offline("x"), HostStatus::approvalPending("x"),
          HostStatus::starting("x"), HostStatus::streaming("x"), HostStatus::error("x"),
          HostStatus::signedOut(), HostStatus::registering(), HostStatus::ready()}) {
        shown.push_back({"status detail", status.menuDetail()});
        shown.push_back({"status label", UnifiedHostController::presentation(status).label});
        shown.push_back({"status presentation", UnifiedHostController::presentation(status).detail});
    }
    shown.push_back({"no runtime", UnifiedHostController::noRuntimePresentation().detail});
    for (const auto& tab : settingsTabs()) shown.push_back({"tab", tab.title});
    return shown;
}

// The shared library's and the AI module's texts that this host or a client on this computer shows.
std::vector<Shown> clientAndAIShown() {
    std::vector<Shown> shown;
    const auto message = [&](const std::string& where, const ConnectionRecoveryMessage& m) {
        shown.push_back({where + " title", m.title()});
        shown.push_back({where + " detail", m.detail()});
        shown.push_back({where + " action", m.displayedRecoveryAction()});
    };
    using M = ConnectionRecoveryMessage;
    for (const std::optional<std::string_view> host :
         {std::optional<std::string_view>(), std::optional<std::string_view>("Studio")}) {
        for (const char* reason :
             {"host_missing_screen_recording", "host_missing_accessibility",
              "host_relay_required_but_unavailable", "host_webrtc_setup_failed", "host_webrtc_setup_timeout",
              "host_pipeline_error", "host_existing_display_pipeline_error",
              "host_existing_display_fallback_error", "host_privacy_capture_unavailable",
              "host_pipeline_timeout", "host_busy", "blocked_device", "other"})
            message(std::string("pair rejected ") + reason, M::pairRejected(reason, host));
        for (bool relay : {false, true}) message("webrtc failed", M::webRTCFailed(relay, host));
        message("host unavailable", M::hostUnavailable(host));
        for (auto trust :
             {DeviceTrustStatus::pending, DeviceTrustStatus::trusted, DeviceTrustStatus::blocked})
            message("trust required", M::hostTrustRequired(trust, host));
        message("approval timed out", M::approvalTimedOut(host));
        message("pair timed out", M::pairTimedOut(host));
        message("verification", M::deviceVerificationRequired(host));
        message("dropped", M::connectionDropped(host));
        for (bool relayOnly : {false, true})
            for (bool relay : {false, true})
                message("media stalled", M::webRTCMediaStalled(relayOnly, relay, host, "relay"));
        message("reconnecting", M::reconnecting(host, 2, 5));
        shown.push_back({"approval waiting", M::PairApprovalWaitingCopy::title(host)});
        shown.push_back({"approval waiting", M::PairApprovalWaitingCopy::detail(host)});
    }
    message("signaling", M::signalingUnavailable(std::nullopt));
    message("revoked", M::authenticationRevoked());

    // The Access page's list on this host: this computer's own row, another host of the account
    // (registered as this build registers, "hostMac"), their menus, the failure line.
    Device self = makeTestDevice("mac-1", "vm");
    self.kind = DeviceKind::hostMac;
    self.online = true;
    self.lastSeenAt = wire::Date(std::chrono::seconds(1'700'000'000));
    Device phone = makeTestDevice("phone-1", "Ada's iPhone");
    phone.kind = DeviceKind::clientIOS;
    Device otherHost = makeTestDevice("host-2", "Studio");
    otherHost.kind = DeviceKind::hostMac;
    otherHost.online = true;
    Device otherHostsPhone = makeTestDevice("phone-2", "Studio's phone");
    otherHostsPhone.kind = DeviceKind::clientAndroid;
    otherHostsPhone.physicalDeviceKey = otherHost.physicalDeviceKey = "machine-studio";
    const auto groups =
        registeredDeviceDisplayGroups({self, phone, otherHost, otherHostsPhone}, std::string("mac-1"));
    std::vector<RegisteredDeviceDisplayGroup> cache = groups;
    auto list = DeviceListModel::create(
        {}, {}, std::string("mac-1"), [] {}, cache);
    for (const auto& group : groups) {
        const bool current = list->isCurrent(group);
        shown.push_back({"device row", DeviceListPresentation::subtitle(group, kShownAt, current, "en_US")});
        // What a screen reader says of the row's mark.
        shown.push_back({"device mark", std::string(platformAccessibilityLabel(group.primaryKind()))});
        for (const auto& badge : DeviceListPresentation::statusBadges(group, current))
            shown.push_back({"device badge", badge.label});
        for (const auto& section : list->actionMenu(group)) {
            shown.push_back({"device menu", section.title});
            for (const auto& entry : section.entries) shown.push_back({"device menu", entry.label});
        }
    }
    // A client's host tiles and rows on this computer: every host of the account (each registers as
    // "hostMac", as this build does), by its tile's caption, its row's subtitle and its Connect
    // button's hint in each state, its mark, and its kind's short name.
    for (const DeviceKind kind : {DeviceKind::hostMac, DeviceKind::hostWindows}) {
        Device host = makeTestDevice("host-3", "Workshop");
        host.kind = kind;
        host.modelIdentifier = "Standard PC (Q35 + ICH9, 2009)";
        shown.push_back({"host tile", HostPresentation::tileCaption(host)});
        for (const auto trust :
             {DeviceTrustStatus::pending, DeviceTrustStatus::trusted, DeviceTrustStatus::blocked})
            for (const auto& seen : {std::optional<wire::Date>(), std::optional<wire::Date>(kShownAt)})
                for (const bool online : {false, true}) {
                    const auto summary = HostTileStatus(online, seen, false, false, false, trust)
                                             .summary(host.name, kShownAt + std::chrono::minutes(5));
                    shown.push_back({"host row", HostPresentation::rowSubtitle(summary, kind)});
                    shown.push_back(
                        {"host row", HostPresentation::rowActionAccessibilityHint("Connect", summary)});
                }
        shown.push_back({"host mark", std::string(platformAccessibilityLabel(kind))});
        shown.push_back({"host kind", std::string(displayLabel(kind))});
    }
    shown.push_back({"device list", DeviceListModel::refreshFailedText});
    shown.push_back({"activity list", std::string(SessionHistoryPresentation::refreshFailed)});

    // The AI module: this computer as an AI host, and what a failed probe of a host says.
    shown.push_back({"AI host label", ZorvAIEndpoint::local().label});
    shown.push_back({"AI host", ZorvAIHostDisplay::format(ZorvAIEndpoint::local())});
    for (auto status : {ZorvAIHostStatus::unreachable, ZorvAIHostStatus::tlsFailure,
                        ZorvAIHostStatus::authRejected, ZorvAIHostStatus::timeout})
        for (int attempts : {1, 5})
            if (auto r = ZorvAIHostRecovery::make(status, ZorvAIEndpoint::local().label,
                                                  ZorvAIHostDisplay::format(ZorvAIEndpoint::local()),
                                                  attempts, 5)) {
                shown.push_back({"AI recovery", r->title});
                shown.push_back({"AI recovery", r->detail});
                shown.push_back({"AI recovery", r->likelyCause});
            }
    shown.push_back({"AI tunnel", std::string(kNoProvider)});

    // The host's capture failures, which a refused session's recovery line carries.
    using VE = VirtualDisplayError::Kind;
    for (auto kind : {VE::activationTimedOut, VE::alreadyExists, VE::spiUnavailable, VE::applySettingsFailed,
                      VE::mirrorConfigFailed, VE::cancelled, VE::sizeOutOfRange})
        shown.push_back({"virtual display", VirtualDisplayError{kind, 3, {}}.description()});
    return shown;
}

// Every text that names a Mac or its system, each reported where it shows; their count.
int textsNamingAMac(const std::vector<Shown>& shown) {
    int named = 0;
    for (const auto& s : shown) {
        if (std::regex_search(s.text, kForeignWords)) {
            ADD_FAILURE() << s.where << ": " << s.text;
            ++named;
        }
    }
    return named;
}

TEST(HostWords, NothingShownNamesAMacOrItsSystem) {
    const auto shown = everythingShown();
    ASSERT_GT(shown.size(), 300u);
    EXPECT_EQ(textsNamingAMac(shown), 0);
}

TEST(HostWords, ClientAndAIModuleTextsNameNoMacEither) {
    const auto shown = clientAndAIShown();
    ASSERT_GT(shown.size(), 200u);
    EXPECT_EQ(textsNamingAMac(shown), 0);
    // This computer is named as such, in the list's own row and as an AI host; another host of the
    // account is a host computer, its mark read out as a host.
    EXPECT_EQ(ZorvAIEndpoint::local().label, "This computer");
    EXPECT_EQ(DeviceListPresentation::roleLabel(DeviceKind::hostMac), "Host computer");
    EXPECT_EQ(HostPresentation::kindLabel(DeviceKind::hostMac), "Host computer");
    EXPECT_EQ(platformAccessibilityLabel(DeviceKind::hostMac), "Host");
}

// The pages name the computer and the facilities it does use.
TEST(HostWords, PagesNameThisComputerAndItsFacilities) {
    const auto signedOut = runtimeState(HostStatus::signedOut(), AuthController::State::idle());
    const auto account = accountPage(signedOut);
    EXPECT_EQ(account.blocks[0].rows[0].title, "Sign in to register this computer");
    EXPECT_EQ(HostStatus::signedOut().menuDetail(), "Sign in to register this computer.");
    EXPECT_EQ(HostStatus::registering().menuDetail(), "Registering this computer with Zorv.");
    const auto permissions = permissionsPage({});
    EXPECT_EQ(permissions.subtitle, "Linux privacy permissions Zorv Host needs to stream this computer.");
    EXPECT_EQ(settingsTabs()[1].title, "This computer");
    LoginWindowAccessStatus login;
    login.probed = true;
    const auto hosting = hostingPage(signedOut, kShownAt, login);
    bool sharingRow = false;
    for (const auto& block : hosting.blocks)
        for (const auto& row : block.rows) sharingRow |= row.title == "VNC screen sharing";
    EXPECT_TRUE(sharingRow);
}

// "Accepting sessions" only while the host is up: signed out, offline or starting it says what it
// waits for instead.
TEST(HostWords, HostingRowAcceptsOnlyWhileTheHostCan) {
    const auto acceptingDetail = [](const HostShellState& state) {
        return hostingPage(state, kShownAt, {}).blocks[0].rows[0].detail;
    };
    const auto signedIn = AuthController::State::signedIn(makeTestUser(), makeTestDevice("mac-1", "Studio"));
    const struct {
        const char* what;
        HostShellState state;
        bool accepting;
    } cases[] = {
        {"ready", runtimeState(HostStatus::ready(), signedIn), true},
        {"streaming", runtimeState(HostStatus::streaming("iPad"), signedIn), true},
        {"approval pending", runtimeState(HostStatus::approvalPending("iPad"), signedIn), true},
        {"offline", runtimeState(HostStatus::offline("Connecting to Zorv server"), signedIn), false},
        {"signed out", runtimeState(HostStatus::signedOut(), AuthController::State::idle()), false},
        {"registering", runtimeState(HostStatus::registering(), AuthController::State::signingIn()), false},
        {"needs setup", runtimeState(HostStatus::needsSetup("Screen capture"), signedIn), false},
        {"error", runtimeState(HostStatus::error("Session connection dropped"), signedIn), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string detail = acceptingDetail(c.state);
        EXPECT_EQ(detail.find("is accepting") != std::string::npos, c.accepting) << detail;
        EXPECT_FALSE(detail.empty());
    }
    HostShellState off;
    off.status = UnifiedHostController::hostingOffPresentation();
    EXPECT_EQ(acceptingDetail(off), "This computer is not accepting Zorv sessions.");
}

}  // namespace
}  // namespace zorv::testing
