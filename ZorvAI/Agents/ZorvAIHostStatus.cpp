#include "ZorvAI/Agents/ZorvAIHostStatus.hpp"

#include "Platform/PlatformWords.hpp"

namespace zorv {

std::string_view displayLabel(ZorvAIHostStatus status) {
    switch (status) {
        case ZorvAIHostStatus::checking:
            return "Checking\xE2\x80\xA6";
        case ZorvAIHostStatus::connected:
            return "Connected";
        case ZorvAIHostStatus::unreachable:
            return "Unreachable";
        case ZorvAIHostStatus::tlsFailure:
            return "TLS error";
        case ZorvAIHostStatus::authRejected:
            return "Auth rejected";
        case ZorvAIHostStatus::timeout:
            return "Timed out";
    }
    return {};
}

ZorvAIHostStatusSeverity severity(ZorvAIHostStatus status) {
    switch (status) {
        case ZorvAIHostStatus::checking:
            return ZorvAIHostStatusSeverity::info;
        case ZorvAIHostStatus::connected:
            return ZorvAIHostStatusSeverity::success;
        case ZorvAIHostStatus::unreachable:
            return ZorvAIHostStatusSeverity::danger;
        case ZorvAIHostStatus::tlsFailure:
        case ZorvAIHostStatus::authRejected:
        case ZorvAIHostStatus::timeout:
            return ZorvAIHostStatusSeverity::warning;
    }
    return ZorvAIHostStatusSeverity::info;
}

bool isFailure(ZorvAIHostStatus status) {
    return status != ZorvAIHostStatus::checking && status != ZorvAIHostStatus::connected;
}

ZorvAIHostStatus ZorvAIHostStatusClassifier::classify(int httpStatusCode) {
    if (httpStatusCode == 401 || httpStatusCode == 403) return ZorvAIHostStatus::authRejected;
    if (httpStatusCode >= 200 && httpStatusCode <= 399) return ZorvAIHostStatus::connected;
    return ZorvAIHostStatus::unreachable;
}

ZorvAIHostStatus ZorvAIHostStatusClassifier::classify(const http::Error& probeError,
                                                      ZorvAIEndpoint::Scheme scheme) {
    switch (probeError.kind) {
        case http::ErrorKind::timedOut:
            return ZorvAIHostStatus::timeout;
        case http::ErrorKind::tls:
            return scheme == ZorvAIEndpoint::Scheme::https ? ZorvAIHostStatus::tlsFailure
                                                           : ZorvAIHostStatus::unreachable;
        default:
            return ZorvAIHostStatus::unreachable;
    }
}

std::optional<ZorvAIHostRecovery> ZorvAIHostRecovery::make(ZorvAIHostStatus status, std::string_view label,
                                                           std::string_view hostDisplay, int attempts,
                                                           int retryCeiling) {
    const std::string suffix = attempts < retryCeiling
                                   ? std::string()
                                   : std::string(
                                         " Zorv AI will stop retrying automatically \xE2\x80\x94 use "
                                         "Reconnect when the host is back.");
    const std::string l(label), h(hostDisplay);
    switch (status) {
        case ZorvAIHostStatus::checking:
        case ZorvAIHostStatus::connected:
            return std::nullopt;
        case ZorvAIHostStatus::unreachable:
            return ZorvAIHostRecovery{"Can't reach " + l + ".",
                                      "Zorv AI couldn't connect to " + h +
                                          ". Check the host is running and reachable on your network." +
                                          suffix,
                                      "Likely cause: the box is off, the openclaw/hermes service isn't "
                                      "running, or a firewall is blocking the port.",
                                      "Try again", Action::reconnect};
        case ZorvAIHostStatus::tlsFailure:
            return ZorvAIHostRecovery{
                "Couldn't verify " + l + " over HTTPS.",
                platformText({"The TLS certificate from ", h, " is invalid or untrusted by ",
                              kPlatformWords.thisComputer, "."}) +
                    suffix,
                "Likely cause: self-signed certificate, expired certificate, or a different host name than "
                "the "
                "certificate was issued for.",
                "Edit host", Action::editHost};
        case ZorvAIHostStatus::authRejected:
            return ZorvAIHostRecovery{
                l + " rejected the token.",
                "The token saved for " + h +
                    " was refused (HTTP 401/403). Rotate the token on the remote host and update it here." +
                    suffix,
                "Likely cause: the gateway/session token was rotated or revoked, or the remote host requires "
                "a "
                "different scope.",
                "Update token", Action::updateToken};
        case ZorvAIHostStatus::timeout:
            return ZorvAIHostRecovery{l + " is slow to respond.",
                                      "Zorv AI gave up waiting for " + h + " after 5 seconds." + suffix,
                                      "Likely cause: high-latency link, overloaded box, or a sleeping VPN.",
                                      "Try again", Action::reconnect};
    }
    return std::nullopt;
}

}  // namespace zorv
