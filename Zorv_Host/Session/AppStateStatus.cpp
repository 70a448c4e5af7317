// AppState: the host's one-line status and its recovery checklist, computed from the runtime's
// fields, the account and signaling states and the desktop's answers on every read. Nothing is
// cached: a permission granted or an audio device plugged in shows at the next read.
//
// Precedence of the status: an account that is not signed in (error, signed out, signing in), then
// a session in progress, then a pending request, then a missing permission, then, while signaling
// is connected, the host's own device waiting for the account's trust (or blocked: clients cannot
// start sessions with it), then the last recorded failure, then the signaling state.

#include <algorithm>
#include <array>
#include <cctype>

#include "Platform/PlatformWords.hpp"
#include "ZorvShared/API/ConnectionRecoveryMessage.hpp"
#include "ZorvShared/API/Url.hpp"
#include "ZorvShared/API/ZorvConfig.hpp"
#include "Zorv_Host/Session/AppState.hpp"

namespace zorv {

namespace {

using Destination = HostRecoveryDestination;
using Tone = ZorvStatusTone;
using SignalKind = SignalChannel::State::Kind;

const std::string kStatusHostApp(ZorvProductCopy::hostAppName);

// The backend's host name in the connection advice: the default backend's.
std::string statusBackendHost() {
    const auto url = http::Url::parse(ZorvConfig::defaultBackendURL());
    return url ? url->host : std::string("the Zorv server");
}

std::string statusLowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string statusTrimmedText(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

// A permission the host lacks: each reads Missing and leads to the Permissions page.
HostRecoveryIssue missingPermissionIssue(std::string id, std::string title, std::string detail,
                                         SymbolName systemImage) {
    return HostRecoveryIssue{std::move(id), std::move(title), std::move(detail),  "Missing",
                             Tone::danger,  systemImage,      "Open Permissions", Destination::permissions};
}

struct RuntimeRecoveryTexts {
    // The title is `subject` (a platform word, or nothing) followed by `title`.
    std::string_view reason, subject, title, stateLabel;
    SymbolName systemImage;
    std::string fullTitle() const { return platformText({subject, title}); }
};

constexpr std::array<RuntimeRecoveryTexts, 9> kRuntimeRecoveryTexts{{
    {"host_missing_screen_recording", kPlatformWords.screenCapture, " is blocking sessions", "Recoverable",
     "exclamationmark.triangle"},
    {"host_missing_accessibility", kPlatformWords.inputControl, " is blocking remote input", "Recoverable",
     "exclamationmark.triangle"},
    {"host_relay_required_but_unavailable", "", "TURN relay is unavailable", "Relay missing",
     "antenna.radiowaves.left.and.right.slash"},
    {"host_webrtc_setup_failed", "", "WebRTC setup failed", "Recoverable", "dot.radiowaves.left.and.right"},
    {"host_webrtc_setup_timeout", "", "WebRTC setup timed out", "Timed out", "dot.radiowaves.left.and.right"},
    {"host_webrtc_failed", "", "Secure media connection failed", "Recoverable",
     "dot.radiowaves.left.and.right"},
    {"host_connection_dropped", "", "Session connection dropped", "Dropped", "wifi.exclamationmark"},
    {"host_pair_ack_failed", "", "Session acknowledgement failed", "Recoverable", "exclamationmark.triangle"},
    {"host_trust_update_failed", "", "Trust update failed", "Recoverable", "exclamationmark.triangle"},
}};
constexpr RuntimeRecoveryTexts kGenericRuntimeRecovery{"", "", "Host session needs attention", "Recoverable",
                                                       "exclamationmark.triangle"};

const RuntimeRecoveryTexts& runtimeRecoveryTexts(const std::optional<std::string>& reason) {
    if (reason)
        for (const auto& entry : kRuntimeRecoveryTexts)
            if (entry.reason == *reason) return entry;
    return kGenericRuntimeRecovery;
}

// "monitor of": the PulseAudio monitor source of an output ("Monitor of Built-in Audio Analog Stereo").
constexpr std::array<std::string_view, 6> kLoopbackAudioNames{"blackhole",        "loopback", "soundflower",
                                                              "background music", "eqmac",    "monitor of"};

}  // namespace

HostStatus AppState::status() const {
    const auto& account = auth().state();
    if (const std::string* shown = account.shownError()) return HostStatus::error(*shown);
    if (account.isIdle()) return HostStatus::signedOut();
    if (account.isSigningIn()) return HostStatus::registering();
    const auto& peer = session_.streamingPeer ? session_.streamingPeer : session_.currentPeerDeviceId;
    if (peer) {
        const std::string name = deviceName(*peer);
        return session_.webRTCConnected ? HostStatus::streaming(name) : HostStatus::starting(name);
    }
    if (const auto& request = session_.pendingPairRequest) return HostStatus::approvalPending(deviceName(*request));
    if (auto blocking = blockingSetupIssues(); !blocking.empty()) return HostStatus::needsSetup(blocking.front());
    // The trust the backend last reported counts only while the backend is reachable: without
    // signaling the host is offline, whatever its trust.
    if (signal_->state().kind == SignalKind::connected)
        if (auto trust = hostTrustRecoveryIssue()) return HostStatus::offline(std::move(trust->title));
    if (sanitizedPipelineError())
        return HostStatus::error(runtimeRecoveryTexts(session_.lastRecoveryReason).fullTitle());
    switch (signal_->state().kind) {
        case SignalKind::connected:
            return HostStatus::ready();
        case SignalKind::disconnected:
            return HostStatus::offline("Disconnected from Zorv server");
        case SignalKind::connecting:
            return HostStatus::offline("Connecting to Zorv server");
        case SignalKind::authRevoked:
            return HostStatus::offline("Authentication revoked");
        case SignalKind::failed:
            break;
    }
    return HostStatus::offline("Zorv server unavailable");
}

std::vector<std::string> AppState::blockingSetupIssues() const {
    const auto& permissions = env_.media.permissions;
    std::vector<std::string> out;
    if (!permissions || !permissions->screenCaptureGranted()) out.emplace_back(kPlatformWords.screenCapture);
    if (!permissions || !permissions->accessibilityGranted()) out.emplace_back(kPlatformWords.inputControl);
    return out;
}

bool AppState::loopbackAudioInputPresent() const {
    if (!env_.shellQueries) return false;
    for (const auto& device : env_.shellQueries->audioInputDevices()) {
        const std::string name = statusLowerAscii(device.name);
        for (auto candidate : kLoopbackAudioNames)
            if (name.find(candidate) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> AppState::audioSetupWarnings() const {
    std::vector<std::string> out;
    if (!loopbackAudioInputPresent())
        out.emplace_back(platformText({"System audio: ", kPlatformWords.systemAudioSource, " not detected"}));
    if (!env_.shellQueries || !env_.shellQueries->microphoneAuthorized())
        out.emplace_back("Microphone: not authorized");
    return out;
}

std::vector<std::string> AppState::setupWarnings() const {
    std::vector<std::string> out;
    for (auto& issue : hostRecoveryIssues()) out.push_back(std::move(issue.title));
    for (auto& warning : audioSetupWarnings()) out.push_back(std::move(warning));
    return out;
}

std::vector<HostRecoveryIssue> AppState::hostRecoveryIssues() const {
    std::vector<HostRecoveryIssue> out;
    auto add = [&out](std::optional<HostRecoveryIssue> issue) {
        if (issue) out.push_back(std::move(*issue));
    };
    add(accountRecoveryIssue());
    add(hostTrustRecoveryIssue());
    add(screenRecordingRecoveryIssue());
    add(accessibilityRecoveryIssue());
    add(launchAtLoginRecoveryIssue());
    if (userKnown() && blockingSetupIssues().empty()) add(signalRecoveryIssue());
    add(audioSetupRecoveryIssue());
    add(runtimeRecoveryIssue());
    return out;
}

bool AppState::userKnown() const { return auth().state().signedIn() != nullptr || account_.signedInUser.has_value(); }

std::optional<HostRecoveryIssue> AppState::accountRecoveryIssue() const {
    const auto& account = auth().state();
    if (account.isIdle())
        return HostRecoveryIssue{"account-signed-out",
                                 platformText({"Sign in to register ", kPlatformWords.thisComputer}),
                                 "Clients cannot find or trust this host until " + kStatusHostApp +
                                     " is signed in and registered.",
                                 "Sign in required", Tone::danger, "person.crop.circle.badge.exclamationmark",
                                 "Open Account", Destination::account};
    if (account.isSigningIn())
        return HostRecoveryIssue{"account-signing-in", "Account sign-in is still running",
                                 "Wait for registration to finish. If it does not complete, reopen the Account tab and "
                                 "retry sign-in.",
                                 "Signing in", Tone::warning, "person.crop.circle.badge.clock", "Open Account",
                                 Destination::account};
    if (const std::string* message = account.shownError())
        return HostRecoveryIssue{"account-error", "Account sign-in failed", *message, "Blocked", Tone::danger,
                                 "person.crop.circle.badge.xmark", "Open Account", Destination::account};
    return std::nullopt;
}

std::optional<HostRecoveryIssue> AppState::hostTrustRecoveryIssue() const {
    const auto* signedIn = auth().state().signedIn();
    if (!signedIn || signedIn->device.trustStatus == DeviceTrustStatus::trusted) return std::nullopt;
    const Device& device = signedIn->device;
    const bool blocked = device.trustStatus == DeviceTrustStatus::blocked;
    // The words a client shows for such a host, so both ends say the same.
    const auto message = ConnectionRecoveryMessage::hostTrustRequired(device.trustStatus, device.name);
    return HostRecoveryIssue{blocked ? "host-trust-blocked" : "host-trust-pending",
                             message.title(),
                             message.detail(),
                             blocked ? "Blocked" : "Pending",
                             blocked ? Tone::danger : Tone::warning,
                             "lock.shield",
                             "Open Account",
                             Destination::account};
}

std::optional<HostRecoveryIssue> AppState::screenRecordingRecoveryIssue() const {
    const auto& permissions = env_.media.permissions;
    if (permissions && permissions->screenCaptureGranted()) return std::nullopt;
    return missingPermissionIssue(
        "screen-recording", "Grant " + titleCased(kPlatformWords.screenCapture),
        platformText({"Request access, approve ", kStatusHostApp, " in ", kPlatformWords.privacySettings,
                      ", then quit and reopen the signed app before retrying. If you denied the "
                      "prompt, use Open Settings."}),
        "rectangle.on.rectangle");
}

std::optional<HostRecoveryIssue> AppState::accessibilityRecoveryIssue() const {
    const auto& permissions = env_.media.permissions;
    if (permissions && permissions->accessibilityGranted()) return std::nullopt;
    return missingPermissionIssue(
        "accessibility", "Grant " + titleCased(kPlatformWords.inputControl),
        platformText({"Approve ", kStatusHostApp, " in ", kPlatformWords.privacySettings,
                      " so remote mouse and keyboard input can work. If the prompt was denied or "
                      "already shown, open Settings and relaunch the signed app after granting."}),
        "accessibility");
}

std::optional<HostRecoveryIssue> AppState::launchAtLoginRecoveryIssue() const {
    const auto snapshot = env_.shellQueries ? env_.shellQueries->launchAtLogin()
                                            : HostShellQueries::LaunchAtLoginSnapshot{false, "Unknown", ""};
    if (snapshot.enabled) return std::nullopt;
    if (snapshot.label == "Needs approval")
        return HostRecoveryIssue{
            "launch-at-login",
            platformText({"Approve Launch at Login in ", kPlatformWords.systemSettings}),
            platformText({"Zorv was added to ", kPlatformWords.loginItems, " but needs your approval in ",
                          kPlatformWords.systemSettings, "."}),
            snapshot.label,
            Tone::danger,
            "power.circle",
            platformText({"Open ", kPlatformWords.systemSettings}),
            Destination::permissions};
    return HostRecoveryIssue{
        "launch-at-login",
        "Enable Launch at Login for unattended access",
        "This host will appear offline after reboot until " + kStatusHostApp + " is opened again.",
        snapshot.label,
        Tone::warning,
        "power.circle",
        "Open Ready",
        Destination::ready};
}

std::optional<HostRecoveryIssue> AppState::signalRecoveryIssue() const {
    if (!userKnown()) return std::nullopt;
    const auto& state = signal_->state();
    switch (state.kind) {
        case SignalKind::connected:
            return std::nullopt;
        case SignalKind::disconnected:
            return HostRecoveryIssue{"signal-disconnected",
                                     "Zorv signaling is disconnected",
                                     "The host is signed in but not reachable by clients. Reopen " +
                                         kStatusHostApp + ", check " + statusBackendHost() +
                                         " connectivity, and make sure the " +
                                         std::string(kPlatformWords.computer) + " is online.",
                                     "Offline",
                                     Tone::offline,
                                     "network.slash",
                                     "Open Connection",
                                     Destination::connection};
        case SignalKind::connecting:
            return HostRecoveryIssue{"signal-connecting", "Connecting to Zorv server",
                                     "The host is opening the signaling socket to " + statusBackendHost() +
                                         ". If this stays here, check VPN, firewall, or local network permission path.",
                                     "Connecting", Tone::warning, "network", "Open Connection", Destination::connection};
        case SignalKind::authRevoked:
            return HostRecoveryIssue{"signal-auth-revoked", "Authentication revoked",
                                     "This device's authentication has been revoked. Sign in again to restore access.",
                                     "Revoked", Tone::danger, "lock.slash", "Open Account", Destination::account};
        case SignalKind::failed:
            break;
    }
    return HostRecoveryIssue{"signal-failed", "Zorv signaling is unreachable",
                             "The host cannot receive trusted-device requests. " + state.failureText, "Offline",
                             Tone::offline, "network.slash", "Open Connection", Destination::connection};
}

std::optional<HostRecoveryIssue> AppState::audioSetupRecoveryIssue() const {
    if (!userKnown() || loopbackAudioInputPresent()) return std::nullopt;
    return HostRecoveryIssue{"audio-setup-blackhole",
                             "System audio setup",
                             platformText({"The ", kPlatformWords.systemAudioSource,
                                           " is not available. Remote clients cannot hear system audio from ",
                                           kPlatformWords.thisComputer,
                                           ". Start PulseAudio (or PipeWire's PulseAudio "
                                           "service) so its monitor source carries the system audio."}),
                             "Setup needed",
                             Tone::warning,
                             "speaker.wave.2",
                             "Open Audio Setup",
                             Destination::permissions};
}

std::optional<std::string> AppState::sanitizedPipelineError() const {
    if (!session_.pipelineError) return std::nullopt;
    std::string text = statusTrimmedText(*session_.pipelineError);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<HostRecoveryIssue> AppState::runtimeRecoveryIssue() const {
    auto detail = sanitizedPipelineError();
    if (!detail) return std::nullopt;
    const auto& reason = session_.lastRecoveryReason;
    const auto& texts = runtimeRecoveryTexts(reason);
    return HostRecoveryIssue{reason && !reason->empty() ? *reason : "runtime-session",
                             texts.fullTitle(),
                             std::move(*detail),
                             std::string(texts.stateLabel),
                             Tone::danger,
                             texts.systemImage,
                             "Open Sessions",
                             Destination::sessions};
}

}  // namespace zorv
