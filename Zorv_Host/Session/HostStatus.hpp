#pragma once
// HostStatus: the host's one-line status as the runtime reports it, with the detail sentence the
// menu and the settings window show under it. A plain value; any thread.

#include <string>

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

}  // namespace zorv
