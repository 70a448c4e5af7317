#include "Zorv_Host/Session/HostStatus.hpp"

#include "Platform/PlatformWords.hpp"

namespace zorv {

std::string HostStatus::menuDetail() const {
    switch (kind) {
        case Kind::needsSetup:
            return "Finish setup: " + text;
        case Kind::offline:
        case Kind::error:
            return text;
        case Kind::approvalPending:
            return "Trust or reject " + text + " to continue.";
        case Kind::starting:
            return "Starting session with " + text + ".";
        case Kind::streaming:
            return "Streaming to " + text + ".";
        case Kind::signedOut:
            return platformText({"Sign in to register ", kPlatformWords.thisComputer, "."});
        case Kind::registering:
            return platformText({"Registering ", kPlatformWords.thisComputer, " with Zorv."});
        case Kind::ready:
            return "Ready for trusted devices.";
    }
    return text;
}

std::string_view rawValue(HostRecoveryDestination destination) {
    switch (destination) {
        case HostRecoveryDestination::ready:
            return "ready";
        case HostRecoveryDestination::account:
            return "account";
        case HostRecoveryDestination::connection:
            return "connection";
        case HostRecoveryDestination::permissions:
            return "permissions";
        case HostRecoveryDestination::sessions:
            return "sessions";
    }
    return "ready";
}

std::optional<HostRecoveryDestination> hostRecoveryDestination(std::string_view raw) {
    for (auto d : {HostRecoveryDestination::ready, HostRecoveryDestination::account, HostRecoveryDestination::connection,
                   HostRecoveryDestination::permissions, HostRecoveryDestination::sessions})
        if (rawValue(d) == raw) return d;
    return std::nullopt;
}

}  // namespace zorv
