#include "ZorvAI/Chat/ZorvAIChatSocket.hpp"

namespace zorv {

std::ostream& operator<<(std::ostream& os, const ZorvAIChatSocketMessage& m) {
    // The kind and size only: message content never reaches a log line.
    return os << (m.kind == ZorvAIChatSocketMessage::Kind::text ? "text(" : "data(") << m.bytes.size()
              << " bytes)";
}

std::string describe(const ZorvAIChatSocketError& error) {
    if (auto closed = std::get_if<ZorvAIChatSocketClosed>(&error))
        return "ZorvAI chat: socket closed (code " + std::to_string(closed->code) + ")";
    return std::get<SignalSocketError>(error).description;
}

std::ostream& operator<<(std::ostream& os, const ZorvAIChatSocketError& error) {
    return os << describe(error);
}

}  // namespace zorv
