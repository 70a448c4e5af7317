#pragma once
// HostStatus: the host's one-line status as the runtime reports it, with the detail sentence the
// menu and the settings window show under it. HostRecoveryIssue: one item of the runtime's recovery
// checklist, with the place of the settings window its action leads to (HostRecoveryDestination).
// Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

struct HostStatus {
    enum class Kind {
        needsSetup,
        offline,
        approvalPending,
        starting,
        streaming,
        error,
        signedOut,
        registering,
        ready
    };

    Kind kind = Kind::signedOut;
    // The message or device name of the first six kinds; empty for the others.
    std::string text;

    static HostStatus needsSetup(std::string message) { return {Kind::needsSetup, std::move(message)}; }
    static HostStatus offline(std::string message) { return {Kind::offline, std::move(message)}; }
    static HostStatus approvalPending(std::string deviceName) {
        return {Kind::approvalPending, std::move(deviceName)};
    }
    static HostStatus starting(std::string deviceName) { return {Kind::starting, std::move(deviceName)}; }
    static HostStatus streaming(std::string deviceName) { return {Kind::streaming, std::move(deviceName)}; }
    static HostStatus error(std::string message) { return {Kind::error, std::move(message)}; }
    static HostStatus signedOut() { return {Kind::signedOut, {}}; }
    static HostStatus registering() { return {Kind::registering, {}}; }
    static HostStatus ready() { return {Kind::ready, {}}; }

    std::string menuDetail() const;
    bool operator==(const HostStatus&) const = default;
};

enum class HostRecoveryDestination { ready, account, connection, permissions, sessions };

std::string_view rawValue(HostRecoveryDestination destination);
// Exactly the five raw values; anything else (another letter case included) gives nothing.
std::optional<HostRecoveryDestination> hostRecoveryDestination(std::string_view raw);

struct HostRecoveryIssue {
    std::string id;
    std::string title;
    std::string detail;
    std::string stateLabel;
    ZorvStatusTone tone = ZorvStatusTone::warning;
    SymbolName systemImage;
    std::string actionLabel;
    HostRecoveryDestination destination = HostRecoveryDestination::ready;

    // Items are told apart by their id alone.
    bool operator==(const HostRecoveryIssue& other) const { return id == other.id; }
};

}  // namespace zorv
