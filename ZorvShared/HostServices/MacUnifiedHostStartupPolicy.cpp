#include "ZorvShared/HostServices/MacUnifiedHostStartupPolicy.hpp"

namespace zorv {

MacUnifiedHostStartupDecision MacUnifiedHostStartupPolicy::decision(MacUnifiedHostAccountEvent event) {
    switch (event) {
        case MacUnifiedHostAccountEvent::clientAccountUnavailableDuringBootstrap:
            return {true, false};
        case MacUnifiedHostAccountEvent::clientSignedIn:
            return {true, true};
        case MacUnifiedHostAccountEvent::explicitSignOut:
            return {false, false};
    }
    return {true, false};
}

}  // namespace zorv
