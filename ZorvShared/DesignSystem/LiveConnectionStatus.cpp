#include "ZorvShared/DesignSystem/LiveConnectionStatus.hpp"

#include <cctype>

namespace zorv {

using Kind = LiveConnectionState::Kind;

std::string_view liveStatusLabel(const LiveConnectionState& s) {
    switch (s.kind) {
    case Kind::disconnected: return "Offline";
    case Kind::connecting: return "Connecting";
    case Kind::connected: return "Connected";
    case Kind::authRevoked: return "Auth revoked";
    case Kind::failed: return "Connection failed";
    }
    return {};
}

std::string_view liveStatusDetail(const LiveConnectionState& s) {
    switch (s.kind) {
    case Kind::disconnected: return "Zorv live connection is offline.";
    case Kind::connecting: return "Connecting to the Zorv server.";
    case Kind::connected: return "Zorv live connection is active.";
    case Kind::authRevoked: return "Zorv live connection was terminated because authentication was revoked.";
    case Kind::failed: return "Zorv live connection failed. Check the Zorv server URL or network.";
    }
    return {};
}

SymbolName liveStatusSystemImage(const LiveConnectionState& s) {
    switch (s.kind) {
    case Kind::disconnected: return "minus.circle.fill";
    case Kind::connecting: return "arrow.triangle.2.circlepath";
    case Kind::connected: return "circle.fill";
    case Kind::authRevoked: return "lock.slash.fill";
    case Kind::failed: return "xmark.octagon.fill";
    }
    return {};
}

ZorvStatusTone liveStatusTone(const LiveConnectionState& s) {
    switch (s.kind) {
    case Kind::disconnected: return ZorvStatusTone::offline;
    case Kind::connecting: return ZorvStatusTone::info;
    case Kind::connected: return ZorvStatusTone::success;
    case Kind::authRevoked: return ZorvStatusTone::danger;
    case Kind::failed: return ZorvStatusTone::danger;
    }
    return ZorvStatusTone::neutral;
}

std::string liveStatusAccessibilityLabel(const LiveConnectionState& s) {
    std::string out = "Live status, ";
    for (char c : liveStatusLabel(s)) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool liveStatusIsConnected(const LiveConnectionState& s) { return s.kind == Kind::connected; }

}  // namespace zorv
