#include "Zorv_Host/Session/HostStatus.hpp"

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
            return "Sign in to register this Mac.";
        case Kind::registering:
            return "Registering this Mac with Zorv.";
        case Kind::ready:
            return "Ready for trusted devices.";
    }
    return text;
}

}  // namespace zorv
