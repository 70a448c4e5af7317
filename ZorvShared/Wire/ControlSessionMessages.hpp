#pragma once
// Payloads with which the two ends of a session say what they can do (binary framing, session
// capabilities), switch the session between observing and controlling the machine, and ask the host
// for a privileged action (force-quit window, screen lock, log-out, secure attention sequence).
// Used through their ControlMessage names (ControlMessage::SessionCapabilities, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv::control {

// The mode of a screen session. Every session starts in control; in observe mode the host drops the
// client's input and every request that acts on the machine.
enum class SessionMode { observe, control };
ZORV_ENUM(SessionMode, observe, control)

enum class ControlPolicy { trustedAutoGrant, hostApprovalRequired, unsupported };
ZORV_ENUM(ControlPolicy, trustedAutoGrant, hostApprovalRequired, unsupported)

enum class ScreenshotPolicy { allowed, blocked, unsupported };
ZORV_ENUM(ScreenshotPolicy, allowed, blocked, unsupported)

enum class DisconnectAction { none, lockScreen };
ZORV_ENUM(DisconnectAction, none, lockScreen)

// The first message on every data channel, in both directions: binary frames go to a peer only
// once its own announcement carries binaryFramingVersion 1.
struct TransferCapabilities {
    std::int64_t binaryFramingVersion = 0;
    std::int64_t maxChunkBytes = 0;
    bool supportsBase64Fallback = false;
};
ZORV_RECORD(TransferCapabilities, binaryFramingVersion, maxChunkBytes, supportsBase64Fallback)

struct SessionModeCapabilities {
    std::vector<SessionMode> supported;
    SessionMode initial = SessionMode::control;
    SessionMode current = SessionMode::control;
    ControlPolicy controlPolicy = ControlPolicy::trustedAutoGrant;
    std::optional<std::string> reason;

    // Both modes supported, the given initial and current modes, policy trustedAutoGrant.
    static SessionModeCapabilities trustedAutoGrant(SessionMode initial, SessionMode current);
};
ZORV_RECORD(SessionModeCapabilities, supported, initial, current, controlPolicy, reason)

struct ScreenshotCapability {
    bool clientLocal = false;
    bool hostMediated = false;
    ScreenshotPolicy policy = ScreenshotPolicy::allowed;
    std::optional<std::string> reason;
};
ZORV_RECORD(ScreenshotCapability, clientLocal, hostMediated, policy, reason)

struct SessionCapabilities {
    bool sharedClipboardText = false;
    bool canDisableSharedClipboard = false;
    bool canSendSecureAttention = false;
    bool canOpenForceQuitApps = false;
    bool canLockScreen = false;
    bool canLogOutUser = false;
    std::optional<std::int64_t> controlProtocolRevision;
    std::optional<SessionModeCapabilities> sessionModes;
    std::optional<ScreenshotCapability> screenshot;
    std::optional<std::vector<DisconnectAction>> disconnectActions;
    std::optional<bool> actionResultStatuses;
    std::optional<bool> sessionEventAudit;
    // Wake-on-LAN: "aa:bb:cc:dd:ee:ff" and a dotted IPv4 broadcast address, both or neither.
    std::optional<std::string> wolMacAddress;
    std::optional<std::string> wolBroadcastAddress;

    // A peer that announced nothing: every flag false, every optional absent.
    static const SessionCapabilities& unsupported();
    static const SessionCapabilities& macZorvHost();
    static const SessionCapabilities& windowsZorvHost();
};
ZORV_RECORD(SessionCapabilities, sharedClipboardText, canDisableSharedClipboard, canSendSecureAttention,
            canOpenForceQuitApps, canLockScreen, canLogOutUser, controlProtocolRevision, sessionModes, screenshot,
            disconnectActions, actionResultStatuses, sessionEventAudit, wolMacAddress, wolBroadcastAddress)

struct SessionModeState {
    SessionMode mode = SessionMode::control;
    ControlPolicy policy = ControlPolicy::trustedAutoGrant;
    std::optional<std::string> reason;
};
ZORV_RECORD(SessionModeState, mode, policy, reason)

struct SessionModeRequest {
    std::string requestId;
    SessionMode targetMode = SessionMode::control;
    std::optional<std::string> reason;
};
ZORV_RECORD(SessionModeRequest, requestId, targetMode, reason)

struct SessionModeResult {
    enum class Status { granted, denied, unsupported, failed };
    std::string requestId;
    Status status = Status::granted;
    SessionMode mode = SessionMode::control;
    std::optional<std::string> reason;
};
ZORV_ENUM(SessionModeResult::Status, granted, denied, unsupported, failed)
ZORV_RECORD(SessionModeResult, requestId, status, mode, reason)

// Note the field order: the action comes before the request id.
struct HostAction {
    enum class Kind { openForceQuitApps, lockScreen, logOutUser, sendSecureAttention };
    Kind action = Kind::openForceQuitApps;
    std::string requestId;
};
ZORV_ENUM(HostAction::Kind, openForceQuitApps, lockScreen, logOutUser, sendSecureAttention)
ZORV_RECORD(HostAction, action, requestId)

struct HostActionResult {
    enum class Status { succeeded, queued, unsupported, failed, timeout, notAttempted };
    std::string requestId;
    HostAction::Kind action = HostAction::Kind::openForceQuitApps;
    bool accepted = false;
    std::optional<Status> status;
    std::optional<std::string> reason;
    // ISO-8601 UTC to the second, e.g. "2026-03-01T09:30:00Z".
    std::optional<std::string> completedAt;
};
ZORV_ENUM(HostActionResult::Status, succeeded, queued, unsupported, failed, timeout, notAttempted)
ZORV_RECORD(HostActionResult, requestId, action, accepted, status, reason, completedAt)

}  // namespace zorv::control

template <>
struct std::hash<zorv::control::SessionMode> {
    std::size_t operator()(zorv::control::SessionMode m) const noexcept { return static_cast<std::size_t>(m); }
};
