#include "ZorvShared/Wire/ControlSessionMessages.hpp"

namespace zorv::control {

SessionModeCapabilities SessionModeCapabilities::trustedAutoGrant(SessionMode initial, SessionMode current) {
    return {{SessionMode::observe, SessionMode::control}, initial, current, ControlPolicy::trustedAutoGrant,
            std::nullopt};
}

namespace {
SessionCapabilities hostDescription(bool canLockScreen, std::vector<DisconnectAction> disconnectActions) {
    SessionCapabilities c;
    c.sharedClipboardText = true;
    c.canOpenForceQuitApps = true;
    c.canLockScreen = canLockScreen;
    c.controlProtocolRevision = 2;
    c.sessionModes = SessionModeCapabilities::trustedAutoGrant(SessionMode::control, SessionMode::control);
    c.screenshot = ScreenshotCapability{true, false, ScreenshotPolicy::allowed, std::nullopt};
    c.disconnectActions = std::move(disconnectActions);
    c.actionResultStatuses = true;
    c.sessionEventAudit = true;
    return c;
}
}  // namespace

const SessionCapabilities& SessionCapabilities::unsupported() {
    static const SessionCapabilities c{};
    return c;
}

const SessionCapabilities& SessionCapabilities::macZorvHost() {
    static const SessionCapabilities c = hostDescription(true, {DisconnectAction::none, DisconnectAction::lockScreen});
    return c;
}

const SessionCapabilities& SessionCapabilities::windowsZorvHost() {
    static const SessionCapabilities c = hostDescription(false, {DisconnectAction::none});
    return c;
}

}  // namespace zorv::control
