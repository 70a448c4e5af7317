#pragma once
// What each page of the host's settings window says, decided without any toolkit: a page is a
// section header and a column of blocks (cards of rows, notes, panels), every row with its texts,
// state badge, symbol, identifier and controls, every control with the action it sends. The window
// only draws these values, so the pages' rules are tested here, headless.
//
// Pure functions of the shell's state (HostShellState) and of the values the window reads itself
// (launch at login, crash-report consent, the grants, the login-window probes); any thread.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Zorv_Host/App/HostShellBridge.hpp"
#include "Zorv_Host/App/LaunchAtLogin.hpp"
#include "Zorv_Host/App/LoginWindowAccessProbe.hpp"
#include "Zorv_Host/App/Permissions.hpp"
#include "Zorv_Host/App/ZorvHostSettingsTab.hpp"

namespace zorv {

// Everything a control of the shell can ask for. The first group goes to the runtime's models
// (HostShellBridge); the rest is the window's own business.
enum class HostUiAction {
    setHostEnabled,
    approvePairRequest,
    rejectPairRequest,
    blockPairRequest,
    disconnectSession,
    signOut,
    setCaptureExistingDisplay,
    setMirrorBuiltInDisplay,
    openDownload,
    // The window's own.
    showEmailSignIn,
    renameComputer,
    openLoginItems,
    setLaunchAtLogin,
    setCrashReporting,
    requestScreenRecording,
    relaunchHost,
    openScreenRecordingSettings,
    requestAccessibility,
    openAccessibilitySettings,
    requestMicrophone,
    openMicrophoneSettings,
    openSharingSettings,
    openSettings,
    quit,
};

// The command a runtime action becomes; none for the window's own actions.
std::optional<HostShellCommand> shellCommandFor(HostUiAction action, bool value);

struct HostUiControl {
    enum class Kind { button, toggle, text };
    Kind kind = Kind::button;
    std::string label;
    std::optional<SymbolName> symbol;
    // The test hook ("host.hosting.enabled"); empty: none.
    std::string identifier;
    HostUiAction action = HostUiAction::openSettings;
    // A toggle's value (and a button's argument).
    bool value = false;
    bool destructive = false;
    bool large = false;
    std::string tooltip;
    // A toggle's accessibility value, when the page sets one ("1" / "0"): the switch's checked
    // state, which is how the window gives it to assistive technology.
    std::string accessibilityValue;
    bool operator==(const HostUiControl&) const = default;
};

struct HostSettingsRow {
    std::string title;
    std::string detail;
    std::string stateLabel;
    ZorvStatusTone tone = ZorvStatusTone::neutral;
    SymbolName symbol;
    std::string identifier;
    std::vector<HostUiControl> controls;
    bool operator==(const HostSettingsRow&) const = default;
};

// The sign-in controls under the account card's row.
struct HostSignInControls {
    HostUiControl emailButton;
    enum class Line { none, error, appleError, progress };
    Line line = Line::none;
    std::string lineText;
    std::string lineIdentifier;
    bool operator==(const HostSignInControls&) const = default;
};

struct HostSettingsBlock {
    enum class Kind {
        card,              // rows, separated by dividers; optionally the sign-in controls
        note,              // one wrapped line of metadata text
        subsectionHeader,  // title and subtitle
        attentionPanel,    // the first issues of the checklist
        addressPanel,      // the login-window addresses
        deviceListSlot,    // where the account's registered devices are listed
    };
    Kind kind = Kind::card;
    std::vector<HostSettingsRow> rows;
    std::optional<HostSignInControls> signIn;
    std::string title;  // subsection header; the panels' headings
    std::string text;   // note; subsection subtitle
    std::string identifier;
    std::vector<HostRecoveryIssueRow> issues;
    std::vector<LoginWindowAccessProbe::Address> addresses;
    bool operator==(const HostSettingsBlock&) const = default;
};

struct HostSettingsPage {
    std::string title;
    std::string subtitle;
    std::vector<HostSettingsBlock> blocks;
    bool operator==(const HostSettingsPage&) const = default;
};

// ---- the window frame
struct HostSettingsTabInfo {
    ZorvHostSettingsTab tab;
    std::string title;
    SymbolName symbol;
    std::string identifier;  // "host.settings.tabs." + raw value
};
std::vector<HostSettingsTabInfo> settingsTabs();
std::optional<ZorvHostSettingsTab> settingsTabFromRawValue(std::string_view raw);

// ---- the values the window reads itself
struct HostThisMacLocal {
    std::string computerName;
    bool launchAtLogin = false;
    LaunchAtLogin::Snapshot launchSnapshot{false, "Checking\u2026", "Checking login item status\u2026"};
    bool crashReportingEnabled = false;
    std::optional<std::string> appVersion;  // none: no version in the bundle
    // GNOME Settings is installed: "Rename…" opens its About panel, where the device name is set.
    bool desktopSettings = false;
};

struct HostPermissionsLocal {
    bool screenRecording = false;
    bool screenRecordingGrantedAtLaunch = true;
    bool accessibility = false;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    // GNOME Settings is installed: the microphone's "Settings" opens its Sound panel.
    bool desktopSettings = false;
};

// The GNOME Settings panel ("sound", "sharing", "about") that stands in for the settings pane an
// action opens, or none when the desktop has no such panel (capture and input need no grant on X11;
// login items are XDG autostart entries, opened as their folder).
std::optional<std::string_view> desktopSettingsPanel(HostUiAction action);

// ---- the pages
// appleSignInError: the last failed Sign in with Apple attempt (no Apple flow here: always none).
HostSettingsPage accountPage(const HostShellState& state,
                             const std::optional<std::string>& appleSignInError = {});
HostSettingsPage thisMacPage(const HostShellState& state, const HostThisMacLocal& local);
HostSettingsPage accessPage(const HostShellState& state);
HostSettingsPage permissionsPage(const HostPermissionsLocal& local);
HostSettingsPage hostingPage(const HostShellState& state, WallTime now,
                             const LoginWindowAccessStatus& loginWindow, bool desktopSettings = false);
// The login-window access section alone (the hosting page ends with it).
// desktopSettings: GNOME Settings is installed, so "Sharing settings…" opens its Sharing panel.
std::vector<HostSettingsBlock> loginWindowAccessBlocks(const LoginWindowAccessStatus& status,
                                                       bool desktopSettings = false);

// "Registered with Zorv as “name”." or the generic sentence.
std::string registeredNameDetail(const HostShellState& state);
// "Streaming to <name>." and, with a start time, " Session: <duration>".
std::string hostingSessionDetail(const HostShellState& state, WallTime now);
// Whole seconds toward zero (negative counts as 0): "2h 5m", "5m 0s", "0s".
std::string formatSessionDuration(double seconds);
// The time from a session's start to now, written as above.
std::string sessionDurationSince(WallTime startedAt, WallTime now);

// The e-mail sheet's finish action may run twice (Cancel during a verification that then
// succeeds): the sheet closes once and the runtime is started once, when the account is signed in.
class EmailSignInSheetLatch {
public:
    struct Decision {
        bool closeSheet = false;
        bool startHost = false;
    };
    Decision finish(bool accountSignedIn);

private:
    bool closed_ = false;
    bool started_ = false;
};

}  // namespace zorv
