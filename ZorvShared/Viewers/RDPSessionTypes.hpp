#pragma once
// The values an RDP session publishes and takes: frames, sound, clipboard events, certificate
// challenges, input, and its error with the texts shown to users. Plain immutable values; any thread
// may make, copy and pass them. RDPSession (a client's RDP viewer drives it) and the certificate
// sheet use them; they live apart from the session so that screens need no FreeRDP.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zorv {

// One painted frame: BGRA, rows from the top, `stride` bytes per row.
struct RDPFrame {
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };
    std::string pixels;  // height * stride bytes
    int width = 0;       // pixels per row as the engine reports it
    int height = 0;
    int stride = 0;
    Rect dirtyRect;
    double timestamp = 0;  // seconds since 2001-01-01 UTC, when the frame was received
};

// One buffer of the server's sound: 16-bit little-endian samples, channels interleaved.
struct RDPAudioFrame {
    std::string pcm;
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
};

struct RDPClipboardEvent {
    enum class Direction { fromServer, pushedToServer };
    Direction direction = Direction::fromServer;
    std::string text;
    bool operator==(const RDPClipboardEvent&) const = default;
};

// One certificate question of the server.
struct RDPCertChallenge {
    std::string host;
    std::int64_t port = 0;
    std::string commonName;
    std::string subject;
    std::string issuer;
    std::string fingerprintSHA256;  // upper-case hex pairs joined by ':'
    bool isMismatch = false;        // the server presents another certificate than the one trusted

    // The host in lower case, ':' and the port: where a trusted fingerprint is remembered.
    std::string pinKey() const;
    bool operator==(const RDPCertChallenge&) const = default;
};

// Fingerprints compared on their hexadecimal digits only, case-insensitively: a pin stored with
// spaces, colons or lower-case letters still matches.
bool rdpFingerprintsMatch(std::string_view a, std::string_view b);
// A profile's trusted fingerprints keyed as RDPCertChallenge::pinKey() keys them: the host part (up
// to the first ':') lower-cased, the port part unchanged; a key without ':' lower-cased whole.
std::map<std::string, std::string> rdpPinMap(const std::map<std::string, std::string>& accepted);

// An option set of modifier keys. Carried for the caller's own use: modifier keys travel to the
// server as their own key events.
struct RDPModifiers {
    std::uint32_t rawValue = 0;

    static constexpr std::uint32_t shiftBit = 1, controlBit = 2, altBit = 4, metaBit = 8;
    static constexpr RDPModifiers shift() { return {shiftBit}; }
    static constexpr RDPModifiers control() { return {controlBit}; }
    static constexpr RDPModifiers alt() { return {altBit}; }
    static constexpr RDPModifiers meta() { return {metaBit}; }
    static RDPModifiers of(std::initializer_list<RDPModifiers> members);

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(RDPModifiers m) const { return (rawValue & m.rawValue) == m.rawValue; }
    constexpr bool isSubset(RDPModifiers of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isDisjoint(RDPModifiers with) const { return (rawValue & with.rawValue) == 0; }
    constexpr RDPModifiers operator|(RDPModifiers o) const { return {rawValue | o.rawValue}; }
    constexpr RDPModifiers operator&(RDPModifiers o) const { return {rawValue & o.rawValue}; }
    constexpr RDPModifiers operator^(RDPModifiers o) const { return {rawValue ^ o.rawValue}; }
    void insert(RDPModifiers m) { rawValue |= m.rawValue; }
    void remove(RDPModifiers m) { rawValue &= ~m.rawValue; }
    bool operator==(const RDPModifiers&) const = default;
};

// One input event for the remote desktop. Positions are fractions of the desktop (0..1).
struct RDPInput {
    enum class Button { left, right, middle };
    struct MouseMove {
        double x = 0, y = 0;
    };
    struct MouseButton {
        Button button = Button::left;
        bool down = false;
        double x = 0, y = 0;
    };
    struct Scroll {
        double x = 0, y = 0;
        double units = 0;  // the engine limits it to +-255
    };
    struct Key {
        std::uint32_t scancode = 0;  // above 0xFF: extended (0x1xx or 0xE0xx)
        bool down = false;
        RDPModifiers modifiers;
    };
    struct Text {
        std::string text;
    };
    std::variant<MouseMove, MouseButton, Scroll, Key, Text> value;
};

struct RDPError {
    enum class Kind {
        frameworkNotLinked,
        invalidConfiguration,
        connectionFailed,
        authenticationFailed,
        tlsFailed,
        certificateRejected,
        protocolError,
        io,
        timeout,
        internalFailure,
        cancelled,
    };
    Kind kind = Kind::internalFailure;
    std::string message;  // empty for cancelled

    // The text for the user.
    std::string userMessage() const;
    // From an engine status and its message (none counts as empty).
    static RDPError fromBridgeStatus(int status, const std::optional<std::string>& message);
    bool operator==(const RDPError&) const = default;
};

// The text stored for an engine error status that came without a message.
std::string rdpStatusText(int status);

// An RDP scancode for a Mac virtual key code, for the 14 keys that have one (Return, Tab, Space,
// Delete, Escape, arrows, forward delete, Home, End, Page up, Page down).
std::optional<std::uint32_t> rdpScancode(std::uint16_t appleVirtualKeyCode);

}  // namespace zorv
