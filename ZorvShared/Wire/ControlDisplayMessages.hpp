#pragma once
// Payloads of the data-channel messages that shape the picture a client receives (size, display,
// quality, keyframes), switch the host's session services (privacy curtain, audio, notification
// forwarding), carry what those services produce, probe the round trip and share the clipboard.
// Used through their ControlMessage names (ControlMessage::ResolutionChange, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv::control {

// A requested picture size after the host's limits are applied: whole points and a scale >= 1.
struct NormalisedResolution {
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;
    double scale = 1;
    bool operator==(const NormalisedResolution&) const = default;
};

struct ResolutionChange {
    std::int64_t width = 0;   // pixels
    std::int64_t height = 0;  // pixels
    double scale = 0;         // pixels per point of the client's screen

    static constexpr std::int64_t minWidth = 320;
    static constexpr std::int64_t minHeight = 240;
    static constexpr std::int64_t maxSide = 8192;

    // Nothing when the width lies outside 320..8192 or the height outside 240..8192 (the host
    // ignores such a request). A scale of 1 or less (or not a number) counts as 1; the size in
    // points is the pixel size divided by the scale, truncated.
    std::optional<NormalisedResolution> normalised() const;

    // Whether this request should replace the size in force. With none in force it is applied;
    // the same size in points at a scale within 0.01 is ignored; otherwise it is applied only when
    // the requested width or height differs by more than 199 pixels from the size in force (its
    // points times its scale, rounded). A request that does not normalise is never applied.
    bool shouldReplace(const std::optional<NormalisedResolution>& inForce) const;
};
ZORV_RECORD(ResolutionChange, width, height, scale)

struct HostDisplays {
    struct Entry {
        std::uint32_t id = 0;  // 0 is the virtual display
        std::string kind;      // "virtual" or "physical"
        std::string name;
        std::int64_t widthPx = 0;
        std::int64_t heightPx = 0;
        bool isPrimary = false;
    };
    std::vector<Entry> entries;  // the virtual display first
    std::uint32_t activeId = 0;
};
ZORV_RECORD(HostDisplays::Entry, id, kind, name, widthPx, heightPx, isPrimary)
ZORV_RECORD(HostDisplays, entries, activeId)

struct SelectDisplay {
    std::uint32_t id = 0;
};
ZORV_RECORD(SelectDisplay, id)

struct QualityMode {
    enum class Mode { high, low, adaptive };
    Mode mode = Mode::adaptive;
};
ZORV_ENUM(QualityMode::Mode, high, low, adaptive)
ZORV_RECORD(QualityMode, mode)

struct RequestKeyframe {};
ZORV_EMPTY_RECORD(RequestKeyframe)

struct PrivacyCurtain {
    bool enabled = false;
};
ZORV_RECORD(PrivacyCurtain, enabled)

// Same shape as PrivacyCurtain; accepted and without effect on the host.
struct CurtainMode {
    bool enabled = false;
};
ZORV_RECORD(CurtainMode, enabled)

struct AudioEnable {
    bool enabled = false;
};
ZORV_RECORD(AudioEnable, enabled)

struct AudioFrame {
    std::int64_t sampleRate = 0;
    std::int64_t channels = 0;
    // Signed 16-bit little-endian samples, channels interleaved.
    std::string pcm16Base64;
};
ZORV_RECORD(AudioFrame, sampleRate, channels, pcm16Base64)

struct NotificationsEnable {
    bool enabled = false;
};
ZORV_RECORD(NotificationsEnable, enabled)

struct HostNotification {
    std::string id;  // "n_" and the notification's row number
    std::optional<std::string> appBundleId;
    std::optional<std::string> appName;
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> body;
    double deliveredAt = 0;  // seconds since 1970-01-01T00:00:00Z
};
ZORV_RECORD(HostNotification, id, appBundleId, appName, title, subtitle, body, deliveredAt)

struct Ping {
    std::uint64_t nonce = 0;
    std::uint64_t tSent = 0;
};
ZORV_RECORD(Ping, nonce, tSent)

struct Clipboard {
    std::string mime;  // "text/plain", "image/png", "text/rtf" or "text/html"
    std::string base64;
};
ZORV_RECORD(Clipboard, mime, base64)

}  // namespace zorv::control
