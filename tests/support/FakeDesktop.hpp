#pragma once
// Recording fakes of the desktop stand-ins (input posting, display layout, cursor), for unit tests of
// the input injector, the cursor broadcaster and the display list.

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "Platform/InputEvents.hpp"

namespace zorv::testing {

struct MouseEvent {
    MouseEventType type;
    ScreenPoint at;
    std::optional<TabletPointFields> tablet;
    bool operator==(const MouseEvent&) const = default;
};
struct ScrollEvent {
    std::int32_t vertical;
    std::int32_t horizontal;
    bool operator==(const ScrollEvent&) const = default;
};
struct KeyEvent {
    std::uint16_t keyCode;
    bool down;
    std::uint64_t flags;
    bool operator==(const KeyEvent&) const = default;
};
struct TextEvent {
    std::u16string text;
    bool down;
    bool operator==(const TextEvent&) const = default;
};
using PostedEvent = std::variant<MouseEvent, ScrollEvent, KeyEvent, TextEvent>;

class RecordingInputPoster final : public InputEventPoster {
public:
    void postMouse(MouseEventType type, ScreenPoint at, std::optional<TabletPointFields> tablet) override {
        record(MouseEvent{type, at, tablet});
    }
    void postScroll(std::int32_t v, std::int32_t h) override { record(ScrollEvent{v, h}); }
    void postKey(std::uint16_t code, bool down, std::uint64_t flags) override { record(KeyEvent{code, down, flags}); }
    void postText(const std::u16string& text, bool down) override { record(TextEvent{text, down}); }

    std::vector<PostedEvent> take() {
        std::lock_guard l(m_);
        return std::exchange(events_, {});
    }

private:
    void record(PostedEvent e) {
        std::lock_guard l(m_);
        events_.push_back(std::move(e));
    }
    std::mutex m_;
    std::vector<PostedEvent> events_;
};

class FakeDisplayLayout final : public DisplayLayout {
public:
    std::vector<DisplayInfo> list;
    std::optional<ScreenPoint> pointer;

    std::vector<DisplayInfo> displays() override { return list; }
    std::optional<ScreenRect> bounds(DisplayId id) override {
        for (const auto& d : list)
            if (d.id == id) return d.bounds;
        return std::nullopt;
    }
    std::optional<ScreenPoint> pointerLocation() override { return pointer; }
};

class FakeCursorSource final : public CursorSource {
public:
    std::optional<CursorImage> image;
    std::optional<CursorImage> currentCursor() override { return image; }
};

class FakeTextFocusProbe final : public TextFocusProbe {
public:
    bool focused = false;
    int queries = 0;
    bool textInputFocused() override {
        ++queries;
        return focused;
    }
};

}  // namespace zorv::testing
