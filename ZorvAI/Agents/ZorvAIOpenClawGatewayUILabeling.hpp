#pragma once
// ZorvAIOpenClawGatewayUILabeling: the script a client injects into the OpenClaw gateway's own web
// page so that its "Update available vX (running vY)" line names the gateway and both versions. It
// rewrites only text that matches that line and leaves no global names behind.

#include <string>

namespace zorv {

struct ZorvAIOpenClawGatewayUILabeling {
    // To be injected at or after document start.
    static const std::string& javaScript();
};

}  // namespace zorv
