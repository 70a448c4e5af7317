#pragma once
// FrameBufferDelta: one change of the remote screen as the VNC client publishes it.
// RFBFrameBuffer: the BGRA picture those changes build up on the viewer's side, plus the remote
// cursor's shape and a generation counter that tells a drawing view when anything changed.
// Owned by the viewer model for the life of a viewer screen and used on its (UI) thread only.
// No operation fails: parts outside the picture are cut off or dropped, and every delta but
// `flush` advances the generation by one.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zorv {

struct FrameBufferDelta {
    struct Resize {
        int width = 0;
        int height = 0;
        std::string name;
        bool operator==(const Resize&) const = default;
    };
    struct Pixels {
        int x = 0, y = 0, width = 0, height = 0;
        std::string bgra;  // width × height pixels, B G R A, rows top to bottom without gaps
        bool operator==(const Pixels&) const = default;
    };
    struct Copy {
        int x = 0, y = 0, width = 0, height = 0, srcX = 0, srcY = 0;
        bool operator==(const Copy&) const = default;
    };
    struct Cursor {
        int hotspotX = 0, hotspotY = 0, width = 0, height = 0;
        std::string bgra;  // alpha 255 for shape pixels, 0 for transparent ones; colours not premultiplied
        bool operator==(const Cursor&) const = default;
    };
    struct Flush {
        bool operator==(const Flush&) const = default;
    };

    std::variant<Resize, Pixels, Copy, Cursor, Flush> value;

    bool operator==(const FrameBufferDelta&) const = default;
};

// Bytes of an exported image with its geometry; the canvas wraps them without copying again.
struct FrameBufferImage {
    int width = 0;
    int height = 0;
    int stride = 0;     // bytes per row
    std::string bytes;  // B G R A per pixel, a little-endian 0xAARRGGBB word
};

class RFBFrameBuffer {
public:
    struct Cursor {
        int hotspotX = 0, hotspotY = 0, width = 0, height = 0;
        std::string bgra;
        bool operator==(const Cursor&) const = default;
    };

    RFBFrameBuffer() = default;

    int width() const { return width_; }
    int height() const { return height_; }
    const std::string& pixels() const { return pixels_; }
    const std::optional<Cursor>& cursor() const { return cursor_; }
    std::uint64_t generation() const { return generation_; }

    // Replaces the picture with an opaque black one of this size; the cursor stays.
    void resize(int width, int height);
    // False for `flush`, true for every other delta.
    bool apply(const FrameBufferDelta& delta);

    // The picture, alpha to be ignored (an RGB32 image); none when empty or inconsistent.
    std::optional<FrameBufferImage> exportPicture() const;
    // The cursor with straight (not premultiplied) alpha (an ARGB32 image); none when absent or empty.
    std::optional<FrameBufferImage> exportCursor() const;

private:
    void applyPixels(const FrameBufferDelta::Pixels& p);
    void applyCopy(const FrameBufferDelta::Copy& c);

    int width_ = 0;
    int height_ = 0;
    std::string pixels_;
    std::optional<Cursor> cursor_;
    std::uint64_t generation_ = 0;
};

}  // namespace zorv
