#include "ZorvShared/API/ConnectionRecoveryMessage.hpp"

#include <array>

#include "Platform/PlatformWords.hpp"
#include "ZorvShared/API/ZorvAPIError.hpp"

namespace zorv {

namespace {
constexpr std::string_view kApp = "Zorv Host";

std::string hostLabel(ConnectionRecoveryMessage::Name name) {
    return (name && !name->empty()) ? std::string(*name) : platformText({"The ", kPlatformWords.computer});
}

std::string pathDetail(std::optional<std::string_view> path) {
    if (!path || path->empty()) return "";
    return " Last observed path: " + std::string(*path) + ".";
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

ConnectionRecoveryMessage::ConnectionRecoveryMessage(std::string title, std::string detail, std::string recoveryAction)
    : title_(std::move(title)), detail_(std::move(detail)), recoveryAction_(std::move(recoveryAction)) {}

std::string ConnectionRecoveryMessage::displayedRecoveryAction() const {
    std::size_t b = 0, e = recoveryAction_.size();
    while (b < e && isSpace(recoveryAction_[b])) ++b;
    while (e > b && isSpace(recoveryAction_[e - 1])) --e;
    return b == e ? normalizedFallbackAction_ : recoveryAction_.substr(b, e - b);
}

bool ConnectionRecoveryMessage::isRetryableHostUnavailable() const {
    static constexpr std::array<std::string_view, 6> kRetry = {"Retry connection",        "Wake host and retry",
                                                               "Retry on this network",   "Check TURN relay",
                                                               "Configure TURN or retry nearby", "Check Zorv server"};
    for (auto a : kRetry)
        if (recoveryAction_ == a) return true;
    return false;
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::pairRejected(std::optional<std::string_view> reason, Name hostName) {
    const std::string H = hostLabel(hostName);
    const std::string A(kApp);
    const std::string_view r = reason.value_or("");
    if (r == "host_missing_screen_recording")
        return {platformText({H, " needs ", kPlatformWords.screenCapture}),
                platformText({"Open ", A, " on ", H, ", use the Needs setup checklist to grant ",
                              kPlatformWords.screenCapture, ", then quit and reopen "}) +
                    A + " before retrying.",
                "Open host setup"};
    if (r == "host_missing_accessibility")
        return {platformText({H, " needs ", kPlatformWords.inputControl}),
                platformText({"Open ", A, " on ", H, ", use the Needs setup checklist to grant ",
                              kPlatformWords.inputControl, ", then quit and reopen "}) +
                    A + " before retrying.",
                "Open host setup"};
    if (r == "host_relay_required_but_unavailable")
        return {"Host relay is not available",
                A + " on " + H +
                    " was asked to use relay-only ICE, but the Zorv server did not provide TURN relay credentials. "
                    "Configure TURN or retry without relay-only mode.",
                "Check TURN relay"};
    if (r == "host_webrtc_setup_failed")
        return {"Host WebRTC setup failed",
                A + " on " + H +
                    " could not complete WebRTC setup after pairing. Retry, then check firewall, VPN, local network "
                    "isolation, and TURN relay settings if it repeats.",
                "Retry connection"};
    if (r == "host_webrtc_setup_timeout")
        return {"Host WebRTC setup timed out",
                A + " on " + H +
                    " started capture but the secure media channel did not open before timeout. Retry from the client; if "
                    "relay-only was requested, verify TURN credentials and firewall/VPN rules.",
                "Retry connection"};
    if (r == "host_pipeline_error")
        return {"Host capture failed",
                A + " could not start screen capture on " + H +
                    ". Recheck the Needs setup checklist, confirm the display is awake, and retry after a few seconds.",
                "Retry connection"};
    if (r == "host_existing_display_pipeline_error")
        return {"Host display capture failed",
                A + " could not capture the active display on " + H + ". Confirm " +
                    std::string(kPlatformWords.screenCapture) +
                    " is still granted, the display is awake, and retry.",
                "Retry connection"};
    if (r == "host_existing_display_fallback_error")
        return {"Host capture fallback failed",
                A + " could not recover from virtual display capture by switching to the active display on " + H +
                    ". Retry after a few seconds or reopen " + A + ".",
                "Retry connection"};
    if (r == "host_privacy_capture_unavailable")
        return {"Host privacy display failed",
                A + " could not start the private virtual display on " + H +
                    ". Existing-display capture was not used because it is not a privacy curtain. Retry after reopening " +
                    A + ".",
                "Retry connection"};
    if (r == "host_pipeline_timeout")
        return {"Host capture timed out",
                A + " on " + H +
                    " accepted the session but screen capture did not become ready. Recheck the Needs setup checklist, "
                    "confirm the display is awake, and retry.",
                "Retry connection"};
    if (r == "host_busy")
        return {H + " is already in use",
                "Another Zorv session is active on " + H +
                    platformText({". Disconnect that session from the host's ", kPlatformWords.menuBar,
                                  " or try again later."}),
                "Retry later"};
    return {"Pairing was rejected",
            A + " on " + H +
                " rejected the session. Reopen the Needs setup checklist and make sure the host is signed in, reachable, and "
                "ready for connections.",
            "Check host setup"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::webRTCFailed(bool relayAvailable, Name hostName) {
    const std::string H = hostLabel(hostName);
    if (relayAvailable)
        return {"Secure media connection failed",
                "Signaling reached " + H +
                    ", but WebRTC media could not connect even with relay settings available. Check firewall, VPN, and local "
                    "network isolation, then retry.",
                "Retry on this network"};
    return {"Relay is not available",
            "Signaling reached " + H +
                ", but this network may require TURN relay and the Zorv server did not provide relay credentials. Configure "
                "TURN or try both devices on the same network.",
            "Configure TURN or retry nearby"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::hostUnavailable(Name hostName) {
    const std::string H = hostLabel(hostName);
    const std::string A(kApp);
    return {H + " is not reachable",
            H + " is offline, asleep, restarting, or " + A + " is not running. Wake or unlock the " +
                std::string(kPlatformWords.computer) + ", sign in to " + A +
                ", and enable Launch at Login for unattended access.",
            "Wake host and retry"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::hostTrustRequired(DeviceTrustStatus status, Name hostName) {
    const std::string H = hostLabel(hostName);
    switch (status) {
        case DeviceTrustStatus::pending:
            return {H + " is waiting for trust",
                    "Approve " + H +
                        " in Devices & Trust before starting a Zorv session. Pending hosts are visible so you can recover, "
                        "but Connect and Files stay blocked until trust is granted.",
                    "Open Devices & Trust"};
        case DeviceTrustStatus::trusted: return hostUnavailable(hostName);
        case DeviceTrustStatus::blocked:
            return {H + " is blocked",
                    "This account has blocked " + H + ". Unblock the host in Devices & Trust before starting a Zorv session.",
                    "Open Devices & Trust"};
    }
    return hostUnavailable(hostName);
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::approvalTimedOut(Name hostName) {
    const std::string H = hostLabel(hostName);
    const std::string A(kApp);
    return {
        H + " did not approve this device",
        "The connection request expired before it was approved. Open " + A + " on " + H +
            platformText({" \u2014 from the ", kPlatformWords.menuBar,
                          " or its Access tab \u2014 choose Trust and connect for this device, then retry."}),
        "Retry connection"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::pairTimedOut(Name hostName) {
    const std::string H = hostLabel(hostName);
    const std::string A(kApp);
    return {"Could not connect to " + H,
            "Negotiating with " + H + " timed out. If this is the first connection from this device, open " +
                A + platformText({" from the ", kPlatformWords.computer, "'s ", kPlatformWords.menuBar}) +
                " and choose Trust and connect for this device's request, then retry. Also make sure " + A +
                " is open, signed in, and showing online.",
            "Retry connection"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::deviceVerificationRequired(Name hostName) {
    const std::string H = hostLabel(hostName);
    return {"Verify this device",
            "This is the first time this device is connecting to " + H +
                " on a different network. Verify it to enable a secure relay, then the connection will continue "
                "automatically.",
            "Verify this device"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::connectionDropped(Name hostName) {
    const std::string H = hostLabel(hostName);
    return {"Connection dropped",
            "This device or " + H +
                " lost the live connection, changed networks, slept, or lost relay connectivity. Wake both devices and retry "
                "once " +
                H + " appears online.",
            "Retry connection"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::signalingUnavailable(std::optional<std::string_view> serverURL) {
    const std::string S = serverURL ? std::string(*serverURL) : std::string("the Zorv server");
    return {"Zorv server is unreachable",
            "This device is not connected to " + S + ". Check the Zorv server URL, VPN, and network connection, then retry.",
            "Check Zorv server"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::localNetworkDenied(std::optional<std::string_view> serverURL,
                                                                        LocalNetworkPrivacyRecoveryPlatform platform) {
    return {"Local Network is blocked", LocalNetworkPrivacyRecovery::recoveryMessage("Zorv", serverURL, platform),
            platform == LocalNetworkPrivacyRecoveryPlatform::macOS ? "Open System Settings" : "Open Settings"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::webRTCMediaStalled(bool relayOnlyICE, bool relayAvailable, Name hostName,
                                                                        std::optional<std::string_view> connectionPath) {
    const std::string H = hostLabel(hostName);
    if (relayOnlyICE && !relayAvailable) return webRTCFailed(false, hostName);
    if (relayOnlyICE)
        return {"Relay media did not start",
                "Signaling reached " + H + ", but WebRTC media could not connect through TURN before video timed out." +
                    pathDetail(connectionPath) +
                    " Check TURN UDP/TCP reachability, firewall/VPN rules, and coturn allocation logs, then retry.",
                "Check TURN relay"};
    return {"Remote video did not start",
            "Signaling reached " + H + ", but WebRTC media could not connect before any video frames arrived." +
                pathDetail(connectionPath) + " Recheck host capture and network connectivity, then retry.",
            "Retry connection"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::authenticationRevoked() {
    return {"This device was signed out",
            "Another signed-in device revoked this device's access. Sign in again on this device to restore Zorv. Active "
            "sessions were ended immediately.",
            "Sign in again"};
}

ConnectionRecoveryMessage ConnectionRecoveryMessage::reconnecting(Name hostName, std::int64_t attempt,
                                                                  std::int64_t maxAttempts) {
    return {"Reconnecting to " + hostLabel(hostName) + "\u2026",
            "Attempt " + std::to_string(attempt) + " of " + std::to_string(maxAttempts) +
                ". The host may be waking up or restarting.",
            ""};
}

bool ConnectionRecoveryMessage::backendErrorIndicatesDeviceAuthRevoked(const ZorvAPIError& error) {
    return error.isBadStatus(403) && error.bodyContains("device_auth_revoked");
}

std::optional<ConnectionRecoveryMessage> ConnectionRecoveryMessage::fromBackendError(const ZorvAPIError& error) {
    if (backendErrorIndicatesDeviceAuthRevoked(error)) return authenticationRevoked();
    return std::nullopt;
}

std::string ConnectionRecoveryMessage::PairApprovalWaitingCopy::title(Name hostName) {
    return "Waiting for approval on " + ((hostName && !hostName->empty())
                                             ? std::string(*hostName)
                                             : platformText({"the ", kPlatformWords.computer}));
}

std::string ConnectionRecoveryMessage::PairApprovalWaitingCopy::detail(Name) {
    return "Open " + std::string(kApp) + platformText({" on that ", kPlatformWords.computer}) +
           " and approve this device to finish connecting.";
}

std::ostream& operator<<(std::ostream& os, const ConnectionRecoveryMessage& m) {
    return os << "ConnectionRecoveryMessage{" << m.title() << " | " << m.detail() << " | " << m.recoveryAction() << "}";
}

}  // namespace zorv
