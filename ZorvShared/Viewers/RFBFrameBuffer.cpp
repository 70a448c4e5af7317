#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace zorv {

namespace {

std::optional<FrameBufferImage> makeImage(int width, int height, const std::string& bgra) {
    if (width < 1 || height < 1) return std::nullopt;
    if (bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return std::nullopt;
    return FrameBufferImage{width, height, width * 4, bgra};
}

}  // namespace

void RFBFrameBuffer::resize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    pixels_.assign(count * 4, '\0');
    for (std::size_t i = 0; i < count; ++i) pixels_[i * 4 + 3] = static_cast<char>(0xFF);
    ++generation_;
}

bool RFBFrameBuffer::apply(const FrameBufferDelta& delta) {
    if (const auto* r = std::get_if<FrameBufferDelta::Resize>(&delta.value)) {
        resize(r->width, r->height);
        return true;
    }
    if (const auto* p = std::get_if<FrameBufferDelta::Pixels>(&delta.value)) {
        applyPixels(*p);
    } else if (const auto* c = std::get_if<FrameBufferDelta::Copy>(&delta.value)) {
        applyCopy(*c);
    } else if (const auto* k = std::get_if<FrameBufferDelta::Cursor>(&delta.value)) {
        cursor_ = Cursor{k->hotspotX, k->hotspotY, k->width, k->height, k->bgra};
    } else {
        return false;  // flush
    }
    ++generation_;
    return true;
}

void RFBFrameBuffer::applyPixels(const FrameBufferDelta::Pixels& p) {
    if (p.width <= 0 || p.height <= 0) return;
    // A rectangle whose bytes do not match its size is dropped rather than read past its end.
    if (p.bgra.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4) return;
    const long long cx = std::max(p.x, 0);
    const long long cy = std::max(p.y, 0);
    const long long right = std::min<long long>(static_cast<long long>(p.x) + p.width, width_);
    const long long bottom = std::min<long long>(static_cast<long long>(p.y) + p.height, height_);
    if (right <= cx || bottom <= cy) return;
    const auto rowBytes = static_cast<std::size_t>(right - cx) * 4;
    for (long long r = cy; r < bottom; ++r) {
        const auto from = static_cast<std::size_t>(((r - p.y) * p.width + (cx - p.x)) * 4);
        const auto to = static_cast<std::size_t>((r * width_ + cx) * 4);
        std::memcpy(pixels_.data() + to, p.bgra.data() + from, rowBytes);
    }
}

void RFBFrameBuffer::applyCopy(const FrameBufferDelta::Copy& c) {
    if (c.width <= 0 || c.height <= 0) return;
    auto inside = [&](long long x, long long y) {
        return x >= 0 && y >= 0 && x + c.width <= width_ && y + c.height <= height_;
    };
    // A copy reaching outside the picture can only come from a faulty server: drop it whole.
    if (!inside(c.x, c.y) || !inside(c.srcX, c.srcY)) return;
    const auto rowBytes = static_cast<std::size_t>(c.width) * 4;
    auto copyRow = [&](int i) {
        const auto from = (static_cast<std::size_t>(c.srcY + i) * width_ + c.srcX) * 4;
        const auto to = (static_cast<std::size_t>(c.y + i) * width_ + c.x) * 4;
        std::memmove(pixels_.data() + to, pixels_.data() + from, rowBytes);
    };
    if (c.y < c.srcY || (c.y == c.srcY && c.srcX >= c.x)) {
        for (int i = 0; i < c.height; ++i) copyRow(i);
    } else {
        for (int i = c.height; i-- > 0;) copyRow(i);
    }
}

std::optional<FrameBufferImage> RFBFrameBuffer::exportPicture() const { return makeImage(width_, height_, pixels_); }

std::optional<FrameBufferImage> RFBFrameBuffer::exportCursor() const {
    if (!cursor_) return std::nullopt;
    return makeImage(cursor_->width, cursor_->height, cursor_->bgra);
}

}  // namespace zorv
