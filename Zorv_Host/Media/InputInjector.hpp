#pragma once
// InputInjector: turns a client's input messages into input events on this machine.
//
// Owned by the host session core for the host's whole life; the core points it at the streamed
// display whenever the capture target changes and hands it every input message of a screen session
// in control mode, on the thread that delivers data-channel messages. The streamed display and the
// last injected position are guarded by a lock; one message's steps are not one critical section.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/InputEvents.hpp"
#include "Zorv_Host/Media/HostDisplayCoordinates.hpp"

namespace zorv {

struct ControlMessage;
namespace control {
struct Pencil;
struct PencilGesture;
}  // namespace control

class InputInjector {
public:
    enum class GestureAction { rightClickAtCursor, escape, appSpecificShortcut };

    InputInjector(std::shared_ptr<InputEventPoster> poster, std::shared_ptr<HostDisplayCoordinates> coordinates);

    // mouseMove, mouseButton, scroll, keyEvent, textInput and pencilGesture; other kinds are ignored.
    void inject(const ControlMessage& message);
    void injectPencil(const control::Pencil& pencil);
    void injectPencilGesture(const control::PencilGesture& gesture);

    std::optional<DisplayId> targetDisplayID() const;
    void setTargetDisplayID(std::optional<DisplayId> id);
    ScreenPoint lastPosition() const;
    void setLastPosition(ScreenPoint p);

    // Absolute when dx or dy is absent; relative (points) when both are present.
    void mouseMove(double x, double y, std::optional<double> dx, std::optional<double> dy);
    void mouseButton(std::int64_t button, bool down);
    void scroll(double dx, double dy);
    void key(std::uint16_t keyCode, bool down, std::uint32_t modifiers);
    void text(const std::string& utf8);
    void pencil(double x, double y, std::int64_t phase, double pressure, double altitudeAngle, double azimuthAngle);
    void pencilGesture(GestureAction action);

    // The pen fields of a pencil event.
    static TabletPointFields tabletFields(double pressure, double altitudeAngle, double azimuthAngle);

private:
    std::shared_ptr<InputEventPoster> poster_;
    std::shared_ptr<HostDisplayCoordinates> coordinates_;
    mutable std::mutex lock_;
    std::optional<DisplayId> targetDisplayID_;
    ScreenPoint lastPosition_;
};

}  // namespace zorv
