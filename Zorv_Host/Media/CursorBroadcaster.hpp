#pragma once
// CursorBroadcaster: the video is captured without the pointer, so the client draws the host's
// cursor itself. Thirty times a second this sends the cursor image when it changed (cursorShape) and
// the pointer's position on the streamed display with the text-focus state (cursorHint).
//
// Owned by the host session core and reused for every screen session; start()/stop() and the ticks
// run on the executor given to start(). displayID and the sink may be set from any thread (a lock
// guards them); the sink is never called while that lock is held. After stop() no tick runs and the
// next start() sends the shape again.
//
// Given a lane, each tick reads the window system there and waits for the answer without holding
// the executor: a window system that stops answering holds up the broadcast, never the executor's
// other work. A tick still waiting when the broadcast stops sends nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/DesktopCallLane.hpp"
#include "Platform/InputEvents.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "Zorv_Host/Media/HostDisplayCoordinates.hpp"

namespace zorv {

class CursorBroadcaster {
public:
    using Sink = std::function<void(const ControlMessage&)>;
    static constexpr Duration kTickInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    static constexpr double kMoveThreshold = 1.0 / 2048.0;

    CursorBroadcaster(std::shared_ptr<Clock> clock, std::shared_ptr<HostDisplayCoordinates> coordinates,
                      std::shared_ptr<CursorSource> cursor, std::shared_ptr<TextFocusProbe> focus,
                      std::shared_ptr<DesktopCallLane> lane = nullptr);
    ~CursorBroadcaster();

    void start(const Executor& executor, Sink sink);
    void stop();

    std::optional<DisplayId> displayID() const;
    void setDisplayID(std::optional<DisplayId> id);

    // Forgets the shape and the pointer's place sent last, so that the next tick sends both again
    // (for a receiver that missed them: ticks run from the session's start, before its channel
    // opens, and an unmoved pointer is not sent again). On the broadcaster's executor.
    void resendCurrentState() {
        lastShapePNGData_.reset();
        lastTextFocus_.reset();
    }

    // One tick of the timer (public so that the owner's tests can drive it directly).
    void tick();

private:
    // What one tick reads of the window system: the cursor image, the pointer on the display, and
    // (every third tick) whether text has the focus.
    struct Reading {
        std::optional<CursorImage> image;
        std::optional<ScreenPoint> position;
        std::optional<bool> textFocus;
    };
    static Reading read(CursorSource& cursor, const HostDisplayCoordinates& coordinates,
                        TextFocusProbe& focus, DisplayId display, bool withFocus);
    bool focusDue() const { return (axTickCounter_ + 1) % 3 == 0; }
    // Sends what the reading shows that the client has not seen.
    void emit(const Reading& reading, const Sink& sink);
    std::optional<ControlMessage::CursorShape> shapeIfChanged(const std::optional<CursorImage>& image);

    std::shared_ptr<Clock> clock_;
    std::shared_ptr<HostDisplayCoordinates> coordinates_;
    std::shared_ptr<CursorSource> cursor_;
    std::shared_ptr<TextFocusProbe> focus_;
    std::shared_ptr<DesktopCallLane> lane_;
    TaskHandle timer_;

    mutable std::mutex lock_;
    std::optional<DisplayId> displayID_;
    Sink sink_;

    // Touched only by ticks and stop(), on the broadcaster's executor.
    ScreenPoint lastEmitted_;
    std::optional<std::string> lastShapePNGData_;
    ScreenPoint lastShapeHotspot_;
    ScreenPoint lastShapeSize_;
    std::int64_t axTickCounter_ = 0;
    bool cachedTextFocus_ = false;
    std::optional<bool> lastTextFocus_;
};

}  // namespace zorv
