#pragma once
// ConnectionRecoveryMessage: what the user is told when a connection to a host fails, stalls or is
// refused: a headline, the likely cause with the next steps, and the label of the one recovery action
// the screen offers ("Retry connection" when it has none of its own). Plain immutable value.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ZorvShared/Wire/DeviceKind.hpp"
#include "ZorvShared/API/LocalNetworkPrivacyRecovery.hpp"

namespace zorv {

struct ZorvAPIError;

class ConnectionRecoveryMessage {
public:
    using Name = std::optional<std::string_view>;

    ConnectionRecoveryMessage(std::string title, std::string detail, std::string recoveryAction);

    const std::string& title() const { return title_; }
    const std::string& detail() const { return detail_; }
    const std::string& recoveryAction() const { return recoveryAction_; }
    // The action trimmed, or the fallback when nothing is left.
    std::string displayedRecoveryAction() const;
    // Whether the action is one of the retry-style actions.
    bool isRetryableHostUnavailable() const;

    static ConnectionRecoveryMessage pairRejected(std::optional<std::string_view> reason, Name hostName);
    static ConnectionRecoveryMessage webRTCFailed(bool relayAvailable, Name hostName);
    static ConnectionRecoveryMessage hostUnavailable(Name hostName);
    static ConnectionRecoveryMessage hostTrustRequired(DeviceTrustStatus status, Name hostName);
    static ConnectionRecoveryMessage approvalTimedOut(Name hostName);
    static ConnectionRecoveryMessage pairTimedOut(Name hostName);
    static ConnectionRecoveryMessage deviceVerificationRequired(Name hostName);
    static ConnectionRecoveryMessage connectionDropped(Name hostName);
    static ConnectionRecoveryMessage signalingUnavailable(std::optional<std::string_view> serverURL);
    static ConnectionRecoveryMessage localNetworkDenied(std::optional<std::string_view> serverURL,
                                                        LocalNetworkPrivacyRecoveryPlatform platform);
    static ConnectionRecoveryMessage webRTCMediaStalled(bool relayOnlyICE, bool relayAvailable, Name hostName,
                                                        std::optional<std::string_view> connectionPath);
    static ConnectionRecoveryMessage authenticationRevoked();
    static ConnectionRecoveryMessage reconnecting(Name hostName, std::int64_t attempt, std::int64_t maxAttempts);

    // The revoked-device refusal: HTTP 403 whose body names "device_auth_revoked".
    static bool backendErrorIndicatesDeviceAuthRevoked(const ZorvAPIError& error);
    static std::optional<ConnectionRecoveryMessage> fromBackendError(const ZorvAPIError& error);

    // The texts shown while a host's approval is awaited.
    struct PairApprovalWaitingCopy {
        static std::string title(Name hostName);
        static std::string detail(Name hostName);
    };

    bool operator==(const ConnectionRecoveryMessage&) const = default;

private:
    std::string title_;
    std::string detail_;
    std::string recoveryAction_;
    std::string normalizedFallbackAction_ = "Retry connection";
};

std::ostream& operator<<(std::ostream& os, const ConnectionRecoveryMessage& m);

}  // namespace zorv
