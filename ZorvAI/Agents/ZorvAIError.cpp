#include "ZorvAI/Agents/ZorvAIError.hpp"

namespace zorv {

std::string ZorvAIError::description() const {
    switch (kind) {
        case Kind::uploadNotSupported:
            return "ZorvAI: " + std::string(displayName(provider)) +
                   " does not expose an HTTP file-upload endpoint";
        case Kind::httpStatus:
            return "ZorvAI: upload failed with HTTP " + std::to_string(status);
        case Kind::fileUnreadable:
            return "ZorvAI: cannot read file at " + path;
        case Kind::noConnectionSelected:
            return "ZorvAI: no provider connection selected";
        case Kind::invalidResponse:
            return "ZorvAI: provider returned an unexpected response";
        case Kind::transport:
            return transportError ? transportError->description : "ZorvAI: transport failure";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const ZorvAIError& e) {
    return os << e.description();
}

}  // namespace zorv
