#pragma once
// How the state of the device's live signaling connection is shown: label, one-sentence detail,
// symbol, tone and accessibility label. The views take this small value rather than the signaling
// channel itself, so they only read what their owner passes and never touch the channel.

#include <string>
#include <string_view>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

// The signaling channel's state as the views see it. A failure carries its text, which the
// presentation never shows: every failure looks the same.
struct LiveConnectionState {
    enum class Kind { disconnected, connecting, connected, authRevoked, failed };
    Kind kind = Kind::disconnected;
    std::string failureText;

    static LiveConnectionState disconnected() { return {Kind::disconnected, {}}; }
    static LiveConnectionState connecting() { return {Kind::connecting, {}}; }
    static LiveConnectionState connected() { return {Kind::connected, {}}; }
    static LiveConnectionState authRevoked() { return {Kind::authRevoked, {}}; }
    static LiveConnectionState failed(std::string text) { return {Kind::failed, std::move(text)}; }

    friend bool operator==(const LiveConnectionState&, const LiveConnectionState&) = default;
};

std::string_view liveStatusLabel(const LiveConnectionState& state);
std::string_view liveStatusDetail(const LiveConnectionState& state);
SymbolName liveStatusSystemImage(const LiveConnectionState& state);
ZorvStatusTone liveStatusTone(const LiveConnectionState& state);
// "Live status, " followed by the label in lower case.
std::string liveStatusAccessibilityLabel(const LiveConnectionState& state);
bool liveStatusIsConnected(const LiveConnectionState& state);

}  // namespace zorv
