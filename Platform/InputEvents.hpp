#pragma once
// The host's stand-ins for posting input events into the window system as if they came from local
// hardware, for reading the display layout and the pointer, and for the cursor image.
//
// Positions are global screen coordinates in points with the origin at the top-left corner of the
// primary display's space and y growing downwards. Keys are macOS virtual key codes and flag words,
// as the data channel carries them; each backend translates them.
//
// Backends: X11 (XTest, XRandR, XFixes; Platform/X11/) and recording fakes for unit tests.
// Each backend guards its own connection and may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorv {

using DisplayId = std::uint32_t;

struct ScreenPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool hasUsableBounds() const { return width > 0 && height > 0; }
    ScreenRect insetBy(double d) const { return {x + d, y + d, width - 2 * d, height - 2 * d}; }
    bool contains(ScreenPoint p) const { return p.x >= x && p.y >= y && p.x <= x + width && p.y <= y + height; }
    bool operator==(const ScreenRect&) const = default;
};

enum class MouseEventType { moved, leftDown, leftUp, rightDown, rightUp, otherDown, otherUp };

// The pen-tablet fields of a pointer event (pressure 0…65535, tilt ±32767).
struct TabletPointFields {
    std::uint16_t pressure = 0;
    std::int16_t tiltX = 0;
    std::int16_t tiltY = 0;
    bool operator==(const TabletPointFields&) const = default;
};

namespace macflags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t help = 0x400000;
inline constexpr std::uint64_t fn = 0x800000;
}  // namespace macflags

class InputEventPoster {
public:
    virtual ~InputEventPoster() = default;
    // A pointer event at a point; tablet fields mark a pen event (backends without pen support post
    // the plain pointer event).
    virtual void postMouse(MouseEventType type, ScreenPoint at, std::optional<TabletPointFields> tablet) = 0;
    // One scroll-wheel event in pixel units: wheel 1 vertical, wheel 2 horizontal, platform signs
    // (positive vertical scrolls up, positive horizontal scrolls left).
    virtual void postScroll(std::int32_t vertical, std::int32_t horizontal) = 0;
    // One key event with its modifier flag word.
    virtual void postKey(std::uint16_t macKeyCode, bool down, std::uint64_t flags) = 0;
    // A key event carrying a Unicode string (UTF-16 code units), typed as a whole.
    virtual void postText(const std::u16string& text, bool down) = 0;
    // The display that positions now refer to (nothing: none). A backend that serves displays of
    // several window-system connections sends the events to the one that shows this display.
    virtual void setTargetDisplay(std::optional<DisplayId>) {}
};

struct DisplayInfo {
    DisplayId id = 0;
    std::string name;
    ScreenRect bounds;    // points
    double scale = 1.0;   // pixels per point
    bool isPrimary = false;
    // The host's own virtual display (a monitor it added for a session), not a physical one.
    bool isVirtual = false;
    bool operator==(const DisplayInfo&) const = default;
};

class DisplayLayout {
public:
    virtual ~DisplayLayout() = default;
    // The displays in the system's order.
    virtual std::vector<DisplayInfo> displays() = 0;
    // The same; nothing when the window system did not answer in time (displays() then reads as a
    // system without displays).
    virtual std::optional<std::vector<DisplayInfo>> answeredDisplays() { return displays(); }
    // Calls `answered` once, on a thread of the layout's own, when a read that the window system did
    // not answer (it stands still) has its answer; at once, on the caller's thread, when no read
    // waits on it.
    virtual void whenAnswering(std::function<void()> answered) { answered(); }
    virtual std::optional<ScreenRect> bounds(DisplayId id) = 0;
    // The pointer's current location; nothing when it cannot be read.
    virtual std::optional<ScreenPoint> pointerLocation() = 0;
    // The pointer's location in the space of the given display (the same space for every display
    // of one window-system connection).
    virtual std::optional<ScreenPoint> pointerLocationOn(DisplayId) { return pointerLocation(); }
};

struct CursorImage {
    std::string encodedImage;  // PNG file bytes
    double pointWidth = 0;
    double pointHeight = 0;
    double hotspotX = 0;
    double hotspotY = 0;
};

class CursorSource {
public:
    virtual ~CursorSource() = default;
    // The current cursor image; nothing when there is none or it cannot be read.
    virtual std::optional<CursorImage> currentCursor() = 0;
};

// Whether the element with keyboard focus takes text. Backends without an accessibility query say no.
class TextFocusProbe {
public:
    virtual ~TextFocusProbe() = default;
    virtual bool textInputFocused() = 0;
};

// The probe of desktops without an accessibility query for the focused element.
class NoTextFocusProbe final : public TextFocusProbe {
public:
    bool textInputFocused() override { return false; }
};

}  // namespace zorv
