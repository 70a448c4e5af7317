#include "ZorvShared/Account/AuthErrorText.hpp"

#include "ZorvShared/API/LocalNetworkPrivacyRecovery.hpp"

namespace zorv {

std::string AuthError::description() const {
    struct Describe {
        std::string operator()(const ZorvAPIError& e) const {
            switch (e.kind) {
                case ZorvAPIError::Kind::badStatus:
                    return "badStatus(status: " + std::to_string(e.status) +
                           ", body: " + (e.bodyText ? "\"" + *e.bodyText + "\"" : std::string("nil")) + ")";
                case ZorvAPIError::Kind::decoding: return "decoding(" + e.decodeError->message() + ")";
                case ZorvAPIError::Kind::transport: return "transport(" + e.transportError->description + ")";
                case ZorvAPIError::Kind::unauthorised: return "unauthorised";
                case ZorvAPIError::Kind::encoding: return "encoding(" + e.encodeError->message() + ")";
                case ZorvAPIError::Kind::localFile: return "localFile(" + e.fileError->description + ")";
            }
            return "unknown";
        }
        std::string operator()(const TokenStore::KeychainError& e) const { return e.description(); }
        std::string operator()(const KeychainHangError& e) const { return e.description(); }
        std::string operator()(const DeviceIdentityStore::StoreError& e) const { return e.description(); }
    };
    return std::visit(Describe{}, value);
}

AuthFailure authFailureOf(const ZorvAPIError& error) {
    AuthFailure f;
    switch (error.kind) {
        case ZorvAPIError::Kind::badStatus:
            f.kind = AuthFailure::Kind::badStatus;
            f.status = static_cast<int>(error.status);
            f.body = error.bodyText;
            break;
        case ZorvAPIError::Kind::decoding: f.kind = AuthFailure::Kind::decoding; break;
        case ZorvAPIError::Kind::transport: f.kind = AuthFailure::Kind::transport; break;
        case ZorvAPIError::Kind::unauthorised: f.kind = AuthFailure::Kind::unauthorised; break;
        case ZorvAPIError::Kind::encoding:
        case ZorvAPIError::Kind::localFile: f.kind = AuthFailure::Kind::other; break;
    }
    return f;
}

AuthFailure AuthError::failure() const {
    if (const auto* api = apiError()) return authFailureOf(*api);
    return AuthFailure{};
}

namespace AuthErrorText {

namespace {

std::int64_t urlErrorCode(http::ErrorKind kind) {
    switch (kind) {
        case http::ErrorKind::timedOut: return PlatformError::kURLErrorTimedOut;
        case http::ErrorKind::cannotConnect: return PlatformError::kURLErrorCannotConnectToHost;
        case http::ErrorKind::cancelled: return -999;
        case http::ErrorKind::connectionLost: return -1005;
        case http::ErrorKind::tls: return -1200;
        case http::ErrorKind::invalidRequest: return -1000;
        case http::ErrorKind::notHttp: return -1011;
        case http::ErrorKind::responseTooLarge: return -1103;
        case http::ErrorKind::tooManyRedirects: return -1007;
        case http::ErrorKind::insecureRedirect:
            return -1022;  // an insecure load refused
    }
    return -1;
}

std::string httpText(std::int64_t status, const std::optional<std::string>& body) {
    std::string text = "Zorv server returned HTTP " + std::to_string(status);
    if (body && !body->empty()) return text + ": " + *body;
    return text + ".";
}

// The texts shared by every action: a bad status, an undecodable answer, a transport failure.
// Nothing when the failure is of another kind.
std::optional<std::string> commonText(std::string_view prefix, const ZorvAPIError& e, std::string_view decodingLead,
                                      std::string_view baseURL) {
    const std::string p(prefix);
    switch (e.kind) {
        case ZorvAPIError::Kind::badStatus: return p + ": " + httpText(e.status, e.bodyText);
        case ZorvAPIError::Kind::decoding:
            return p + ": " + std::string(decodingLead) + " " + e.decodeError->message();
        case ZorvAPIError::Kind::transport:
            return LocalNetworkPrivacyRecovery::transportFailureMessage(prefix, baseURL,
                                                                        platformErrorOf(*e.transportError));
        default: return std::nullopt;
    }
}

}  // namespace

PlatformError platformErrorOf(const http::Error& error) {
    PlatformError p;
    p.domain = PlatformError::kURLErrorDomain;
    p.code = urlErrorCode(error.kind);
    p.localizedDescription = error.description;
    return p;
}

std::string describeAuthError(std::string_view prefix, const AuthError& error, std::string_view baseURL) {
    if (const auto* api = error.apiError()) {
        if (auto text = commonText(prefix, *api, "Zorv server response could not be decoded.", baseURL)) return *text;
        if (api->kind == ZorvAPIError::Kind::unauthorised) return std::string(prefix) + ": unauthorised (401).";
    }
    return std::string(prefix) + ": " + error.description();
}

std::string describeFinalizeError(const AuthError& error, std::string_view baseURL) {
    if (const auto* k = error.keychainError()) {
        return "Your code was accepted, but Zorv couldn't securely store the session on this device (keychain error " +
               std::to_string(k->status) +
               "). This build may be missing its keychain entitlement — reinstall a properly signed build of Zorv.";
    }
    constexpr std::string_view accepted = "Your code was accepted, but Zorv couldn't finish signing in";
    if (const auto* api = error.apiError()) {
        if (auto text = commonText(accepted, *api, "Zorv server response could not be decoded.", baseURL)) return *text;
    }
    return std::string(accepted) + ": " + error.description();
}

std::string describeBootstrapError(const AuthError& error, std::string_view baseURL) {
    constexpr std::string_view prefix = "Could not restore the saved session";
    if (const auto* api = error.apiError()) {
        if (auto text = commonText(prefix, *api, "Zorv server response could not be decoded.", baseURL)) return *text;
    }
    return std::string(prefix) + ": " + error.description();
}

std::string shownAuthError(std::string_view lead, BackendFailureWords::Call call, const AuthError& error,
                           std::string_view baseURL, const std::string& described) {
    const auto* api = error.apiError();
    if (!api) return described;
    const std::string words = BackendFailureWords::text(call, *api, baseURL);
    return lead.empty() ? words : std::string(lead) + ". " + words;
}

std::string describeSignOutRevocationError(const AuthError& error, std::string_view baseURL) {
    if (const auto* api = error.apiError()) {
        switch (api->kind) {
            case ZorvAPIError::Kind::badStatus: return httpText(api->status, api->bodyText);
            case ZorvAPIError::Kind::decoding:
                return "Zorv server sign-out response could not be decoded. " + api->decodeError->message();
            case ZorvAPIError::Kind::transport:
                return LocalNetworkPrivacyRecovery::transportFailureMessage(
                    "Zorv could not confirm server sign-out", baseURL, platformErrorOf(*api->transportError));
            case ZorvAPIError::Kind::unauthorised:
                return "Zorv server rejected the saved session before revocation completed.";
            default: break;
        }
    }
    return error.description();
}

}  // namespace AuthErrorText
}  // namespace zorv
