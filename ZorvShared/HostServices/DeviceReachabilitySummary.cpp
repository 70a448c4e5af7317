#include "ZorvShared/HostServices/DeviceReachabilitySummary.hpp"

#include <chrono>
#include <cstdint>

namespace zorv {

std::string reachabilityAge(wire::Date since, wire::Date now) {
    // Whole seconds, the fraction dropped toward zero.
    const std::int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    if (s < 60) return "just now";
    if (s < 3600) return std::to_string(s / 60) + "m ago";
    if (s < 86400) return std::to_string(s / 3600) + "h ago";
    return std::to_string(s / 86400) + "d ago";
}

namespace {

std::string named(std::string_view deviceName, std::string_view rest) {
    std::string out(deviceName);
    out += rest;
    return out;
}

DeviceReachabilitySummary awaitingApproval(std::string_view name, std::string label) {
    return {std::move(label), "Approve in Devices & Trust",
            named(name, " must be approved in Devices & Trust before it can accept a Zorv session.")};
}

DeviceReachabilitySummary readyToConnect(std::string_view name) {
    return {"Online", "Ready to connect", "Connect to " + std::string(name)};
}

}  // namespace

DeviceReachabilitySummary DeviceReachabilitySummary::make(std::string_view name, bool online,
                                                          std::optional<wire::Date> lastSeenAt,
                                                          DeviceTrustStatus trustStatus, wire::Date now) {
    switch (trustStatus) {
        case DeviceTrustStatus::pending: return awaitingApproval(name, "Pending trust");
        case DeviceTrustStatus::blocked:
            return {"Blocked", "Unblock in Devices & Trust",
                    named(name, " is blocked. Unblock it in Devices & Trust before connecting.")};
        case DeviceTrustStatus::trusted: break;
    }
    if (online) return readyToConnect(name);
    if (!lastSeenAt)
        return {"Offline", "Waiting for first check-in",
                named(name, " is offline, asleep, restarting, or Zorv Host has not checked in yet.")};
    const std::string age = reachabilityAge(*lastSeenAt, now);
    return {"Offline", "Last seen " + age,
            named(name, " is offline, asleep, restarting, or Zorv Host is not running. Last seen " + age + ".")};
}

DeviceReachabilitySummary DeviceReachabilitySummary::make(std::string_view name, DevicePresenceState presenceState,
                                                          DeviceTrustState trustState,
                                                          std::optional<wire::Date> lastSeenAt, wire::Date now) {
    switch (trustState) {
        case DeviceTrustState::untrusted: return awaitingApproval(name, "New device \u2014 verify to trust");
        case DeviceTrustState::revoked:
            return {"Trust revoked \u2014 re-verify to restore", "Re-verify in Devices & Trust",
                    named(name, " trust was revoked. Re-verify it in Devices & Trust before connecting.")};
        case DeviceTrustState::pendingVerification:
            return {"Verifying device...", "Verification in progress",
                    named(name, " is being verified. Wait for verification to complete before connecting.")};
        case DeviceTrustState::trusted: break;
    }
    switch (presenceState) {
        case DevicePresenceState::online: return readyToConnect(name);
        case DevicePresenceState::asleep: return {"Asleep", "Wake to connect", named(name, " is asleep. Wake it to connect.")};
        case DevicePresenceState::offline:
            if (!lastSeenAt)
                return {"Host is offline", "Waiting for first check-in",
                        named(name, " is offline and has not checked in yet.")};
            else {
                const std::string age = reachabilityAge(*lastSeenAt, now);
                return {"Host is offline", "Last seen " + age, named(name, " is offline. Last seen " + age + ".")};
            }
        case DevicePresenceState::missingGrant:
            return {"Action Required", "Host needs permissions",
                    named(name, " needs permissions granted. Open the Needs setup checklist on the host.")};
        case DevicePresenceState::unreachable:
            return {"Unreachable", "Check network or VPN",
                    named(name, " is unreachable. Check network, firewall, and VPN settings.")};
    }
    return readyToConnect(name);
}

}  // namespace zorv
