#include "ZorvShared/Hosts/SessionVocabulary.hpp"

namespace zorv {

std::string_view accessibilityDescription(SessionStatus status) {
    switch (status) {
        case SessionStatus::placeholder: return "not connected";
        case SessionStatus::pending: return "pending";
        case SessionStatus::pairing: return "pairing";
        case SessionStatus::connecting: return "connecting";
        case SessionStatus::connected: return "connected";
        case SessionStatus::disconnecting: return "disconnecting";
        case SessionStatus::disconnected: return "disconnected";
    }
    return "not connected";
}

}  // namespace zorv
