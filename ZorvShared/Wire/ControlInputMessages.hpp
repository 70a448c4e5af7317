#pragma once
// Payloads of the data-channel messages that carry a client's pointer, keyboard, text, pencil and
// annotation input to the host, and the host's cursor feedback back to the client.
//
// Positions ("x", "y" of pointer, pencil and cursor hints) are fractions 0..1 of the streamed
// display's bounds, origin top-left; relative moves are display points, scroll amounts pixels.
// Each record is a plain value: construct it with its fields in declaration order. They are used
// through their ControlMessage names (ControlMessage::MouseMove, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv::control {

struct MouseMove {
    double x = 0;
    double y = 0;
    // Both present: a relative move in points, and x, y are ignored; otherwise the move is absolute.
    std::optional<double> dx;
    std::optional<double> dy;

    bool isRelative() const { return dx.has_value() && dy.has_value(); }
};
ZORV_RECORD(MouseMove, x, y, dx, dy)

struct MouseButton {
    // 0 primary, 1 secondary, anything else the middle button.
    std::int64_t button = 0;
    bool down = false;
};
ZORV_RECORD(MouseButton, button, down)

struct Scroll {
    double dx = 0;
    double dy = 0;
};
ZORV_RECORD(Scroll, dx, dy)

struct KeyEvent {
    // A macOS virtual key code (53 is Escape); the injector translates it for the local system.
    std::uint16_t keyCode = 0;
    bool down = false;
    // The low 32 bits of the macOS event-flags word (bits in macflags, Platform/InputEvents.hpp).
    std::uint32_t modifiers = 0;
};
ZORV_RECORD(KeyEvent, keyCode, down, modifiers)

struct TextInput {
    std::string text;
};
ZORV_RECORD(TextInput, text)

struct Pencil {
    double x = 0;
    double y = 0;
    // 0 the tip touches down, 2 it lifts, anything else it moves.
    std::int64_t phase = 0;
    double pressure = 0;
    double altitudeAngle = 0;  // radians; pi/2 is upright
    double azimuthAngle = 0;   // radians
};
ZORV_RECORD(Pencil, x, y, phase, pressure, altitudeAngle, azimuthAngle)

struct PencilGesture {
    enum class Kind { doubleTap };
    enum class Action { rightClickAtCursor, escape, appSpecificShortcut };
    Kind kind = Kind::doubleTap;
    Action action = Action::rightClickAtCursor;
};
ZORV_ENUM(PencilGesture::Kind, doubleTap)
ZORV_ENUM(PencilGesture::Action, rightClickAtCursor, escape, appSpecificShortcut)
ZORV_RECORD(PencilGesture, kind, action)

struct CursorHint {
    double x = 0;
    double y = 0;
    // False once the pointer has left the streamed display; x, y then repeat the last position.
    bool visible = false;
    std::optional<bool> textInputFocused;
};
ZORV_RECORD(CursorHint, x, y, visible, textInputFocused)

struct CursorShape {
    // Lower-case hex SHA-256 of the image bytes: equal images have equal ids.
    std::string id;
    std::string imagePngBase64;
    double pointWidth = 0;
    double pointHeight = 0;
    double hotspotX = 0;
    double hotspotY = 0;
};
ZORV_RECORD(CursorShape, id, imagePngBase64, pointWidth, pointHeight, hotspotX, hotspotY)

struct Annotation {
    struct Point {
        double x = 0;
        double y = 0;
        double pressure = 0;
    };
    std::string strokeId;
    std::vector<Point> points;  // may be empty (the message that ends a stroke)
    std::string color;          // "#RRGGBBAA", upper-case hex
    double widthPx = 0;
    bool finished = false;
};
ZORV_RECORD(Annotation::Point, x, y, pressure)
ZORV_RECORD(Annotation, strokeId, points, color, widthPx, finished)

struct AnnotationClear {};
ZORV_EMPTY_RECORD(AnnotationClear)

}  // namespace zorv::control
