#include "Zorv_Host/App/ZorvHostSettingsPages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/PlatformWords.hpp"

namespace zorv {

namespace {

using PageTone = ZorvStatusTone;
using PageBlock = HostSettingsBlock;
constexpr const PlatformWords& W = kPlatformWords;

HostUiControl pageButton(std::string label, std::optional<SymbolName> symbol, HostUiAction action,
                         bool destructive = false, std::string identifier = {}) {
    HostUiControl c;
    c.kind = HostUiControl::Kind::button;
    c.label = std::move(label);
    c.symbol = symbol;
    c.action = action;
    c.destructive = destructive;
    c.identifier = std::move(identifier);
    return c;
}

HostUiControl pageToggle(bool value, HostUiAction action, std::string identifier = {}) {
    HostUiControl c;
    c.kind = HostUiControl::Kind::toggle;
    c.action = action;
    c.value = value;
    c.identifier = std::move(identifier);
    return c;
}

HostUiControl pageText(std::string text) {
    HostUiControl c;
    c.kind = HostUiControl::Kind::text;
    c.label = std::move(text);
    return c;
}

PageBlock cardOf(std::vector<HostSettingsRow> rows) {
    PageBlock b;
    b.kind = PageBlock::Kind::card;
    b.rows = std::move(rows);
    return b;
}

PageBlock noteOf(std::string text) {
    PageBlock b;
    b.kind = PageBlock::Kind::note;
    b.text = std::move(text);
    return b;
}

HostSettingsRow rowOf(std::string title, std::string detail, std::string stateLabel, PageTone tone,
                      SymbolName symbol, std::string identifier = {},
                      std::vector<HostUiControl> controls = {}) {
    return HostSettingsRow{std::move(title), std::move(detail),     std::move(stateLabel), tone,
                           symbol,           std::move(identifier), std::move(controls)};
}

HostSettingsRow hostingOffRow() {
    return rowOf(
        "Host runtime off",
        platformText({"Enable hosting on the Hosting tab to sign in and register ", W.thisComputer, "."}),
        "Off", PageTone::offline, "power.circle", {}, {[] {
            auto b = pageButton("Enable hosting", std::nullopt, HostUiAction::setHostEnabled);
            b.value = true;
            return b;
        }()});
}

// The hosting row's detail: sessions are accepted only while the runtime is up on the Zorv server
// (ready, streaming, or asking about a request); otherwise the row says what the host waits for.
std::string acceptSessionsDetail(const HostShellState& state) {
    if (!state.hostEnabled) return platformText({W.ThisComputer, " is not accepting Zorv sessions."});
    const auto is = [&](const HostStatus& status) {
        return state.status == UnifiedHostController::presentation(status);
    };
    const std::string& label = state.status.label;
    if (label == UnifiedHostController::presentation(HostStatus::ready()).label ||
        label == UnifiedHostController::presentation(HostStatus::streaming({})).label ||
        label == UnifiedHostController::presentation(HostStatus::approvalPending({})).label)
        return platformText({W.ThisComputer, " is accepting Zorv sessions from your trusted devices."});
    if (is(HostStatus::signedOut()))
        return platformText({W.ThisComputer, " will accept Zorv sessions once Zorv Host is signed in."});
    const auto offline = UnifiedHostController::presentation(HostStatus::offline({}));
    if (label == offline.label && state.status.tone == offline.tone)
        return platformText(
            {W.ThisComputer, " will accept Zorv sessions once it is connected to the Zorv server again."});
    return platformText({W.ThisComputer, " will accept Zorv sessions once the host is set up."});
}

}  // namespace

std::optional<HostShellCommand> shellCommandFor(HostUiAction action, bool value) {
    using K = HostShellCommand::Kind;
    switch (action) {
        case HostUiAction::setHostEnabled:
            return HostShellCommand{K::setHostEnabled, value};
        case HostUiAction::approvePairRequest:
            return HostShellCommand{K::approvePairRequest, false};
        case HostUiAction::rejectPairRequest:
            return HostShellCommand{K::rejectPairRequest, false};
        case HostUiAction::blockPairRequest:
            return HostShellCommand{K::blockPairRequest, false};
        case HostUiAction::disconnectSession:
            return HostShellCommand{K::disconnectSession, false};
        case HostUiAction::signOut:
            return HostShellCommand{K::signOut, false};
        case HostUiAction::setCaptureExistingDisplay:
            return HostShellCommand{K::setCaptureExistingDisplay, value};
        case HostUiAction::setMirrorBuiltInDisplay:
            return HostShellCommand{K::setMirrorBuiltInDisplay, value};
        case HostUiAction::openDownload:
            return HostShellCommand{K::openDownload, false};
        default:
            return std::nullopt;
    }
}

std::vector<HostSettingsTabInfo> settingsTabs() {
    std::vector<HostSettingsTabInfo> tabs = {
        {ZorvHostSettingsTab::account, "Account", "person.crop.circle", {}},
        {ZorvHostSettingsTab::thisMac, std::string(W.ThisComputer), "desktopcomputer", {}},
        {ZorvHostSettingsTab::access, "Access", "checkmark.shield", {}},
        {ZorvHostSettingsTab::permissions, "Permissions", "lock.shield", {}},
        {ZorvHostSettingsTab::hosting, "Hosting", "dot.radiowaves.left.and.right", {}},
    };
    for (auto& t : tabs) t.identifier = "host.settings.tabs." + std::string(enumName(t.tab));
    return tabs;
}

std::optional<ZorvHostSettingsTab> settingsTabFromRawValue(std::string_view raw) {
    return enumFromString<ZorvHostSettingsTab>(raw);
}

// ---- account

HostSettingsPage accountPage(const HostShellState& state,
                             const std::optional<std::string>& appleSignInError) {
    HostSettingsPage page{"Account",
                          platformText({"Sign Zorv Host in with its own account so ", W.thisComputer,
                                        " registers as a trusted host."}),
                          {}};
    if (!state.hasRuntime) {
        page.blocks.push_back(cardOf({hostingOffRow()}));
        return page;
    }
    if (const auto user = state.resolvedUser()) {
        const std::string title = user->displayName ? *user->displayName
                                  : user->email     ? *user->email
                                                    : "Signed in";
        const std::string detail =
            user->email ? *user->email
                        : platformText({W.ThisComputer, " is registered with Zorv as a host."});
        page.blocks.push_back(
            cardOf({rowOf(title, detail, "Signed in", PageTone::success, "person.crop.circle.badge.checkmark",
                          "host.account.signedIn",
                          {pageButton("Sign out", SymbolName("rectangle.portrait.and.arrow.right"),
                                      HostUiAction::signOut, true)})}));
        page.blocks.push_back(noteOf(
            platformText({"Zorv Host is signed in independently of the Zorv client. Signing out here stops ",
                          W.thisComputer, " from accepting new sessions until you sign in again."})));
        return page;
    }
    const auto& account = state.accountState;
    std::string label = "Sign in required";
    PageTone tone = PageTone::warning;
    if (account.isError()) {
        label = "Sign-in failed";
        tone = PageTone::danger;
    } else if (account.isSigningIn()) {
        label = "Signing in";
        tone = PageTone::info;
    }
    PageBlock card = cardOf(
        {rowOf(platformText({"Sign in to register ", W.thisComputer}),
               "Clients cannot find or trust this host until Zorv Host is signed in. Zorv Host uses its "
               "own sign-in \u2014 it does not read the Zorv client's saved account.",
               label, tone, "person.crop.circle.badge.exclamationmark")});
    HostSignInControls controls;
    controls.emailButton = pageButton("Continue with Email", SymbolName("envelope"),
                                      HostUiAction::showEmailSignIn, false, "host.signin.email");
    controls.emailButton.large = true;
    controls.emailButton.tooltip = "Sign in passwordlessly with a 6-digit code sent to your inbox.";
    if (const std::string* message = account.shownError()) {
        controls.line = HostSignInControls::Line::error;
        controls.lineText = *message;
    } else if (appleSignInError) {
        controls.line = HostSignInControls::Line::appleError;
        controls.lineText = *appleSignInError;
        controls.lineIdentifier = "host.signin.apple.error";
    } else if (account.isSigningIn()) {
        controls.line = HostSignInControls::Line::progress;
        controls.lineText = "Signing in\u2026";
    }
    card.signIn = std::move(controls);
    page.blocks.push_back(std::move(card));
    return page;
}

std::optional<std::string_view> desktopSettingsPanel(HostUiAction action) {
    switch (action) {
        case HostUiAction::openMicrophoneSettings:
            return "sound";
        case HostUiAction::openSharingSettings:
            return "sharing";
        case HostUiAction::renameComputer:
            return "about";  // where GNOME sets the device name
        default:
            return std::nullopt;
    }
}

// ---- This computer

std::string registeredNameDetail(const HostShellState& state) {
    if (state.hasRuntime)
        if (const auto device = state.resolvedDevice(); device && !device->name.empty())
            return "Registered with Zorv as \u201c" + device->name + "\u201d.";
    return platformText({"Clients see this name when they connect to ", W.thisComputer, "."});
}

HostSettingsPage thisMacPage(const HostShellState& state, const HostThisMacLocal& local) {
    HostSettingsPage page{std::string(W.ThisComputer),
                          platformText({"How ", W.thisComputer, " appears to your trusted devices."}),
                          {}};
    std::vector<HostSettingsRow> rows;
    // The name is the system's host name; without a settings panel to change it in, the row says how.
    if (local.desktopSettings)
        rows.push_back(rowOf(local.computerName, registeredNameDetail(state), "Computer name", PageTone::info,
                             "desktopcomputer", "host.thisMac.name",
                             {pageButton("Rename\u2026", std::nullopt, HostUiAction::renameComputer)}));
    else
        rows.push_back(
            rowOf(local.computerName,
                  registeredNameDetail(state) +
                      " To rename this computer, run \u201chostnamectl set-hostname\u201d with the new name.",
                  "Computer name", PageTone::info, "desktopcomputer", "host.thisMac.name", {}));

    std::vector<HostUiControl> launchControls;
    if (local.launchSnapshot.label == "Needs approval")
        launchControls.push_back(
            pageButton(platformText({W.loginItems, "\u2026"}), std::nullopt, HostUiAction::openLoginItems));
    launchControls.push_back(pageToggle(local.launchAtLogin, HostUiAction::setLaunchAtLogin));
    rows.push_back(rowOf("Launch at login", local.launchSnapshot.detail, local.launchSnapshot.label,
                         local.launchSnapshot.enabled ? PageTone::success : PageTone::warning, "power.circle",
                         "host.thisMac.launchAtLogin", std::move(launchControls)));

    std::vector<HostUiControl> updateControls{pageText("v" + local.appVersion.value_or("\u2014"))};
    if (state.updateAvailable && state.updateHasDownload)
        updateControls.push_back(pageButton("Download\u2026", std::nullopt, HostUiAction::openDownload, false,
                                            "host.settings.softwareUpdate.download"));
    rows.push_back(rowOf("Software update", state.updateDetail, state.updateStateLabel, state.updateTone,
                         "arrow.down.circle", "host.thisMac.softwareUpdate", std::move(updateControls)));

    rows.push_back(
        rowOf("Send anonymous crash reports",
              "Helps us fix crashes. No personal data or screen content is included; off by default.",
              local.crashReportingEnabled ? "On" : "Off",
              local.crashReportingEnabled ? PageTone::success : PageTone::neutral, "ladybug",
              "host.thisMac.crashReporting",
              {pageToggle(local.crashReportingEnabled, HostUiAction::setCrashReporting,
                          "host.settings.crashReporting")}));
    page.blocks.push_back(cardOf(std::move(rows)));
    return page;
}

// ---- Access

HostSettingsPage accessPage(const HostShellState& state) {
    HostSettingsPage page{
        "Access",
        platformText({"Devices allowed to connect to ", W.thisComputer, ", and pending requests."}),
        {}};
    if (!state.hasRuntime || !state.resolvedUser()) {
        page.blocks.push_back(
            cardOf({rowOf("Sign in to manage access",
                          "Trusted devices appear here once Zorv Host is signed in on the Account tab.",
                          "Signed out", PageTone::warning, "person.crop.circle.badge.exclamationmark")}));
        return page;
    }
    if (state.pendingPairRequest) {
        page.blocks.push_back(cardOf(
            {rowOf("Connection request",
                   platformText({state.pendingRequesterName, " wants to connect to ", W.thisComputer,
                                 ". Trust it to start the session, reject once, or block the device."}),
                   "Approval needed", PageTone::warning, "checkmark.shield", "host.access.pendingPair",
                   {pageButton("Trust", SymbolName("checkmark.shield"), HostUiAction::approvePairRequest,
                               false, "host.access.pendingPair.trust"),
                    pageButton("Reject", SymbolName("xmark.circle"), HostUiAction::rejectPairRequest, false,
                               "host.access.pendingPair.reject"),
                    pageButton("Block", SymbolName("hand.raised"), HostUiAction::blockPairRequest, true,
                               "host.access.pendingPair.block")})}));
    }
    PageBlock devices;
    devices.kind = PageBlock::Kind::deviceListSlot;
    devices.identifier = "host.access.devices";
    page.blocks.push_back(std::move(devices));
    return page;
}

// ---- Permissions

HostSettingsPage permissionsPage(const HostPermissionsLocal& local) {
    HostSettingsPage page{
        "Permissions",
        platformText({W.system, " privacy permissions Zorv Host needs to stream ", W.thisComputer, "."}),
        {}};
    std::vector<HostSettingsRow> rows;

    // On X11 no program needs a grant to capture the display or send input: both work whenever the
    // display server answers (and offers XTest, for input), so there is no settings page to open and
    // "Request" only checks again. A missing row says what the user can do instead.
    const bool grantedSinceLaunch = local.screenRecording && !local.screenRecordingGrantedAtLaunch;
    std::vector<HostUiControl> screen;
    if (!local.screenRecording)
        screen.push_back(pageButton("Request", std::nullopt, HostUiAction::requestScreenRecording));
    if (grantedSinceLaunch)
        screen.push_back(pageButton("Quit & Reopen Zorv Host", std::nullopt, HostUiAction::relaunchHost,
                                    false, "host.permissions.screenRecording.relaunch"));
    rows.push_back(
        rowOf(std::string(W.screenCapture),
              grantedSinceLaunch ? "The display can be captured now. Quit and reopen Zorv Host so screen "
                                   "capture can start using it."
              : local.screenRecording
                  ? "Required to capture the display. This desktop allows it without a separate permission."
                  : "Required to capture the display. Start Zorv Host inside your desktop session so it "
                    "can reach the display, then check again.",
              local.screenRecording ? "Granted" : "Missing",
              local.screenRecording ? PageTone::success : PageTone::danger, "rectangle.on.rectangle",
              "host.permissions.screenRecording", std::move(screen)));

    std::vector<HostUiControl> input;
    if (!local.accessibility)
        input.push_back(pageButton("Request", std::nullopt, HostUiAction::requestAccessibility));
    rows.push_back(
        rowOf(std::string(W.inputControl),
              local.accessibility
                  ? "Required for remote mouse, keyboard, and gesture input. This desktop allows it without "
                    "a separate permission."
                  : "Required for remote mouse, keyboard, and gesture input. The display server must offer "
                    "the XTest extension; enable it, then check again.",
              local.accessibility ? "Granted" : "Missing",
              local.accessibility ? PageTone::success : PageTone::danger, "accessibility",
              "host.permissions.accessibility", std::move(input)));

    std::string micLabel = "Unknown";
    switch (local.microphone) {
        case MicrophoneAuthorization::notDetermined:
            micLabel = "Optional";
            break;
        case MicrophoneAuthorization::restricted:
            micLabel = "Restricted";
            break;
        case MicrophoneAuthorization::denied:
            micLabel = "Blocked";
            break;
        case MicrophoneAuthorization::authorized:
            micLabel = "Allowed";
            break;
    }
    std::vector<HostUiControl> mic;
    if (local.microphone == MicrophoneAuthorization::notDetermined)
        mic.push_back(pageButton("Request", std::nullopt, HostUiAction::requestMicrophone));
    if (local.desktopSettings)
        mic.push_back(pageButton("Settings", std::nullopt, HostUiAction::openMicrophoneSettings));
    rows.push_back(
        rowOf("Microphone",
              local.desktopSettings
                  ? "Optional \u2014 used for voice chat back to the remote device during a session."
                  : "Optional \u2014 used for voice chat back to the remote device during a session. Choose "
                    "the input device in your desktop's sound settings.",
              micLabel,
              local.microphone == MicrophoneAuthorization::authorized ? PageTone::success : PageTone::warning,
              "mic", "host.permissions.microphone", std::move(mic)));
    page.blocks.push_back(cardOf(std::move(rows)));
    return page;
}

// ---- Hosting

std::string formatSessionDuration(double seconds) {
    // Dates are finite; anything else (or beyond 64 bits) is written as no time at all.
    std::int64_t total = 0;
    if (std::isfinite(seconds) && seconds > 0)
        total = seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
                    ? std::numeric_limits<std::int64_t>::max()
                    : static_cast<std::int64_t>(seconds);
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total % 3600) / 60;
    const std::int64_t secs = total % 60;
    if (hours >= 1) return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
    if (minutes >= 1) return std::to_string(minutes) + "m " + std::to_string(secs) + "s";
    return std::to_string(secs) + "s";
}

std::string sessionDurationSince(WallTime startedAt, WallTime now) {
    return formatSessionDuration(std::chrono::duration<double>(now - startedAt).count());
}

std::string hostingSessionDetail(const HostShellState& state, WallTime now) {
    std::string detail = "Streaming to " + state.streamingPeerName + ".";
    if (state.sessionStartedAt) detail += " Session: " + sessionDurationSince(*state.sessionStartedAt, now);
    return detail;
}

std::vector<HostSettingsBlock> loginWindowAccessBlocks(const LoginWindowAccessStatus& status,
                                                       bool desktopSettings) {
    std::vector<PageBlock> blocks;
    PageBlock header;
    header.kind = PageBlock::Kind::subsectionHeader;
    header.title = "Login-window access";
    header.text =
        platformText({"Reach ", W.thisComputer, "'s login window before anyone signs in by turning on ",
                      W.screenSharing, "."});
    blocks.push_back(std::move(header));

    const bool on = status.screenSharingOn;
    auto sharing = rowOf(
        std::string(W.screenSharing),
        on ? platformText({"A ", W.screenSharing, " server is listening on ", W.thisComputer,
                           ". Clients can reach the login window over VNC."})
        : desktopSettings
            ? "Screen Sharing is off. Turn it on in Settings \u2192 Sharing to allow login-window access."
            : platformText({W.screenSharing, " is off. Start a VNC server for ", W.thisComputer,
                            "'s display on port 5900 to allow login-window access."}),
        status.probed ? (on ? "On" : "Off") : "Checking\u2026",
        status.probed ? (on ? PageTone::success : PageTone::warning) : PageTone::info,
        "rectangle.connected.to.line.below", "host.hosting.loginWindow.screenSharing",
        desktopSettings ? std::vector<HostUiControl>{pageButton("Sharing settings\u2026", std::nullopt,
                                                                HostUiAction::openSharingSettings)}
                        : std::vector<HostUiControl>{});
    // Disk encryption here is unlocked before the login screen shows, so it never holds that screen
    // back from a VNC server.
    auto fileVault =
        rowOf(std::string(W.diskEncryption),
              platformText({W.diskEncryption, " is unlocked before the login screen of ", W.thisComputer,
                            " appears, so it never blocks login-window access here."}),
              status.probed ? "Not applicable" : "Checking\u2026",
              status.probed ? PageTone::neutral : PageTone::info, "lock.shield",
              "host.hosting.loginWindow.fileVault");
    blocks.push_back(cardOf({std::move(sharing), std::move(fileVault)}));

    if (!status.addresses.empty()) {
        PageBlock panel;
        panel.kind = PageBlock::Kind::addressPanel;
        panel.title = platformText({W.ThisComputer, "'s reachable addresses"});
        panel.identifier = "host.hosting.loginWindow.addresses";
        panel.addresses = status.addresses;
        blocks.push_back(std::move(panel));
    }
    blocks.push_back(noteOf(platformText(
        {"Enable ", W.screenSharing, " to reach ", W.thisComputer,
         " before anyone logs in. From Zorv on another device, add a VNC connection to one of "
         "the addresses above to see ",
         W.thisComputer, "'s login window \u2014 Zorv's own streaming takes over once you're logged in."})));
    return blocks;
}

HostSettingsPage hostingPage(const HostShellState& state, WallTime now,
                             const LoginWindowAccessStatus& loginWindow, bool desktopSettings) {
    HostSettingsPage page{
        "Hosting",
        platformText({"Accept remote sessions on ", W.thisComputer, " and choose how it is captured."}),
        {}};
    auto enabled = pageToggle(state.hostEnabled, HostUiAction::setHostEnabled, "host.hosting.enabled");
    enabled.accessibilityValue = state.hostEnabled ? "1" : "0";
    std::vector<HostSettingsRow> rows{rowOf("Accept sessions", acceptSessionsDetail(state),
                                            state.status.label, state.status.tone, state.status.symbol, {},
                                            {enabled})};
    if (state.hasRuntime) {
        const bool existing = state.captureExistingDisplay;
        rows.push_back(rowOf(
            "Display capture",
            existing ? platformText({"Remote sessions show the active display exactly as it appears on ",
                                     W.thisComputer, "."})
                     : "Remote sessions use a private virtual display sized for the client.",
            existing ? "Existing display" : "Virtual display", PageTone::info, "display",
            "host.hosting.displayCapture", {pageToggle(existing, HostUiAction::setCaptureExistingDisplay)}));
        if (!existing) {
            const bool mirror = state.mirrorBuiltInDisplay;
            rows.push_back(rowOf("Mirror built-in display",
                                 mirror ? "The virtual display mirrors the built-in display."
                                        : "The virtual display is a separate remote workspace.",
                                 mirror ? "Mirroring" : "Separate", PageTone::neutral,
                                 "rectangle.on.rectangle", {},
                                 {pageToggle(mirror, HostUiAction::setMirrorBuiltInDisplay)}));
        }
    }
    page.blocks.push_back(cardOf(std::move(rows)));
    for (auto& block : loginWindowAccessBlocks(loginWindow, desktopSettings))
        page.blocks.push_back(std::move(block));
    if (!state.hasRuntime) return page;
    if (!state.attention.issues.empty()) {
        PageBlock panel;
        panel.kind = PageBlock::Kind::attentionPanel;
        panel.title = "Needs attention";
        const auto& issues = state.attention.issues;
        panel.issues.assign(issues.begin(), issues.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min<std::size_t>(3, issues.size())));
        page.blocks.push_back(std::move(panel));
    }
    if (state.streamingPeer) {
        auto disconnect =
            pageButton("Disconnect", SymbolName("xmark.circle"), HostUiAction::disconnectSession, true);
        page.blocks.push_back(
            cardOf({rowOf("Active session", hostingSessionDetail(state, now), "Streaming", PageTone::success,
                          "dot.radiowaves.left.and.right", "host.hosting.activeSession", {disconnect})}));
    }
    return page;
}

EmailSignInSheetLatch::Decision EmailSignInSheetLatch::finish(bool accountSignedIn) {
    Decision d;
    d.closeSheet = !closed_;
    closed_ = true;
    if (accountSignedIn && !started_) {
        started_ = true;
        d.startHost = true;
    }
    return d;
}

}  // namespace zorv
