#include "Zorv_Host/Media/InputInjector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

namespace {
// UTF-8 to UTF-16 code units; invalid sequences become U+FFFD (the decoder already refused
// non-UTF-8 JSON, so this only guards direct callers).
std::u16string utf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) { cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F); len = 2; }
        else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Rounds halves away from zero; nothing when the result does not fit a signed 32-bit wheel value.
std::optional<std::int32_t> wheelAmount(double v) {
    const double r = std::round(v);
    if (!std::isfinite(r) || r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(r);
}

template <class T>
T truncateTo(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<T>(std::clamp(std::trunc(v), double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max())));
}
}  // namespace

InputInjector::InputInjector(std::shared_ptr<InputEventPoster> poster, std::shared_ptr<HostDisplayCoordinates> coordinates)
    : poster_(std::move(poster)), coordinates_(std::move(coordinates)) {}

std::optional<DisplayId> InputInjector::targetDisplayID() const {
    std::lock_guard l(lock_);
    return targetDisplayID_;
}
void InputInjector::setTargetDisplayID(std::optional<DisplayId> id) {
    {
        std::lock_guard l(lock_);
        targetDisplayID_ = id;
    }
    poster_->setTargetDisplay(id);
}
ScreenPoint InputInjector::lastPosition() const {
    std::lock_guard l(lock_);
    return lastPosition_;
}
void InputInjector::setLastPosition(ScreenPoint p) {
    std::lock_guard l(lock_);
    lastPosition_ = p;
}

void InputInjector::inject(const ControlMessage& message) {
    if (auto m = message.as<ControlMessage::MouseMove>()) {
        mouseMove(m->x, m->y, m->dx, m->dy);
    } else if (auto b = message.as<ControlMessage::MouseButton>()) {
        mouseButton(b->button, b->down);
    } else if (auto s = message.as<ControlMessage::Scroll>()) {
        scroll(s->dx, s->dy);
    } else if (auto k = message.as<ControlMessage::KeyEvent>()) {
        key(k->keyCode, k->down, k->modifiers);
    } else if (auto t = message.as<ControlMessage::TextInput>()) {
        text(t->text);
    } else if (auto g = message.as<ControlMessage::PencilGesture>()) {
        injectPencilGesture(*g);
    }
}

void InputInjector::injectPencil(const ControlMessage::Pencil& p) {
    pencil(p.x, p.y, p.phase, p.pressure, p.altitudeAngle, p.azimuthAngle);
}

void InputInjector::injectPencilGesture(const ControlMessage::PencilGesture& g) {
    // Only one kind of gesture exists; the action alone says what to do.
    switch (g.action) {
        case ControlMessage::PencilGesture::Action::rightClickAtCursor:
            pencilGesture(GestureAction::rightClickAtCursor);
            return;
        case ControlMessage::PencilGesture::Action::escape: pencilGesture(GestureAction::escape); return;
        case ControlMessage::PencilGesture::Action::appSpecificShortcut:
            pencilGesture(GestureAction::appSpecificShortcut);
            return;
    }
}

void InputInjector::mouseMove(double x, double y, std::optional<double> dx, std::optional<double> dy) {
    const auto display = targetDisplayID();
    if (!dx || !dy) {
        if (!display) return;
        auto point = coordinates_->screenPoint({x, y}, *display);
        if (!point) return;
        setLastPosition(*point);
        poster_->postMouse(MouseEventType::moved, *point, std::nullopt);
        return;
    }
    ScreenPoint base = lastPosition();
    if (display) {
        if (auto cursor = coordinates_->currentCursorPoint(*display)) base = *cursor;
    }
    ScreenPoint p{base.x + *dx, base.y + *dy};
    if (display) {
        if (auto b = coordinates_->usableBounds(*display)) {
            p.x = std::clamp(p.x, b->x, b->x + b->width - 1);
            p.y = std::clamp(p.y, b->y, b->y + b->height - 1);
        }
    }
    setLastPosition(p);
    poster_->postMouse(MouseEventType::moved, p, std::nullopt);
}

void InputInjector::mouseButton(std::int64_t button, bool down) {
    MouseEventType type;
    if (button == 0) type = down ? MouseEventType::leftDown : MouseEventType::leftUp;
    else if (button == 1) type = down ? MouseEventType::rightDown : MouseEventType::rightUp;
    else type = down ? MouseEventType::otherDown : MouseEventType::otherUp;
    poster_->postMouse(type, lastPosition(), std::nullopt);
}

void InputInjector::scroll(double dx, double dy) {
    auto vertical = wheelAmount(dy);
    auto horizontal = wheelAmount(dx);
    if (!vertical || !horizontal) return;  // cannot be posted; dropping is the only sound choice
    poster_->postScroll(*vertical, *horizontal);
}

void InputInjector::key(std::uint16_t keyCode, bool down, std::uint32_t modifiers) {
    poster_->postKey(keyCode, down, static_cast<std::uint64_t>(modifiers));
}

void InputInjector::text(const std::string& utf8) {
    const std::u16string units = utf16(utf8);
    if (units.empty()) return;
    poster_->postText(units, true);
    poster_->postText(units, false);
}

TabletPointFields InputInjector::tabletFields(double pressure, double altitudeAngle, double azimuthAngle) {
    const double p = std::isfinite(pressure) ? std::clamp(pressure, 0.0, 1.0) : 0.0;
    return TabletPointFields{
        truncateTo<std::uint16_t>(p * 65535),
        truncateTo<std::int16_t>(std::sin(azimuthAngle) * std::cos(altitudeAngle) * 32767),
        truncateTo<std::int16_t>(std::cos(azimuthAngle) * std::cos(altitudeAngle) * 32767),
    };
}

void InputInjector::pencil(double x, double y, std::int64_t phase, double pressure, double altitudeAngle,
                           double azimuthAngle) {
    const auto display = targetDisplayID();
    if (!display) return;
    auto point = coordinates_->screenPoint({x, y}, *display);
    if (!point) return;
    setLastPosition(*point);
    const MouseEventType type =
        phase == 0 ? MouseEventType::leftDown : phase == 2 ? MouseEventType::leftUp : MouseEventType::moved;
    poster_->postMouse(type, *point, tabletFields(pressure, altitudeAngle, azimuthAngle));
}

void InputInjector::pencilGesture(GestureAction action) {
    switch (action) {
        case GestureAction::rightClickAtCursor:
            poster_->postMouse(MouseEventType::rightDown, lastPosition(), std::nullopt);
            poster_->postMouse(MouseEventType::rightUp, lastPosition(), std::nullopt);
            return;
        case GestureAction::escape:
            poster_->postKey(53, true, 0);
            poster_->postKey(53, false, 0);
            return;
        case GestureAction::appSpecificShortcut:
            // 0x300 sets none of the Command, Option, Control or Shift bits; kept as clients send it.
            poster_->postKey(1, true, 0x300);
            poster_->postKey(1, false, 0x300);
            return;
    }
}

}  // namespace zorv
