#include "ZorvAI/Chat/ZorvAIChatSession.hpp"

namespace zorv {

std::string describe(const ZorvAIChatError& error) {
    if (auto own = std::get_if<ZorvAIChatTransportError>(&error)) return std::string(description(*own));
    if (auto closed = std::get_if<ZorvAIChatSocketClosed>(&error))
        return describe(ZorvAIChatSocketError{*closed});
    return std::get<SignalSocketError>(error).description;
}

ZorvAIChatError chatError(const ZorvAIChatSocketError& error) {
    if (auto closed = std::get_if<ZorvAIChatSocketClosed>(&error)) return *closed;
    return std::get<SignalSocketError>(error);
}

}  // namespace zorv
