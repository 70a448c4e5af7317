#include "ZorvShared/VaultSync/VaultSyncError.hpp"

#include "Platform/Encoding.hpp"

namespace zorv {

namespace {
// The first `count` code points of valid UTF-8 text, never splitting a sequence.
std::string firstCodePoints(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        const auto cp = utf8CodePointAt(text, i);
        if (!cp) break;
        i += cp->length;
    }
    return std::string(text.substr(0, i));
}
}  // namespace

GoogleDriveSyncError GoogleDriveSyncError::badStatus(int status, std::optional<std::string> body) {
    if (body && !isValidUtf8(*body)) body.reset();
    return {Kind::badStatus, status, std::move(body)};
}

std::string GoogleDriveSyncError::description() const {
    switch (kind) {
        case Kind::badStatus:
            // The body is the server's own text: it goes to the log (logText), never to the user.
            return "Drive request failed (" + std::to_string(status) + "): ";
        case Kind::notSignedIn:
            return "Sign in with Google first to enable Drive sync.";
        case Kind::transport:
            return "Network error talking to Google Drive.";
        case Kind::invalidResponse:
            return "Drive returned a malformed response.";
    }
    return {};
}

std::string GoogleDriveSyncError::logText() const {
    return description() + (body ? firstCodePoints(*body, 200) : "");
}

std::string CloudKitSyncError::description() const {
    switch (kind) {
        case Kind::providerUnavailable:
            return message;
        case Kind::notSignedIn:
            return "Sign in to iCloud in System Settings to enable vault sync.";
        case Kind::unavailable:
            return "iCloud is unavailable. Check your connection and try again.";
    }
    return {};
}

CloudKitError CloudKitError::of(CloudKitErrorCode c, std::string message) {
    return {static_cast<int>(c), std::move(message)};
}

std::string CloudKitError::description() const {
    std::string text = "CloudKit error " + std::to_string(code);
    if (!message.empty()) text += ": " + message;
    return text;
}

std::string VaultSyncError::description() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, http::Error>) {
                return e.description;
            } else {
                return e.description();
            }
        },
        cause);
}

std::ostream& operator<<(std::ostream& os, const VaultSyncError& e) { return os << e.description(); }

}  // namespace zorv
