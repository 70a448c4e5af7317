#include "ZorvShared/Account/BackendFailureWords.hpp"

#include <nlohmann/json.hpp>

#include "ZorvShared/API/LocalNetworkPrivacyRecovery.hpp"
#include "ZorvShared/API/Url.hpp"
#include "ZorvShared/Account/AuthController.hpp"
#include "ZorvShared/Account/AuthErrorText.hpp"
#include "ZorvShared/Account/EmailSignInFlow.hpp"

namespace zorv {

namespace {

constexpr std::size_t kPlainMessageLimit = 200;

bool failureIsTimeout(const ZorvAPIError& error) {
    return error.kind == ZorvAPIError::Kind::transport && error.transportError &&
           error.transportError->kind == http::ErrorKind::timedOut;
}

bool failureIsLocalNetworkDenial(const ZorvAPIError& error, std::string_view baseURL) {
    return error.kind == ZorvAPIError::Kind::transport && error.transportError &&
           LocalNetworkPrivacyRecovery::isDenied(AuthErrorText::platformErrorOf(*error.transportError),
                                                 baseURL);
}

std::string localNetworkText(std::string_view baseURL) {
    return LocalNetworkPrivacyRecovery::recoveryMessage("Zorv", baseURL,
                                                        LocalNetworkPrivacyRecoveryPlatform::macOS);
}

// The words of an answer that arrived but could not be read (or was not HTTP at all): the network
// worked, so they never send the user to check it.
constexpr std::string_view kUnreadableAnswer = "Zorv server response could not be decoded.";

std::string unreadableText() { return std::string(kUnreadableAnswer) + " Try again."; }

// The words every call shares for a failure that does not depend on what the call was for: an
// answer that does not decode, a request never sent, a file not written, and an exchange that did
// not complete (`timedOut`: the words of a call that timed out).
std::string sharedText(const ZorvAPIError& error, std::string_view baseURL, std::string_view timedOut) {
    switch (error.kind) {
        case ZorvAPIError::Kind::decoding: return unreadableText();
        case ZorvAPIError::Kind::encoding: return "The request could not be sent.";
        case ZorvAPIError::Kind::localFile:
            return error.fileError ? error.fileError->description : "A file could not be written.";
        case ZorvAPIError::Kind::transport:
            if (failureIsLocalNetworkDenial(error, baseURL)) return localNetworkText(baseURL);
            if (failureIsTimeout(error)) return std::string(timedOut);
            return BackendFailureWords::networkText(baseURL);
        case ZorvAPIError::Kind::badStatus:
        case ZorvAPIError::Kind::unauthorised: break;
    }
    return "Something went wrong. Please try again.";
}

// The words of a code request, which the code check shares for everything but the code itself.
// E-mail is the only way this build signs in, so a refusal sends the user to no other method.
std::string signInText(const ZorvAPIError& error, std::string_view baseURL, std::string_view timedOut) {
    switch (error.kind) {
        case ZorvAPIError::Kind::badStatus:
            if (error.status == 503) return "Email sign-in is temporarily unavailable. Try again in a few minutes.";
            if (error.status == 429) return "Too many sign-in attempts. Wait an hour and try again.";
            if (auto message = BackendFailureWords::serverMessage(error)) return *message;
            return "Something went wrong. Please try again.";
        case ZorvAPIError::Kind::unauthorised:
            // The server refused the request without a message of its own.
            return "Something went wrong. Please try again.";
        default:
            break;
    }
    return sharedText(error, baseURL, timedOut);
}

std::string checkCodeText(const ZorvAPIError& error, std::string_view baseURL) {
    const std::string body = error.kind == ZorvAPIError::Kind::badStatus ? error.bodyText.value_or("") : "";
    if (error.kind == ZorvAPIError::Kind::unauthorised || error.isBadStatus(401) ||
        (error.kind == ZorvAPIError::Kind::badStatus && EmailOTPCodeInput::isInvalidVerificationError(body)))
        return std::string(EmailSignInFlow::kWrongCodeText);
    if (error.isBadStatus(410) ||
        (error.kind == ZorvAPIError::Kind::badStatus && EmailOTPCodeInput::isExpiredVerificationError(body)))
        return std::string(EmailSignInFlow::kExpiredCodeText);
    // The request the code belongs to is unknown or already used, as after a check whose answer never
    // arrived: only a new code helps.
    if (error.kind == ZorvAPIError::Kind::badStatus && error.bodyContains("invalid_request"))
        return "Session expired \u2014 please request a new code.";
    // A 2xx answer that does not decode: the server took the code, and only a new sign-in helps.
    if (error.kind == ZorvAPIError::Kind::decoding)
        return "Your code was accepted, but Zorv couldn't finish signing in. " + std::string(kUnreadableAnswer) +
               " Try signing in again.";
    // A check that timed out may still have used the code on the server.
    return signInText(
        error, baseURL,
        "Checking the code timed out. Check your connection, then try again or request a new code.");
}

// The refusals the account controller makes itself, worded for what it found: the server refused
// nothing. Nothing when the failure is another.
std::optional<std::string> controllerRefusalText(const ZorvAPIError& error) {
    if (error == AuthController::missingRefreshTokenRefusal())
        return "The Zorv server's sign-in answer had no refresh token. Try signing in again.";
    if (error == AuthController::deviceTokenRequiredRefusal())
        return "The Zorv server did not give this device a sign-in of its own. Try signing in again.";
    return std::nullopt;
}

std::string accountText(const ZorvAPIError& error, std::string_view baseURL) {
    if (auto own = controllerRefusalText(error)) return *own;
    switch (error.kind) {
        case ZorvAPIError::Kind::unauthorised:
            return "The Zorv server no longer accepts this sign-in. Sign in again.";
        case ZorvAPIError::Kind::badStatus:
            if (error.status < 0) return unreadableText();
            if (error.status == 429)
                return "Too many requests to the Zorv server. Wait a moment and try again.";
            if (error.status >= 500)
                return "The Zorv server had a problem (HTTP " + std::to_string(error.status) +
                       "). Try again later.";
            if (auto message = BackendFailureWords::serverMessage(error)) return *message;
            return "The Zorv server refused the request (HTTP " + std::to_string(error.status) + ").";
        default:
            break;
    }
    return sharedText(error, baseURL,
                      "The Zorv server did not answer in time. Check your connection and try again.");
}

}  // namespace

std::string BackendFailureWords::text(Call call, const ZorvAPIError& error, std::string_view baseURL) {
    switch (call) {
        case Call::requestCode:
            return signInText(error, baseURL,
                              "Sending the code timed out. Check your connection and try again.");
        case Call::checkCode:
            return checkCodeText(error, baseURL);
        case Call::account:
            return accountText(error, baseURL);
    }
    return networkText(baseURL);
}

std::optional<std::string> BackendFailureWords::serverMessage(const ZorvAPIError& error) {
    if (error.kind != ZorvAPIError::Kind::badStatus || !error.bodyText) return std::nullopt;
    const std::string& body = *error.bodyText;
    const auto start = body.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return std::nullopt;
    if (body[start] == '{' || body[start] == '[') {
        const auto json = nlohmann::json::parse(body, nullptr, false);
        if (!json.is_object()) return std::nullopt;
        const auto it = json.find("message");
        if (it == json.end() || !it->is_string()) return std::nullopt;
        std::string message = it->get<std::string>();
        const auto first = message.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || message.size() > kPlainMessageLimit ||
            message.find_first_of("\r\n") != std::string::npos)
            return std::nullopt;
        return message;
    }
    if (body[start] == '<' || body.size() > kPlainMessageLimit) return std::nullopt;
    const auto end = body.find_last_not_of(" \t\r\n");
    std::string line = body.substr(start, end - start + 1);
    if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return line;
}

std::string BackendFailureWords::networkText(std::string_view baseURL) {
    const auto url = http::Url::parse(baseURL);
    const std::string host = url && !url->host.empty() ? url->host : "server";
    return "Network error (" + host + "). Check your connection and try again.";
}

}  // namespace zorv
