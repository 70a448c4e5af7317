#pragma once
// The plain values the VNC client and everything beneath it share: the pixel format with its 16-byte
// wire form, the rectangle encodings, the error with its user-facing texts, the connection state,
// the input events a viewer hands to the client and the server message types. All are immutable
// values, free to copy between tasks.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Result.hpp"

namespace zorv {

struct RFBPixelFormat {
    std::uint8_t bitsPerPixel = 32;
    std::uint8_t depth = 24;
    bool bigEndian = false;
    bool trueColor = true;
    std::uint16_t redMax = 255;
    std::uint16_t greenMax = 255;
    std::uint16_t blueMax = 255;
    std::uint8_t redShift = 16;
    std::uint8_t greenShift = 8;
    std::uint8_t blueShift = 0;

    // The format the client always asks servers for: one little-endian word, bytes B, G, R, unused.
    static const RFBPixelFormat bgra32;

    int bytesPerPixel() const { return bitsPerPixel / 8; }
    std::vector<std::uint8_t> wireBytes() const;
    // Reads the first 16 bytes; fewer give nothing, any after the sixteenth are ignored.
    static std::optional<RFBPixelFormat> from(const std::vector<std::uint8_t>& bytes);

    bool operator==(const RFBPixelFormat&) const = default;
};

enum class RFBEncoding : std::int32_t {
    raw = 0,
    copyRect = 1,
    rre = 2,
    hextile = 5,
    zrle = 16,
    tight = 7,
    cursor = -239,
    desktopSize = -223,
};
std::optional<RFBEncoding> rfbEncodingFromRaw(std::int32_t raw);

struct RFBError {
    enum class Kind {
        protocolMismatch,
        unsupportedSecurity,
        authFailed,
        badMessage,
        encodingNotImplemented,
        tunnelUnavailable,
        transportClosed,
        invalidPixelFormat,
    };

    Kind kind = Kind::transportClosed;
    std::string message;                 // protocolMismatch, authFailed, badMessage, tunnelUnavailable
    std::vector<std::uint8_t> offered;   // unsupportedSecurity
    std::int32_t encoding = 0;           // encodingNotImplemented

    static RFBError protocolMismatch(std::string m) { return {Kind::protocolMismatch, std::move(m), {}, 0}; }
    static RFBError unsupportedSecurity(std::vector<std::uint8_t> types) {
        return {Kind::unsupportedSecurity, {}, std::move(types), 0};
    }
    static RFBError authFailed(std::string m) { return {Kind::authFailed, std::move(m), {}, 0}; }
    static RFBError badMessage(std::string m) { return {Kind::badMessage, std::move(m), {}, 0}; }
    static RFBError encodingNotImplemented(std::int32_t e) { return {Kind::encodingNotImplemented, {}, {}, e}; }
    static RFBError tunnelUnavailable(std::string m) { return {Kind::tunnelUnavailable, std::move(m), {}, 0}; }
    static RFBError transportClosed() { return {Kind::transportClosed, {}, {}, 0}; }
    static RFBError invalidPixelFormat() { return {Kind::invalidPixelFormat, {}, {}, 0}; }

    // The text shown to the user as a disconnect reason.
    std::string description() const;

    bool operator==(const RFBError&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RFBError& e);

template <class T>
using RFBResult = Result<T, RFBError>;

// An error of the networking layer beneath a transport (a refused connection, a reset), passed up
// unchanged: the user reads its own text, not one of RFBError's.
struct RFBNetworkError {
    std::string text;
    int code = 0;
    bool operator==(const RFBNetworkError&) const = default;
};

// Whatever an operation that reads or writes the connection can fail with: one of the client's own
// errors, or a networking error passed through unchanged.
struct RFBFailure {
    std::variant<RFBError, RFBNetworkError> value;

    RFBFailure(RFBError e) : value(std::move(e)) {}         // NOLINT: implicit by design
    RFBFailure(RFBNetworkError e) : value(std::move(e)) {}  // NOLINT: implicit by design

    // The client's own error, or null for a networking one.
    const RFBError* rfbError() const { return std::get_if<RFBError>(&value); }
    // RFBError's text, or the networking error's own.
    std::string description() const;

    bool operator==(const RFBFailure&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RFBFailure& f);

// The connection state the client publishes.
struct RFBState {
    struct Connected {
        std::string name;
        int width = 0;
        int height = 0;
        bool operator==(const Connected&) const = default;
    };
    struct Disconnected {
        std::optional<std::string> reason;  // absent when the user ended the connection
        bool operator==(const Disconnected&) const = default;
    };
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Connecting { bool operator==(const Connecting&) const = default; };
    struct Handshaking { bool operator==(const Handshaking&) const = default; };
    struct Authorising { bool operator==(const Authorising&) const = default; };

    std::variant<Connected, Disconnected, Idle, Connecting, Handshaking, Authorising> value = Idle{};

    bool operator==(const RFBState&) const = default;
};

// One input event from a viewer to the client.
struct RFBInput {
    struct Pointer {
        std::uint8_t buttons = 0;  // RFB button mask, bit 0 = button 1
        int x = 0;
        int y = 0;
        bool operator==(const Pointer&) const = default;
    };
    struct Key {
        std::uint32_t sym = 0;  // X11 keysym
        bool down = false;
        bool operator==(const Key&) const = default;
    };
    struct CutText {
        std::string text;
        bool operator==(const CutText&) const = default;
    };

    std::variant<Pointer, Key, CutText> value;

    bool operator==(const RFBInput&) const = default;
};

enum class ServerMessage : std::uint8_t {
    framebufferUpdate = 0,
    setColourMapEntries = 1,
    bell = 2,
    serverCutText = 3,
};
std::optional<ServerMessage> serverMessageFromRaw(std::uint8_t raw);

}  // namespace zorv
