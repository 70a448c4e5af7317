#include "ZorvShared/Viewers/RDPSessionTypes.hpp"

#include <cctype>

namespace zorv {

namespace {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string hexDigitsUpper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

}  // namespace

std::string RDPCertChallenge::pinKey() const {
    return lowerAscii(host) + ":" + std::to_string(port);
}

bool rdpFingerprintsMatch(std::string_view a, std::string_view b) {
    return hexDigitsUpper(a) == hexDigitsUpper(b);
}

std::map<std::string, std::string> rdpPinMap(const std::map<std::string, std::string>& accepted) {
    std::map<std::string, std::string> pins;
    for (const auto& [key, fingerprint] : accepted) {
        const auto colon = key.find(':');
        const std::string normalized =
            colon == std::string::npos
                ? lowerAscii(key)
                : lowerAscii(std::string_view(key).substr(0, colon)) + key.substr(colon);
        pins[normalized] = fingerprint;
    }
    return pins;
}

RDPModifiers RDPModifiers::of(std::initializer_list<RDPModifiers> members) {
    RDPModifiers set;
    for (auto m : members) set.insert(m);
    return set;
}

std::string RDPError::userMessage() const {
    switch (kind) {
        case Kind::frameworkNotLinked:
            return "RDP support is being built \u2014 try again after the next release.";
        case Kind::invalidConfiguration:
            return "Invalid configuration: " + message;
        case Kind::connectionFailed:
            return "Could not reach the RDP server: " + message;
        case Kind::authenticationFailed:
            return "Authentication failed. Check your username, password, and domain.";
        case Kind::tlsFailed:
            return "TLS handshake failed: " + message;
        case Kind::certificateRejected:
            return "Server certificate rejected: " + message;
        case Kind::protocolError:
            return "RDP protocol error: " + message;
        case Kind::io:
            return "I/O error: " + message;
        case Kind::timeout:
            return message.empty() ? "The RDP server did not respond in time." : message;
        case Kind::internalFailure:
            return "RDP session failed: " + message;
        case Kind::cancelled:
            return "Connection cancelled.";
    }
    return "RDP session failed: " + message;
}

RDPError RDPError::fromBridgeStatus(int status, const std::optional<std::string>& message) {
    const std::string text = message.value_or("");
    switch (status) {
        case -1:
            return {Kind::frameworkNotLinked, text};
        case -2:
            return {Kind::invalidConfiguration, text};
        case -3:
            return {Kind::connectionFailed, text.empty() ? "Could not resolve host." : text};
        case -4:
            return {Kind::connectionFailed, text};
        case -5:
            return {Kind::authenticationFailed, text};
        case -6:
            return {Kind::tlsFailed, text};
        case -7:
        case -8:
            return {Kind::internalFailure, text};
        case -9:
            return {Kind::io, text};
        case -10:
            return {Kind::internalFailure, text.empty() ? "Out of memory." : text};
        case -11:
            return {Kind::cancelled, {}};
        case -12:
            return {Kind::timeout, text};
        default:
            return {Kind::internalFailure, text};
    }
}

std::string rdpStatusText(int status) {
    switch (status) {
        case -1:
            return "RDP framework not bundled.";
        case -2:
            return "Invalid configuration.";
        case -3:
            return "Could not resolve host.";
        case -4:
            return "TCP connect refused or transport failure.";
        case -5:
            return "Authentication failed \u2014 check username / password / domain.";
        case -6:
            return "TLS handshake failed.";
        case -11:
            return "Cancelled.";
        case -12:
            return "RDP server accepted the connection but did not finish the handshake in time.";
        default:
            return "RDP session ended (status " + std::to_string(status) + ").";
    }
}

std::optional<std::uint32_t> rdpScancode(std::uint16_t appleVirtualKeyCode) {
    switch (appleVirtualKeyCode) {
        case 36:
            return 0x1C;  // Return
        case 48:
            return 0x0F;  // Tab
        case 49:
            return 0x39;  // Space
        case 51:
            return 0x0E;  // Delete (backspace)
        case 53:
            return 0x01;  // Escape
        case 123:
            return 0xE04B;  // Left
        case 124:
            return 0xE04D;  // Right
        case 125:
            return 0xE050;  // Down
        case 126:
            return 0xE048;  // Up
        case 117:
            return 0xE053;  // Forward delete
        case 115:
            return 0xE047;  // Home
        case 119:
            return 0xE04F;  // End
        case 116:
            return 0xE049;  // Page up
        case 121:
            return 0xE051;  // Page down
        default:
            return std::nullopt;
    }
}

}  // namespace zorv
