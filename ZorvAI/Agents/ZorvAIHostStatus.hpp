#pragma once
// ZorvAIHostStatus: what a health probe says about an AI host, with its label and severity, and
// ZorvAIHostRecovery: the advice a failed status turns into. Pure values and functions.

#include <optional>
#include <string>
#include <string_view>

#include "ZorvAI/Agents/ZorvAIEndpoint.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

enum class ZorvAIHostStatus { checking, connected, unreachable, tlsFailure, authRejected, timeout };
ZORV_ENUM(ZorvAIHostStatus, checking, connected, unreachable, tlsFailure, authRejected, timeout)

enum class ZorvAIHostStatusSeverity { info, success, warning, danger };
ZORV_ENUM(ZorvAIHostStatusSeverity, info, success, warning, danger)

std::string_view displayLabel(ZorvAIHostStatus status);
ZorvAIHostStatusSeverity severity(ZorvAIHostStatus status);
bool isFailure(ZorvAIHostStatus status);

struct ZorvAIHostStatusClassifier {
    // 401 and 403: authRejected; 200..399: connected; anything else: unreachable.
    static ZorvAIHostStatus classify(int httpStatusCode);
    // Time-outs: timeout; certificate and handshake failures: tlsFailure over https (unreachable over
    // http); everything else: unreachable.
    static ZorvAIHostStatus classify(const http::Error& probeError, ZorvAIEndpoint::Scheme scheme);
};

struct ZorvAIHostRecovery {
    enum class Action { reconnect, editHost, updateToken };

    std::string title;
    std::string detail;
    std::string likelyCause;
    std::string actionLabel;
    Action action = Action::reconnect;

    // Nothing for checking and connected. From attempts >= retryCeiling on, the detail says that
    // automatic retries have stopped.
    static std::optional<ZorvAIHostRecovery> make(ZorvAIHostStatus status, std::string_view label,
                                                  std::string_view hostDisplay, int attempts,
                                                  int retryCeiling);
    bool operator==(const ZorvAIHostRecovery&) const = default;
};
ZORV_ENUM(ZorvAIHostRecovery::Action, reconnect, editHost, updateToken)

}  // namespace zorv
