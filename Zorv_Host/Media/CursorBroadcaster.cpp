#include "Zorv_Host/Media/CursorBroadcaster.hpp"

#include <cmath>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"

namespace zorv {

CursorBroadcaster::CursorBroadcaster(std::shared_ptr<Clock> clock,
                                     std::shared_ptr<HostDisplayCoordinates> coordinates,
                                     std::shared_ptr<CursorSource> cursor,
                                     std::shared_ptr<TextFocusProbe> focus,
                                     std::shared_ptr<DesktopCallLane> lane)
    : clock_(std::move(clock)),
      coordinates_(std::move(coordinates)),
      cursor_(std::move(cursor)),
      focus_(std::move(focus)),
      lane_(std::move(lane)) {}

CursorBroadcaster::~CursorBroadcaster() { stop(); }

void CursorBroadcaster::start(const Executor& executor, Sink sink) {
    {
        std::lock_guard l(lock_);
        sink_ = std::move(sink);
    }
    timer_.start(
        executor,
        [this](CancelToken token) -> Task<void> {
            // The handle is cancelled in stop() and in the destructor: `this` is touched only while
            // the token is not.
            while (co_await clock_->sleep(kTickInterval, token)) {
                if (!lane_) {
                    tick();
                    continue;
                }
                const std::optional<DisplayId> readFor = displayID();
                if (!readFor) continue;
                auto readNow = [cursor = cursor_, coordinates = coordinates_, focus = focus_, id = *readFor,
                                withFocus = focusDue()] {
                    return read(*cursor, *coordinates, *focus, id, withFocus);
                };
                const auto reading = co_await runOnLane(*lane_, readNow);
                if (token.cancelled()) co_return;
                std::optional<DisplayId> display;
                Sink current;
                {
                    std::lock_guard l(lock_);
                    display = displayID_;
                    current = sink_;
                }
                // A reading of a display no longer streamed is dropped: the next one reads the new one.
                if (reading && display == readFor && current) emit(*reading, current);
            }
        },
        "cursor-broadcast");
}

void CursorBroadcaster::stop() {
    timer_.cancel();
    {
        std::lock_guard l(lock_);
        sink_ = nullptr;
    }
    lastShapePNGData_.reset();
}

std::optional<DisplayId> CursorBroadcaster::displayID() const {
    std::lock_guard l(lock_);
    return displayID_;
}

void CursorBroadcaster::setDisplayID(std::optional<DisplayId> id) {
    std::lock_guard l(lock_);
    displayID_ = id;
}

CursorBroadcaster::Reading CursorBroadcaster::read(CursorSource& cursor,
                                                   const HostDisplayCoordinates& coordinates,
                                                   TextFocusProbe& focus, DisplayId display, bool withFocus) {
    Reading r;
    r.image = cursor.currentCursor();
    if (withFocus) r.textFocus = focus.textInputFocused();
    r.position = coordinates.normalizedCursorPosition(display);
    return r;
}

std::optional<ControlMessage::CursorShape> CursorBroadcaster::shapeIfChanged(
    const std::optional<CursorImage>& image) {
    if (!image || !(image->pointWidth > 0) || !(image->pointHeight > 0) || image->encodedImage.empty()) return std::nullopt;
    const ScreenPoint hotspot{image->hotspotX, image->hotspotY};
    const ScreenPoint size{image->pointWidth, image->pointHeight};
    if (lastShapePNGData_ && *lastShapePNGData_ == image->encodedImage && lastShapeHotspot_ == hotspot &&
        lastShapeSize_ == size)
        return std::nullopt;
    lastShapePNGData_ = image->encodedImage;
    lastShapeHotspot_ = hotspot;
    lastShapeSize_ = size;
    return ControlMessage::CursorShape{hexEncode(sha256Bytes(image->encodedImage)), base64Encode(image->encodedImage),
                                       image->pointWidth, image->pointHeight, image->hotspotX, image->hotspotY};
}

void CursorBroadcaster::tick() {
    std::optional<DisplayId> display;
    Sink sink;
    {
        std::lock_guard l(lock_);
        display = displayID_;
        sink = sink_;
    }
    if (!sink || !display) return;
    emit(read(*cursor_, *coordinates_, *focus_, *display, focusDue()), sink);
}

void CursorBroadcaster::emit(const Reading& reading, const Sink& sink) {
    if (auto shape = shapeIfChanged(reading.image)) sink(ControlMessage(*shape));

    ++axTickCounter_;
    if (reading.textFocus) cachedTextFocus_ = *reading.textFocus;
    const bool focus = cachedTextFocus_;
    const std::optional<bool> previousFocus = lastTextFocus_;
    lastTextFocus_ = focus;

    const auto& position = reading.position;
    if (!position) {
        sink(ControlMessage(ControlMessage::CursorHint{lastEmitted_.x, lastEmitted_.y, false, focus}));
        return;
    }
    const bool moved = std::abs(position->x - lastEmitted_.x) > kMoveThreshold ||
                       std::abs(position->y - lastEmitted_.y) > kMoveThreshold;
    if (!moved && previousFocus && *previousFocus == focus) return;
    lastEmitted_ = *position;
    sink(ControlMessage(ControlMessage::CursorHint{position->x, position->y, true, focus}));
}

}  // namespace zorv
