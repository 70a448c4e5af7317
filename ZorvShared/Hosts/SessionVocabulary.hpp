#pragma once
// The vocabulary of a live client session: what it connects to (a host of the service by device
// id, or a saved manual connection by profile id) and the stage it is in. Plain values.

#include <string>
#include <string_view>
#include <variant>

namespace zorv {

struct SessionKind {
    struct ZorvHost {
        std::string deviceId;
        bool operator==(const ZorvHost&) const = default;
        auto operator<=>(const ZorvHost&) const = default;
    };
    struct CustomConnection {
        std::string profileId;
        bool operator==(const CustomConnection&) const = default;
        auto operator<=>(const CustomConnection&) const = default;
    };
    std::variant<ZorvHost, CustomConnection> value;

    static SessionKind zorvHost(std::string deviceId) { return {ZorvHost{std::move(deviceId)}}; }
    static SessionKind customConnection(std::string profileId) { return {CustomConnection{std::move(profileId)}}; }
    bool operator==(const SessionKind&) const = default;
    auto operator<=>(const SessionKind&) const = default;
};

enum class SessionStatus { placeholder, pending, pairing, connecting, connected, disconnecting, disconnected };

// "not connected" for a placeholder, else the stage's name in lower case ("pairing").
std::string_view accessibilityDescription(SessionStatus status);

}  // namespace zorv
