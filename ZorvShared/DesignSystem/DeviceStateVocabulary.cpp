#include "ZorvShared/DesignSystem/DeviceStateVocabulary.hpp"

#include "Platform/PlatformWords.hpp"

namespace zorv {

std::string_view label(DevicePresenceState s) {
    switch (s) {
    case DevicePresenceState::online: return "Online";
    case DevicePresenceState::asleep: return "Asleep";
    case DevicePresenceState::offline: return "Host is offline";
    case DevicePresenceState::missingGrant: return "Action Required";
    case DevicePresenceState::unreachable: return "Unreachable";
    }
    return {};
}

ZorvStatusTone tone(DevicePresenceState s) {
    switch (s) {
    case DevicePresenceState::online: return ZorvStatusTone::success;
    case DevicePresenceState::asleep: return ZorvStatusTone::warning;
    case DevicePresenceState::offline: return ZorvStatusTone::offline;
    case DevicePresenceState::missingGrant: return ZorvStatusTone::danger;
    case DevicePresenceState::unreachable: return ZorvStatusTone::warning;
    }
    return ZorvStatusTone::neutral;
}

SymbolName systemImage(DevicePresenceState s) {
    switch (s) {
    case DevicePresenceState::online: return "circle.fill";
    case DevicePresenceState::asleep: return "moon.fill";
    case DevicePresenceState::offline: return "circle";
    case DevicePresenceState::missingGrant: return "exclamationmark.shield.fill";
    case DevicePresenceState::unreachable: return "exclamationmark.triangle.fill";
    }
    return {};
}

std::string accessibilityLabel(DevicePresenceState s, std::string_view deviceName) {
    std::string_view ending;
    switch (s) {
    case DevicePresenceState::online: ending = " is online and ready to connect"; break;
    case DevicePresenceState::asleep: ending = " is asleep. Wake it to connect."; break;
    case DevicePresenceState::offline: ending = " is offline"; break;
    case DevicePresenceState::missingGrant: ending = " needs permissions granted"; break;
    case DevicePresenceState::unreachable: ending = " is unreachable. Check network."; break;
    }
    std::string out(deviceName);
    out += ending;
    return out;
}

std::string_view label(DeviceTrustState s) {
    switch (s) {
    case DeviceTrustState::trusted: return "Trusted device";
    case DeviceTrustState::untrusted: return "New device \u2014 verify to trust";
    case DeviceTrustState::revoked: return "Trust revoked \u2014 re-verify to restore";
    case DeviceTrustState::pendingVerification: return "Verifying device...";
    }
    return {};
}

ZorvStatusTone tone(DeviceTrustState s) {
    switch (s) {
    case DeviceTrustState::trusted: return ZorvStatusTone::success;
    case DeviceTrustState::untrusted: return ZorvStatusTone::warning;
    case DeviceTrustState::revoked: return ZorvStatusTone::danger;
    case DeviceTrustState::pendingVerification: return ZorvStatusTone::info;
    }
    return ZorvStatusTone::neutral;
}

SymbolName systemImage(DeviceTrustState s) {
    switch (s) {
    case DeviceTrustState::trusted: return "checkmark.shield";
    case DeviceTrustState::untrusted: return "questionmark.shield";
    case DeviceTrustState::revoked: return "xmark.shield";
    case DeviceTrustState::pendingVerification: return "arrow.clockwise.shield";
    }
    return {};
}

std::string_view recoveryTitle(HostDiagnosticState s) {
    switch (s) {
        case HostDiagnosticState::screenRecordingMissing: {
            static const std::string title =
                platformText({titleCased(kPlatformWords.screenCapture), " Required"});
            return title;
        }
        case HostDiagnosticState::accessibilityMissing: {
            static const std::string title =
                platformText({titleCased(kPlatformWords.inputControl), " Required"});
            return title;
        }
        case HostDiagnosticState::inputMonitoringMissing:
            return "Input Monitoring Required";
        case HostDiagnosticState::allGrantsPresent:
            return "All Set";
    }
    return {};
}

std::string_view recoveryBody(HostDiagnosticState s) {
    switch (s) {
        case HostDiagnosticState::screenRecordingMissing: {
            static const std::string body =
                platformText({"Zorv needs permission to capture your ", kPlatformWords.computer,
                              "'s screen. This is required for remote access."});
            return body;
        }
        case HostDiagnosticState::accessibilityMissing: {
            static const std::string body = platformText({"Zorv needs ", kPlatformWords.inputControl,
                                                          " access to send keyboard and mouse input to your ",
                                                          kPlatformWords.computer, "."});
            return body;
        }
        case HostDiagnosticState::inputMonitoringMissing:
            return "Zorv needs Input Monitoring permission to capture keystrokes for remote sessions.";
        case HostDiagnosticState::allGrantsPresent: {
            static const std::string body =
                platformText({"Your ", kPlatformWords.computer, " has all the permissions it needs."});
            return body;
        }
    }
    return {};
}

std::string_view recoveryAction(HostDiagnosticState s) {
    static const std::string open = platformText({"Open ", kPlatformWords.systemSettings});
    return s == HostDiagnosticState::allGrantsPresent ? std::string_view("Done") : std::string_view(open);
}

ZorvStatusTone tone(HostDiagnosticState s) {
    return s == HostDiagnosticState::allGrantsPresent ? ZorvStatusTone::success : ZorvStatusTone::danger;
}

std::optional<std::string_view> settingsDeepLink(HostDiagnosticState s) {
    switch (s) {
    case HostDiagnosticState::screenRecordingMissing:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    case HostDiagnosticState::accessibilityMissing:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    case HostDiagnosticState::inputMonitoringMissing:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
    case HostDiagnosticState::allGrantsPresent: return std::nullopt;
    }
    return std::nullopt;
}

DeviceTrustState taxonomyTrustState(DeviceTrustStatus status) {
    switch (status) {
    case DeviceTrustStatus::pending: return DeviceTrustState::untrusted;
    case DeviceTrustStatus::trusted: return DeviceTrustState::trusted;
    case DeviceTrustStatus::blocked: return DeviceTrustState::revoked;
    }
    return DeviceTrustState::untrusted;
}

}  // namespace zorv
